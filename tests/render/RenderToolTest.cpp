// Runs the morvane-render binary as a user would and checks what it leaves on disk.
#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include "RenderToolSupport.h"
#include "editor/ScopePainter.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

namespace
{
// tail is the length in seconds that the output must have beyond the input.
struct FormatCase
{
    const char* name;
    const char* file;
    int channels;
    double sampleRate;
    std::vector<std::string> extraArgs;
    double tail;
};

TEST_F (RenderTool, RendersEveryInputFormatToA24BitStereoWavWithTheTailAppended)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    // Three inputs: mono WAV at 48 kHz with no options, which implies a default tail of 4 s;
    // stereo AIFF at 44.1 kHz; stereo FLAC at 32 kHz. The AIFF case sets a choice by its text and
    // by its index, a switch by "off" and "true", and uses both "--set X" and "--set=X".
    const std::vector<std::pair<FormatCase, juce::AudioFormat*>> cases {
        { { "mono wav, defaults", "in.wav", 1, 48000.0, {}, 4.0 }, &wav },
        { { "stereo aiff, odd block, tempo, settings by text and index", "in.aiff", 2, 44100.0,
            { "--block", "333", "--bpm", "96.5", "--set", "delayType=cold rack", "--set", "autoThresh=off",
              "--set", "threshold=-40", "--set", "verbType=2", "--set=glossLpf=true", "--tail", "1.5" },
            1.5 },
          &aiff },
        { { "stereo flac, no tail", "in.flac", 2, 32000.0, { "--tail", "0" }, 0.0 }, &flac },
    };

    for (const auto& [c, format] : cases)
    {
        SCOPED_TRACE (c.name);
        const auto input = toneBursts (c.channels, c.sampleRate);
        // Every input is 16-bit, whatever the container.
        writeAudio (dir / c.file, *format, input, c.sampleRate, 16);

        auto args = c.extraArgs;
        // The input and output come last, after any options.
        args.insert (args.end(), { c.file, "out.wav" });
        const auto run = runRender (args, dir);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        juce::WavAudioFormat reader;
        // The reader takes ownership of the stream (the final true), so the unique_ptr frees both.
        std::unique_ptr<juce::AudioFormatReader> out (
            reader.createReaderFor (new juce::FileInputStream (juce::File ((dir / "out.wav").string())), true));
        ASSERT_NE (out, nullptr);
        EXPECT_EQ (out->sampleRate, c.sampleRate);
        EXPECT_EQ (out->bitsPerSample, 24u);
        EXPECT_EQ (out->numChannels, 2u);
        // For the AIFF case: each period is (int)(0.75 × 44100) = 33075 samples, three of them
        // make 99225, plus llround(1.5 × 44100) = 66150 gives 165375.
        EXPECT_EQ (out->lengthInSamples, input.getNumSamples() + std::llround (c.tail * c.sampleRate));

        // The dry bursts come through on both sides, and nothing is left beside the result.
        juce::AudioBuffer<float> rendered (2, (int) out->lengthInSamples);
        // Both channels are read, so a mono input must come out on both sides.
        out->read (&rendered, 0, rendered.getNumSamples(), 0, true, true);
        // A window burst/2 long starting at burst/4 lies wholly inside the first tone burst.
        const int burst = (int) (kBurstSeconds * c.sampleRate);
        for (int ch = 0; ch < 2; ++ch)
        {
            // The 0.4 sine has an RMS of about 0.28, so 0.05 shows the dry tone is present on each
            // channel.
            EXPECT_GT (rendered.getRMSLevel (ch, burst / 4, burst / 2), 0.05f);
            for (int i = 0; i < rendered.getNumSamples(); ++i)
                ASSERT_LE (std::abs (rendered.getSample (ch, i)), 1.0f);
        }

        // One throw per rest, kBursts in all, and no guard events.
        EXPECT_EQ (summaryNumber (run.output, "throws fired"), kBursts) << run.output;
        EXPECT_EQ (summaryNumber (run.output, "guard count"), 0) << run.output;
        EXPECT_NE (run.output.find ("output peak:"), std::string::npos);
        // Only the input and the result remain, so no temporary or side file is left.
        EXPECT_EQ (listFolder (dir), (std::set<std::string> { c.file, "out.wav" }));

        // Both files are removed so the next case starts with an empty folder and its folder check
        // holds.
        fs::remove (dir / c.file);
        fs::remove (dir / "out.wav");
    }
}

TEST_F (RenderTool, TimelineHasOneRowPerFiveMillisecondWindowWithThePhasesOfEachThrow)
{
    // Mono at 44.1 kHz, so the window of 220.5 samples has to be truncated.
    makeWav ("in.wav", 1, 44100.0);
    const auto run = runRender ({ "--tail", "1", "--timeline", "scope.csv", "in.wav", "out.wav" }, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    std::ifstream csv (dir / "scope.csv");
    std::string line;
    std::getline (csv, line);
    // The header must match exactly, since the other tests read the columns by position.
    EXPECT_EQ (line, "time_s,input_db,threshold_db,phase,wet_peak_db");

    // (int)(0.005 × 44100) = 220 samples per row.
    const int window = (int) (0.005 * 44100.0);
    // 99225 input samples plus a 1 s tail of 44100 gives 143325. Divided by 220 that is 651 rows,
    // and the last 105 samples make no row.
    const long total = (long) toneBursts (1, 44100.0).getNumSamples() + 44100;
    long rows = 0;
    std::set<std::string> phases;
    double lastTime = -1.0, loudestInput = -100.0;
    while (std::getline (csv, line))
    {
        std::stringstream fields (line);
        std::string time, input, threshold, phase, wet;
        std::getline (fields, time, ',');
        std::getline (fields, input, ',');
        std::getline (fields, threshold, ',');
        std::getline (fields, phase, ',');
        std::getline (fields, wet, ',');
        // Five fields; an empty last field means the row was short.
        ASSERT_FALSE (wet.empty()) << line;
        // Times must rise strictly from row to row.
        EXPECT_GT (std::stod (time), lastTime);
        lastTime = std::stod (time);
        loudestInput = std::max (loudestInput, std::stod (input));
        EXPECT_GE (std::stod (wet), -90.0);
        EXPECT_LE (std::stod (threshold), 0.0);
        phases.insert (phase);
        ++rows;
    }
    EXPECT_EQ (rows, total / window);
    // The last row's time is (651 − 1) × 220 / 44100, so each row is stamped with its window's
    // start.
    EXPECT_NEAR (lastTime, (double) (rows - 1) * window / 44100.0, 1e-5);
    // The bursts peak at 0.4, which is about -8 dB, so the loudest input column must lie within 1
    // dB of that.
    EXPECT_NEAR (loudestInput, 20.0 * std::log10 (0.4), 1.0);
    // At least Active, Hold and Tarrow must occur, and only those three plus Duck may appear.
    EXPECT_TRUE (phases.count ("Active") && phases.count ("Hold") && phases.count ("Tarrow")) << run.output;
    for (const auto& p : phases)
        EXPECT_TRUE (p == "Active" || p == "Hold" || p == "Tarrow" || p == "Duck") << p;
}

TEST_F (RenderTool, EveryTimelineRowShowsItsOwnWindowWhateverTheBlockSize)
{
    makeWav ("in.wav");
    // A block shorter than a window and one spanning many windows; the rows must not depend on
    // which one is used.
    for (const char* block : { "240", "4096" })
    {
        const auto run = runRender ({ "--block", block, "--tail", "1", "--timeline", std::string ("t") + block + ".csv",
                                      "in.wav", std::string ("out") + block + ".wav" }, dir);
        ASSERT_EQ (run.exitCode, 0) << run.output;
    }
    const auto small = timelineRows (dir / "t240.csv");
    const auto large = timelineRows (dir / "t4096.csv");
    // Both runs must give the same number of rows, compared pairwise below.
    ASSERT_EQ (small.size(), large.size());
    int phaseChanges = 0;
    for (size_t i = 0; i < small.size(); ++i)
    {
        SCOPED_TRACE (small[i][0]);
        // Five columns in each row; the fifth is not compared.
        ASSERT_EQ (small[i].size(), 5u);
        // time, input level, threshold in force and phase are the window's own
        for (size_t column = 0; column < 4; ++column)
            EXPECT_EQ (small[i][column], large[i][column]) << "column " << column;
        // Counts each row whose phase differs from the row before.
        phaseChanges += i > 0 && small[i][3] != small[i - 1][3] ? 1 : 0;
    }
    // Three throws over three bursts must move the phase at least six times, so the comparison
    // covers real transitions rather than one constant phase.
    EXPECT_GE (phaseChanges, 6);
}

TEST_F (RenderTool, BadInputExitsWithStatusTwoNamingTheProblemAndWritesNothing)
{
    makeWav ("in.wav");
    std::ofstream (dir / "notes.wav") << "not audio at all";
    // The link's target is relative, so it resolves to in.wav inside the test folder.
    fs::create_symlink ("in.wav", dir / "link.wav");
    fs::create_directory (dir / "sub");
    {
        // Noise under an MP3 name: no decoder may take it for frames.
        std::mt19937 random (4);
        // The seed is fixed, so the same bytes are written on every run.
        std::ofstream mp3 (dir / "broken.mp3", std::ios::binary);
        for (int i = 0; i < 20000; ++i)
            mp3.put ((char) (random() >> 24));
    }
    {
        // Found by fuzzing: a cue chunk that claims 4 GB, which the WAV reader would allocate.
        std::ofstream wav (dir / "huge.wav", std::ios::binary);
        // The file ends after the cue chunk's header and 24 zero bytes, far shorter than the size
        // the chunk claims.
        const unsigned char header[] { 'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'c', 'u', 'e', ' ', 0xf9, 0xff, 0xff, 0xff };
        wav.write (reinterpret_cast<const char*> (header), sizeof (header));
        wav << std::string (24, '\0');
    }
    {
        // A recording cut off part way through its audio.
        const auto whole = readBytes (dir / "in.wav");
        // The first half of a valid WAV, cut inside its samples.
        std::ofstream (dir / "cut.wav", std::ios::binary) << whole.substr (0, whole.size() / 2);
    }
    // An earlier result that a failed render must leave as it was.
    std::ofstream (dir / "keep.wav") << "previous result";

    // The cases cover input problems, bad settings, clashes between the output, timeline and
    // picture paths, bad option values, and a missing output. "noise named MP3" targets keep.wav,
    // so a refusal must leave an existing file untouched.
    const std::vector<BadCase> cases {
        { "missing input", { "nope.wav", "out.wav" }, { "nope.wav", "does not exist" } },
        { "folder as input", { "sub", "out.wav" }, { "sub", "folder" } },
        { "unknown format", { "notes.wav", "out.wav" }, { "notes.wav", "unknown format" } },
        { "noise named MP3", { "broken.mp3", "keep.wav" }, { "broken.mp3", "unknown format" } },
        { "WAV chunk larger than the file", { "huge.wav", "out.wav" }, { "huge.wav", "damaged WAV", "'cue'", "4294967289" } },
        { "WAV cut off in its audio", { "cut.wav", "out.wav" }, { "cut.wav", "cut-off WAV", "bytes" } },
        { "unknown parameter", { "--set", "thresh=-20", "in.wav", "out.wav" }, { "thresh", "threshold", "glossLpf" } },
        { "unparseable number", { "--set", "hold=12ms", "in.wav", "out.wav" }, { "hold", "12ms", "not a number" } },
        { "value out of range", { "--set", "hold=601", "in.wav", "out.wav" }, { "hold", "out of range", "10", "600" } },
        { "choice out of range", { "--set", "verbType=5", "in.wav", "out.wav" }, { "verbType", "Plate", "Air" } },
        { "unknown choice text", { "--set", "routing=Both", "in.wav", "out.wav" }, { "routing", "Delay > Verb" } },
        { "bad switch", { "--set", "glossLpf=yes", "in.wav", "out.wav" }, { "glossLpf", "on/off" } },
        { "set without value", { "--set", "mix", "in.wav", "out.wav" }, { "ID=VALUE" } },
        { "output is input", { "in.wav", "in.wav" }, { "same file as INPUT" } },
        { "output is input through a symlink", { "in.wav", "link.wav" }, { "same file as INPUT" } },
        { "output is input through ..", { "in.wav", "sub/../in.wav" }, { "same file as INPUT" } },
        { "output folder missing", { "in.wav", "gone/out.wav" }, { "gone", "does not exist" } },
        { "output under a file", { "in.wav", "in.wav/out.wav" }, { "not a folder" } },
        { "output is a folder", { "in.wav", "sub" }, { "sub", "folder" } },
        { "timeline is input", { "--timeline", "in.wav", "in.wav", "out.wav" }, { "same file as INPUT" } },
        { "timeline is output", { "--timeline", "out.wav", "in.wav", "out.wav" }, { "same file as OUTPUT" } },
        { "picture is input", { "--timeline-png", "in.wav", "in.wav", "out.wav" }, { "--timeline-png", "same file as INPUT" } },
        { "picture is the timeline", { "--timeline", "t.csv", "--timeline-png", "t.csv", "in.wav", "out.wav" },
          { "--timeline-png", "same file as the timeline" } },
        { "picture folder missing", { "--timeline-png", "gone/t.png", "in.wav", "out.wav" }, { "gone", "does not exist" } },
        { "block not a number", { "--block", "big", "in.wav", "out.wav" }, { "--block", "not a number" } },
        { "block zero", { "--block", "0", "in.wav", "out.wav" }, { "--block", "out of range" } },
        { "block fractional", { "--block", "64.5", "in.wav", "out.wav" }, { "--block", "whole number" } },
        { "tempo out of range", { "--bpm", "5", "in.wav", "out.wav" }, { "--bpm", "out of range" } },
        { "negative tail", { "--tail", "-1", "in.wav", "out.wav" }, { "--tail", "out of range" } },
        { "non-finite tail", { "--tail", "nan", "in.wav", "out.wav" }, { "--tail", "not a number" } },
        { "option without value", { "in.wav", "out.wav", "--bpm" }, { "--bpm", "needs a value" } },
        { "unknown option", { "--speed", "2", "in.wav", "out.wav" }, { "--speed" } },
        { "missing output", { "in.wav" }, { "missing OUTPUT" } },
    };

    const auto inputBytes = readBytes (dir / "in.wav");
    const auto before = listFolder (dir);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = runRender (c.args, dir);
        expectRefused (run, c);

        // After every case the folder listing, the input's bytes, the symlink and keep.wav's text
        // must be as they were before.
        EXPECT_EQ (listFolder (dir), before);
        EXPECT_EQ (readBytes (dir / "in.wav"), inputBytes);
        EXPECT_TRUE (fs::is_symlink (dir / "link.wav"));
        EXPECT_EQ (readBytes (dir / "keep.wav"), "previous result");
    }
}

TEST_F (RenderTool, TimelinePictureShowsEachThrownRestInTheTarrowColourAtItsTime)
{
    juce::WavAudioFormat wav;
    // Mono 24-bit speech at 48 kHz, so the phrases and rests set the phases.
    writeAudio (dir / "speech.wav", wav, phrasesWithRests (48000.0), 48000.0, 24);
    const auto run = runRender ({ "--tail", "1", "--timeline", "t.csv", "--timeline-png", "t.png", "speech.wav", "out.wav" }, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // One throw for each of the three rests.
    EXPECT_EQ (summaryNumber (run.output, "throws fired"), 3) << run.output;

    const auto image = juce::ImageFileFormat::loadFrom (juce::File ((dir / "t.png").string()));
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1600);
    EXPECT_EQ (image.getHeight(), 300);

    std::vector<std::string> phases;
    std::ifstream csv (dir / "t.csv");
    std::string line;
    std::getline (csv, line);
    while (std::getline (csv, line))
    {
        std::stringstream fields (line);
        std::string field;
        // Reads the first four fields and keeps the last, the phase.
        for (int i = 0; i < 4; ++i)
            std::getline (fields, field, ',');
        phases.push_back (field);
    }
    ASSERT_FALSE (phases.empty());
    // Each row covers 5 ms, so the strip spans rows × 5 ms of audio.
    const double window = 0.005, total = (double) phases.size() * window;
    const auto layout = morvane::scope::timelineLayout();
    // The pixel row through the centre of the lamp strip in the timeline painter's layout.
    const int lampRow = layout.lamps.getCentreY();

    // The middle of every rest that fired a throw, and the middle of every phrase.
    int throwsSeen = 0;
    // Walks runs of equal phase: end moves past the run and i jumps to it, so each run is visited
    // once.
    for (size_t i = 0; i < phases.size();)
    {
        size_t end = i;
        while (end < phases.size() && phases[end] == phases[i])
            ++end;
        // The middle of the run, for example rows 400 to 500 give 450 × 5 ms = 2.25 s.
        const double middle = ((double) (i + end) / 2.0) * window;
        const auto colour = image.getPixelAt (layout.xForSeconds (middle, total), lampRow);
        // Only Tarrow runs longer than 20 rows (100 ms) are counted as thrown rests.
        if (phases[i] == "Tarrow" && end - i > 20)
        {
            // The pixel must be exactly the colour the painter gives phase 2.
            EXPECT_EQ (colour, morvane::scope::phaseColour (2)) << "throw at " << middle << " s";
            ++throwsSeen;
        }
        i = end;
    }
    EXPECT_EQ (throwsSeen, 3);

    // While the voice sings the strip never shows a throw (after a throw it shows the duck).
    for (const double phraseMiddle : { 0.7, 3.1, 5.5 })
    {
        const auto colour = image.getPixelAt (layout.xForSeconds (phraseMiddle, total), lampRow);
        EXPECT_NE (colour, morvane::scope::phaseColour (2)) << "voice at " << phraseMiddle << " s";
        // Opaque, so the strip is painted there rather than left transparent.
        EXPECT_TRUE (colour.isOpaque()) << "voice at " << phraseMiddle << " s";
    }
}

TEST_F (RenderTool, ListsEveryParameterAndExplainsItsOptions)
{
    const auto list = runRender ({ "--list-params" }, dir);
    ASSERT_EQ (list.exitCode, 0);
    // The list must have exactly 44 lines.
    EXPECT_EQ (std::count (list.output.begin(), list.output.end(), '\n'), 44);
    for (const char* expected : { "threshold ", "glossLpf ", "\"Vault Delay\"", "-60 to 0 dB", "(default on)" })
        EXPECT_NE (list.output.find (expected), std::string::npos) << expected;

    const auto help = runRender ({ "--help" }, dir);
    ASSERT_EQ (help.exitCode, 0);
    for (const char* option : { "--set", "--bpm", "--tail", "--block", "--timeline", "--list-params" })
        EXPECT_NE (help.output.find (option), std::string::npos) << option;
}
} // namespace

namespace
{
// The XML inside a saved state block: "VC2!", a little-endian length, the text.
std::unique_ptr<juce::XmlElement> stateXml (const fs::path& file)
{
    // The file must start with "VC2!" and hold a 4-byte length after it. The length plus nine must
    // equal the file size, and the text is read from offset 8 for that length. Any mismatch
    // returns null, which fails the ASSERT_NE in the tests.
    const auto bytes = readBytes (file);
    if (bytes.size() < 9 || bytes.compare (0, 4, "VC2!") != 0)
        return {};
    const auto* b = reinterpret_cast<const unsigned char*> (bytes.data());
    // Little-endian: the bytes 10 01 00 00 give 0x110 = 272.
    const size_t length = (size_t) b[4] | (size_t) b[5] << 8 | (size_t) b[6] << 16 | (size_t) b[7] << 24;
    if (length + 9 != bytes.size())
        return {};
    return juce::parseXML (juce::String::fromUTF8 (bytes.data() + 8, (int) length));
}

double stateValue (const juce::XmlElement& state, const char* id)
{
    const auto* child = state.getChildByAttribute ("id", id);
    // A missing id gives NaN, which no EXPECT_EQ can match, so an absent parameter fails the
    // check.
    return child != nullptr ? child->getDoubleAttribute ("value") : std::nan ("");
}

std::string summaryText (const std::string& summary, const std::string& key)
{
    // The key must begin a line after the first, since a newline is searched for before it.
    const auto at = summary.find ("\n" + key + ": ");
    if (at == std::string::npos)
        return {};
    // The newline, the key and ": " make key.size() + 3 characters. The value runs to the next
    // newline, or to the end when there is none.
    const auto start = at + key.size() + 3;
    return summary.substr (start, summary.find ('\n', start) - start);
}

TEST_F (RenderTool, ListsTheFactoryRoutesByIndex)
{
    const auto run = runRender ({ "--list-routes" }, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // Twelve routes, indexed 0 to 11, one per line.
    EXPECT_EQ (std::count (run.output.begin(), run.output.end(), '\n'), 12);
    for (const char* expected : { " 0  Stock Tarrow ", " 6  Dub Alley ", "11  Canyon Run ", "Cinematic, reverb only" })
        EXPECT_NE (run.output.find (expected), std::string::npos) << expected;

    const auto help = runRender ({ "--help" }, dir);
    for (const char* option : { "--route NAME|INDEX", "--route-file", "--load-state", "--save-state", "--list-routes" })
        EXPECT_NE (help.output.find (option), std::string::npos) << option;
}

TEST_F (RenderTool, ARouteThenSetValuesConfigureTheRenderAndASavedStateReproducesIt)
{
    makeWav ("in.wav");

    // --set applies after the route, whatever the order on the command line
    const auto first = runRender ({ "--set", "feedback=50", "--route", "DUB ALLEY", "--set", "mix=70", "--tail", "1",
                                    "--save-state", "dub.state", "in.wav", "a.wav" },
                                  dir);
    ASSERT_EQ (first.exitCode, 0) << first.output;
    // "DUB ALLEY" matched the route regardless of case. The summary shows the route's name with an
    // asterisk after it, which the state reloaded below also keeps.
    EXPECT_EQ (summaryText (first.output, "route"), "Dub Alley *");

    const auto state = stateXml (dir / "dub.state");
    ASSERT_NE (state, nullptr);
    // 6 is Dub Alley's index in the route list.
    EXPECT_EQ (state->getIntAttribute ("currentPreset"), 6);
    EXPECT_EQ (stateValue (*state, "feedback"), 50.0);
    EXPECT_EQ (stateValue (*state, "mix"), 70.0);
    // A value neither --set gave, so it comes from the route.
    EXPECT_EQ (stateValue (*state, "delayHighCut"), 5500.0);

    const auto again = runRender ({ "--load-state", "dub.state", "--tail", "1", "in.wav", "b.wav" }, dir);
    ASSERT_EQ (again.exitCode, 0) << again.output;
    EXPECT_EQ (summaryText (again.output, "route"), "Dub Alley *");
    // The reloaded state renders byte for byte the same file as the first run.
    EXPECT_EQ (readBytes (dir / "b.wav"), readBytes (dir / "a.wav"));

    // a route given by index over a loaded state replaces the route's values, not the setup
    const auto over = runRender ({ "--load-state", "dub.state", "--route", "2", "--save-state", "open.state" }, dir);
    ASSERT_EQ (over.exitCode, 0) << over.output;
    const auto open = stateXml (dir / "open.state");
    ASSERT_NE (open, nullptr);
    EXPECT_EQ (open->getIntAttribute ("currentPreset"), 2);
    // feedback takes route 2's value while mix keeps the 70 from the loaded state.
    EXPECT_EQ (stateValue (*open, "feedback"), 32.0);
    EXPECT_EQ (stateValue (*open, "mix"), 70.0);

    // The state-only run added open.state and nothing else.
    EXPECT_EQ (listFolder (dir), (std::set<std::string> { "in.wav", "a.wav", "b.wav", "dub.state", "open.state" }));
}

TEST_F (RenderTool, AUserRouteFileStartsTheRenderUnderItsName)
{
    makeWav ("in.wav");
    // A route file with a CRLF line ending after its declaration that sets only gloss and
    // verbType; feedback is left out on purpose.
    std::ofstream (dir / "Night Glass.mvpreset") << "<?xml version=\"1.0\"?>\r\n<PARAMS><PARAM id=\"gloss\" value=\"64\"/>"
                                                    "<PARAM id=\"verbType\" value=\"3\"/></PARAMS>";

    const auto run = runRender ({ "--route-file", "Night Glass.mvpreset", "--tail", "0.5", "--save-state", "s.state",
                                  "in.wav", "out.wav" },
                                dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // The name is the file's name without its extension, and no asterisk follows it.
    EXPECT_EQ (summaryText (run.output, "route"), "Night Glass");

    const auto state = stateXml (dir / "s.state");
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getStringAttribute ("userRoute"), "Night Glass");
    EXPECT_EQ (stateValue (*state, "gloss"), 64.0);
    EXPECT_EQ (stateValue (*state, "verbType"), 3.0);
    EXPECT_EQ (stateValue (*state, "feedback"), 40.0); // absent from the file: its base value
}

TEST_F (RenderTool, BadRoutesAndStateFilesExitWithStatusTwoAndWriteNothing)
{
    makeWav ("in.wav");
    std::ofstream (dir / "notes.txt") << "not a route";
    std::ofstream (dir / "route.mvpreset") << "<PARAMS><PARAM id=\"gloss\" value=\"10\"/></PARAMS>";
    std::ofstream (dir / "foreign.mvpreset") << "<STATE><PARAM id=\"gloss\" value=\"10\"/></STATE>";
    // An entity defined in terms of itself; the file must be refused as not a route.
    std::ofstream (dir / "loop.mvpreset") << "<!DOCTYPE PARAMS [<!ENTITY a \"x&a;\">]><PARAMS note=\"&a;\"/>";
    fs::create_directory (dir / "sub");
    std::ofstream (dir / "keep.state") << "previous state";
    {
        std::string deep = "<PARAMS>";
        // 300000 nested elements, wrapped below both as a route file and as a saved state.
        for (int i = 0; i < 300000; ++i)
            deep += "<a>";
        for (int i = 0; i < 300000; ++i)
            deep += "</a>";
        deep += "</PARAMS>";
        std::ofstream (dir / "deep.mvpreset") << deep;
        // the saved-state wrapping: "VC2!", the text length (little-endian), the text and a zero
        std::ofstream state (dir / "deep.state", std::ios::binary);
        // This length counts the text and the trailing zero written after it.
        const auto length = (uint32_t) deep.size() + 1;
        state << "VC2!";
        // The length is written low byte first.
        for (int b = 0; b < 4; ++b)
            state.put ((char) ((length >> (8 * b)) & 0xffu));
        state << deep;
        state.put ('\0');
    }

    // The last two cases have no input: even a state-only run must check the route and the
    // settings, and leave keep.state as it was.
    const std::vector<BadCase> cases {
        { "unknown route name", { "--route", "Dub", "in.wav", "out.wav" }, { "Dub", "--list-routes" } },
        { "route index too high", { "--route", "12", "in.wav", "out.wav" }, { "12", "0 to 11" } },
        { "negative route index", { "--route", "-1", "in.wav", "out.wav" }, { "-1", "0 to 11" } },
        { "route and route file", { "--route", "1", "--route-file", "route.mvpreset", "in.wav", "out.wav" }, { "either" } },
        { "missing route file", { "--route-file", "gone.mvpreset", "in.wav", "out.wav" }, { "gone.mvpreset", "does not exist" } },
        { "route file is a folder", { "--route-file", "sub", "in.wav", "out.wav" }, { "sub", "folder" } },
        { "route file not xml", { "--route-file", "notes.txt", "in.wav", "out.wav" }, { "notes.txt", "not a Morvane route" } },
        { "route file foreign root", { "--route-file", "foreign.mvpreset", "in.wav", "out.wav" }, { "not a Morvane route" } },
        { "route file with entities", { "--route-file", "loop.mvpreset", "in.wav", "out.wav" }, { "not a Morvane route" } },
        { "route file nested too deep", { "--route-file", "deep.mvpreset", "in.wav", "out.wav" }, { "not a Morvane route" } },
        { "state nested too deep", { "--load-state", "deep.state", "in.wav", "out.wav" }, { "not a saved Morvane state" } },
        { "missing state", { "--load-state", "gone.state", "in.wav", "out.wav" }, { "gone.state", "does not exist" } },
        { "state is a route file", { "--load-state", "route.mvpreset", "in.wav", "out.wav" }, { "not a saved Morvane state" } },
        { "state is noise", { "--load-state", "keep.state", "in.wav", "out.wav" }, { "not a saved Morvane state" } },
        { "state over input", { "--save-state", "in.wav", "in.wav", "out.wav" }, { "same file as INPUT" } },
        { "state over output", { "--save-state", "out.wav", "in.wav", "out.wav" }, { "same file as OUTPUT" } },
        { "state folder missing", { "--save-state", "gone/s.state", "in.wav", "out.wav" }, { "gone", "does not exist" } },
        { "state only, bad route", { "--route", "Nowhere", "--save-state", "keep.state" }, { "Nowhere" } },
        { "state only, bad setting", { "--set", "hold=9999", "--save-state", "keep.state" }, { "hold", "out of range" } },
    };

    const auto before = listFolder (dir);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = runRender (c.args, dir);
        expectRefused (run, c);
        EXPECT_EQ (listFolder (dir), before);
        // keep.state must hold its text after every case, including those that named it as the
        // state to save.
        EXPECT_EQ (readBytes (dir / "keep.state"), "previous state");
    }
}
} // namespace

TEST_F (RenderTool, EditorPictureShowsTheWholePanelAtScaleOneAndNeverReplacesAnotherOutput)
{
    const auto input = makeWav ("in.wav");
    // Route 7 with the default mono input; the picture is written beside the render.
    const auto run = runRender ({ "--route", "7", "--editor-png", "panel.png", "in.wav", "out.wav" }, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto picture = juce::ImageFileFormat::loadFrom (juce::File ((dir / "panel.png").string()));
    ASSERT_TRUE (picture.isValid());
    EXPECT_EQ (picture.getWidth(), 1100);
    // The panel picture must be exactly 1100 × 1072.
    EXPECT_EQ (picture.getHeight(), 1072);
    EXPECT_EQ (listFolder (dir), (std::set<std::string> { "in.wav", "out.wav", "panel.png" }));

    // The picture may not take the place of the input, the output or a missing folder.
    const auto before = readBytes (input);
    // The picture may not target the input, the run's own output, or a folder that does not exist.
    for (const auto& target : { std::string ("in.wav"), std::string ("again.wav"), std::string ("nofolder/panel.png") })
    {
        const auto bad = runRender ({ "--editor-png", target, "in.wav", "again.wav" }, dir);
        EXPECT_EQ (bad.exitCode, 2) << target << ": " << bad.output;
        // Each refusal must name --editor-png.
        EXPECT_NE (bad.output.find ("--editor-png"), std::string::npos) << bad.output;
    }
    EXPECT_EQ (readBytes (input), before);
    // The refused runs wrote neither again.wav nor anything else.
    EXPECT_EQ (listFolder (dir), (std::set<std::string> { "in.wav", "out.wav", "panel.png" }));
}

namespace
{
TEST_F (RenderTool, BadAutomationExitsWithStatusTwoNamingTheProblemAndWritesNothing)
{
    makeWav ("in.wav");
    // Each list becomes its own "--automate" pair, followed by the input and output names.
    const auto automate = [] (std::vector<std::string> lists) {
        std::vector<std::string> args;
        for (auto& l : lists)
            args.insert (args.end(), { "--automate", l });
        args.insert (args.end(), { "in.wav", "out.wav" });
        return args;
    };

    // All but the last case name the option with its ID, so the messages say which list failed.
    // The last has no input, which --automate needs.
    const std::vector<BadCase> cases {
        { "unknown ID", automate ({ "thresh=0:-20" }), { "--automate", "thresh", "unknown", "threshold" } },
        { "no list", automate ({ "mix" }), { "--automate", "ID=SECONDS:VALUE" } },
        { "no ID", automate ({ "=0:10" }), { "--automate", "ID=SECONDS:VALUE" } },
        { "empty list", automate ({ "mix=" }), { "--automate mix", "empty" } },
        { "missing colon", automate ({ "mix=0:10,1" }), { "--automate mix", "'1'", "SECONDS:VALUE" } },
        { "empty point", automate ({ "mix=0:10,,1:20" }), { "--automate mix", "SECONDS:VALUE" } },
        { "trailing comma", automate ({ "mix=0:10," }), { "--automate mix", "SECONDS:VALUE" } },
        { "missing value", automate ({ "mix=0:10,1:" }), { "--automate mix", "no value" } },
        { "time not a number", automate ({ "mix=soon:10" }), { "--automate mix", "'soon'", "seconds" } },
        { "time not finite", automate ({ "mix=0:10,inf:20" }), { "--automate mix", "'inf'", "seconds" } },
        { "time NaN", automate ({ "mix=nan:10" }), { "--automate mix", "'nan'", "seconds" } },
        { "negative time", automate ({ "mix=-0.5:10" }), { "--automate mix", "-0.5", "negative" } },
        { "decreasing times", automate ({ "mix=0:10,2:20,1:30" }), { "--automate mix", "increase" } },
        { "repeated time", automate ({ "mix=1:10,1:30" }), { "--automate mix", "increase" } },
        { "value not a number", automate ({ "mix=0:10,1:loud" }), { "--automate mix", "'loud'", "not a number" } },
        { "value not finite", automate ({ "output=0:inf" }), { "--automate output", "not a number" } },
        { "value out of range", automate ({ "mix=0:10,1:101" }), { "--automate mix", "out of range", "0 to 100" } },
        { "unknown choice", automate ({ "delayType=0:Reel Echo,1:Tape" }), { "--automate delayType", "'Tape'", "Vault Delay" } },
        { "choice index too high", automate ({ "verbType=0:5" }), { "--automate verbType", "Plate" } },
        { "bad switch", automate ({ "glossLpf=0:on,1:maybe" }), { "--automate glossLpf", "on/off" } },
        { "same ID twice", automate ({ "mix=0:10", "feedback=0:20", "mix=1:30" }), { "--automate mix", "twice" } },
        { "no render to automate", { "--automate", "mix=0:10", "--save-state", "s.state" }, { "--automate", "INPUT" } },
    };

    const auto before = listFolder (dir);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = runRender (c.args, dir);
        expectRefused (run, c);
        EXPECT_EQ (listFolder (dir), before);
    }

    const auto help = runRender ({ "--help" }, dir);
    // The help must show the option's syntax.
    EXPECT_NE (help.output.find ("--automate ID=SECONDS:VALUE"), std::string::npos) << help.output;
}

constexpr double kVowelRate = 48000.0;

// A sung "ah": harmonics of 165 Hz under three formants, with a 5.2 Hz vibrato, and nothing above
// 3 kHz so a click stands out above 8 kHz. It sings 0 to 1.4 s and again from 2.6 s to 4.5 s; the
// rest between fires a throw.
juce::AudioBuffer<float> sungVowel()
{
    // 4.5 s at 48 kHz is 216000 samples.
    const int length = (int) (4.5 * kVowelRate);
    juce::AudioBuffer<float> buffer (1, length);
    // Three resonance peaks of (centre, width, gain) over a floor of 0.02. At 730 Hz: 0.02 + 1 +
    // 0.5/43.8 + 0.25/405.7 ≈ 1.032.
    const auto formants = [] (double f) {
        const double peaks[3][3] { { 730.0, 90.0, 1.0 }, { 1090.0, 110.0, 0.5 }, { 2440.0, 170.0, 0.25 } };
        double a = 0.02;
        for (const auto& p : peaks)
            a += p[2] / (1.0 + std::pow ((f - p[0]) / (0.5 * p[1]), 2.0));
        return a;
    };
    // The sum of two windows, each the product of a 30 ms raised-cosine fade-in and fade-out. At
    // 2.0 s both are zero; at 15 ms the first is 0.5.
    const auto sings = [] (double t) {
        const auto fade = [] (double x) { return x <= 0.0 ? 0.0 : x >= 1.0 ? 1.0 : 0.5 - 0.5 * std::cos (M_PI * x); };
        return fade (t / 0.03) * fade ((1.4 - t) / 0.03) + fade ((t - 2.6) / 0.03) * fade ((4.5 - t) / 0.03);
    };

    double phase = 0.0, peak = 0.0;
    std::vector<double> raw ((size_t) length);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / kVowelRate;
        // A vibrato of ±1.2 %, so the fundamental swings between 163.02 and 166.98 Hz.
        const double f0 = 165.0 * (1.0 + 0.012 * std::sin (2.0 * M_PI * 5.2 * t));
        // Phase is accumulated rather than computed from t, so the changing pitch never jumps in
        // phase.
        phase += 2.0 * M_PI * f0 / kVowelRate;
        double v = 0.0;
        // The limit uses the top of the vibrato: 17 × 166.98 = 2838.7 passes and 18 × 166.98 =
        // 3005.6 does not, so 17 harmonics, all under 3 kHz.
        for (int k = 1; k * 165.0 * 1.012 < 3000.0; ++k)
            v += formants (k * f0) * std::sin (k * phase);
        raw[(size_t) i] = v * sings (t);
        peak = std::max (peak, std::abs (raw[(size_t) i]));
    }
    // Scaled so the largest sample is 0.3.
    for (int i = 0; i < length; ++i)
        buffer.setSample (0, i, (float) (0.3 * raw[(size_t) i] / peak));
    return buffer;
}

juce::AudioBuffer<float> readWav (const fs::path& path)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (new juce::FileInputStream (juce::File (path.string())), true));
    // An unreadable file gives an empty buffer, which the callers' length checks then reject.
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

class RenderAutomation : public RenderTool
{
protected:
    void SetUp() override
    {
        RenderTool::SetUp();
        juce::WavAudioFormat wav;
        // The vowel is written once per test, in 24 bits.
        writeAudio (dir / "vowel.wav", wav, sungVowel(), kVowelRate, 24);
    }

    // Renders the vowel with the arguments given and returns the result (empty on failure).
    juce::AudioBuffer<float> render (std::vector<std::string> args, const std::string& name)
    {
        // A 1 s tail, the vowel as input and the given name as output.
        args.insert (args.end(), { "--tail", "1", "vowel.wav", name });
        const auto run = runRender (args, dir);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        // the rest, and the end of the second phrase going into the tail
        EXPECT_EQ (summaryNumber (run.output, "throws fired"), 2) << run.output;
        return readWav (dir / name);
    }
};

TEST_F (RenderAutomation, AutomatedRenderIsTheSameWhateverTheBlockSize)
{
    // Six lists, with choices given by text and by index and a switch given as off/on.
    const std::vector<std::string> automation {
        "--automate", "mix=0.3:30,2.2:80,3.5:45",  "--automate", "feedback=0:20,1.5:85,4:30",
        "--automate", "reverbSize=1:10,3:90",      "--automate", "output=0.5:-6,4:3",
        "--automate", "delayType=0:Reel Echo,1.45:Tape Witness,3:2", "--automate", "glossLpf=0:off,2:on",
    };
    std::vector<juce::AudioBuffer<float>> outputs;
    // Blocks of 64, 1000 and 4096 samples; each render is compared with the 64-sample one.
    for (const char* block : { "64", "1000", "4096" })
    {
        auto args = automation;
        args.insert (args.end(), { "--block", block });
        outputs.push_back (render (args, std::string ("b") + block + ".wav"));
        // Every render must be as long as the first.
        ASSERT_EQ (outputs.back().getNumSamples(), outputs.front().getNumSamples());
    }

    // one step of the 24-bit output at most
    const float lsb = 1.0f / 8388608.0f;
    for (size_t k = 1; k < outputs.size(); ++k)
        for (int ch = 0; ch < 2; ++ch)
        {
            float worst = 0.0f;
            int at = 0;
            for (int i = 0; i < outputs[0].getNumSamples(); ++i)
                if (const float d = std::abs (outputs[k].getSample (ch, i) - outputs[0].getSample (ch, i)); d > worst)
                    worst = d, at = i;
            // 1.01 × lsb allows one 24-bit step. outputs[1] is block 1000 and outputs[2] is block
            // 4096.
            EXPECT_LE (worst, 1.01f * lsb) << "block " << (k == 1 ? 1000 : 4096) << " channel " << ch << " at sample " << at;
        }

    // and the automation did move the sound: the same render with the first values held differs
    const auto held = render ({ "--set", "mix=30", "--set", "feedback=20", "--set", "reverbSize=10", "--set",
                                "output=-6", "--set", "delayType=Reel Echo" },
                              "held.wav");
    float moved = 0.0f;
    for (int i = 0; i < held.getNumSamples(); ++i)
        moved = std::max (moved, std::abs (held.getSample (0, i) - outputs[0].getSample (0, i)));
    // On the first channel the automated render must differ from the held one by more than 0.05
    // somewhere.
    EXPECT_GT (moved, 0.05f);
}
} // namespace

namespace
{
// Energy above 8 kHz (an eighth-order Butterworth high-pass) in 2.5 ms frames, both channels summed:
// short enough that a click is not diluted by the tail's own hiss.
constexpr int kHighBandFrame = 120;

// Each channel runs through fresh filters, so no state leaks between channels. Squares are summed
// into frames, and a last partial frame is dropped.
std::vector<double> highBandFrames (const juce::AudioBuffer<float>& audio)
{
    constexpr int frame = kHighBandFrame;
    std::vector<double> frames ((size_t) (audio.getNumSamples() / frame), 0.0);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        std::array<juce::IIRFilter, 4> stages;
        // The four Q values for the stages of an eighth-order Butterworth high-pass at 8 kHz.
        const double qs[] { 0.5098, 0.6013, 0.9000, 2.5629 };
        for (size_t s = 0; s < stages.size(); ++s)
            stages[s].setCoefficients (juce::IIRCoefficients::makeHighPass (kVowelRate, 8000.0, qs[s]));
        std::vector<float> x (audio.getReadPointer (ch), audio.getReadPointer (ch) + audio.getNumSamples());
        for (auto& stage : stages)
            stage.processSamples (x.data(), (int) x.size());
        for (size_t i = 0; i < frames.size() * frame; ++i)
            frames[i / frame] += (double) x[i] * x[i];
    }
    return frames;
}

struct HighBandRise
{
    double ratio = 0.0, seconds = 0.0;
};

// The largest high-band energy of a frame of `ramped` between `from` and `to` seconds, over the
// loudest frame of the two fixed renders within 10 ms of it (the high band swells and falls with each
// period of the voice, and the settings move those swells a little). A floor of -120 dBFS keeps
// silent frames out of it.
HighBandRise highBandRise (const juce::AudioBuffer<float>& ramped, const juce::AudioBuffer<float>& low,
                           const juce::AudioBuffer<float>& high, double from, double to)
{
    const auto r = highBandFrames (ramped), a = highBandFrames (low), b = highBandFrames (high);
    // -120 dBFS is an amplitude of 1e-6, an energy of 1e-12 per sample, over 120 samples and two
    // channels.
    const double floor = kHighBandFrame * 2.0 * 1e-12;
    const double frameSeconds = kHighBandFrame / kVowelRate;
    // 0.01 / 0.0025 = 4 frames either side.
    const auto near = (size_t) std::lround (0.01 / frameSeconds);
    HighBandRise worst;
    // `from` must be at least 10 ms, since k starts at f − near. The bound f + near < r.size()
    // keeps k inside r, and a and b must be at least as long.
    for (auto f = (size_t) (from / frameSeconds); f < (size_t) (to / frameSeconds) && f + near < r.size(); ++f)
    {
        double reference = floor;
        for (size_t k = f - near; k <= f + near; ++k)
            reference = std::max ({ reference, a[k], b[k] });
        // Keeps the frame with the largest ratio and its time.
        if (const double q = r[f] / reference; q > worst.ratio)
            worst = { q, (double) f * frameSeconds };
    }
    return worst;
}

// The gain g the automation applied at each sample, from ramped = g * (unit - under) / unitGain + under
// where `unit` was rendered at the gain `unitGain`; NaN where the signal it scales is too small to tell.
std::vector<double> appliedGain (const juce::AudioBuffer<float>& ramped, const juce::AudioBuffer<float>& unit,
                                 const juce::AudioBuffer<float>* under, double unitGain)
{
    // Every sample starts as NaN and stays so unless the test below lets it through.
    std::vector<double> gain ((size_t) ramped.getNumSamples(), std::nan (""));
    for (int i = 0; i < ramped.getNumSamples(); ++i)
    {
        const double base = under != nullptr ? under->getSample (0, i) : 0.0;
        const double scaled = unit.getSample (0, i) - base;
        // Only where the part the gain scales, divided by the unit gain, exceeds 0.1 in size.
        if (std::abs (scaled / unitGain) > 0.1)
            gain[(size_t) i] = unitGain * (ramped.getSample (0, i) - base) / scaled;
    }
    return gain;
}

TEST_F (RenderAutomation, RampsOfMixOutputFeedbackAndSizeOverASungVowelAddNoClick)
{
    // Ramps from 0.5 s to 4 s: through the first phrase's end, the thrown rest and the second phrase.
    constexpr double rampStart = 0.5, rampEnd = 4.0;

    // A click or a zipper shows as a frame whose energy above 8 kHz stands above everything both
    // fixed renders have near it: the ramps measure at most 1.00 times, a -50 dBFS step 5 to 30 times.
    // A gain ramp may not step from one sample to the next by more than a few times its own slope
    // (2.2 and 1.7 times measured; a 32-sample staircase would step 32 times).
    constexpr double highBandTolerance = 1.5; // +1.8 dB
    constexpr double slopeTolerance = 4.0;

    struct Ramp
    {
        const char* id;
        double from, to;
        // Which law the applied gain follows. none means only the high-band check is run.
        enum { none, outputGain, dryGain } gain;
    };
    for (const Ramp r : { Ramp { "output", -12.0, 6.0, Ramp::outputGain }, Ramp { "mix", 50.0, 100.0, Ramp::dryGain },
                          Ramp { "feedback", 5.0, 90.0, Ramp::none }, Ramp { "reverbSize", 5.0, 95.0, Ramp::none } })
    {
        SCOPED_TRACE (r.id);
        // Numbers are written through juce::String, so -12.0 is passed as the text that String
        // gives it.
        const auto value = [] (double v) { return juce::String (v).toStdString(); };
        const auto id = std::string (r.id);
        const auto low = render ({ "--set", id + "=" + value (r.from) }, id + "-low.wav");
        const auto high = render ({ "--set", id + "=" + value (r.to) }, id + "-high.wav");
        // Two points: `from` at 0.5 s and `to` at 4 s, held outside them.
        const auto ramped = render ({ "--automate", id + "=" + value (rampStart) + ":" + value (r.from) + ","
                                                      + value (rampEnd) + ":" + value (r.to) },
                                    id + "-ramp.wav");
        ASSERT_EQ (ramped.getNumSamples(), low.getNumSamples());
        ASSERT_EQ (ramped.getNumSamples(), high.getNumSamples());
        EXPECT_LT (ramped.getMagnitude (0, ramped.getNumSamples()), 0.9f); // under the output's soft ceiling

        // Measured until 0.1 s after the ramp's end, so a jump as the ramp stops is caught too.
        const auto rise = highBandRise (ramped, low, high, rampStart, rampEnd + 0.1);
        std::printf ("[ measure  ] %s ramp %g to %g: high band at most %.2f times the fixed renders' (%.2f s)\n",
                     r.id, r.from, r.to, rise.ratio, rise.seconds);
        EXPECT_LE (rise.ratio, highBandTolerance) << "at " << rise.seconds << " s";

        // The measure itself hears a click: a step of -50 dBFS added to the ramped render stands out.
        auto clicked = ramped;
        // A constant 0.003 from 3.3 s onward, 20·log10(0.003) ≈ -50.5 dBFS, whose edge is a step.
        for (int i = (int) (3.3 * kVowelRate); i < clicked.getNumSamples(); ++i)
            clicked.getWritePointer (0)[i] += 0.003f;
        // The step must score above twice the tolerance, 3.0, so the measure is shown to hear it.
        EXPECT_GT (highBandRise (clicked, low, high, rampStart, rampEnd).ratio, 2.0 * highBandTolerance);

        if (r.gain == Ramp::none)
            continue;

        // OUTPUT scales the whole render: ramped = g * high / g(high). MIX above 50 % scales the dry
        // alone under a wet it leaves as it is: ramped = g * (low - high) + high.
        const auto gain = r.gain == Ramp::outputGain ? appliedGain (ramped, high, nullptr, std::pow (10.0, r.to / 20.0))
                                                     : appliedGain (ramped, low, &high, 1.0);
        // The gain the ramp should reach at a time. At 2.25 s, x = 0.5: OUTPUT gives -3 dB, about
        // 0.708; MIX gives v = 75 and 2 × (1 − 0.75) = 0.5.
        const auto expected = [&] (double seconds) {
            const double x = juce::jlimit (0.0, 1.0, (seconds - rampStart) / (rampEnd - rampStart));
            const double v = r.from + (r.to - r.from) * x;
            return r.gain == Ramp::outputGain ? std::pow (10.0, v / 20.0) : 2.0 * (1.0 - v / 100.0);
        };
        // The per-sample slope at the ramp's end. For MIX it is constant, 0.02 × 50/3.5 / 48000 ≈
        // 5.95e-6; for OUTPUT the exponential law is steepest there, about 2.46e-5.
        const double slope = std::abs (expected (rampEnd) - expected (rampEnd - 1.0 / kVowelRate));

        double biggestStep = 0.0, stepAt = 0.0, worstLaw = 0.0, lawAt = 0.0;
        int measured = 0;
        // Starts at 0.2 s, so gain[i - 1] always exists.
        for (int i = (int) (0.2 * kVowelRate); i < ramped.getNumSamples(); ++i)
        {
            const double g = gain[(size_t) i], before = gain[(size_t) i - 1];
            if (std::isnan (g))
                continue;
            ++measured;
            // the law with the processor's 10 ms smoothing: in dB for OUTPUT, as a gain for MIX
            const double t = i / kVowelRate;
            const double miss = r.gain == Ramp::outputGain ? std::abs (20.0 * std::log10 (g / expected (t - 0.01)))
                                                           : std::abs (g - expected (t - 0.01));
            if (miss > worstLaw)
                worstLaw = miss, lawAt = t;
            // Steps are taken only between two neighbouring samples that both have a gain.
            if (! std::isnan (before) && std::abs (g - before) > biggestStep)
                biggestStep = std::abs (g - before), stepAt = t;
        }
        std::printf ("[ measure  ] %s: largest gain step %.3g at %.4f s (the ramp's own slope %.3g per sample); "
                     "law missed by at most %.3g at %.3f s\n",
                     r.id, biggestStep, stepAt, slope, worstLaw, lawAt);
        // At least half a second, 24000 samples, must be measurable, so the law is not judged on a
        // handful of points.
        EXPECT_GT (measured, (int) (0.5 * kVowelRate));
        EXPECT_LE (biggestStep, slopeTolerance * slope) << "at " << stepAt << " s";
        // OUTPUT may miss by 0.1 dB, MIX by 0.01 in gain.
        EXPECT_LE (worstLaw, r.gain == Ramp::outputGain ? 0.1 : 0.01) << "at " << lawAt << " s";
    }
}
} // namespace
