/*
 * Opens an input path for rendering and rejects anything unusable with a UsageError that names the
 * path. The file must exist, must not be a folder and must be readable. Its container is then
 * checked against truncation: RIFF-like chunk files are walked chunk by chunk, and Ogg files must
 * end on a whole final page. MP3 files go to mpg123 and everything else to libsndfile; the result
 * must be mono or stereo, have a sane sample rate and hold some audio. InputAudio owns whichever
 * decoder handle it was given and closes it on destruction; readNext hands out frames split into
 * left and right.
 */
#include "InputFile.h"

#include "RenderOptions.h"

#include <mpg123.h>
#include <sndfile.h>

#include <array>
#include <cstring>
#include <filesystem>

namespace morvane::render
{
namespace
{
    // libsndfile reads a file whose audio stops short of what its header claims as if it were
    // whole, so a cut-off recording would pass for a shorter good one; the same goes for a chunk
    // that claims more than the file holds. The chunk files are walked here first.
    struct ChunkLayout
    {
        // name appears in messages. idBytes and sizeBytes are the widths of a chunk's ID and
        // length fields. sizeCountsHeader means the length includes the chunk header. align is the
        // boundary each chunk is padded to, and firstChunk is the offset of the first chunk after
        // the file header.
        const char* name;
        bool bigEndian;
        int idBytes, sizeBytes;
        bool sizeCountsHeader;
        int align;
        juce::int64 firstChunk;
    };

    // Bytes are taken low-first unless bigEndian is set. For the bytes 01 02, this gives 0x0201 =
    // 513 little-endian and 0x0102 = 258 big-endian.
    juce::uint64 readNumber (const unsigned char* p, int bytes, bool bigEndian)
    {
        juce::uint64 v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= (juce::uint64) p[bigEndian ? bytes - 1 - i : i] << (8 * i);
        return v;
    }

    // Matches the magic at offset 0 and the form type at offset 8. It returns one of the static
    // layouts, or nullptr for anything else; only RF64 and BW64 set isRf64.
    const ChunkLayout* layoutOf (const unsigned char* head, size_t length, bool& isRf64)
    {
        static const ChunkLayout riff { "WAV", false, 4, 4, false, 2, 12 };
        static const ChunkLayout rifx { "WAV", true, 4, 4, false, 2, 12 };
        static const ChunkLayout rf64 { "RF64", false, 4, 4, false, 2, 12 };
        static const ChunkLayout aiff { "AIFF", true, 4, 4, false, 2, 12 };
        static const ChunkLayout w64 { "W64", false, 16, 8, true, 8, 40 };
        static const ChunkLayout caf { "CAF", true, 4, 8, false, 1, 8 };
        static const unsigned char w64Riff[16] { 'r', 'i', 'f', 'f', 0x2e, 0x91, 0xcf, 0x11,
                                                 0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00 };
        isRf64 = false;
        // Twelve bytes are the least that hold both the magic and the form type compared below.
        if (length < 12)
            return nullptr;
        const auto is = [head] (size_t at, const char* text) { return std::memcmp (head + at, text, 4) == 0; };
        if (is (0, "RIFF") && is (8, "WAVE"))
            return &riff;
        if (is (0, "RIFX") && is (8, "WAVE"))
            return &rifx;
        if ((is (0, "RF64") || is (0, "BW64")) && is (8, "WAVE"))
        {
            isRf64 = true;
            return &rf64;
        }
        if (is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC")))
            return &aiff;
        if (is (0, "caff"))
            return &caf;
        // W64 is recognised by comparing the whole first 16 bytes with w64Riff; the check needs 40
        // bytes of header.
        if (length >= 40 && std::memcmp (head, w64Riff, 16) == 0)
            return &w64;
        return nullptr;
    }

    // Steps from firstChunk through every chunk header and throws when a chunk claims more bytes
    // than remain in the file. A header that cannot be read whole ends the walk quietly.
    void checkChunks (juce::FileInputStream& in, const ChunkLayout& layout, bool isRf64, const juce::String& path)
    {
        const auto size = in.getTotalLength();
        const int header = layout.idBytes + layout.sizeBytes;
        juce::uint64 rf64DataSize = 0;
        juce::int64 pos = layout.firstChunk;
        while (pos + header <= size)
        {
            in.setPosition (pos);
            unsigned char h[24] {};
            if (in.read (h, header) != header)
                return;
            char id[5] {};
            for (int i = 0; i < 4; ++i)
                id[i] = h[i] >= 0x20 && h[i] <= 0x7e ? (char) h[i] : '?';
            const juce::String name (id);
            const bool isData = name == "data" || name == "SSND";
            auto length = readNumber (h + layout.idBytes, layout.sizeBytes, layout.bigEndian);
            // room is the number of bytes that follow this chunk's header.
            const auto room = (juce::uint64) (size - pos - header);

            // In an RF64 file, the second 8-byte little-endian field of the ds64 body holds the
            // data size that is used when the data chunk's own 32-bit length is all ones.
            if (isRf64 && name == "ds64" && length >= 16 && room >= 16)
            {
                unsigned char sizes[16];
                in.read (sizes, 16);
                rf64DataSize = readNumber (sizes + 8, 8, false);
            }
            if (isRf64 && isData && length == 0xffffffffu)
                length = rf64DataSize;
            if (juce::String (layout.name) == "CAF" && isData && length == ~(juce::uint64) 0)
                length = room; // a CAF file still being written: its audio runs to the end
            // A W64 length includes its 24-byte header, so the header is subtracted. A length
            // smaller than the header cannot be valid.
            if (layout.sizeCountsHeader)
            {
                if (length < (juce::uint64) header)
                    throw UsageError ("INPUT '" + path + "' is a damaged " + layout.name + " file (its '"
                                      + name.trimEnd() + "' chunk claims " + juce::String (length) + " bytes)");
                length -= (juce::uint64) header;
            }

            if (length > room)
            {
                if (isData)
                    throw UsageError ("INPUT '" + path + "' is a cut-off " + layout.name + " file (its audio claims "
                                      + juce::String (length) + " bytes, only " + juce::String (room) + " follow)");
                throw UsageError ("INPUT '" + path + "' is a damaged " + layout.name + " file (its '" + name.trimEnd()
                                  + "' chunk claims " + juce::String (length) + " bytes, only " + juce::String (room)
                                  + " follow)");
            }
            const auto step = (juce::int64) length + header;
            // The step is rounded up to the layout's alignment. For a WAV chunk of 11 bytes, the
            // step of 19 bytes becomes 20.
            pos += (step + layout.align - 1) / layout.align * layout.align;
        }
    }

    // An Ogg stream ends with a whole page that carries the end-of-stream flag; a cut-off file ends
    // in the middle of a page or on a page without it.
    void checkOggEnd (juce::FileInputStream& in, const juce::String& path)
    {
        const auto size = in.getTotalLength();
        // A 27-byte page header, up to 255 lacing bytes and up to 255 × 255 body bytes make the
        // largest possible Ogg page, so the last page lies inside this tail.
        const auto from = std::max<juce::int64> (0, size - (27 + 255 + 255 * 255));
        juce::MemoryBlock tail;
        in.setPosition (from);
        in.readIntoMemoryBlock (tail, size - from);
        const auto* b = static_cast<const unsigned char*> (tail.getData());
        const auto n = (juce::int64) tail.getSize();

        // Scans backwards for "OggS" with version byte 0. A page counts only if its header,
        // segment table and summed lacing values end exactly at the end of the file; bit 0x04 of
        // byte 5 is the end-of-stream flag.
        for (auto at = n - 27; at >= 0; --at)
        {
            if (std::memcmp (b + at, "OggS", 4) != 0 || b[at + 4] != 0)
                continue;
            const int segments = b[at + 26];
            if (at + 27 + segments > n)
                continue;
            juce::int64 body = 0;
            for (int s = 0; s < segments; ++s)
                body += b[at + 27 + s];
            if (at + 27 + segments + body != n)
                continue;
            if ((b[at + 5] & 0x04) == 0)
                throw UsageError ("INPUT '" + path + "' is a cut-off Ogg file (its last page does not end the stream)");
            return;
        }
        throw UsageError ("INPUT '" + path + "' is a cut-off Ogg file (it ends inside a page)");
    }

    // A file that cannot be opened, or has an unrecognised magic, is left for the decoders to
    // judge.
    void checkContainer (const juce::File& file, const juce::String& path)
    {
        juce::FileInputStream in (file);
        if (in.failedToOpen())
            return;
        unsigned char head[40] {};
        const auto got = (size_t) std::max (0, in.read (head, sizeof (head)));
        bool isRf64 = false;
        if (const auto* layout = layoutOf (head, got, isRf64))
            checkChunks (in, *layout, isRf64, path);
        else if (got >= 4 && std::memcmp (head, "OggS", 4) == 0)
            checkOggEnd (in, path);
    }

    // Common types get fixed names, and Ogg is split by its subtype. Any other type is named by
    // libsndfile, with "audio" as the last resort.
    juce::String nameOfFormat (int format)
    {
        switch (format & SF_FORMAT_TYPEMASK)
        {
            case SF_FORMAT_WAV: return "WAV";
            case SF_FORMAT_WAVEX: return "WAV";
            case SF_FORMAT_W64: return "W64";
            case SF_FORMAT_RF64: return "RF64";
            case SF_FORMAT_AIFF: return "AIFF";
            case SF_FORMAT_FLAC: return "FLAC";
            case SF_FORMAT_CAF: return "CAF";
            case SF_FORMAT_MPEG: return "MP3";
            case SF_FORMAT_OGG:
                return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS ? "Opus" : "Ogg Vorbis";
            default: break;
        }
        SF_FORMAT_INFO info {};
        info.format = format & SF_FORMAT_TYPEMASK;
        if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &info, sizeof (info)) == 0 && info.name != nullptr)
            return info.name;
        return "audio";
    }
} // namespace

// Takes ownership of an open libsndfile handle and copies its channels, rate, frame count and
// format name.
InputAudio::InputAudio (sf_private_tag* openFile) : file (openFile)
{
    SF_INFO info {};
    sf_command (file, SFC_GET_CURRENT_SF_INFO, &info, sizeof (info));
    numChannels = info.channels;
    sampleRate = info.samplerate;
    lengthInSamples = info.frames;
    formatName = nameOfFormat (info.format);
}

// openMp3 has already scanned the whole stream, so mpg123_length gives the exact length.
InputAudio::InputAudio (mpg123_handle_struct* openMp3) : mp3 (openMp3)
{
    long rate = 0;
    int channels = 0, encoding = 0;
    mpg123_getformat (mp3, &rate, &channels, &encoding);
    numChannels = channels;
    sampleRate = (double) rate;
    lengthInSamples = mpg123_length (mp3);
    formatName = "MP3";
}

InputAudio::~InputAudio()
{
    if (file != nullptr)
        sf_close (file);
    if (mp3 != nullptr)
    {
        mpg123_close (mp3);
        mpg123_delete (mp3);
    }
}

// Reads n frames into a reusable interleaved buffer and returns false on any short read. Mono
// fills both sides from channel 0; stereo fills left from channel 0 and right from channel 1.
bool InputAudio::readNext (float* left, float* right, int n)
{
    interleaved.resize ((size_t) (n * numChannels));
    if (mp3 != nullptr)
    {
        auto* bytes = reinterpret_cast<unsigned char*> (interleaved.data());
        // openMp3 allows only 32-bit float output, so n frames take n × channels × 4 bytes.
        const size_t wanted = interleaved.size() * sizeof (float);
        size_t got = 0;
        while (got < wanted)
        {
            size_t done = 0;
            const int status = mpg123_read (mp3, bytes + got, wanted - got, &done);
            got += done;
            if (status != MPG123_OK)
                break; // the end, damaged data or a change of format mid-stream
        }
        if (got != wanted)
            return false;
    }
    else if (sf_readf_float (file, interleaved.data(), n) != n)
    {
        return false;
    }
    for (int i = 0; i < n; ++i)
    {
        left[i] = interleaved[(size_t) (i * numChannels)];
        right[i] = interleaved[(size_t) (i * numChannels + numChannels - 1)];
    }
    return true;
}

namespace
{
    // A matching extension, an ID3 tag, or an MPEG frame sync (0xff followed by a byte whose top
    // three bits are set) routes the file to mpg123.
    bool looksLikeMp3 (const juce::File& file)
    {
        if (file.hasFileExtension ("mp3;mp2;mpga"))
            return true;
        juce::FileInputStream in (file);
        unsigned char head[3] {};
        if (in.failedToOpen() || in.read (head, 3) != 3)
            return false;
        return std::memcmp (head, "ID3", 3) == 0 || (head[0] == 0xff && (head[1] & 0xe0) == 0xe0);
    }

    juce::String unknownFormat (const juce::String& path)
    {
        return "INPUT '" + path + "' is not a readable audio file (unknown format; WAV, W64, RF64, AIFF, FLAC, "
               "Ogg Vorbis, Opus, MP3, CAF and others are read)";
    }

    // True when the first MPEG frame carries an encoder's summary (LAME's Xing or Info, or VBRI),
    // which announces how many frames the whole stream has.
    bool announcesItsLength (const juce::File& file)
    {
        juce::FileInputStream in (file);
        juce::MemoryBlock head;
        if (in.failedToOpen() || in.readIntoMemoryBlock (head, 1 << 16) < 16)
            return false;
        const auto* b = static_cast<const unsigned char*> (head.getData());
        const size_t size = head.getSize();
        size_t at = 0;
        // The ID3v2 size is stored 7 bits per byte, and the 10-byte tag header comes on top. Size
        // bytes 00 00 02 01 give 2 × 128 + 1 = 257, so the search for the first frame starts at
        // byte 267.
        if (std::memcmp (b, "ID3", 3) == 0 && size >= 10)
            at = 10 + (size_t) (((b[6] & 0x7f) << 21) | ((b[7] & 0x7f) << 14) | ((b[8] & 0x7f) << 7) | (b[9] & 0x7f));
        // Skips forward to the first frame sync after the tag.
        while (at + 4 <= size && ! (b[at] == 0xff && (b[at + 1] & 0xe0) == 0xe0))
            ++at;
        // The summary sits after the side information, which is at most 32 bytes, or 32 bytes on for VBRI.
        const size_t end = std::min (size, at + 4 + 32 + 4);
        for (size_t i = at + 4; i + 4 <= end; ++i)
            if (std::memcmp (b + i, "Xing", 4) == 0 || std::memcmp (b + i, "Info", 4) == 0
                || std::memcmp (b + i, "VBRI", 4) == 0)
                return true;
        return false;
    }

    // Gapless (the encoder's delay and padding taken off), as float, with every frame counted up
    // front so the length is exact.
    std::unique_ptr<InputAudio> openMp3 (const juce::File& file, const juce::String& path)
    {
        int error = MPG123_OK;
        auto* handle = mpg123_new (nullptr, &error);
        if (handle == nullptr)
            throw std::runtime_error ("cannot start the MP3 decoder");
        std::unique_ptr<mpg123_handle, void (*) (mpg123_handle*)> guard (handle, mpg123_delete);

        // Quiet and gapless. format_none clears every output format, and then only 32-bit float,
        // mono or stereo, at each supported rate is allowed.
        mpg123_param (handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
        mpg123_format_none (handle);
        const long* rates = nullptr;
        size_t numRates = 0;
        mpg123_rates (&rates, &numRates);
        for (size_t i = 0; i < numRates; ++i)
            mpg123_format (handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_open (handle, file.getFullPathName().toRawUTF8()) != MPG123_OK
            || mpg123_getformat (handle, &rate, &channels, &encoding) != MPG123_OK || encoding != MPG123_ENC_FLOAT_32)
            throw UsageError (unknownFormat (path));
        // A stream cut short still decodes; only the frame count its encoder announced tells.
        const bool announced = announcesItsLength (file);
        // Read before the scan, this is the frame count as the header gives it; after mpg123_scan,
        // the count comes from the frames actually found.
        const auto announcedFrames = mpg123_framelength (handle);
        if (mpg123_scan (handle) != MPG123_OK)
            throw UsageError ("INPUT '" + path + "' is a damaged MP3 file");
        // The counts are compared only when announcesItsLength found an encoder summary.
        if (const auto frames = mpg123_framelength (handle); announced && frames < announcedFrames)
            throw UsageError ("INPUT '" + path + "' is a cut-off MP3 file (its header announces "
                              + juce::String ((juce::int64) announcedFrames) + " frames, it holds "
                              + juce::String ((juce::int64) frames) + ")");
        // Ownership passes to InputAudio, whose destructor closes and deletes the handle.
        guard.release();
        return std::make_unique<InputAudio> (handle);
    }
} // namespace

std::unique_ptr<InputAudio> openInput (const juce::String& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path p (path.toStdString());
    if (! fs::exists (p, ec))
        throw UsageError ("INPUT '" + path + "' does not exist");
    if (fs::is_directory (p, ec))
        throw UsageError ("INPUT '" + path + "' is a folder, not an audio file");

    // An absolute path is used for the checks and decoders below.
    const juce::File file (juce::String (fs::absolute (p, ec).string()));
    {
        // Opened in its own scope, so the probe is closed before the file is read again; the
        // message comes from the stream's status.
        juce::FileInputStream probe (file);
        if (probe.failedToOpen())
            throw UsageError ("cannot read INPUT '" + path + "': " + probe.getStatus().getErrorMessage());
    }

    // The container check runs before either decoder opens the file, since the decoders would
    // accept a truncated file as a shorter whole one.
    checkContainer (file, path);

    std::unique_ptr<InputAudio> input;
    if (looksLikeMp3 (file))
    {
        input = openMp3 (file, path);
    }
    else
    {
        SF_INFO info {};
        auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
        if (handle == nullptr)
        {
            // sf_error with nullptr reports why the last sf_open failed, which separates an
            // unknown format from a damaged file.
            if (sf_error (nullptr) == SF_ERR_UNRECOGNISED_FORMAT)
                throw UsageError (unknownFormat (path));
            throw UsageError ("INPUT '" + path + "' is a damaged or unsupported audio file ("
                              + juce::String (sf_strerror (nullptr)).trimEnd() + ")");
        }
        input = std::make_unique<InputAudio> (handle);
    }

    if (input->numChannels < 1 || input->numChannels > 2)
        throw UsageError ("INPUT '" + path + "' has " + juce::String (input->numChannels)
                          + " channels; only mono and stereo are supported");
    if (! (input->sampleRate >= 1000.0 && input->sampleRate <= 768000.0))
        throw UsageError ("INPUT '" + path + "' has an unsupported sample rate (" + juce::String (input->sampleRate)
                          + " Hz)");
    // A zero, negative or SF_COUNT_MAX length is refused with the same message.
    if (input->lengthInSamples <= 0 || input->lengthInSamples == SF_COUNT_MAX)
        throw UsageError ("INPUT '" + path + "' contains no audio");
    return input;
}
} // namespace morvane::render
