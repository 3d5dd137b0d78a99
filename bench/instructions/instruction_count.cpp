// Runs the processor over a fixed, deterministic signal so that valgrind's instruction counts can be
// compared between builds: morvane_instruction_count ROUTE SECONDS [silence] (ROUTE -1 keeps the
// defaults). With "silence" the voice stops after two seconds and the rest of the run is digital silence.
#include "processor/MorvaneProcessor.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

int main (int argc, char** argv)
{
    const int route = argc > 1 ? std::atoi (argv[1]) : -1;
    const double seconds = argc > 2 ? std::atof (argv[2]) : 10.0;
    const bool silenceAfterVoice = argc > 3 && std::string (argv[3]) == "silence";
    if (seconds < 0.0 || seconds > 600.0)
    {
        std::cerr << "morvane_instruction_count: SECONDS must be between 0 and 600\n";
        return 2;
    }

    morvane::MorvaneProcessor proc;
    if (route >= 0)
        proc.setCurrentProgram (route);
    proc.setPlayConfigDetails (2, 2, 48000.0, 512);
    proc.prepareToPlay (48000.0, 512);

    // The signal is made once, before the first block, so the count is the plug-in's own: three seconds
    // of it (two of voice, one of rest), played round and round.
    constexpr long kTableLength = 3 * 48000;
    std::vector<float> table ((size_t) kTableLength);
    juce::Random rng (3);
    for (long n = 0; n < kTableLength; ++n)
    {
        const bool voice = silenceAfterVoice || (n / 48000) % 3 != 2;
        table[(size_t) n] = voice ? 0.3f * std::sin (0.0236f * (float) (n % 48000)) + 0.02f * (rng.nextFloat() - 0.5f) : 0.0f;
    }

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const long total = (long) (seconds * 48000.0);
    for (long done = 0; done < total; done += 512)
    {
        float* left = buffer.getWritePointer (0);
        float* right = buffer.getWritePointer (1);
        for (int i = 0; i < 512; ++i)
        {
            const long n = done + i;
            const bool silent = silenceAfterVoice && n >= 2 * 48000;
            left[i] = right[i] = silent ? 0.0f : table[(size_t) (n % kTableLength)];
        }
        proc.processBlock (buffer, midi);
    }
    return 0;
}
