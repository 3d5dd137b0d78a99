/*
 * Turns the render tool's command-line arguments into a RenderOptions value, throwing UsageError
 * for anything it cannot accept. parseCommandLine walks the arguments once. Each positional
 * argument goes into a list. Each option is looked up by name in the static table from
 * optionTable, and that row's apply function checks the value and writes it into the options.
 * After the loop it checks how the options combine: query flags return at once, a save-state run
 * may skip INPUT and OUTPUT, a batch takes every positional as an input, and otherwise exactly two
 * positionals become INPUT and OUTPUT. usageText builds the help from the same table.
 */
#include "RenderOptions.h"

#include "processor/Routes.h"

#include <charconv>
#include <cmath>

namespace morvane::render
{
// The whole trimmed text must be one finite number in from_chars general format. One leading '+'
// is dropped because from_chars refuses it. For example ' +2.5 ' gives 2.5, while '2.5s' fails and
// '1e400' fails because from_chars reports it out of range. On failure result is left untouched.
bool parseFiniteNumber (const juce::String& text, double& result)
{
    auto s = text.trim().toStdString();
    if (! s.empty() && s.front() == '+')
        s.erase (0, 1);
    // After one '+' is dropped, a second '+' or a space left behind (as in '+ 3' becoming ' 3')
    // makes the text fail here, so signs cannot be stacked.
    if (s.empty() || s.front() == '+' || s.front() == ' ')
        return false;

    double value = 0.0;
    const auto* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars (s.data(), end, value, std::chars_format::general);
    // ptr != end rejects trailing text, so '3x' is not read as 3. The isfinite check turns away
    // 'inf' and 'nan', which from_chars otherwise accepts.
    if (ec != std::errc() || ptr != end || ! std::isfinite (value))
        return false;
    result = value;
    return true;
}

namespace
{
    // Parses value strictly and checks it against the closed range lo to hi, inclusive at both
    // ends. Each error message names the option and, for a range error, both bounds.
    double numberInRange (const char* option, const juce::String& value, double lo, double hi)
    {
        double v = 0.0;
        if (! parseFiniteNumber (value, v))
            throw UsageError (juce::String ("--") + option + ": '" + value + "' is not a number");
        if (v < lo || v > hi)
            throw UsageError (juce::String ("--") + option + ": " + value + " is out of range (" + juce::String (lo)
                              + " to " + juce::String (hi) + ")");
        return v;
    }

    void applySet (RenderOptions& o, const juce::String& value)
    {
        // The text is split at the first '=', so a value may itself contain '=': 'a=b=c' gives ID
        // 'a' and value 'b=c'. The test eq <= 0 catches a missing '=' as well as an empty ID
        // before it.
        const int eq = value.indexOfChar ('=');
        if (eq <= 0)
            throw UsageError ("--set: expected ID=VALUE, got '" + value + "'");
        const auto id = value.substring (0, eq).trim();
        const auto v = value.substring (eq + 1).trim();
        if (id.isEmpty() || v.isEmpty())
            throw UsageError ("--set: expected ID=VALUE, got '" + value + "'");
        // Values are not checked against the parameter here. Repeated IDs are all kept in
        // command-line order.
        o.settings.push_back ({ id, v });
    }

    // ID=SECONDS:VALUE[,SECONDS:VALUE...]; the values are checked against the parameter later.
    void applyAutomate (RenderOptions& o, const juce::String& text)
    {
        const int eq = text.indexOfChar ('=');
        // std::max keeps substring valid when there is no '=' (eq is -1). That way id can be built
        // before the check below throws.
        const auto id = text.substring (0, std::max (0, eq)).trim();
        if (eq <= 0 || id.isEmpty())
            throw UsageError ("--automate: expected ID=SECONDS:VALUE[,SECONDS:VALUE...], got '" + text + "'");
        const auto what = "--automate " + id;
        // IDs are compared exactly after trimming, so IDs that differ only in case make separate
        // lanes.
        for (const auto& other : o.automations)
            if (other.id == id)
                throw UsageError (what + ": given twice; put all its points in one list");

        AutomationText lane { id, {} };
        const auto list = text.substring (eq + 1);
        if (list.trim().isEmpty())
            throw UsageError (what + ": the list of SECONDS:VALUE points is empty");

        juce::StringArray items;
        items.addTokens (list, ",", "");
        for (const auto& item : items)
        {
            // The item is split at the first colon, so the value part may contain further colons.
            const int colon = item.indexOfChar (':');
            if (colon < 0)
                throw UsageError (what + ": point '" + item.trim() + "' is not SECONDS:VALUE");
            const auto timeText = item.substring (0, colon).trim();
            const auto value = item.substring (colon + 1).trim();
            double seconds = 0.0;
            if (! parseFiniteNumber (timeText, seconds))
                throw UsageError (what + ": time '" + timeText + "' is not a number of seconds");
            if (seconds < 0.0)
                throw UsageError (what + ": time " + timeText + " is negative");
            // Times must rise strictly, so '0:1,0:2' fails because 0 does not exceed 0. A
            // non-blank list yields at least one token, and each token either throws or adds a
            // point, so every stored lane has one or more points in increasing order.
            if (! lane.points.empty() && seconds <= lane.points.back().seconds)
                throw UsageError (what + ": times must increase, but " + timeText + " follows "
                                  + juce::String (lane.points.back().seconds));
            if (value.isEmpty())
                throw UsageError (what + ": point '" + item.trim() + "' has no value");
            lane.points.push_back ({ seconds, value });
        }
        o.automations.push_back (std::move (lane));
    }

    void applyBlock (RenderOptions& o, const juce::String& value)
    {
        // The range is checked first, then the floor comparison refuses fractions such as 256.5.
        // Text like '512.0' or '5.12e2' is accepted as 512.
        const double v = numberInRange ("block", value, 1.0, 65536.0);
        if (v != std::floor (v))
            throw UsageError ("--block: '" + value + "' is not a whole number of samples");
        o.blockSize = (int) v;
    }

    // A factory route by index or by name, ignoring case.
    void applyRoute (RenderOptions& o, const juce::String& value)
    {
        const auto text = value.trim();
        // last is the highest valid index into factoryRoutes(). Text made only of digits, with an
        // optional leading '-', is read as an index; anything else is looked up as a name.
        const int last = (int) factoryRoutes().size() - 1;
        const auto digits = text.startsWithChar ('-') ? text.substring (1) : text;
        if (digits.isNotEmpty() && digits.containsOnly ("0123456789"))
        {
            // Digit strings longer than three characters become -1, so getIntValue never reads a
            // number too large for int. A leading '-' makes the index negative, which the next
            // check refuses. If last were 11, '12' would throw too.
            const int index = digits.length() <= 3 ? text.getIntValue() : -1;
            if (index < 0 || index > last)
                throw UsageError ("--route: " + text + " is not a factory route index (0 to " + juce::String (last) + ")");
            o.route = index;
            return;
        }
        // A negative result from findFactoryRoute is treated as no match.
        o.route = findFactoryRoute (text);
        if (o.route < 0)
            throw UsageError ("--route: no factory route is named '" + value + "' (see --list-routes)");
    }

    // Only an empty value is refused. The name is kept as typed, including any spaces.
    juce::String needFileName (const char* option, const juce::String& value)
    {
        if (value.isEmpty())
            throw UsageError (juce::String ("--") + option + ": needs a file name");
        return value;
    }

    void applyBits (RenderOptions& o, const juce::String& value)
    {
        // Matched after trimming and lowering case, so 'FLOAT' and ' 24 ' are accepted.
        // SampleBits::automatic cannot be chosen here; it is only the default.
        const auto v = value.trim().toLowerCase();
        if (v == "16")
            o.bits = SampleBits::int16;
        else if (v == "24")
            o.bits = SampleBits::int24;
        else if (v == "32")
            o.bits = SampleBits::int32;
        else if (v == "float")
            o.bits = SampleBits::float32;
        else
            throw UsageError ("--bits: '" + value + "' is not 16, 24, 32 or float");
    }

    void applyJobs (RenderOptions& o, const juce::String& value)
    {
        // Whole numbers from 1 to 64 only, checked in the same way as --block.
        const double v = numberInRange ("jobs", value, 1.0, 64.0);
        if (v != std::floor (v))
            throw UsageError ("--jobs: '" + value + "' is not a whole number");
        o.jobs = (int) v;
    }

    void applyOutExt (RenderOptions& o, const juce::String& value)
    {
        // Leading dots are stripped and case lowered, so '.WAV' and '..wav' both give 'wav'. A
        // slash or backslash is refused so the extension stays a single name part.
        const auto ext = value.trim().trimCharactersAtStart (".").toLowerCase();
        if (ext.isEmpty() || ext.containsAnyOf ("/\\"))
            throw UsageError ("--out-ext: '" + value + "' is not a file extension");
        o.outExt = ext;
    }

    void applyTimeline (RenderOptions& o, const juce::String& value)
    {
        if (value.isEmpty())
            throw UsageError ("--timeline: needs a file name");
        o.timeline = value;
    }
} // namespace

// A function-local static, built once on first call; the returned reference stays valid for the
// program's life. Rows with an empty valueName are flags. Row order is the order in which
// usageText prints the options.
const std::vector<OptionEntry>& optionTable()
{
    static const std::vector<OptionEntry> table {
        { "set", "ID=VALUE",
          "set a parameter in its own units; a choice by index or item text, a switch as 0/1/on/off/true/false "
          "(repeatable)",
          applySet },
        { "automate", "ID=SECONDS:VALUE,...",
          "move a parameter through points in time (seconds from the start of INPUT, values as --set takes "
          "them): straight lines between points for numbers, steps for choices and switches, held before the "
          "first point and after the last; one list per parameter (a second --automate of the same ID is an "
          "error) and it overrides --set for that ID. The renderer delivers it as a host does, every 32 samples, "
          "so the result does not depend on --block",
          applyAutomate },
        { "bpm", "BPM", "host tempo reported to the plug-in (default 120)",
          [] (RenderOptions& o, const juce::String& v) { o.bpm = numberInRange ("bpm", v, 20.0, 999.0); } },
        { "tail", "SECONDS", "silence appended so the throws ring out (default 4)",
          [] (RenderOptions& o, const juce::String& v) { o.tailSeconds = numberInRange ("tail", v, 0.0, 600.0); } },
        { "block", "N", "samples per processing block (default 512)", applyBlock },
        { "timeline", "FILE.csv",
          "write one row per 5 ms window: time, input level, threshold in force, detector phase, wet peak",
          applyTimeline },
        { "timeline-png", "FILE.png",
          "draw the whole render as a 1600 x 300 picture in the scope's style: input envelope, threshold in "
          "force, wet bloom, a strip coloured by detector phase and a time axis in seconds",
          [] (RenderOptions& o, const juce::String& v) { o.timelinePng = needFileName ("timeline-png", v); } },
        { "labels", "FILE.txt",
          "write the throws as an Audacity label track: one line per throw fired, its start and end in "
          "seconds (the rest it fills, as the timeline's Tarrow rows show it) and \"throw N\"",
          [] (RenderOptions& o, const juce::String& v) { o.labels = needFileName ("labels", v); } },
        { "bits", "16|24|32|float",
          "sample format of OUTPUT where the format has one (WAV, W64, RF64, AIFF, CAF; FLAC 16 or 24): "
          "default 24; 16 is dithered (TPDF, one step either way)",
          applyBits },
        { "out-dir", "DIR",
          "render every INPUT given into DIR (created if missing) as DIR/<input name>.<ext>; no OUTPUT then",
          [] (RenderOptions& o, const juce::String& v) { o.outDir = needFileName ("out-dir", v); } },
        { "out-ext", "EXT", "the format of a batch's outputs by extension (default wav)", applyOutExt },
        { "jobs", "N", "render N files of a batch at once, each with its own processor (default 1)", applyJobs },
        { "quiet", "", "print only errors: no progress, no summary",
          [] (RenderOptions& o, const juce::String&) { o.quiet = true; } },
        { "route", "NAME|INDEX", "start from a factory route, by name (any case) or index 0 to 11",
          applyRoute },
        { "route-file", "FILE.mvpreset", "start from a user route file",
          [] (RenderOptions& o, const juce::String& v) { o.routeFile = needFileName ("route-file", v); } },
        { "load-state", "FILE", "restore a saved plug-in state first (as a host restores a project)",
          [] (RenderOptions& o, const juce::String& v) { o.loadState = needFileName ("load-state", v); } },
        { "save-state", "FILE",
          "write the plug-in state as a host saves it, after every setting; without INPUT and OUTPUT "
          "nothing is rendered",
          [] (RenderOptions& o, const juce::String& v) { o.saveState = needFileName ("save-state", v); } },
        { "editor-png", "FILE.png",
          "write a picture of the editor as it looks at the end of the render (scale 1, 1100 x 1072)",
          [] (RenderOptions& o, const juce::String& v) { o.editorPng = needFileName ("editor-png", v); } },
        { "list-routes", "", "list the factory routes, then exit",
          [] (RenderOptions& o, const juce::String&) { o.listRoutes = true; } },
        { "list-params", "", "list the parameter IDs with their ranges and choices, then exit",
          [] (RenderOptions& o, const juce::String&) { o.listParams = true; } },
        { "help", "", "show this help, then exit", [] (RenderOptions& o, const juce::String&) { o.showHelp = true; } },
    };
    return table;
}

// Options and positionals may be mixed in any order. Each value is applied as soon as it is read,
// so a repeated --bpm keeps the last one, while --set and --automate append. Example: '--bpm=90
// in.wav --tail 2 out.wav' gives bpm 90, tail 2, input in.wav and output out.wav.
RenderOptions parseCommandLine (const std::vector<juce::String>& args)
{
    RenderOptions options;
    std::vector<juce::String> positional;
    bool optionsEnded = false;

    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // An argument not starting with '-', a lone '-', and anything after '--' all count as
        // positional.
        if (optionsEnded || ! arg.startsWith ("-") || arg == "-")
        {
            positional.push_back (arg);
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }
        // -h is the only short option. Any other single-dash argument, such as '-x', is refused
        // below.
        if (arg == "-h")
        {
            options.showHelp = true;
            continue;
        }
        if (! arg.startsWith ("--"))
            throw UsageError ("unknown option '" + arg + "' (try --help)");

        auto name = arg.substring (2);
        juce::String value;
        bool hasInlineValue = false;
        // The option is split at the first '=', so '--set=a=1' gives name 'set' and value 'a=1'.
        if (const int eq = name.indexOfChar ('='); eq >= 0)
        {
            value = name.substring (eq + 1);
            name = name.substring (0, eq);
            hasInlineValue = true;
        }

        const OptionEntry* spec = nullptr;
        // An exact, case-sensitive name match over the whole table, with no prefix abbreviations.
        for (const auto& candidate : optionTable())
            if (name == candidate.name)
                spec = &candidate;
        if (spec == nullptr)
            throw UsageError ("unknown option '--" + name + "' (try --help)");

        const bool takesValue = juce::String (spec->valueName).isNotEmpty();
        // A value-taking option without '=' uses up the next argument even if it starts with '-'.
        // So '--bpm -5' reaches numberInRange and fails its range check rather than being read as
        // an option.
        if (takesValue && ! hasInlineValue)
        {
            if (i + 1 >= args.size())
                throw UsageError ("--" + name + " needs a value: " + spec->valueName);
            value = args[++i];
        }
        else if (! takesValue && hasInlineValue)
        {
            throw UsageError ("--" + name + " takes no value");
        }
        spec->apply (options, value);
    }

    // Help and list flags skip every later check, so '--help' succeeds even with stray or missing
    // file arguments.
    if (options.isQueryOnly())
        return options;
    if (options.route >= 0 && options.routeFile.isNotEmpty())
        throw UsageError ("give either --route or --route-file, not both");
    // A save-state run with no positionals and no editor picture returns here without INPUT or
    // OUTPUT; isStateOnly then sees empty input and output. --automate is refused in this case
    // because it only acts during a render.
    if (positional.empty() && options.saveState.isNotEmpty() && options.editorPng.isEmpty())
    {
        if (! options.automations.empty())
            throw UsageError ("--automate needs INPUT and OUTPUT: it moves parameters during a render");
        return options;
    }

    if (options.isBatch())
    {
        if (positional.empty())
            throw UsageError ("--out-dir: missing INPUT files (try --help)");
        // Each of these options names a single file. In a batch every input would write to that
        // same file, so any of them is refused.
        for (const auto& [value, option] : { std::pair { options.timeline, "--timeline" },
                                             std::pair { options.timelinePng, "--timeline-png" },
                                             std::pair { options.labels, "--labels" },
                                             std::pair { options.editorPng, "--editor-png" },
                                             std::pair { options.saveState, "--save-state" } })
            if (value.isNotEmpty())
                throw UsageError (juce::String (option) + " names one file, so it cannot go with --out-dir; render that "
                                  "file on its own");
        for (const auto& p : positional)
            if (p.isEmpty())
                throw UsageError ("INPUT must not be empty");
        options.inputs = positional;
        // outExt defaults to wav only in a batch. Outside a batch it stays empty unless given, and
        // the check just below relies on that.
        if (options.outExt.isEmpty())
            options.outExt = "wav";
        return options;
    }
    if (options.outExt.isNotEmpty())
        throw UsageError ("--out-ext goes with --out-dir; a single OUTPUT takes its format from its own extension");

    // Exactly two positionals are required: zero or one reports what is missing, and a third is
    // named in the error.
    if (positional.size() < 2)
        throw UsageError (positional.empty() ? "missing INPUT and OUTPUT (try --help)" : "missing OUTPUT (try --help)");
    if (positional.size() > 2)
        throw UsageError ("unexpected argument '" + positional[2]
                          + "': give one INPUT and one OUTPUT, or several INPUTs with --out-dir");
    options.input = positional[0];
    options.output = positional[1];
    if (options.input.isEmpty() || options.output.isEmpty())
        throw UsageError ("INPUT and OUTPUT must not be empty");
    // inputs always lists the files to render, here exactly one.
    options.inputs = { options.input };
    return options;
}

juce::String usageText()
{
    juce::String text;
    text << "usage: morvane-render [options] INPUT OUTPUT\n"
         << "       morvane-render [options] --out-dir DIR [--out-ext EXT] [--jobs N] INPUT...\n"
         << "       morvane-render [settings] --save-state FILE\n"
         << "\n"
         << "Renders INPUT (WAV, W64, RF64, AIFF, FLAC, Ogg Vorbis, Opus, MP3, CAF and other formats libsndfile\n"
         << "reads; mono or stereo) through Morvane and writes OUTPUT in stereo at the input's sample rate, with a\n"
         << "playing transport and silence appended for the tails. OUTPUT's extension chooses its format:\n"
         << "wav, w64, rf64, aiff or aif, flac, caf (24-bit unless --bits), ogg (Vorbis), opus, mp3.\n"
         << "A terminal on stderr shows the progress of renders longer than a second.\n"
         << "Settings apply in this order: --load-state, --route or --route-file, then each --set.\n"
         << "\n"
         << "options:\n";
    for (const auto& spec : optionTable())
    {
        // The option name and value name are padded to 26 characters before the help text.
        // paddedRight never cuts a string, so a longer left part just pushes its help further
        // right.
        auto left = juce::String ("  --") + spec.name;
        if (juce::String (spec.valueName).isNotEmpty())
            left << " " << spec.valueName;
        text << left.paddedRight (' ', 26) << " " << spec.help << "\n";
    }
    // These codes match kExitOk, kExitBadInput, kExitFailure and kExitInterrupted in the header.
    text << "\nexit status: 0 done (in a batch: every file rendered), 2 bad input or options, 1 other failure,\n"
         << "130 interrupted\n";
    return text;
}
} // namespace morvane::render
