// Loads the built Morvane bundles through the framework's own plug-in hosting and checks what a
// host sees: identity, parameters, buses, audio, saved state and programs.
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

namespace
{
// Loads the built plug-in bundles through JUCE's VST3 format, and its LV2 format when JUCE is
// built with LV2 hosting, then checks what a host sees. Each HostedFormat says how to create its
// format, how to find the bundle's single plug-in and how that format spells a parameter ID to the
// host. The HostedPlugin fixture caches the description, loads fresh instances with a playing
// transport attached, prepares them and feeds audio block by block. Parameters are found by their
// host-side ID rather than by index, because LV2 reorders them. HostedEditor adds a background
// audio thread so that editor tests run while audio flows, and the drag test drives real X events
// through xdotool.
struct ExpectedParameter
{
    // Matched against the host's parameter ID only after hostId has turned it into that format's
    // spelling.
    const char* id;
    const char* name;
};

// Host order. The IDs are stored in saved projects and automation: never renamed.
const std::vector<ExpectedParameter> kParameters {
    { "threshold", "Threshold" },        { "autoThresh", "Auto Threshold" },  { "hold", "Hold" },
    { "attack", "Attack" },              { "release", "Release" },            { "delaySync", "Delay Time" },
    { "delayMs", "Free Time" },          { "feedback", "Feedback" },          { "verbType", "Verb Type" },
    { "reverbSize", "Reverb Size" },     { "tail", "Tail" },                  { "duck", "Duck" },
    { "throwLevel", "Throw Level" },     { "mix", "Mix" },                    { "escape", "Escape" },
    { "charAmount", "Character" },       { "charAge", "Age" },                { "charWow", "Wow" },
    { "charSat", "Saturate" },           { "charTone", "Tone" },              { "delayType", "Delay Type" },
    { "routing", "Routing" },            { "delayMix", "Delay Mix" },         { "verbMix", "Verb Mix" },
    { "lowCut", "Low Cut" },             { "delayWidth", "Delay Width" },     { "delayLowCut", "Delay Low Cut" },
    { "delayHighCut", "Delay High Cut" }, { "verbPre", "Pre-Delay" },         { "verbDamp", "Damping" },
    { "verbLowCut", "Verb Low Cut" },    { "verbHighCut", "Verb High Cut" },  { "verbConfirm", "Verb Hold" },
    { "shimAmount", "Shimmer" },         { "output", "Output" },              { "verbFx", "Verb FX" },
    { "delayMotion", "Delay Motion" },   { "shimTone", "Shimmer Tone" },      { "shimSmooth", "Shimmer Smooth" },
    { "shimBloom", "Shimmer Bloom" },    { "shimVoicing", "Shimmer Voicing" }, { "shimIntoVerb", "Shimmer Into Verb" },
    { "gloss", "Gloss Over" },           { "glossLpf", "Gloss Auto LPF" },
};

// Expected program list. In formats that keep our order, position i here must equal program index
// i, so "Dub Alley" is expected at index 6.
const juce::StringArray kRouteNames { "Stock Tarrow",  "Cruise Control", "Open Road",        "Lane Change",
                                      "The Tailgater", "Roadblock",      "Dub Alley",        "Night Drive",
                                      "Rear View Mirror", "Ghost Trail", "Fog Bank",         "Canyon Run" };

// Position in kParameters and in the vector ourParameters returns, not the host's index:
// kParameters[2] is "hold".
constexpr int kHoldIndex = 2;
// kParameters[7] is "feedback".
constexpr int kFeedbackIndex = 7;
// Turns normalised feedback back into percent on a linear 0..95 scale, so 82 % is expected as 82 /
// 95 ≈ 0.863.
constexpr float kFeedbackMax = 95.0f;

struct HostedFormat
{
    // Also the test-name suffix, and compared with "VST3" where a check or skip applies only to
    // that format.
    const char* name;
    // Called once per fixture, so every test owns a fresh format object.
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> make;
    // Used only in the failure message when the bundle does not hold exactly one plug-in.
    const char* bundle;
    // What the format's findAllTypesForFile takes for the bundle.
    std::function<juce::String (juce::AudioPluginFormat&)> identifier;
    // How the format presents a parameter's ID to the host.
    std::function<juce::String (const char* id)> hostId;
    // LV2 bundles describe fixed ports: only the default stereo layout exists there.
    bool layoutsNegotiable;
    // LV2 hosts list parameters and presets in the order of their URIs, not ours.
    bool keepsOurOrder;
};

// Lets gtest print the format's name in failure messages instead of the struct's raw bytes.
void PrintTo (const HostedFormat& f, std::ostream* os) { *os << f.name; }

// VST3 is always listed. LV2 is listed only in builds with JUCE's LV2 hosting enabled, so every
// parameterised test runs once per available format.
std::vector<HostedFormat> hostedFormats()
{
    std::vector<HostedFormat> formats;
    // For VST3 the identifier is the bundle path itself.
    formats.push_back ({ "VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); }, MORVANE_VST3_BUNDLE,
                         [] (juce::AudioPluginFormat&) { return juce::String (MORVANE_VST3_BUNDLE); },
                         [] (const char* id)
                         {
                             // The VST3 wrapper's parameter number: the ID's hash, kept positive.
                             const auto hash = (juce::uint32) juce::String (id).hashCode() & 0x7fffffffu;
                             // Masking with 0x7fffffff clears the sign bit, so the hash becomes a
                             // non-negative decimal string. ourParameters compares this string
                             // with getParameterID().
                             return juce::String (hash);
                         },
                         true, true });
#if JUCE_PLUGINHOST_LV2
    formats.push_back ({ "LV2", [] { return std::make_unique<juce::LV2PluginFormat>(); }, MORVANE_LV2_BUNDLE,
                         [] (juce::AudioPluginFormat& format)
                         {
                             // LV2 plug-ins are found by URI once their bundle's folder has been searched.
                             const juce::File bundle (MORVANE_LV2_BUNDLE);
                             // Searches only the folder that holds the bundle, not recursively.
                             // The returned URIs are what findAllTypesForFile accepts.
                             const auto uris = format.searchPathsForPlugins (
                                 juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), false, false);
                             // EXPECT rather than ASSERT because the lambda must return a String.
                             // It still returns the URI, so a missing plug-in also shows up as
                             // describe()'s count failure.
                             EXPECT_TRUE (uris.contains (MORVANE_LV2_URI)) << uris.joinIntoString (" ");
                             return juce::String (MORVANE_LV2_URI);
                         },
                         [] (const char* id) { return "des:" MORVANE_LV2_URI ":" + juce::String (id); },
                         false, false });
#endif
    // Formats are built before any test runs, since INSTANTIATE_TEST_SUITE_P evaluates ValuesIn at
    // registration.
    return formats;
}

// A playing transport at a fixed tempo.
class PlayingHead : public juce::AudioPlayHead
{
public:
    // Reports 120 BPM, playing, at `position`, so anything that reads the transport sees a running
    // host rather than an empty position.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setIsPlaying (true);
        // process() sets position to each block's first sample. AudioThread never changes it, so
        // during editor tests the transport stays at the last value written.
        info.setTimeInSamples (position);
        return info;
    }

    juce::int64 position = 0;
};

// Used both when creating instances and when preparing them. process() never passes a block longer
// than kBlock.
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

class HostedPlugin : public ::testing::TestWithParam<HostedFormat>
{
protected:
    // GetParam() is usable during member initialisation in a TestWithParam fixture, so each test
    // gets its own format.
    std::unique_ptr<juce::AudioPluginFormat> format = GetParam().make();
    PlayingHead playHead;

    // Empty until the first successful describe(). After a failed scan it stays empty, so every
    // later call scans again and fails again.
    std::optional<juce::PluginDescription> description;

    juce::PluginDescription describe()
    {
        if (! description)
        {
            juce::OwnedArray<juce::PluginDescription> types;
            // The identifier comes from the format entry. For LV2 this also runs the bundle-folder
            // search and its URI check.
            format->findAllTypesForFile (types, GetParam().identifier (*format));
            if (types.size() != 1)
            {
                ADD_FAILURE() << "expected one plug-in in " << GetParam().bundle << ", found " << types.size();
                // An empty description makes createInstanceFromDescription fail, so load() returns
                // null and the test's ASSERT_NE stops it.
                return {};
            }
            // Copies out of the OwnedArray, which deletes its own entries when it goes out of
            // scope.
            description = *types[0];
        }
        return *description;
    }

    // Our parameters in our order, found by the ID the host sees; null where one is missing.
    std::vector<juce::AudioProcessorParameter*> ourParameters (juce::AudioPluginInstance& p)
    {
        // Always the same length as kParameters, one slot per entry in the same order, so callers
        // can index it with kParameters' positions.
        std::vector<juce::AudioProcessorParameter*> found;
        for (const auto& expected : kParameters)
        {
            // If several host parameters carried the same ID, the last one would win.
            juce::AudioProcessorParameter* match = nullptr;
            for (auto* param : p.getParameters())
                if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (param))
                    if (hosted->getParameterID() == GetParam().hostId (expected.id))
                        match = param;
            // Non-fatal, so a missing parameter leaves a null slot that each caller asserts on per
            // entry.
            EXPECT_NE (match, nullptr) << expected.id;
            found.push_back (match);
        }
        return found;
    }

    // Each call creates a new instance from the same cached description. The play head is attached
    // before any audio runs.
    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        juce::String error;
        auto instance = format->createInstanceFromDescription (describe(), kRate, kBlock, error);
        EXPECT_NE (instance, nullptr) << error;
        if (instance != nullptr)
            instance->setPlayHead (&playHead);
        return instance;
    }

    // setPlayConfigDetails fixes the channel counts before prepareToPlay, so a mono-to-stereo
    // layout set earlier is prepared with 1 input and 2 outputs.
    static void prepare (juce::AudioPluginInstance& p, int inputs = 2, int outputs = 2)
    {
        p.setPlayConfigDetails (inputs, outputs, kRate, kBlock);
        p.prepareToPlay (kRate, kBlock);
    }

    // Runs `input` (channels x samples) through in blocks and returns the output.
    juce::AudioBuffer<float> process (juce::AudioPluginInstance& p, const juce::AudioBuffer<float>& input)
    {
        // The working block holds the larger channel count, because processBlock works in place
        // and a mono-in, stereo-out instance must write both outputs into it.
        const int channels = std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
        juce::AudioBuffer<float> out (p.getTotalNumOutputChannels(), input.getNumSamples());
        juce::AudioBuffer<float> block (channels, kBlock);
        juce::MidiBuffer midi;
        for (int start = 0; start < input.getNumSamples(); start += kBlock)
        {
            const int n = std::min (kBlock, input.getNumSamples() - start);
            // Reuses the block's storage. Only the last block is shorter: 2 s at 48 kHz is 96000
            // samples, which gives 187 full blocks plus one of 256.
            block.setSize (channels, n, false, false, true);
            // Channels without input, such as the second channel of a mono input, start each block
            // silent instead of holding the previous block's output.
            block.clear();
            // Only channels present in both the block and `input` are copied. Any others stay
            // cleared.
            for (int ch = 0; ch < std::min (channels, input.getNumChannels()); ++ch)
                block.copyFrom (ch, 0, input, ch, start, n);
            // The transport position follows the audio fed in, in samples from the start of
            // `input`.
            playHead.position = start;
            p.processBlock (block, midi);
            for (int ch = 0; ch < out.getNumChannels(); ++ch)
                out.copyFrom (ch, start, block, ch, 0, n);
        }
        return out;
    }

    // One block of silence, then 20 ms of message loop, so that work the instance leaves to the
    // message thread after state or parameter changes can run before the test reads values back.
    void settle (juce::AudioPluginInstance& p)
    {
        juce::AudioBuffer<float> silence (2, kBlock);
        silence.clear();
        process (p, silence);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    // Channel ch carries a sine at 220 + 110·ch Hz with peak 0.3, so left (220 Hz) and right (330
    // Hz) differ and a swapped or copied channel would fail the dry comparison.
    static juce::AudioBuffer<float> toneBurst (int channels, double seconds)
    {
        juce::AudioBuffer<float> b (channels, (int) (seconds * kRate));
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (ch, i, 0.3f * (float) std::sin (2.0 * M_PI * (220.0 + 110.0 * ch) * i / kRate));
        return b;
    }
};

// Identity as seen by both the scan and a loaded instance. Version and categories are checked only
// for VST3.
TEST_P (HostedPlugin, ReportsTheProductIdentity)
{
    const auto d = describe();
    EXPECT_EQ (d.name, "Morvane");
    EXPECT_EQ (d.manufacturerName, "Quillfen");
    EXPECT_EQ (d.pluginFormatName, GetParam().name);
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
    if (juce::String (GetParam().name) == "VST3")
    {
        EXPECT_EQ (d.version, "0.9.6");
        for (const char* category : { "Fx", "Delay", "Reverb" })
            EXPECT_TRUE (d.category.contains (category)) << d.category;
    }

    auto p = load();
    ASSERT_NE (p, nullptr);
    EXPECT_EQ (p->getName(), "Morvane");
    EXPECT_FALSE (p->acceptsMidi());
    EXPECT_FALSE (p->producesMidi());
    EXPECT_TRUE (p->hasEditor());
}

TEST_P (HostedPlugin, ShowsTheFortyFourParametersWithTheirIdsAndNames)
{
    // A fresh instance, not prepared, because only parameter metadata is read.
    auto p = load();
    ASSERT_NE (p, nullptr);
    const auto ours = ourParameters (*p);
    for (size_t i = 0; i < kParameters.size(); ++i)
    {
        SCOPED_TRACE (kParameters[i].id);
        ASSERT_NE (ours[i], nullptr);
        EXPECT_EQ (ours[i]->getName (128), juce::String (kParameters[i].name));
        EXPECT_TRUE (ours[i]->isAutomatable());
        // Index checks apply only to formats that keep our order. LV2 passes on names and IDs
        // alone.
        if (GetParam().keepsOurOrder)
        {
            EXPECT_EQ (ours[i]->getParameterIndex(), (int) i);
        }
    }

    // Whatever the wrapper adds beside ours is its own bypass or program switch, not a 45th control.
    for (auto* param : p->getParameters())
    {
        // Any host parameter not in our list, such as a wrapper-added bypass or program control,
        // must be named exactly "Bypass" or "Program".
        if (std::find (ours.begin(), ours.end(), param) == ours.end())
        {
            EXPECT_TRUE (param->getName (64) == "Bypass" || param->getName (64) == "Program") << param->getName (64);
        }
    }
}

TEST_P (HostedPlugin, OffersStereoByDefaultAndAcceptsOnlyTheThreeLayouts)
{
    auto p = load();
    ASSERT_NE (p, nullptr);
    ASSERT_EQ (p->getBusCount (true), 1);
    ASSERT_EQ (p->getBusCount (false), 1);
    EXPECT_EQ (p->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (p->getMainBusNumOutputChannels(), 2);

    // Expected answers: mono→mono, stereo→stereo and mono→stereo are accepted, and stereo→mono is
    // refused.
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    const struct
    {
        juce::AudioChannelSet in, out;
        bool accepted;
    } layouts[] { { mono, mono, true }, { stereo, stereo, true }, { mono, stereo, true }, { stereo, mono, false } };
    for (const auto& l : layouts)
    {
        // For fixed-port formats, layouts whose input and output differ are skipped.
        if (! GetParam().layoutsNegotiable && l.in != l.out)
            continue;
        // Together with the line above, this leaves only stereo→stereo for fixed-port formats.
        if (! GetParam().layoutsNegotiable && l.in == mono)
            continue;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (l.in);
        layout.outputBuses.add (l.out);
        EXPECT_EQ (p->checkBusesLayoutSupported (layout), l.accepted)
            << l.in.getDescription() << " -> " << l.out.getDescription();
    }
}

TEST_P (HostedPlugin, PassesTheDryVoiceAndStaysFiniteInStereoAndMonoToStereo)
{
    // Stereo first, then mono into stereo. The second pass runs only where layouts can be
    // negotiated.
    for (const int inputs : { 2, 1 })
    {
        if (inputs == 1 && ! GetParam().layoutsNegotiable)
            continue;
        SCOPED_TRACE (inputs == 2 ? "stereo" : "mono to stereo");
        auto p = load();
        ASSERT_NE (p, nullptr);
        if (inputs == 1)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::mono());
            layout.outputBuses.add (juce::AudioChannelSet::stereo());
            // The layout must be set before prepare, which then reads its channel counts.
            ASSERT_TRUE (p->setBusesLayout (layout));
        }
        prepare (*p, inputs, 2);

        // A phrase, then a rest long enough for a throw to fire and ring.
        auto input = toneBurst (inputs, 2.0);
        // Keeps the first 0.6 s (28800 samples) and silences the remaining 67200, so the 2 s
        // buffer ends in a 1.4 s rest.
        input.clear ((int) (0.6 * kRate), input.getNumSamples() - (int) (0.6 * kRate));
        const auto out = process (*p, input);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (out.getSample (ch, i))) << "channel " << ch << " sample " << i;

        // Before the first rest nothing is thrown, so the output is the dry voice at unity.
        const int from = (int) (0.1 * kRate), length = (int) (0.3 * kRate);
        for (int ch = 0; ch < 2; ++ch)
        {
            // With a mono input both output channels are compared against the single input
            // channel.
            const int src = std::min (ch, inputs - 1);
            double err = 0.0, ref = 0.0;
            for (int i = from; i < from + length; ++i)
            {
                err += std::pow (out.getSample (ch, i) - input.getSample (src, i), 2.0);
                ref += std::pow (input.getSample (src, i), 2.0);
            }
            // The residual energy over 0.1–0.4 s must be more than 30 dB below the input energy,
            // meaning less than a thousandth of its power.
            EXPECT_LT (10.0 * std::log10 (err / ref), -30.0) << "channel " << ch;
        }
        p->releaseResources();
    }
}

TEST_P (HostedPlugin, RestoresEveryParameterFromItsSavedStateInANewInstance)
{
    // This instance is prepared so that the changes and the settle pass run as they would in a
    // live host.
    auto first = load();
    ASSERT_NE (first, nullptr);
    prepare (*first);
    const auto params = ourParameters (*first);
    ASSERT_EQ (std::count (params.begin(), params.end(), nullptr), 0);

    std::vector<float> defaults;
    for (size_t i = 0; i < kParameters.size(); ++i)
    {
        auto* param = params[i];
        defaults.push_back (param->getValue());
        // Well away from the default: switches and lists jump to the far end.
        const float d = defaults.back();
        // The shift grows by 0.005 per index, from 0.3 for the first parameter to 0.515 for the
        // 44th, so no two parameters get the same offset.
        const float shift = 0.3f + 0.005f * (float) i;
        float target = d < 0.5f ? d + shift : d - shift;
        // Switches, lists and parameters with fewer than 100 steps jump to whichever end lies
        // farther from the default.
        if (param->isDiscrete() || param->getNumSteps() < 100)
            target = d < 0.5f ? 1.0f : 0.0f;
        // Each change is wrapped in a gesture, as a host's own edit would be.
        param->beginChangeGesture();
        param->setValueNotifyingHost (target);
        param->endChangeGesture();
    }
    settle (*first);

    std::vector<float> saved;
    juce::StringArray savedText;
    int moved = 0;
    for (size_t i = 0; i < kParameters.size(); ++i)
    {
        saved.push_back (params[i]->getValue());
        savedText.add (params[i]->getCurrentValueAsText());
        // Counts parameters whose read-back value is more than 0.1 from the default. The next
        // check requires every parameter to have moved.
        moved += std::abs (saved.back() - defaults[i]) > 0.1f ? 1 : 0;
    }
    EXPECT_EQ (moved, (int) kParameters.size());

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);
    // The first instance is destroyed before the second loads, so the second can only get its
    // values from `state`.
    first.reset();

    auto second = load();
    ASSERT_NE (second, nullptr);
    prepare (*second);
    // State is applied after prepare, and settle then lets any deferred updates land before values
    // are read.
    second->setStateInformation (state.getData(), (int) state.getSize());
    settle (*second);

    const auto restored = ourParameters (*second);
    for (size_t i = 0; i < kParameters.size(); ++i)
    {
        SCOPED_TRACE (kParameters[i].id);
        ASSERT_NE (restored[i], nullptr);
        // The plug-in snaps a value to its step, which the host's copy of it was not.
        EXPECT_NEAR (restored[i]->getValue(), saved[i], 0.02f);
        const auto text = restored[i]->getCurrentValueAsText();
        // Purely numeric texts may differ by 0.5 in display units, from rounding after step
        // snapping. Any other text, such as a choice name, must match exactly.
        if (text.containsOnly ("-+.0123456789") && savedText[(int) i].containsOnly ("-+.0123456789"))
        {
            EXPECT_NEAR (text.getDoubleValue(), savedText[(int) i].getDoubleValue(), 0.5) << text;
        }
        else
        {
            EXPECT_EQ (text, savedText[(int) i]);
        }
    }
}

TEST_P (HostedPlugin, ListsTheTwelveFactoryRoutesAsProgramsAndChoosingOneSetsItsValues)
{
    auto p = load();
    ASSERT_NE (p, nullptr);
    prepare (*p);

    // The program count must equal the twelve factory route names.
    ASSERT_EQ (p->getNumPrograms(), kRouteNames.size());
    juce::StringArray listed;
    for (int i = 0; i < p->getNumPrograms(); ++i)
        listed.add (p->getProgramName (i));
    if (GetParam().keepsOurOrder)
    {
        EXPECT_EQ (listed, kRouteNames);
    }
    else
    {
        // Formats that reorder programs are compared as sorted lists. sort(false) is
        // case-sensitive.
        auto sortedListed = listed, sortedRoutes = kRouteNames;
        sortedListed.sort (false);
        sortedRoutes.sort (false);
        EXPECT_EQ (sortedListed, sortedRoutes);
    }

    const int dubAlley = listed.indexOf ("Dub Alley");
    ASSERT_GE (dubAlley, 0);
    // Checks the index 6 only where the format keeps our order. Elsewhere the index comes from the
    // listed names.
    EXPECT_TRUE (! GetParam().keepsOurOrder || dubAlley == 6);
    p->setCurrentProgram (dubAlley);
    settle (*p);
    EXPECT_EQ (p->getCurrentProgram(), dubAlley);
    // Looked up again after the program change, by host ID through ourParameters.
    auto* feedback = ourParameters (*p)[kFeedbackIndex];
    ASSERT_NE (feedback, nullptr);
    // 0.05 percent equals about 0.0005 in normalised units.
    EXPECT_NEAR (feedback->getValue() * kFeedbackMax, 82.0f, 0.05f) << "Dub Alley sets feedback to 82 %";
}

// Test names end in the format's name, for example HostedPlugin.ReportsTheProductIdentity/VST3.
INSTANTIATE_TEST_SUITE_P (Bundles, HostedPlugin, ::testing::ValuesIn (hostedFormats()),
                          [] (const auto& info) { return std::string (info.param.name); });

// Opens real windows, so it runs on a (virtual) display; the suite is registered separately for that.
class HostedEditor : public HostedPlugin
{
protected:
    // Audio keeps running on its own thread, as in a host, while the editor comes and goes.
    class AudioThread : public juce::Thread
    {
    public:
        // Holds a reference to the instance. In each test the thread is stopped, or destroyed,
        // before the instance goes.
        explicit AudioThread (juce::AudioPluginInstance& p) : juce::Thread ("audio"), plugin (p) {}

        void run() override
        {
            juce::AudioBuffer<float> block (2, kBlock);
            juce::MidiBuffer midi;
            // n counts blocks, and each sample's time is t = n·512 + i.
            for (juce::int64 n = 0; ! threadShouldExit(); ++n)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < kBlock; ++i)
                    {
                        // Phrases of a second with half-second rests, so the lamps and scope move.
                        const auto t = n * kBlock + i;
                        // The cycle is 72000 samples (1.5 s at 48 kHz): the first 48000 (1 s)
                        // carry signal and the last 24000 (0.5 s) are silent.
                        const bool singing = (t % 72000) < 48000;
                        // sin(0.05·t) at 48 kHz is about 382 Hz (0.05 · 48000 / 2π).
                        block.setSample (ch, i, singing ? 0.3f * (float) std::sin (0.05 * (double) t) : 0.0f);
                    }
                // Runs on this thread while the message thread creates and deletes editors. That
                // overlap is what these tests exercise.
                plugin.processBlock (block, midi);
                // Published atomically for the message thread's checks.
                blocks = (int) n + 1;
                // Pauses up to 5 ms between blocks and returns early once stopThread signals, so
                // the loop exits promptly.
                wait (5);
            }
        }

        std::atomic<int> blocks { 0 };

    private:
        juce::AudioPluginInstance& plugin;
    };
};

// Each round creates the editor, shows it in a window for 150 ms, then tears everything down and
// checks that the window count returns to its baseline.
TEST_P (HostedEditor, OpensAndClosesItsEditorTwentyTimesWhileAudioRuns)
{
    auto p = load();
    ASSERT_NE (p, nullptr);
    ASSERT_TRUE (p->hasEditor());
    prepare (*p);

    auto& desktop = juce::Desktop::getInstance();
    // Baseline count of top-level components. Every round must return to it after its window
    // closes.
    const int windowsBefore = desktop.getNumComponents();

    AudioThread audio (*p);
    audio.startThread();

    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        // The instance remembers this editor as active until it is deleted.
        auto* editor = p->createEditorIfNeeded();
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (p->getActiveEditor(), editor);
        EXPECT_GE (editor->getWidth(), 660);
        EXPECT_GE (editor->getHeight(), 643);

        {
            juce::DocumentWindow window ("Morvane", juce::Colours::black, juce::DocumentWindow::closeButton);
            // Non-owning, so the test deletes the editor itself. The true argument sizes the
            // window to the editor.
            window.setContentNonOwned (editor, true);
            window.setVisible (true);
            // Long enough for the window to map, paint and run a few of the editor's ticks.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (150);
            EXPECT_TRUE (editor->isShowing());
            // The LV2 host embeds the plug-in's own window, which counts as one more.
            EXPECT_GT (desktop.getNumComponents(), windowsBefore);
            // The content is detached before the window is destroyed at the end of this scope, so
            // the window never refers to the editor after that.
            window.clearContentComponent();
        }
        // Deleting the editor must clear the instance's active editor, checked after a short
        // message-loop turn.
        delete editor;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        EXPECT_EQ (p->getActiveEditor(), nullptr);
        EXPECT_EQ (desktop.getNumComponents(), windowsBefore);
    }

    audio.stopThread (2000);
    // Twenty rounds of at least 160 ms of message loop give the thread ample time for more than
    // 100 blocks.
    EXPECT_GT (audio.blocks.load(), 100) << "audio ran all along";
}

// What the host hears of one parameter: the gestures and the last value reported.
struct HostSideOfAParameter : juce::AudioProcessorParameter::Listener
{
    // Registers in the constructor and unregisters in the destructor. In the test this object is
    // declared after the instance, so it is removed first.
    explicit HostSideOfAParameter (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~HostSideOfAParameter() override { param.removeListener (this); }

    // May be called from whichever thread sets the value, hence the atomic counters.
    void parameterValueChanged (int, float value) override
    {
        last = value;
        ++changes;
    }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter& param;
    std::atomic<int> begins { 0 }, ends { 0 }, changes { 0 };
    // -1 lies outside the normalised 0..1 range, so it marks that no change has been reported yet.
    std::atomic<float> last { -1.0f };
};

// Turns the message loop (where the plug-in's window handles its events) until the condition
// holds or the time is up.
bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // The condition is checked before the first turn, so a condition that already holds returns
    // true at once without running the loop.
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}

bool onPath (const juce::String& program)
{
    // Splits PATH on ':' only, as on Unix-like systems, and looks for a regular file with the
    // exact name.
    for (const auto& dir : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
        if (dir.isNotEmpty() && juce::File (dir).getChildFile (program).existsAsFile())
            return true;
    return false;
}

// Real pointer and key events through the X server, as a user makes them.
bool xdotool (const juce::String& arguments)
{
    juce::ChildProcess child;
    // Returns false when the process cannot start. With stream flags of 0 no output is captured.
    if (! child.start ("xdotool " + arguments, 0))
        return false;
    // Waiting pumps the message loop, so the editor handles the injected events while xdotool
    // runs. After 15 s the process is killed and the call counts as failed.
    if (! waitFor ([&] { return ! child.isRunning(); }, 15000))
    {
        child.kill();
        return false;
    }
    return child.getExitCode() == 0;
}

TEST_P (HostedEditor, AKnobDragReachesTheHostAndCtrlZTakesItBack)
{
    if (juce::String (GetParam().name) != "VST3")
        GTEST_SKIP() << "the framework's LV2 UI never reports a parameter change to its host";
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no DISPLAY to open a window on";
    if (! onPath ("xdotool"))
        GTEST_SKIP() << "xdotool is missing";

    auto p = load();
    ASSERT_NE (p, nullptr);
    prepare (*p);
    auto* hold = ourParameters (*p)[kHoldIndex];
    ASSERT_NE (hold, nullptr);
    HostSideOfAParameter host (*hold);

    AudioThread audio (*p);
    audio.startThread();
    std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    {
        juce::DocumentWindow window ("Morvane", juce::Colours::black, juce::DocumentWindow::closeButton);
        window.setContentNonOwned (editor.get(), true);
        window.centreWithSize (window.getWidth(), window.getHeight());
        window.setVisible (true);
        window.toFront (true);
        // Waits until the editor shows and more than 10 blocks have run, so the drag happens while
        // audio is live.
        ASSERT_TRUE (waitFor ([&] { return editor->isShowing() && audio.blocks.load() > 10; }, 5000));
        // Time for the plug-in's own window to map and paint inside the host's.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (500);

        // The editor's panel is 1100 wide at any size; the HOLD dial sits at (167, 420) on it.
        const auto& displays = juce::Desktop::getInstance().getDisplays();
        // Maps panel coordinates to the editor's size. An 880-pixel-wide editor gives 0.8, putting
        // the dial at (134, 336).
        const auto scale = editor->getWidth() / 1100.0;
        const auto onScreen = [&] (int x, int y)
        {
            // xdotool works in physical screen pixels, so the logical position is converted for
            // scaled displays.
            return displays.logicalToPhysical (editor->getScreenPosition()
                                               + juce::Point<int> (juce::roundToInt (x * scale), juce::roundToInt (y * scale)));
        };
        const auto knob = onScreen (167, 420);

        const float before = hold->getValue();
        // One press, two 30-pixel upward moves and one release, with pauses between them. This
        // must yield exactly one begin/end gesture pair at the host.
        ASSERT_TRUE (xdotool (juce::String::formatted ("mousemove %d %d sleep 0.3 mousedown 1 sleep 0.2 mousemove %d %d "
                                                       "sleep 0.2 mousemove %d %d sleep 0.3 mouseup 1",
                                                       knob.x, knob.y, knob.x, knob.y - 30, knob.x, knob.y - 60)));
        EXPECT_TRUE (waitFor ([&] { return host.ends.load() >= 1; }, 3000)) << "the drag's gesture never ended at the host";
        EXPECT_EQ (host.begins.load(), 1);
        EXPECT_EQ (host.ends.load(), 1);
        EXPECT_GT (host.changes.load(), 0);
        const float dragged = hold->getValue();
        EXPECT_GT (dragged, before + 0.05f) << "dragging up raises HOLD";
        // The last value reported to the host must equal the parameter's current value.
        EXPECT_FLOAT_EQ (host.last.load(), dragged);

        // --clearmodifiers releases any held modifiers first, so the shortcut arrives as plain
        // Ctrl+Z.
        ASSERT_TRUE (xdotool ("key --clearmodifiers ctrl+z"));
        EXPECT_TRUE (waitFor ([&] { return std::abs (hold->getValue() - before) < 1.0e-3f; }, 3000))
            << "Ctrl+Z left HOLD at " << hold->getValue() << ", it was " << before;
        EXPECT_NEAR (host.last.load(), before, 1.0e-3f);
        // The undo reaches the host as a gesture of its own, as an automation write needs it.
        EXPECT_EQ (host.begins.load(), 2);
        // Together with the begin count, these show the undo came as exactly one more gesture.
        EXPECT_EQ (host.ends.load(), 2);

        // The content is detached before the window scope ends, as in the open/close test.
        window.clearContentComponent();
    }
    // The editor is deleted and the message loop turned before audio stops.
    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    audio.stopThread (2000);
}

// The editor suite uses the same format list and naming as HostedPlugin.
INSTANTIATE_TEST_SUITE_P (Bundles, HostedEditor, ::testing::ValuesIn (hostedFormats()),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
