/*
 * Turns an OUTPUT path's extension into a libsndfile format and writes stereo audio to it.
 * outputFormatFor looks the extension up in a fixed container table and checks the requested
 * sample size and rate against that table and then against sf_format_check. OutputAudio opens the
 * file with the resulting OutputFormat and converts each block of float samples into interleaved
 * floats or left-aligned integers. Only close() reports a failure to finish the file, because the
 * destructor closes silently; writtenLength reopens the result to count its frames.
 */
#include "OutputAudio.h"

#include "RenderOptions.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

namespace morvane::render
{
namespace
{
    // One writable extension: the name used in messages, libsndfile's major format, the fixed
    // subtype of a lossy format, and whether the container takes float and 32-bit integer samples.
    struct Container
    {
        const char* extension;
        const char* name;
        int major;
        int lossySubtype;     // 0 for formats with integer or float samples
        bool holdsFloat, holds32;
    };

    // Built once on first use; each extension appears once, and "aif"/"aiff" and "ogg"/"oga" share
    // a format name.
    const std::vector<Container>& containers()
    {
        static const std::vector<Container> table {
            { "wav", "WAV", SF_FORMAT_WAV, 0, true, true },
            { "w64", "W64", SF_FORMAT_W64, 0, true, true },
            { "rf64", "RF64", SF_FORMAT_RF64, 0, true, true },
            { "aiff", "AIFF", SF_FORMAT_AIFF, 0, true, true },
            { "aif", "AIFF", SF_FORMAT_AIFF, 0, true, true },
            { "flac", "FLAC", SF_FORMAT_FLAC, 0, false, false },
            { "caf", "CAF", SF_FORMAT_CAF, 0, true, true },
            { "ogg", "Ogg Vorbis", SF_FORMAT_OGG, SF_FORMAT_VORBIS, false, false },
            { "oga", "Ogg Vorbis", SF_FORMAT_OGG, SF_FORMAT_VORBIS, false, false },
            { "opus", "Opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, false, false },
            { "mp3", "MP3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, false, false },
        };
        return table;
    }

    bool rateIn (double rate, std::initializer_list<int> rates)
    {
        // The comparison is exact, so a rate such as 44100.5 matches nothing.
        return std::any_of (rates.begin(), rates.end(), [rate] (int r) { return rate == r; });
    }

    juce::String rateList (std::initializer_list<int> rates)
    {
        juce::StringArray names;
        for (int r : rates)
            names.add (juce::String (r));
        return names.joinIntoString (", ");
    }

    // Xorshift step on one channel's state; a nonzero state never becomes zero, so the sequence
    // cannot get stuck.
    std::uint32_t nextNoise (std::uint32_t& state) noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }

    // One step of the integer format either way, triangular: the difference of two uniform numbers.
    float tpdf (std::uint32_t& state) noexcept
    {
        constexpr float scale = 1.0f / 16777216.0f;
        // The top 24 bits scaled by 2^-24 give a float in [0, 1) with no rounding, so the
        // difference of two lies in (-1, 1).
        const float a = (float) (nextNoise (state) >> 8) * scale;
        const float b = (float) (nextNoise (state) >> 8) * scale;
        return a - b;
    }

    // `x` in steps of a `bits`-bit integer, rounded and clamped, left-aligned in 32 bits as
    // libsndfile takes integers.
    int toInteger (double x, int bits) noexcept
    {
        // NaN and infinities become silence before they reach the integer conversion.
        if (! std::isfinite (x))
            return 0;
        const double top = std::ldexp (1.0, bits - 1);
        // With 16 bits, top is 32768: x = 0.5 gives 16384, which is shifted left by 16 to
        // 1073741824, while x = 1.0 gives 32768, clamped to 32767, so full scale never wraps.
        const double q = std::clamp (std::floor (x * top + 0.5), -top, top - 1.0);
        return (int) ((juce::int64) q * ((juce::int64) 1 << (32 - bits)));
    }
} // namespace

juce::String writableExtensions()
{
    juce::StringArray names;
    for (const auto& c : containers())
        names.add (c.extension);
    return names.joinIntoString (", ");
}

OutputFormat outputFormatFor (const juce::String& path, SampleBits bits, double sampleRate, const juce::String& what)
{
    // std::filesystem keeps the dot in the extension; it is dropped here and the rest lowered, so
    // "Mix.WAV" gives "wav" and a name without a dot gives an empty string.
    const auto extension = juce::String (std::filesystem::path (path.toStdString()).extension().string())
                               .fromFirstOccurrenceOf (".", false, false)
                               .toLowerCase();
    const Container* container = nullptr;
    for (const auto& c : containers())
        if (extension == c.extension)
            container = &c;
    if (container == nullptr)
        throw UsageError (what + " '" + path + "': "
                          + (extension.isEmpty() ? juce::String ("no extension to choose the format by")
                                                 : "'." + extension + "' is not a format the renderer writes")
                          + " (" + writableExtensions() + ")");

    OutputFormat format;
    format.name = container->name;
    const auto refuse = [&] (const juce::String& why) { throw UsageError (what + " '" + path + "': " + why); };

    // A lossy format has no sample size, so only automatic --bits passes, and Opus and MP3 accept
    // only their listed rates.
    if (container->lossySubtype != 0)
    {
        if (bits != SampleBits::automatic)
            refuse ("--bits does not apply to " + format.name + ", which has no fixed sample size");
        format.lossy = true;
        format.libraryFormat = container->major | container->lossySubtype;
        if (format.name == "Opus" && ! rateIn (sampleRate, { 8000, 12000, 16000, 24000, 48000 }))
            refuse ("Opus cannot hold " + juce::String (sampleRate) + " Hz audio (only "
                    + rateList ({ 8000, 12000, 16000, 24000, 48000 }) + " Hz)");
        if (format.name == "MP3" && ! rateIn (sampleRate, { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 }))
            refuse ("MP3 cannot hold " + juce::String (sampleRate) + " Hz audio (only "
                    + rateList ({ 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 }) + " Hz)");
    }
    else
    {
        // Integer containers default to 24 bits; the FLAC row refuses 32-bit and float, so
        // "mix.flac" with float32 throws "FLAC holds 16 or 24 bits, not float".
        int subtype = SF_FORMAT_PCM_24;
        format.bits = 24;
        switch (bits)
        {
            case SampleBits::int16: subtype = SF_FORMAT_PCM_16, format.bits = 16; break;
            case SampleBits::int32:
                if (! container->holds32)
                    refuse (format.name + " holds 16 or 24 bits, not 32");
                subtype = SF_FORMAT_PCM_32, format.bits = 32;
                break;
            case SampleBits::float32:
                if (! container->holdsFloat)
                    refuse (format.name + " holds 16 or 24 bits, not float");
                subtype = SF_FORMAT_FLOAT, format.bits = 0;
                break;
            case SampleBits::automatic:
            case SampleBits::int24: break;
        }
        format.libraryFormat = container->major | subtype;
        if (format.name == "FLAC" && sampleRate > 655350.0)
            refuse ("FLAC cannot hold " + juce::String (sampleRate) + " Hz audio");
    }

    // After the table checks, libsndfile decides whether it can write this rate in stereo, using
    // the same SF_INFO fields the constructor opens with.
    SF_INFO info {};
    info.samplerate = (int) sampleRate;
    info.channels = 2;
    info.format = format.libraryFormat;
    if (sf_format_check (&info) == 0)
        refuse (format.name + " cannot hold this audio (" + juce::String (sampleRate) + " Hz stereo)");
    return format;
}

OutputAudio::OutputAudio (const juce::File& target, const OutputFormat& f, double sampleRate,
                          const juce::String& displayPath)
    : format (f), path (displayPath)
{
    SF_INFO info {};
    info.samplerate = (int) sampleRate;
    info.channels = 2;
    info.format = format.libraryFormat;
    // Opening for writing replaces an existing file; on failure, sf_strerror (nullptr) gives the
    // reason the last open failed.
    file = sf_open (target.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    if (file == nullptr)
        throw UsageError ("cannot write OUTPUT '" + path + "' as " + format.name + " at " + juce::String (sampleRate)
                          + " Hz: " + juce::String (sf_strerror (nullptr)).trimEnd());

    if (format.lossy)
    {
        // Transparent rather than small (the level runs from 0, best, to 1, smallest): MP3 at LAME's
        // V2 (about 190 kbps), Vorbis at quality 0.8, Opus at 96 kbps a channel.
        if (format.name == "MP3")
        {
            int mode = SF_BITRATE_MODE_VARIABLE;
            sf_command (file, SFC_SET_BITRATE_MODE, &mode, sizeof (mode));
        }
        double level = format.name == "Opus" ? 0.64 : 0.2;
        sf_command (file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof (level));
    }
}

OutputAudio::~OutputAudio()
{
    // close() leaves file null, so a closed file is not closed again here; a failure at this point
    // goes unreported.
    if (file != nullptr)
        sf_close (file);
}

bool OutputAudio::write (const float* left, const float* right, int n)
{
    const float* channels[2] { left, right };
    // Bits 0 covers float output and every lossy format, and all of them are written as
    // interleaved left, right floats.
    if (format.bits == 0)
    {
        floats.resize ((size_t) n * 2);
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 2; ++ch)
                floats[(size_t) (2 * i + ch)] = channels[ch][i];
        return sf_writef_float (file, floats.data(), n) == n;
    }

    ints.resize ((size_t) n * 2);
    const bool dither = format.bits == 16;
    // One integer step on the ±1 scale (2^-15 for 16 bits), so the dither moves a sample by less
    // than one step either way.
    const double step = std::ldexp (1.0, 1 - format.bits);
    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            double x = channels[ch][i];
            if (dither)
                x += step * (double) tpdf (noise[ch]);
            ints[(size_t) (2 * i + ch)] = toInteger (x, format.bits);
        }
    // True only when libsndfile accepted every frame.
    return sf_writef_int (file, ints.data(), n) == n;
}

void OutputAudio::close()
{
    // The member is cleared first, so the destructor does nothing afterwards even when this
    // throws.
    auto* f = std::exchange (file, nullptr);
    if (f != nullptr && sf_close (f) != 0)
        throw UsageError ("cannot write OUTPUT '" + path + "': " + juce::String (sf_strerror (nullptr)).trimEnd());
}

juce::int64 writtenLength (const juce::File& written)
{
    SF_INFO info {};
    auto* f = sf_open (written.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (f == nullptr)
        return -1;
    sf_close (f);
    // A file that is not stereo counts as unreadable, just like one libsndfile cannot open.
    return info.channels == 2 ? info.frames : -1;
}
} // namespace morvane::render
