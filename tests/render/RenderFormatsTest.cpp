// Audio formats through the renderer: every format it lists read and written, --bits, and the files
// it must refuse (cut off, garbage, absurd chunk sizes) with exit status 2 and nothing written.
#include "RenderToolSupport.h"

#include <sndfile.h>

#include <algorithm>
#include <random>

namespace
{
// A file as libsndfile reads it back: planar floats and the format word.
struct Decoded
{
    // The format is libsndfile's whole word, container and subtype ORed, so one comparison checks
    // both.
    int format = 0, channels = 0;
    double sampleRate = 0;
    std::vector<std::vector<float>> samples;

    // Frames of the first channel; zero when the file could not be opened or held no channels.
    int length() const { return samples.empty() ? 0 : (int) samples[0].size(); }
};

// A file that fails to open comes back with format 0 and no samples, so the callers' format and
// length checks fail instead of reading past anything.
Decoded decode (const fs::path& path)
{
    Decoded d;
    SF_INFO info {};
    auto* f = sf_open (path.c_str(), SFM_READ, &info);
    if (f == nullptr)
        return d;
    d.format = info.format;
    d.channels = info.channels;
    d.sampleRate = info.samplerate;
    // Interleaved room for every frame the header announces.
    std::vector<float> interleaved ((size_t) (info.frames * info.channels));
    const auto got = sf_readf_float (f, interleaved.data(), info.frames);
    sf_close (f);
    // Each channel is sized by the frames actually read, not by the header's count, so a short
    // read gives shorter channels and the length checks catch it.
    d.samples.assign ((size_t) info.channels, std::vector<float> ((size_t) got));
    for (sf_count_t i = 0; i < got; ++i)
        for (int ch = 0; ch < info.channels; ++ch)
            d.samples[(size_t) ch][(size_t) i] = interleaved[(size_t) (i * info.channels + ch)];
    return d;
}

// Writes the buffer through libsndfile; integer formats get the same 16-bit steps in every container.
void encode (const fs::path& path, int format, const juce::AudioBuffer<float>& buffer, double rate)
{
    SF_INFO info {};
    info.samplerate = (int) rate;
    info.channels = buffer.getNumChannels();
    info.format = format;
    auto* f = sf_open (path.c_str(), SFM_WRITE, &info);
    ASSERT_NE (f, nullptr) << path << ": " << sf_strerror (nullptr);
    const int n = buffer.getNumSamples(), channels = buffer.getNumChannels();
    // Only the subtype decides the write path; the container bits are masked away.
    const int subtype = format & SF_FORMAT_SUBMASK;
    // 16-bit files are fed as 32-bit ints whose top 16 bits hold the rounded sample, so libsndfile
    // stores exactly that step whatever the container. For example, 0.4 × 32767 = 13106.8 rounds
    // to 13107, sent as 13107 × 65536.
    if (subtype == SF_FORMAT_PCM_16)
    {
        std::vector<int> ints ((size_t) (n * channels));
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < channels; ++ch)
                ints[(size_t) (i * channels + ch)] = (int) std::lround (buffer.getSample (ch, i) * 32767.0) * 65536;
        // An ASSERT in a void function returns at once, so a short write ends the encode without
        // closing the file.
        ASSERT_EQ (sf_writef_int (f, ints.data(), n), n);
    }
    else
    {
        std::vector<float> floats ((size_t) (n * channels));
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < channels; ++ch)
                floats[(size_t) (i * channels + ch)] = buffer.getSample (ch, i);
        ASSERT_EQ (sf_writef_float (f, floats.data(), n), n);
    }
    // sf_close gives 0 on success; anything else fails the test.
    ASSERT_EQ (sf_close (f), 0);
}

// Holds the largest absolute sample difference, the RMS of the differences and the RMS of the
// reference over the same samples.
struct Difference
{
    double largest = 0, rms = 0, signalRms = 0;
    // The ratio of error RMS to signal RMS in dB. Both are floored at 1e-12 so identical audio
    // stays finite: an error of 0 over a signal RMS of 0.2 gives 20·log10(5e-12), about -226 dB.
    double relativeDb() const { return 20.0 * std::log10 (std::max (rms, 1e-12) / std::max (signalRms, 1e-12)); }
};

// Only the channels and samples both files have are compared, so length and channel count must be
// checked on their own.
Difference difference (const Decoded& a, const Decoded& reference)
{
    Difference d;
    double sum = 0, signal = 0;
    size_t count = 0;
    for (size_t ch = 0; ch < a.samples.size() && ch < reference.samples.size(); ++ch)
        for (size_t i = 0; i < a.samples[ch].size() && i < reference.samples[ch].size(); ++i)
        {
            const double e = (double) a.samples[ch][i] - (double) reference.samples[ch][i];
            d.largest = std::max (d.largest, std::abs (e));
            sum += e * e;
            signal += (double) reference.samples[ch][i] * reference.samples[ch][i];
            ++count;
        }
    // Dividing by at least one keeps two empty files from giving NaN.
    d.rms = std::sqrt (sum / (double) std::max<size_t> (1, count));
    d.signalRms = std::sqrt (signal / (double) std::max<size_t> (1, count));
    return d;
}

constexpr double kRate = 48000.0;
// 0.5 s at kRate is 24000 samples, the length every render adds after the input.
constexpr int kTailSamples = 24000; // --tail 0.5

// Each test starts with two files in its folder, in.wav and reference.wav, made in SetUp before
// the test body runs.
class RenderFormats : public RenderTool
{
protected:
    // The tone bursts as 16-bit WAV, and their render as 32-bit float: what every other format is
    // measured against.
    void SetUp() override
    {
        RenderTool::SetUp();
        // Two channels at 48 kHz; every format case below expects stereo at this rate back.
        bursts = toneBursts (2, kRate);
        encode (dir / "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, bursts, kRate);
        // A float output carries no rounding or dither, so it serves as the exact render that the
        // integer outputs are held to within their steps.
        const auto run = runRender ({ "--tail", "0.5", "--bits", "float", "in.wav", "reference.wav" }, dir);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        reference = decode (dir / "reference.wav");
        ASSERT_EQ (reference.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        // The reference must be the input plus the tail, which every case's length check then
        // inherits.
        ASSERT_EQ (reference.length(), bursts.getNumSamples() + kTailSamples);
    }

    juce::AudioBuffer<float> bursts;
    Decoded reference;
};

struct WrittenCase
{
    const char* file;
    std::vector<std::string> bits;
    int format;
    // Must be ≥ 0 for lossless and negative for lossy; its sign picks which test applies.
    double tolerance; // largest difference from the float render; for lossy formats the RMS in dB
};

TEST_F (RenderFormats, EveryListedFormatIsWrittenAtTheInputRateWithinItsBitDepth)
{
    // Full scale ±1 holds 32768 steps either side at 16 bits and 8388608 at 24, so a step is
    // 1/32768 or 1/8388608.
    const double step16 = 1.0 / 32768.0, step24 = 1.0 / 8388608.0;
    // Cases without --bits expect 24-bit integers, so that is the default for lossless outputs.
    // The upper-case ".AIF" checks that the extension match ignores case. 32-bit integers may
    // differ by 1e-9; float outputs must match exactly.
    const std::vector<WrittenCase> cases {
        { "out.wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 0.5 * step24 },
        { "out.w64", {}, SF_FORMAT_W64 | SF_FORMAT_PCM_24, 0.5 * step24 },
        { "out.rf64", {}, SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 0.5 * step24 },
        { "out.aiff", {}, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 0.5 * step24 },
        { "out.AIF", {}, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 0.5 * step24 },
        { "out.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 0.5 * step24 },
        { "out.caf", {}, SF_FORMAT_CAF | SF_FORMAT_PCM_24, 0.5 * step24 },
        // rounding (half a step) plus a triangular dither of less than one step
        { "out16.wav", { "--bits", "16" }, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.5 * step16 },
        { "out16.flac", { "--bits", "16" }, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1.5 * step16 },
        { "out24.aiff", { "--bits", "24" }, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 0.5 * step24 },
        { "out32.wav", { "--bits", "32" }, SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1e-9 },
        { "out32.caf", { "--bits", "32" }, SF_FORMAT_CAF | SF_FORMAT_PCM_32, 1e-9 },
        { "outf.w64", { "--bits", "float" }, SF_FORMAT_W64 | SF_FORMAT_FLOAT, 0.0 },
        { "outf.aiff", { "--bits", "float" }, SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 0.0 },
        { "out.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS, -30.0 },
        { "out.opus", {}, SF_FORMAT_OGG | SF_FORMAT_OPUS, -20.0 },
        { "out.mp3", {}, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, -20.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        // The --bits pair, if any, goes first, then the tail, input and output, the order the
        // fixture's reference used.
        auto args = c.bits;
        args.insert (args.end(), { "--tail", "0.5", "in.wav", c.file });
        const auto run = runRender (args, dir);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto out = decode (dir / c.file);
        EXPECT_EQ (out.format, c.format);
        EXPECT_EQ (out.sampleRate, kRate);
        EXPECT_EQ (out.channels, 2);
        // Equal to the reference's length, so every format keeps the tail and no codec padding
        // survives.
        EXPECT_EQ (out.length(), reference.length());

        const auto d = difference (out, reference);
        // A negative tolerance marks a lossy codec, judged by its error RMS in dB, not by its
        // largest sample.
        const bool lossy = c.tolerance < 0.0;
        // relativeDb is negated so the line reads as dB under the signal; the largest difference
        // is also shown in 24-bit steps.
        std::printf ("[ measure  ] %-10s largest difference from the float render %.3g (%.2f steps of 24 bits), "
                     "RMS %.1f dB under the signal\n",
                     c.file, d.largest, d.largest / step24, -d.relativeDb());
        if (lossy)
            EXPECT_LE (d.relativeDb(), c.tolerance);
        else
            EXPECT_LE (d.largest, c.tolerance * (1.0 + 1e-6));
    }
    // After all the renders, no file ending in ".tmp" is left in the folder.
    EXPECT_FALSE (std::any_of (fs::directory_iterator (dir), fs::directory_iterator(),
                               [] (const auto& e) { return e.path().extension() == ".tmp"; }));
}

TEST_F (RenderFormats, SixteenBitsCarryATriangularDitherOfOneStepThatRepeatsFromRenderToRender)
{
    // Two renders of the same input under different names, so any run-to-run variation of the
    // dither would show.
    for (const char* name : { "a.wav", "b.wav" })
    {
        const auto run = runRender ({ "--bits", "16", "--tail", "0.5", "in.wav", name }, dir);
        ASSERT_EQ (run.exitCode, 0) << run.output;
    }
    // Byte-for-byte equal files mean the dither sequence is the same on every render.
    EXPECT_EQ (readBytes (dir / "a.wav"), readBytes (dir / "b.wav"));

    // Rounding alone leaves an error of 0.29 steps RMS; rounding over a triangular dither of one
    // step either way leaves 0.5 steps RMS, centred, never beyond 1.5 steps.
    const auto out = decode (dir / "a.wav");
    ASSERT_EQ (out.length(), reference.length());
    const double step = 1.0 / 32768.0;
    double sum = 0, squares = 0;
    // Two channels, so the error is averaged over twice the frame count.
    const size_t count = (size_t) out.length() * 2;
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < (size_t) out.length(); ++i)
        {
            // The error in 16-bit steps against the float render of the same input.
            const double e = ((double) out.samples[ch][i] - reference.samples[ch][i]) / step;
            sum += e;
            squares += e * e;
        }
    // Rounding alone is uniform over a step, variance 1/12. A triangle of one step either way adds
    // 1/6, total 1/4, so RMS 0.5 steps, which is the expected value below.
    const double mean = sum / (double) count, rms = std::sqrt (squares / (double) count);

    // Digital silence in, digital silence out as float; at 16 bits the dither leaves a quarter of
    // the samples one step off zero (a triangle of one step lies beyond half a step an eighth of the
    // time each way).
    juce::AudioBuffer<float> silence (1, (int) kRate);
    // One second of mono silence written as 16-bit zeros.
    silence.clear();
    encode (dir / "silence.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, silence, kRate);
    // The same silence rendered twice, as float and as 16 bits.
    for (const auto& [bits, name] : { std::pair { "float", "silence-f.wav" }, std::pair { "16", "silence-16.wav" } })
    {
        const auto run = runRender ({ "--bits", bits, "--tail", "0.5", "silence.wav", name }, dir);
        ASSERT_EQ (run.exitCode, 0) << run.output;
    }
    const auto silentFloat = decode (dir / "silence-f.wav"), silent16 = decode (dir / "silence-16.wav");
    ASSERT_EQ (silent16.length(), silentFloat.length());
    int zeros = 0, offByOne = 0, total = 0;
    // Two channels although the input is mono: the renderer writes stereo.
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < (size_t) silent16.length(); ++i)
        {
            // The float render of silence must be exactly zero, so anything the 16-bit file shows
            // comes from the dither.
            ASSERT_EQ (silentFloat.samples[ch][i], 0.0f) << i;
            const double v = silent16.samples[ch][i] / step;
            // The bool comparisons add 0 or 1 to each tally.
            zeros += v == 0.0;
            offByOne += std::abs (v) == 1.0;
            ++total;
        }
    std::printf ("[ measure  ] 16-bit error: mean %.4f steps, RMS %.3f steps; on silence %.3f of the samples are "
                 "zero, %.3f one step off\n",
                 mean, rms, (double) zeros / total, (double) offByOne / total);
    EXPECT_NEAR (rms, 0.5, 0.03);
    EXPECT_NEAR (mean, 0.0, 0.02);
    // Every 16-bit sample is either zero or one step off, never two.
    EXPECT_EQ (zeros + offByOne, total);
    // The triangle exceeds half a step with chance 0.5²/2 = 0.125 on each side, leaving 0.75 of
    // the samples at zero.
    EXPECT_NEAR ((double) zeros / total, 0.75, 0.02);
}

struct ReadCase
{
    // The name libsndfile's write is given; its extension must tell the renderer the container.
    const char* file;
    int format;
    int channels;
    // Lossy inputs are judged by error RMS, lossless ones by exact equality.
    bool lossy;
};

TEST_F (RenderFormats, EveryListedFormatIsReadAsTheSameAudio)
{
    const std::vector<ReadCase> cases {
        { "in.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 2, false },
        { "in.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2, false },
        { "in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, false },
        { "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, false },
        { "in.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 2, false },
        { "mono.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, false },
        { "in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, true },
        { "in.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 2, true },
        { "in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, true },
        { "mono.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        // Mono cases take only the first channel of the bursts.
        juce::AudioBuffer<float> input (c.channels, bursts.getNumSamples());
        for (int ch = 0; ch < c.channels; ++ch)
            input.copyFrom (ch, 0, bursts, ch, 0, bursts.getNumSamples());
        // Lossless cases go through the 16-bit path of encode, so they hold the same samples as
        // in.wav and should render exactly as the reference.
        encode (dir / c.file, c.format, input, kRate);

        const auto out = std::string ("from-") + c.file + ".wav";
        const auto run = runRender ({ "--tail", "0.5", "--bits", "float", c.file, out }, dir);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        // Each container must still fire one throw per burst, kBursts of them, so the decoded
        // audio keeps its rests.
        EXPECT_EQ (summaryNumber (run.output, "throws fired"), kBursts) << run.output;

        const auto rendered = decode (dir / out);
        EXPECT_EQ (rendered.length(), reference.length());
        const auto d = difference (rendered, reference);
        std::printf ("[ measure  ] %-10s its render differs from the WAV's by %.3g at most, RMS %.1f dB under the signal\n",
                     c.file, d.largest, -d.relativeDb());
        if (c.lossy)
            EXPECT_LE (d.relativeDb(), -15.0);
        else
            EXPECT_EQ (d.largest, 0.0); // the same 16-bit samples, whatever the container
    }
}

// Overwrites `count` bytes at `at` with the big- or little-endian number `value`.
void patch (const fs::path& file, size_t at, unsigned long long value, int count, bool bigEndian)
{
    // The whole file is read, the bytes at `at` are replaced and the file is rewritten. at + count
    // must lie within the file. With value 0xfffffff0, count 4 and big-endian, the bytes become ff
    // ff ff f0 in that order.
    auto bytes = readBytes (file);
    for (int i = 0; i < count; ++i)
        bytes[at + (size_t) i] = (char) ((value >> (8 * (bigEndian ? count - 1 - i : i))) & 0xffu);
    // trunc rewrites the file at its former length with the patched bytes.
    std::ofstream (file, std::ios::binary | std::ios::trunc) << bytes;
}

void cutInHalf (const fs::path& from, const fs::path& to)
{
    const auto bytes = readBytes (from);
    // The first half, rounded down, so every format is cut inside its audio rather than its
    // header.
    std::ofstream (to, std::ios::binary) << bytes.substr (0, bytes.size() / 2);
}

TEST_F (RenderFormats, CutOffGarbageAndAbsurdFilesAreRefusedWithStatusTwoAndNothingWritten)
{
    struct Made
    {
        const char* whole;
        int format;
    };
    // Each format is written whole, then a half-length copy named "cut" plus the same extension is
    // made.
    for (const Made m : { Made { "whole.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16 }, Made { "whole.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16 },
                          Made { "whole.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 }, Made { "whole.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16 },
                          Made { "whole.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16 }, Made { "whole.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS },
                          Made { "whole.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS },
                          Made { "whole.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III } })
    {
        encode (dir / m.whole, m.format, bursts, kRate);
        cutInHalf (dir / m.whole, dir / (std::string ("cut") + fs::path (m.whole).extension().string()));
    }
    // The WAV cut from the fixture's in.wav, so that format is covered too.
    cutInHalf (dir / "in.wav", dir / "cut.wav");

    // A chunk ahead of the audio that claims far more than the file holds.
    fs::copy_file (dir / "whole.aiff", dir / "huge.aiff");
    // In AIFF the 12-byte FORM header is followed by a chunk ID and then its 4-byte big-endian
    // size at offset 16. 0xfffffff0 is 4294967280, the number the message must quote.
    patch (dir / "huge.aiff", 16, 0xfffffff0u, 4, true);
    fs::copy_file (dir / "whole.w64", dir / "huge.w64");
    // Past the 40 bytes that open the file and the 16-byte identifier of the chunk after them, an
    // 8-byte little-endian size of 2^40.
    patch (dir / "huge.w64", 40 + 16, 1ull << 40, 8, false);
    fs::copy_file (dir / "whole.caf", dir / "huge.caf");
    // CAF opens with an 8-byte header, then a 4-byte chunk type and an 8-byte big-endian size.
    // 2^40 is 1099511627776, the number the message must quote.
    patch (dir / "huge.caf", 8 + 4, 1ull << 40, 8, true);

    // A fixed seed, so the noise files are the same on every run.
    std::mt19937 random (11);
    for (const char* name : { "noise.wav", "noise.flac", "noise.ogg", "noise.mp3", "noise.caf" })
    {
        std::ofstream noise (dir / name, std::ios::binary);
        // 30000 bytes from the top byte of each 32-bit draw.
        for (int i = 0; i < 30000; ++i)
            noise.put ((char) (random() >> 24));
    }
    std::ofstream (dir / "text.mp3") << "not audio at all, only a name that says so\n";
    // A file of zero bytes.
    std::ofstream (dir / "empty.flac");

    // Each case expects exit status 2, exactly one output line, and every listed part somewhere in
    // it. Most cut-off messages name the container; the FLAC case expects "cut off". Noise and
    // text cases only require the file's name.
    const std::vector<BadCase> cases {
        { "cut-off WAV", { "cut.wav", "out.wav" }, { "cut.wav", "cut-off WAV" } },
        { "cut-off W64", { "cut.w64", "out.wav" }, { "cut.w64", "cut-off W64" } },
        { "cut-off RF64", { "cut.rf64", "out.wav" }, { "cut.rf64", "cut-off RF64" } },
        { "cut-off AIFF", { "cut.aiff", "out.wav" }, { "cut.aiff", "cut-off AIFF" } },
        { "cut-off CAF", { "cut.caf", "out.wav" }, { "cut.caf", "cut-off CAF" } },
        { "cut-off FLAC", { "cut.flac", "out.wav" }, { "cut.flac", "cut off" } },
        { "cut-off Ogg Vorbis", { "cut.ogg", "out.wav" }, { "cut.ogg", "cut-off Ogg" } },
        { "cut-off Opus", { "cut.opus", "out.wav" }, { "cut.opus", "cut-off Ogg" } },
        { "cut-off MP3", { "cut.mp3", "out.wav" }, { "cut.mp3", "cut-off MP3" } },
        { "absurd AIFF chunk", { "huge.aiff", "out.wav" }, { "huge.aiff", "damaged AIFF", "4294967280" } },
        { "absurd W64 chunk", { "huge.w64", "out.wav" }, { "huge.w64", "damaged W64" } },
        { "absurd CAF chunk", { "huge.caf", "out.wav" }, { "huge.caf", "damaged CAF", "1099511627776" } },
        { "noise as WAV", { "noise.wav", "out.wav" }, { "noise.wav", "unknown format" } },
        { "noise as FLAC", { "noise.flac", "out.wav" }, { "noise.flac" } },
        { "noise as Ogg", { "noise.ogg", "out.wav" }, { "noise.ogg" } },
        { "noise as MP3", { "noise.mp3", "out.wav" }, { "noise.mp3" } },
        { "noise as CAF", { "noise.caf", "out.wav" }, { "noise.caf" } },
        { "text as MP3", { "text.mp3", "out.wav" }, { "text.mp3" } },
        { "empty file", { "empty.flac", "out.wav" }, { "empty.flac" } },
        { "unknown output extension", { "in.wav", "out.xyz" }, { "out.xyz", "'.xyz'", "flac" } },
        { "no output extension", { "in.wav", "out" }, { "'out'", "no extension" } },
        { "bits not a size", { "--bits", "12", "in.wav", "out.wav" }, { "--bits", "'12'" } },
        { "32 bits as FLAC", { "--bits", "32", "in.wav", "out.flac" }, { "FLAC", "16 or 24" } },
        { "float as FLAC", { "--bits", "float", "in.wav", "out.flac" }, { "FLAC", "float" } },
        { "bits for a lossy format", { "--bits", "16", "in.wav", "out.mp3" }, { "--bits", "MP3" } },
        { "Opus at 44.1 kHz", { "in44.wav", "out.opus" }, { "Opus", "44100", "48000" } },
    };
    // Written after the table but before the folder snapshot, so the snapshot includes it and the
    // Opus case has a 44.1 kHz input to refuse.
    encode (dir / "in44.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, bursts, 44100.0);

    // The names present once every input exists; a refused run that adds or removes any file fails
    // the check.
    const auto before = listFolder (dir);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = runRender (c.args, dir);
        expectRefused (run, c);
        EXPECT_EQ (listFolder (dir), before);
    }
}
} // namespace
