/*
 * Reads decimal numbers from text by hand and hands only the span it found to std::from_chars:
 * scanNumber finds the sign, mantissa and exponent and where the number ends, readLeadingNumber
 * keeps just its value, and readNumber also demands that nothing but whitespace follows.
 */
#include "processor/NumberText.h"

#include <charconv>
#include <cmath>

namespace morvane
{
namespace
{
    bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

    struct Scanned
    {
        std::optional<double> value;
        size_t end = 0; // just past the number
    };

    Scanned scanNumber (std::string_view text) noexcept
    {
        size_t i = 0;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
            ++i;
        bool negative = false;
        // The sign is taken off here and applied at the end, since from_chars accepts no plus
        // sign; "-0" gives -0.0.
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            negative = text[i++] == '-';
        const size_t mantissa = i;
        size_t digits = 0;
        while (i < text.size() && isDigit (text[i]))
            ++i, ++digits;
        if (i < text.size() && text[i] == '.')
            for (++i; i < text.size() && isDigit (text[i]); ++i)
                ++digits;
        // A point with no digit on either side, as in ".", or a bare sign is no number.
        if (digits == 0)
            return {};

        size_t end = i;
        if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
        {
            size_t j = i + 1;
            if (j < text.size() && (text[j] == '+' || text[j] == '-'))
                ++j;
            // Leading exponent zeros don't count towards the limit below, so "1e00002" passes it.
            while (j < text.size() && text[j] == '0')
                ++j;
            const size_t significant = j;
            while (j < text.size() && isDigit (text[j]))
                ++j;
            // An exponent with no digit, as in "1e+", is left out and only "1" is read.
            if (j > i + 1 && isDigit (text[j - 1]))
            {
                // Five or more significant exponent digits fail at once; four still pass here, and
                // "1e9999" then fails in from_chars as out of range.
                if (j - significant > 4)
                    return { {}, j }; // far outside the range of any value here
                end = j;
            }
        }

        double value = 0.0;
        const auto [ptr, error] = std::from_chars (text.data() + mantissa, text.data() + end, value);
        if (error != std::errc() || ptr != text.data() + end || ! std::isfinite (value))
            return { {}, end };
        return { negative ? -value : value, end };
    }
} // namespace

std::optional<double> readLeadingNumber (std::string_view text) noexcept
{
    return scanNumber (text).value;
}

std::optional<double> readNumber (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    const auto scanned = scanNumber (utf8);
    if (! scanned.value)
        return {};
    // Any non-whitespace after the number rejects it: "12 dB" gives nothing here, though
    // readLeadingNumber gives 12.
    for (size_t i = scanned.end; i < utf8.size(); ++i)
        if (utf8[i] != ' ' && utf8[i] != '\t' && utf8[i] != '\n' && utf8[i] != '\r')
            return {};
    return scanned.value;
}

std::optional<double> readNumber (const juce::var& value)
{
    // A bool reads as 1 or 0.
    if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
    {
        const auto number = (double) value;
        return std::isfinite (number) ? std::optional<double> (number) : std::nullopt;
    }
    if (value.isString())
        return readNumber (value.toString());
    return {};
}
} // namespace morvane
