/*
 * Maps the character knobs, given in percent, to the tone corner in Hz and to the character's
 * share of the Clean Tarrow loop.
 */
#include "colour/CharacterUnit.h"

#include <algorithm>
#include <cmath>

namespace morvane
{
float CharacterUnit::toneHzForKnob (float charTonePercent) noexcept
{
    // The ratio is 16000 / 2200, so the corner rises exponentially from 2200 Hz at 0 % to 16000 Hz
    // at 100 %.
    return 2200.0f * std::pow (7.2727275f, charTonePercent / 100.0f);
}

CleanTarrowLoopShare cleanTarrowLoopShare (float charAmountPercent, float charSatPercent, float charTonePercent) noexcept
{
    const float a = std::clamp (charAmountPercent / 100.0f, 0.0f, 1.0f);
    // For example, amount 100 and sat 100 give b = 0.78, so the loop drive is 2.95 and the
    // saturation mix is 1.
    const float b = 0.18f + 0.6f * a * (charSatPercent / 100.0f);
    return { 3000.0f + 8000.0f * charTonePercent / 100.0f,
             1.0f + 2.5f * std::clamp (b, 0.0f, 1.0f),
             std::min (4.0f * b, 1.0f) };
}


} // namespace morvane
