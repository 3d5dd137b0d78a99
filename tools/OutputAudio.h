#pragma once

#include "RenderOptions.h"

#include <cstdint>
#include <vector>

struct sf_private_tag;

namespace morvane::render
{
// The file format OUTPUT's extension asks for, with the sample format chosen for it.
struct OutputFormat
{
    juce::String name;      // "WAV", "FLAC", "Ogg Vorbis", ...
    int libraryFormat = 0;  // libsndfile's major format | subtype
    int bits = 0;           // integer bits; 0 for float and for lossy formats
    bool lossy = false;
};

// The extensions the renderer writes, for messages and the help text.
juce::String writableExtensions();

// Picks the format from the extension of `path` (any case) and checks that it can hold `bits` at
// `sampleRate` in stereo. Throws UsageError naming `what` (e.g. "OUTPUT").
OutputFormat outputFormatFor (const juce::String& path, SampleBits bits, double sampleRate, const juce::String& what);

// Stereo audio written to `file` (replacing it) in `format`. Integer formats are rounded to the
// nearest step; 16 bits get a triangular (TPDF) dither of one step either way, always from the same
// seed, so the same render writes the same bytes.
class OutputAudio
{
public:
    OutputAudio (const juce::File& file, const OutputFormat& format, double sampleRate, const juce::String& displayPath);
    ~OutputAudio();

    OutputAudio (const OutputAudio&) = delete;
    OutputAudio& operator= (const OutputAudio&) = delete;

    bool write (const float* left, const float* right, int n);

    // Finishes the file; throws UsageError when that fails.
    void close();

private:
    sf_private_tag* file = nullptr;
    OutputFormat format;
    juce::String path;
    std::vector<int> ints;
    std::vector<float> floats;
    std::uint32_t noise[2] { 0x9e3779b9u, 0x7f4a7c15u };
};

// The number of stereo samples in a written file, or -1 when it cannot be read back.
juce::int64 writtenLength (const juce::File& file);
} // namespace morvane::render
