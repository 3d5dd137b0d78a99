#include "InputFile.h"

#include "RenderOptions.h"

#include <filesystem>

namespace morvane::render
{
namespace
{
    // The framework's WAV reader allocates whatever size a metadata chunk declares before reading
    // it, so a damaged header in a small file can ask for gigabytes. Every chunk but the audio
    // itself must fit in the file.
    void checkWavChunks (const juce::File& file, const juce::String& path)
    {
        juce::FileInputStream in (file);
        if (in.failedToOpen() || in.readInt() != (int) juce::ByteOrder::littleEndianInt ("RIFF"))
            return;
        in.readInt();
        if (in.readInt() != (int) juce::ByteOrder::littleEndianInt ("WAVE"))
            return;

        const auto size = in.getTotalLength();
        while (in.getPosition() + 8 <= size)
        {
            char id[5] {};
            in.read (id, 4);
            for (int i = 0; i < 4; ++i)
                if (id[i] < 0x20 || id[i] > 0x7e)
                    id[i] = '?';
            const auto length = (juce::int64) (juce::uint32) in.readInt();
            const auto room = size - in.getPosition();
            if (length > room)
            {
                if (juce::String (id) == "data")
                {
                    // The reader would pad the missing end with silence (hours of it for a stream writer's
                    // 0xffffffff "unknown length") and the render would pass for a good one.
                    throw UsageError ("INPUT '" + path + "' is a cut-off WAV file (its audio claims "
                                      + juce::String (length) + " bytes, only " + juce::String (room) + " follow)");
                }
                throw UsageError ("INPUT '" + path + "' is a damaged WAV file (its '" + juce::String (id).trimEnd()
                                  + "' chunk claims " + juce::String (length) + " bytes, only "
                                  + juce::String (room) + " follow)");
            }
            in.setPosition (in.getPosition() + length + (length & 1));
        }
    }
} // namespace

std::unique_ptr<juce::AudioFormatReader> openInput (juce::AudioFormatManager& formats, const juce::String& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path p (path.toStdString());
    if (! fs::exists (p, ec))
        throw UsageError ("INPUT '" + path + "' does not exist");
    if (fs::is_directory (p, ec))
        throw UsageError ("INPUT '" + path + "' is a folder, not an audio file");

    const juce::File file (juce::String (fs::absolute (p, ec).string()));
    {
        juce::FileInputStream probe (file);
        if (probe.failedToOpen())
            throw UsageError ("cannot read INPUT '" + path + "': " + probe.getStatus().getErrorMessage());
    }

    checkWavChunks (file, path);

    // The name's extension picks the format first; a misnamed file is still recognised by its
    // content, except as MP3: the MP3 reader finds frames in almost any bytes.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    for (int i = 0; reader == nullptr && i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (dynamic_cast<juce::MP3AudioFormat*> (format) != nullptr)
            continue;
        if (auto stream = file.createInputStream())
            reader.reset (format->createReaderFor (stream.release(), true));
    }
    if (reader == nullptr)
        throw UsageError ("INPUT '" + path + "' is not a readable WAV, AIFF, FLAC or MP3 file (unknown format)");

    if (reader->numChannels < 1 || reader->numChannels > 2)
        throw UsageError ("INPUT '" + path + "' has " + juce::String (reader->numChannels)
                          + " channels; only mono and stereo are supported");
    if (! (reader->sampleRate >= 1000.0 && reader->sampleRate <= 768000.0))
        throw UsageError ("INPUT '" + path + "' has an unsupported sample rate (" + juce::String (reader->sampleRate)
                          + " Hz)");
    if (reader->lengthInSamples <= 0)
        throw UsageError ("INPUT '" + path + "' contains no audio");
    return reader;
}
} // namespace morvane::render
