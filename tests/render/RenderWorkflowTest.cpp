// The renderer in a user's day: a folder of files at once, the throws as Audacity labels, progress
// on a terminal, and a manual page that documents every option.
#include "RenderOptions.h"
#include "RenderToolSupport.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <pty.h>
#include <sys/wait.h>

namespace
{
// The shared fixture under a name of this file's own: fixtures of one name must be one class.
class RenderWorkflow : public RenderTool
{
};

// Four inputs, one of them not audio, rendered two at a time: the three good ones must still be
// written, and exit status 2 reports that one file failed.
TEST_F (RenderWorkflow, ABatchRendersEveryGoodFileAndFailsOnlyForTheBadOne)
{
    makeWav ("a.wav");
    makeWav ("b.wav", 2, 44100.0);
    makeWav ("c.wav", 1, 32000.0);
    // The bad file keeps a .wav name, so it is refused for its content and not for its extension.
    std::ofstream (dir / "bad.wav") << "not audio at all";

    // --out-ext keeps each input's stem and swaps only the extension, so a.wav becomes
    // rendered/a.flac.
    const auto run = runRender ({ "--tail", "1", "--out-dir", "rendered", "--out-ext", "flac", "--jobs", "2", "a.wav",
                                  "bad.wav", "b.wav", "c.wav" },
                                dir);
    EXPECT_EQ (run.exitCode, 2) << run.output;
    // Only the three good files appear in the output folder; the failed one leaves no partial file
    // behind.
    EXPECT_EQ (listFolder (dir / "rendered"), (std::set<std::string> { "a.flac", "b.flac", "c.flac" }));

    // one line per file, the failing one naming its file, then the count
    std::vector<std::string> lines;
    std::stringstream text (run.output);
    for (std::string line; std::getline (text, line);)
        lines.push_back (line);
    // Five lines: three rendered files, one error and the batch count. count_if checks that each
    // text appears exactly once in any order, so the order in which the two jobs finish does not
    // matter.
    ASSERT_EQ (lines.size(), 5u) << run.output;
    for (const char* name : { "a.wav -> rendered/a.flac (FLAC, 24-bit)", "b.wav -> rendered/b.flac",
                              "c.wav -> rendered/c.flac", "morvane-render: INPUT 'bad.wav'", "batch: 3 of 4 files rendered" })
        EXPECT_EQ (std::count_if (lines.begin(), lines.end(), [name] (const auto& l) { return l.find (name) != std::string::npos; }), 1)
            << name << " in:\n" << run.output;
    EXPECT_NE (run.output.find ("3 throws"), std::string::npos) << run.output;

    // Each file of the batch, rendered two at a time, is the file a render of its own writes.
    for (const char* name : { "a", "b", "c" })
    {
        // Each file is rendered again on its own with the same tail. Byte equality shows that
        // running two jobs at once does not change any file's output.
        const auto alone = runRender ({ "--tail", "1", std::string (name) + ".wav", std::string (name) + "-alone.flac" }, dir);
        ASSERT_EQ (alone.exitCode, 0) << alone.output;
        EXPECT_EQ (readBytes (dir / "rendered" / (std::string (name) + ".flac")), readBytes (dir / (std::string (name) + "-alone.flac")))
            << name;
    }

    // all good: status 0
    const auto good = runRender ({ "--tail", "0", "--quiet", "--out-dir", "again", "--jobs", "3", "a.wav", "b.wav" }, dir);
    // With every input good, the status is 0, and --quiet leaves the output empty.
    EXPECT_EQ (good.exitCode, 0) << good.output;
    EXPECT_EQ (good.output, "");
    // Without --out-ext the outputs keep the input extension, so they are .wav again.
    EXPECT_EQ (listFolder (dir / "again"), (std::set<std::string> { "a.wav", "b.wav" }));
}

// Each invalid batch must be refused before any file is touched: status 2, exactly one line of
// output, the expected words in it, and the folder exactly as it was.
TEST_F (RenderWorkflow, ABatchThatCannotStartWritesNothing)
{
    makeWav ("a.wav");
    fs::create_directory (dir / "other");
    makeWav ("other/a.wav");
    // A plain file named "file" is the target of the "out-dir is a file" case.
    std::ofstream (dir / "file") << "x";

    // Each case holds its name, its arguments and the fragments its message must contain. In the
    // first case both inputs have the stem "a", so both would write out/a.wav.
    const std::vector<BadCase> cases {
        { "two inputs, one output name", { "--out-dir", "out", "a.wav", "other/a.wav" }, { "a.wav", "out/a.wav", "both" } },
        { "out-dir is a file", { "--out-dir", "file", "a.wav" }, { "file", "not a folder" } },
        { "unknown extension", { "--out-dir", "out", "--out-ext", "mp4", "a.wav" }, { "--out-ext", "mp4" } },
        { "bad setting", { "--out-dir", "out", "--set", "hold=1e6", "a.wav" }, { "hold", "out of range" } },
        { "timeline in a batch", { "--out-dir", "out", "--timeline", "t.csv", "a.wav" }, { "--timeline", "--out-dir" } },
        { "labels in a batch", { "--out-dir", "out", "--labels", "l.txt", "a.wav" }, { "--labels", "--out-dir" } },
        { "out-ext without out-dir", { "--out-ext", "flac", "a.wav", "b.wav" }, { "--out-ext", "--out-dir" } },
        { "no inputs", { "--out-dir", "out" }, { "--out-dir", "INPUT" } },
        { "jobs zero", { "--out-dir", "out", "--jobs", "0", "a.wav" }, { "--jobs", "out of range" } },
        { "several inputs without out-dir", { "a.wav", "other/a.wav", "b.wav" }, { "'b.wav'", "--out-dir" } },
    };
    // The listing is taken once and compared after every case, so even a valid --out-dir such as
    // "out" must not be created when the batch is refused.
    const auto before = listFolder (dir);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = runRender (c.args, dir);
        EXPECT_EQ (run.exitCode, 2) << run.output;
        // A single newline means a single line: the refusal and nothing else.
        EXPECT_EQ (std::count (run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        for (const auto& part : c.messageParts)
            EXPECT_NE (run.output.find (part), std::string::npos) << "missing '" << part << "' in: " << run.output;
        EXPECT_EQ (listFolder (dir), before);
    }
}

// One line of an Audacity label file: start and end in seconds and the label text, separated by
// tabs.
struct Label
{
    double start, end;
    std::string text;
};

// Three phrases, each followed by a rest, must fire three throws. The label file must hold one
// label per throw, and each label must match a run of Tarrow rows in the timeline.
TEST_F (RenderWorkflow, LabelsMarkEveryThrowFiredWhereTheTimelineShowsIt)
{
    const double rate = 48000.0;
    juce::WavAudioFormat wav;
    // A 24-bit WAV of the phrases at 48 kHz.
    writeAudio (dir / "speech.wav", wav, phrasesWithRests (rate), rate, 24);
    const auto run = runRender ({ "--tail", "1", "--timeline", "t.csv", "--labels", "throws.txt", "speech.wav", "out.wav" }, dir);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // The fired count is read from the render's summary and is the number every later check counts
    // against.
    const int fired = summaryNumber (run.output, "throws fired");
    EXPECT_EQ (fired, 3) << run.output;

    std::vector<Label> labels;
    std::ifstream in (dir / "throws.txt");
    for (std::string line; std::getline (in, line);)
    {
        std::stringstream fields (line);
        std::string start, end, text;
        // Each line must split into three fields. The last getline reads to the end of the line,
        // so the text may contain spaces.
        ASSERT_TRUE (std::getline (fields, start, '\t') && std::getline (fields, end, '\t') && std::getline (fields, text))
            << line;
        labels.push_back ({ std::stod (start), std::stod (end), text });
    }
    ASSERT_EQ ((int) labels.size(), fired);

    // The timeline's runs of Tarrow rows: each starts where a label starts and ends where it ends.
    const auto rows = timelineRows (dir / "t.csv");
    // Five milliseconds rounded down to whole samples, then back to seconds: at 48 kHz that is 240
    // samples, or exactly 0.005 s.
    const double window = (double) (int) (0.005 * rate) / rate;
    std::vector<std::pair<double, double>> runs;
    // Column 3 holds the state and column 0 the time. A run opens at a Tarrow row that follows a
    // non-Tarrow row and closes at the time of the first non-Tarrow row after it; -1.0 marks a run
    // still open at the last row.
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const bool tarrow = rows[i][3] == "Tarrow";
        const bool before = i > 0 && rows[i - 1][3] == "Tarrow";
        if (tarrow && ! before)
            runs.push_back ({ std::stod (rows[i][0]), -1.0 });
        if (! tarrow && before)
            runs.back().second = std::stod (rows[i][0]);
    }
    ASSERT_EQ (runs.size(), labels.size());
    // a throw still on when the render ends closes with it
    const double total = (double) phrasesWithRests (rate).getNumSamples() / rate + 1.0;
    for (auto& r : runs)
        if (r.second < 0.0)
            r.second = total;
    for (size_t i = 0; i < labels.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (labels[i].text, "throw " + std::to_string (i + 1));
        EXPECT_NEAR (labels[i].start, runs[i].first, 1e-6);
        EXPECT_NEAR (labels[i].end, runs[i].second, 1e-6);
        // each throw fills the rest after its phrase: a phrase of 1.4 s, then a second of rest
        const double restStart = 1.4 + 2.4 * (double) i;
        EXPECT_GT (labels[i].start, restStart);
        EXPECT_LT (labels[i].start, restStart + 1.0);
        // A label must last more than ten windows, which is 50 ms at 48 kHz.
        EXPECT_GT (labels[i].end, labels[i].start + 10 * window);
    }
}

// exitCode stays -1 when forkpty fails or the child does not exit normally; seconds is the
// wall-clock time from fork to reap.
struct TerminalRun
{
    int exitCode = -1;
    std::string output;
    double seconds = 0;
};

// Runs the renderer with a pseudo-terminal as its stdout and stderr, as in an interactive shell.
TerminalRun runOnTerminal (const std::vector<std::string>& args, const fs::path& workingDir)
{
    // argv[0] is the binary itself. The char pointers point into argv's strings, so argv must
    // outlive execv, and the list ends with the nullptr that execv needs.
    std::vector<std::string> argv { MORVANE_RENDER_BINARY };
    argv.insert (argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (auto& a : argv)
        pointers.push_back (a.data());
    pointers.push_back (nullptr);

    TerminalRun result;
    const auto started = std::chrono::steady_clock::now();
    int master = -1;
    // forkpty gives the child a new pseudo-terminal as its standard streams and hands the parent
    // the master side to read from.
    const pid_t pid = ::forkpty (&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return result;
    if (pid == 0)
    {
        // In the child, 126 means the folder could not be entered and 127 means exec failed. _exit
        // skips the atexit handlers and stdio flushing the child inherited from the test process.
        if (::chdir (workingDir.c_str()) != 0)
            ::_exit (126);
        ::execv (pointers[0], pointers.data());
        ::_exit (127);
    }
    char buffer[4096];
    for (;;)
    {
        // Everything is read before waitpid, so the child never blocks on a full terminal buffer.
        // EINTR retries the read; 0 or any other error ends the loop.
        const auto n = ::read (master, buffer, sizeof (buffer));
        if (n > 0)
            result.output.append (buffer, (size_t) n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break; // EIO once the child has closed the terminal
    }
    ::close (master);
    int status = 0;
    ::waitpid (pid, &status, 0);
    // A child ended by a signal reports -1, which no test expects.
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    result.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    return result;
}

// The same slow render is run three ways. On a terminal it must draw a progress line; with --quiet
// it must print nothing; on a pipe it must print only the summary. All three must produce the same
// audio.
TEST_F (RenderWorkflow, ProgressShowsOnATerminalForALongRenderAndNeverOnAPipeOrWhenQuiet)
{
    // One-sample blocks make a short file take seconds.
    makeWav ("in.wav");
    // One-sample blocks and a 20-second tail stretch the render out.
    const std::vector<std::string> slow { "--block", "1", "--tail", "20", "in.wav" };
    // Builds the argument list in order: the given options first, then the slow settings and
    // input, then the output name.
    const auto with = [&] (std::vector<std::string> front, const char* output) {
        front.insert (front.end(), slow.begin(), slow.end());
        front.push_back (output);
        return front;
    };

    const auto terminal = runOnTerminal (with ({}, "t.wav"), dir);
    ASSERT_EQ (terminal.exitCode, 0) << terminal.output;
    std::printf ("[ measure  ] the slow render took %.1f s\n", terminal.seconds);
    // Stops the test if the render finished within 1.5 s, since the progress checks below rely on
    // a long render.
    ASSERT_GT (terminal.seconds, 1.5) << "the render is too quick to show progress; lengthen it";
    // The progress line begins with a carriage return so that each update overwrites the last one
    // in place.
    EXPECT_NE (terminal.output.find ("\rrendering in.wav "), std::string::npos) << terminal.output;
    EXPECT_NE (terminal.output.find ("% "), std::string::npos) << terminal.output;
    EXPECT_NE (terminal.output.find ("elapsed"), std::string::npos) << terminal.output;
    EXPECT_NE (terminal.output.find ("x real time"), std::string::npos) << terminal.output;
    // the line is wiped before the summary
    EXPECT_NE (terminal.output.find ("\rrendered: t.wav"), std::string::npos) << terminal.output;

    const auto quiet = runOnTerminal (with ({ "--quiet" }, "q.wav"), dir);
    EXPECT_EQ (quiet.exitCode, 0) << quiet.output;
    EXPECT_EQ (quiet.output, "");

    // A pipe gets the summary and nothing else.
    const auto piped = runRender (with ({}, "p.wav"), dir);
    EXPECT_EQ (piped.exitCode, 0) << piped.output;
    // Piped output has no carriage return at all, and rfind with position 0 checks that the output
    // starts with the summary line.
    EXPECT_EQ (piped.output.find ('\r'), std::string::npos) << piped.output;
    EXPECT_EQ (piped.output.rfind ("rendered: p.wav\n", 0), 0u) << piped.output;

    // Drawing progress does not alter the rendered file.
    EXPECT_EQ (readBytes (dir / "t.wav"), readBytes (dir / "p.wav"));
}

// Every option in the option table must appear in the manual page, and man must format the page
// without warnings.
TEST_F (RenderWorkflow, TheManualPageDocumentsEveryOptionAndRendersWithoutWarnings)
{
    const fs::path page = fs::path (MORVANE_SOURCE_DIR) / "docs" / "morvane-render.1";
    const auto text = readBytes (page);
    ASSERT_FALSE (text.empty()) << page;
    // The option "out-dir" must appear as \-\-out\-dir, with both leading hyphens and every inner
    // hyphen escaped.
    for (const auto& option : morvane::render::optionTable())
    {
        // roff spells each hyphen of an option "\-"
        std::string spelled = "\\-\\-";
        for (const char* c = option.name; *c != '\0'; ++c)
            spelled += *c == '-' ? std::string ("\\-") : std::string (1, *c);
        EXPECT_NE (text.find (spelled), std::string::npos) << "--" << option.name << " as " << spelled;
    }

    // Without man, only the warnings check is skipped; the option check above has already run.
    if (std::system ("command -v man >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "man is not installed";
    // The order 2>&1 >/dev/null sends man's warnings into the pipe and discards the formatted
    // page. MANWIDTH fixes the line width so that the check gives the same result on any terminal.
    const auto command = "MANWIDTH=80 man --warnings -E UTF-8 -l '" + page.string() + "' 2>&1 >/dev/null";
    std::string warnings;
    if (auto* pipe = ::popen (command.c_str(), "r"))
    {
        char buffer[512];
        while (std::fgets (buffer, sizeof (buffer), pipe) != nullptr)
            warnings += buffer;
        // pclose returns man's exit status, so a failing man is caught even when it prints
        // nothing.
        EXPECT_EQ (::pclose (pipe), 0);
    }
    EXPECT_EQ (warnings, "");
}
} // namespace
