#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace morvane::render
{
// Any problem with what the user gave us: reported as one line, exit status 2.
struct UsageError : std::runtime_error
{
    explicit UsageError (const juce::String& message) : std::runtime_error (message.toStdString()) {}
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitBadInput = 2;
inline constexpr int kExitInterrupted = 130;

struct ParameterSetting
{
    juce::String id;
    juce::String value;
};

// One --automate option as typed: the points in order, each value as --set takes it.
struct AutomationPoint
{
    double seconds;
    juce::String value;
};

struct AutomationText
{
    juce::String id;
    std::vector<AutomationPoint> points; // at least one, times strictly increasing
};

// --bits: the sample format of an output with integer samples (or float).
enum class SampleBits
{
    automatic, // 24 where the format has integer samples
    int16,
    int24,
    int32,
    float32
};

struct RenderOptions
{
    juce::String input, output; // one render; in a batch, each file's own
    std::vector<juce::String> inputs; // every INPUT given (one without --out-dir)
    juce::String outDir, outExt;      // a batch: each output is outDir/<input name>.<outExt>
    int jobs = 1;
    SampleBits bits = SampleBits::automatic;
    juce::String labels;
    bool quiet = false;
    std::vector<ParameterSetting> settings; // in command-line order; a later one wins
    std::vector<AutomationText> automations; // one per parameter ID
    double bpm = 120.0;
    double tailSeconds = 4.0;
    int blockSize = 512;
    juce::String timeline;
    juce::String timelinePng;

    // Applied in this order before the --set values: a saved plug-in state, then a factory route
    // (index into the table) or a user route file.
    juce::String loadState;
    int route = -1;
    juce::String routeFile;
    juce::String saveState; // written once everything above is applied
    juce::String editorPng; // the editor as it looks when the render ends

    bool showHelp = false;
    bool listParams = false;
    bool listRoutes = false;

    // True when an option only prints something and needs no INPUT and OUTPUT.
    bool isQueryOnly() const { return showHelp || listParams || listRoutes; }

    bool isBatch() const { return outDir.isNotEmpty(); }

    // True when only a state file is to be written, without INPUT and OUTPUT.
    bool isStateOnly() const { return saveState.isNotEmpty() && input.isEmpty() && output.isEmpty(); }
};

// One row of the option table. `valueName` is empty for a flag; `apply` receives the value
// (empty for a flag) and throws UsageError when it is not acceptable.
struct OptionEntry
{
    const char* name;
    const char* valueName;
    const char* help;
    void (*apply) (RenderOptions&, const juce::String& value);
};

const std::vector<OptionEntry>& optionTable();

// Parses argv (without the program name). Accepts "--name value" and "--name=value";
// "--" ends the options. Throws UsageError.
RenderOptions parseCommandLine (const std::vector<juce::String>& args);

juce::String usageText();

// Strict number parsing: the whole text must be a finite decimal number.
bool parseFiniteNumber (const juce::String& text, double& result);
} // namespace morvane::render
