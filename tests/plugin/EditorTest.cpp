// The editor as a user and a host meet it: every control in its place with its help text and
// parameter, the window scale, the delay-time knob, AUTO dimming, snapshots and a restore from
// another thread while the editor polls.
#include <gtest/gtest.h>

#include "ProcessorHarness.h"
#include "editor/MorvaneEditor.h"
#include "editor/Palette.h"
#include "processor/ParameterIds.h"

#include <atomic>
#include <thread>

namespace morvane::test
{
namespace
{
    enum class Kind
    {
        knob,
        combo,
        toggle,
        button,
        scope
    };

    struct ControlRow
    {
        const char* componentId;
        Kind kind;
        const char* parameter; // empty: not attached to one parameter
        juce::Rectangle<int> bounds;
        const char* caption;   // empty: no caption label
        juce::Colour accent;   // knobs only
        const char* help;
    };

    const std::vector<ControlRow> kControls {
    { "scope", Kind::scope, "", { 28, 228, 1044, 82 }, "", juce::Colour(),
      "Detection scope: input level in blue, your threshold line in red (drag to set), the throw blooming in amber. The header lamps show the detector state live." },
    { "autoThresh", Kind::toggle, "autoThresh", { 1000, 198, 74, 22 }, "", juce::Colour(),
      "Auto: The detector rides the threshold about 14 dB below the source's recent level - verse or chorus, it just works. Turn it off (or drag the line) to take manual control." },
    { "threshold", Kind::knob, "threshold", { 26, 390, 90, 74 }, "THRESHOLD", palette::cyan,
      "Threshold: The level line the detector watches - when the source drops below it, a rest begins. You can also drag the line on the scope. Inert while AUTO is on." },
    { "hold", Kind::knob, "hold", { 122, 390, 90, 74 }, "HOLD", palette::cyan,
      "Hold: How long the source must stay quiet before the throw fires. Raise it to ignore syllable gaps and breaths; lower it to catch quick rhythmic rests." },
    { "attack", Kind::knob, "attack", { 218, 390, 90, 74 }, "ATTACK", palette::cyan,
      "Attack: How fast the throw blooms open once a rest is confirmed. Fast = immediate, slow = smooth cinematic fade-in." },
    { "release", Kind::knob, "release", { 26, 488, 90, 74 }, "RELEASE", palette::cyan,
      "Release: How smoothly the wet effect closes - both when the vocal returns (duck) and when the tail ends. Feels like a fader ride, not a gate." },
    { "duck", Kind::knob, "duck", { 122, 488, 90, 74 }, "DUCK", palette::cyan,
      "Duck: How hard the effect is pushed down when the source returns, so the throw never covers the next phrase." },
    { "tail", Kind::knob, "tail", { 218, 488, 90, 74 }, "TAIL", palette::amber,
      "Tail: The life of the throw - how long the bloom rings after it fires. High FEEDBACK stretches it further (the dub zone, up to 4x)." },
    { "escape", Kind::knob, "escape", { 458, 372, 184, 172 }, "", palette::amber,
      "ESCAPE: The signature macro. One knob from subtle post-phrase ambience to a cinematic tarrow - scales throw level, reverb size, feedback and stereo width together. Always safe." },
    { "routing", Kind::combo, "routing", { 856, 392, 150, 22 }, "ROUTING", juce::Colour(),
      "Routing: DELAY = repeats only. REVERB = the tail is reverb alone, riding the detector. DELAY > VERB = the classic throw - reverb blooming around the repeats." },
    { "throwLevel", Kind::knob, "throwLevel", { 786, 470, 92, 84 }, "THROW", palette::amber,
      "Throw: The level of the triggered delay/reverb throw. Never changes the dry signal." },
    { "mix", Kind::knob, "mix", { 884, 470, 92, 84 }, "MIX", palette::cyan,
      "Mix: Global wet/dry balance. At 50% both dry and wet run at full strength; below trims the wet, above trims the dry (send-style)." },
    { "output", Kind::knob, "output", { 982, 470, 92, 84 }, "OUTPUT", palette::cyan,
      "Output: The final level trim leaving the plugin, after everything else." },
    { "delayType", Kind::combo, "delayType", { 30, 632, 150, 22 }, "TYPE", juce::Colour(),
      "Delay Type: Seven flavors - Clean Tarrow (the house sound) plus the Skenwick lineup: tape, clean digital, drum echo, slap, studio digital and dirty sampler. All level-matched." },
    { "delayMotion", Kind::combo, "delayMotion", { 30, 678, 150, 22 }, "MOTION", juce::Colour(),
      "Motion: STRAIGHT = repeats stay put. PING PONG = each repeat lands on the other side, re-synced at every throw. MOTION = the repeats drift slowly across the stereo field, console-rider style." },
    { "delaySync", Kind::combo, "delaySync", { 196, 632, 100, 22 }, "TIME", juce::Colour(),
      "Time: Tempo-synced note divisions that follow the host BPM, or Free for exact milliseconds." },
    { "delayTime", Kind::knob, "", { 196, 652, 100, 68 }, "", palette::cyan,
      "Time: In sync mode this knob steps through the note divisions. In Free mode it dials the delay time in milliseconds." },
    { "feedback", Kind::knob, "feedback", { 336, 632, 100, 84 }, "FEEDBACK", palette::cyan,
      "Feedback: How many times the delay repeats. Up high it enters the dub zone - the throw's life extends up to 4x so the repeats ring all the way out. Safety-limited: long, never a runaway." },
    { "delayMix", Kind::knob, "delayMix", { 488, 632, 100, 84 }, "DLY MIX", palette::cyan,
      "Dly Mix: The level of the delay section inside the throw." },
    { "delayLowCut", Kind::knob, "delayLowCut", { 640, 632, 100, 84 }, "LOW CUT", palette::cyan,
      "Low Cut: High-pass filter on the delay repeats - keeps the throw out of the low end." },
    { "delayHighCut", Kind::knob, "delayHighCut", { 792, 632, 100, 84 }, "HIGH CUT", palette::cyan,
      "High Cut: Low-pass filter on the delay repeats - darkens them for a warmer, more vintage throw." },
    { "delayWidth", Kind::knob, "delayWidth", { 944, 632, 100, 84 }, "WIDTH", palette::cyan,
      "Width: Below 100% narrows the delay toward mono; above 100% opens a wide stereo spread." },
    { "verbType", Kind::combo, "verbType", { 30, 790, 150, 22 }, "TYPE", juce::Colour(),
      "Verb Type: Plate (the vocal classic), Shimmer (octave-up air), Room (tight and natural), Dark Verb (moody vintage), Air (an airy Raum-style hall - the top end outlives the body, so the tail thins instead of thickening)." },
    { "verbFx", Kind::combo, "verbFx", { 30, 836, 150, 22 }, "VERB FX", juce::Colour(),
      "Verb FX: NORMAL = classic bloom. REVERSE = the phrase ending replays backwards into the verb - the classic reverse swell, re-fired at every throw. GATED = the tail is chopped dead mid-decay, 80s style. SWELL = the bloom fades up slowly into the rest." },
    { "reverbSize", Kind::knob, "reverbSize", { 196, 796, 72, 84 }, "SIZE", palette::cyan,
      "Size: The size and length of the reverb bloom, tuned per type so every flavor stays musical." },
    { "verbPre", Kind::knob, "verbPre", { 269, 796, 72, 84 }, "PRE-DELAY", palette::cyan,
      "Pre-Delay: A gap before the reverb starts, so the bloom sits behind the phrase ending instead of on top of it." },
    { "verbDamp", Kind::knob, "verbDamp", { 342, 796, 72, 84 }, "DAMPING", palette::cyan,
      "Damping: How fast the reverb's top end fades. Left = darker and warmer, right = brighter and airier. Each type keeps its identity." },
    { "verbMix", Kind::knob, "verbMix", { 415, 796, 72, 84 }, "VERB MIX", palette::cyan,
      "Verb Mix: The level of the reverb section inside the throw." },
    { "verbLowCut", Kind::knob, "verbLowCut", { 488, 796, 72, 84 }, "LOW CUT", palette::cyan,
      "Low Cut: High-pass filter on the reverb - clears mud from the tail." },
    { "verbHighCut", Kind::knob, "verbHighCut", { 561, 796, 72, 84 }, "HIGH CUT", palette::cyan,
      "High Cut: Low-pass filter on the reverb - smooths the tail's top end." },
    { "verbConfirm", Kind::knob, "verbConfirm", { 634, 796, 72, 84 }, "VERB HOLD", palette::cyan,
      "Verb Hold: how much longer than HOLD a gap must last before the REVERB is let in. The delay still fires on HOLD, so a quick gap between words gets its repeat - but the reverb wall waits for a real rest instead of dropping in off the beat and getting chopped by the next word. 0 = the reverb opens with the delay, as before." },
    { "shimAmount", Kind::knob, "shimAmount", { 707, 796, 72, 84 }, "SHIMMER", palette::amber,
      "Shimmer: The angelic octave layer over ANY verb type - fed from the wet tail, throw-gated, extra-ducked. Subtle and beautiful low, dramatic (never metallic) high." },
    { "shimTone", Kind::knob, "shimTone", { 780, 796, 72, 84 }, "TONE", palette::amber,
      "Shim Tone: Brightness of the shimmer cloud. Left = warm and veiled, right = airy and open. A fixed silk ceiling keeps even the brightest setting out of ice-pick territory." },
    { "shimSmooth", Kind::knob, "shimSmooth", { 853, 796, 72, 84 }, "SMOOTH", palette::amber,
      "Smooth: How cloud-like the octave layer is. Higher = longer grains and heavier diffusion - the pitch shift disappears into pure air." },
    { "shimBloom", Kind::knob, "shimBloom", { 926, 796, 72, 84 }, "BLOOM", palette::amber,
      "Bloom: Shimmer regeneration - how long the cloud keeps stacking and floating in the tail. It re-shifts every pass, rising heavenward, and fades with the throw." },
    { "shimIntoVerb", Kind::knob, "shimIntoVerb", { 999, 796, 72, 84 }, "TO VERB", palette::amber,
      "Into Verb: how much of the octave layer is returned to the REVERB to be re-diffused, instead of added on top of it. This is what separates a real shimmer from a pitch-shifter: at 0 you hear a discrete octave-up copy of the source (the chipmunk); turn it up and the octave dissolves into the tail as rising air. Every classic shimmer is built this way." },
    { "shimVoicing", Kind::combo, "shimVoicing", { 924, 742, 150, 22 }, "", juce::Colour(),
      "Shim Voicing: the character of the shimmer layer." },
    { "charAmount", Kind::knob, "charAmount", { 43, 954, 100, 84 }, "CHARACTER", palette::olive,
      "Character: The macro for this whole section - from surgically clean to dusty, unstable old-machine life. Wet path only; the dry vocal stays clean. Does not touch GLOSS OVER." },
    { "charAge", Kind::knob, "charAge", { 177, 954, 100, 84 }, "AGE / DUST", palette::olive,
      "Age / Dust: Sampler-style wear, dulling and a hiss bed that lives inside the throw and dies with it." },
    { "charWow", Kind::knob, "charWow", { 311, 954, 100, 84 }, "WOW / DRIFT", palette::olive,
      "Wow / Drift: Slow pitch and time movement on the whole tail (GLOSS OVER excepted), like an old machine breathing. Smooth unless deliberately pushed." },
    { "charSat", Kind::knob, "charSat", { 445, 954, 100, 84 }, "SATURATE", palette::olive,
      "Saturate: Soft harmonic density - thicker, warmer tails without harsh clipping." },
    { "charTone", Kind::knob, "charTone", { 579, 954, 100, 84 }, "TONE", palette::olive,
      "Tone: Darkens the whole wet path (GLOSS OVER excepted), and ages the delay repeats a little more on every pass." },
    { "lowCut", Kind::knob, "lowCut", { 713, 954, 100, 84 }, "LOW CUT", palette::olive,
      "Low Cut: The Plovek high-pass on the entire wet path - the same filter as the Plovek plugin. GLOSS OVER never sits below it." },
    { "gloss", Kind::knob, "gloss", { 842, 954, 100, 84 }, "GLOSS", palette::amber,
      "Gloss Over: the last thing in the wet path. One knob adds a big, airy hall that listens to the clean throw and lays a bright, smooth tail over the top of everything - repeats, reverb, shimmer, dust and all - so the reverb never sounds choked. The CHARACTER knob does not touch it and nothing dusts it; LOW CUT still applies. It tucks under you the moment you sing again and stays down until the next real rest, so a breath between words will not let it back in. About 3.5 seconds low, 10 seconds at 50, a 15-second cathedral at 100. 0 = off (old sessions unchanged)." },
    { "glossLpf", Kind::toggle, "glossLpf", { 954, 978, 100, 24 }, "", juce::Colour(),
      "Auto LPF: the filter ride a mixer does by hand on a throw return, done for you. A low-pass on the GLOSS OVER tail opens bright at the bloom and rides down as the tail fades - to about 800 Hz once the tail is well into its decay - and closes further the moment you sing, so the tail sinks in behind the vocal instead of sitting on top of it. Longer GLOSS = slower ride; every new throw opens it again." },
    { "routePrevious", Kind::button, "", { 462, 149, 22, 22 }, "", juce::Colour(),
      "Previous route." },
    { "routeList", Kind::combo, "", { 488, 149, 262, 22 }, "", juce::Colour(),
      "Glovebox: the factory routes - every one a complete setup with GLOSS OVER baked in. Your MIX, OUTPUT, THROW and the detector are never touched by a route. A * means you have edited it." },
    { "routeNext", Kind::button, "", { 754, 149, 22, 22 }, "", juce::Colour(),
      "Next route." },
    { "routeSave", Kind::button, "", { 780, 149, 56, 22 }, "", juce::Colour(),
      "Save: keeps the panel's SOUND as one of your own routes (Music / Quillfen / Morvane / Presets), listed under the factory ones. Like every route it leaves your MIX, OUTPUT, THROW and the detector out." },
    };

    struct EditorFixture
    {
        Harness h;
        std::unique_ptr<MorvaneEditor> editor;

        explicit EditorFixture (std::optional<double> storedScale = {})
        {
            if (storedScale)
                h.proc->getParameterTree().state.setProperty ("guiScaleUI", *storedScale, nullptr);
            editor = std::make_unique<MorvaneEditor> (*h.proc);
        }

        ~EditorFixture() { editor = nullptr; }

        juce::Component& content() { return *editor->findChildWithID ("content"); }

        template <typename T>
        T* find (const juce::String& id)
        {
            return dynamic_cast<T*> (content().findChildWithID (id));
        }

        juce::Label* captionOf (juce::Component& control)
        {
            for (auto* child : content().getChildren())
                if (auto* label = dynamic_cast<juce::Label*> (child))
                    if (label->getAttachedComponent() == &control)
                        return label;
            return nullptr;
        }

        juce::RangedAudioParameter& param (const char* id) { return *h.proc->getParameterTree().getParameter (id); }

        double storedScale() { return (double) h.proc->getParameterTree().state.getProperty ("guiScaleUI", 0.0); }
    };

    // A value three tenths of the way through the parameter's range, snapped to it.
    float somewhereInRange (juce::RangedAudioParameter& p, float fraction)
    {
        return p.convertFrom0to1 (fraction);
    }

    class GestureLog : public juce::AudioProcessorParameter::Listener
    {
    public:
        explicit GestureLog (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
        ~GestureLog() override { param.removeListener (this); }
        void parameterValueChanged (int, float) override { ++changes; }
        void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }
        int changes = 0, begins = 0, ends = 0;

    private:
        juce::AudioProcessorParameter& param;
    };
} // namespace

TEST (Editor, EveryControlSitsAtItsPlaceWithItsCaptionAccentParameterAndHelpText)
{
    EditorFixture f;
    int knobs = 0, combos = 0, toggles = 0;

    for (const auto& row : kControls)
    {
        SCOPED_TRACE (row.componentId);
        auto* control = f.content().findChildWithID (row.componentId);
        ASSERT_NE (control, nullptr);
        EXPECT_TRUE (control->isVisible());
        EXPECT_EQ (control->getBounds(), row.bounds);

        auto* tip = dynamic_cast<juce::SettableTooltipClient*> (control);
        ASSERT_NE (tip, nullptr);
        EXPECT_EQ (tip->getTooltip(), juce::String (row.help));

        auto* caption = f.captionOf (*control);
        if (*row.caption == 0)
        {
            EXPECT_EQ (caption, nullptr);
        }
        else
        {
            ASSERT_NE (caption, nullptr);
            EXPECT_EQ (caption->getText(), juce::String (row.caption));
            const auto expected = row.accent == palette::olive ? palette::olive.brighter (0.35f) : palette::steel;
            EXPECT_EQ (caption->findColour (juce::Label::textColourId), expected);
            EXPECT_TRUE (caption->getFont().isBold());
        }

        switch (row.kind)
        {
            case Kind::knob:
            {
                ++knobs;
                auto* knob = dynamic_cast<juce::Slider*> (control);
                ASSERT_NE (knob, nullptr);
                EXPECT_EQ (knob->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
                EXPECT_EQ (knob->findColour (juce::Slider::thumbColourId), row.accent);
                if (*row.parameter == 0)
                    break;
                auto& p = f.param (row.parameter);
                EXPECT_EQ (knob->getTextBoxPosition(), juce::Slider::TextBoxBelow);
                // The text box is made by the editor's look: warm text on a transparent box.
                for (auto* child : knob->getChildren())
                    if (auto* box = dynamic_cast<juce::Label*> (child))
                    {
                        EXPECT_EQ (box->findColour (juce::Label::textColourId), juce::Colour (0xffd7c9b2));
                        EXPECT_TRUE (box->findColour (juce::Label::outlineColourId).isTransparent());
                    }
                EXPECT_DOUBLE_EQ (knob->getDoubleClickReturnValue(), p.convertFrom0to1 (p.getDefaultValue()));

                // Stepped parameters land on their nearest step, so both sides are compared with it.
                const auto step = (double) p.getNormalisableRange().interval + 1.0e-3;
                const auto v1 = somewhereInRange (p, 0.3f);
                knob->setValue (v1, juce::sendNotificationSync);
                EXPECT_NEAR (knob->getValue(), v1, step);
                EXPECT_NEAR (f.h.get (row.parameter), knob->getValue(), 1.0e-3 * (1.0 + std::abs (v1))) << "knob moves the parameter";

                p.setValueNotifyingHost (0.8f);
                EXPECT_NEAR (knob->getValue(), somewhereInRange (p, 0.8f), step) << "host moves the knob";
                EXPECT_NEAR (knob->getValue(), f.h.get (row.parameter), 1.0e-3 * (1.0 + std::abs (knob->getValue())));
                break;
            }
            case Kind::combo:
            {
                ++combos;
                auto* box = dynamic_cast<juce::ComboBox*> (control);
                ASSERT_NE (box, nullptr);
                if (*row.parameter == 0)
                    break;
                auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&f.param (row.parameter));
                ASSERT_NE (choice, nullptr);
                ASSERT_EQ (box->getNumItems(), choice->choices.size());
                for (int i = 0; i < box->getNumItems(); ++i)
                {
                    EXPECT_EQ (box->getItemId (i), i + 1);
                    EXPECT_EQ (box->getItemText (i), choice->choices[i]);
                }

                box->setSelectedId (2, juce::sendNotificationSync);
                EXPECT_EQ (f.h.get (row.parameter), 1.0f) << "combo moves the parameter";
                choice->setValueNotifyingHost (choice->convertTo0to1 ((float) choice->choices.size() - 1.0f));
                EXPECT_EQ (box->getSelectedId(), choice->choices.size()) << "host moves the combo";
                break;
            }
            case Kind::toggle:
            {
                ++toggles;
                auto* button = dynamic_cast<juce::TextButton*> (control);
                ASSERT_NE (button, nullptr);
                EXPECT_TRUE (button->getClickingTogglesState());
                EXPECT_EQ (button->findColour (juce::TextButton::buttonOnColourId), palette::amber);
                EXPECT_EQ (button->findColour (juce::TextButton::textColourOffId), palette::steel);

                const bool before = f.h.get (row.parameter) > 0.5f;
                button->setToggleState (! before, juce::sendNotificationSync);
                EXPECT_EQ (f.h.get (row.parameter) > 0.5f, ! before) << "button moves the parameter";
                f.param (row.parameter).setValueNotifyingHost (before ? 1.0f : 0.0f);
                EXPECT_EQ (button->getToggleState(), before) << "host moves the button";
                break;
            }
            case Kind::button:
            {
                auto* button = dynamic_cast<juce::TextButton*> (control);
                ASSERT_NE (button, nullptr);
                EXPECT_FALSE (button->getClickingTogglesState());
                EXPECT_EQ (button->findColour (juce::TextButton::buttonColourId), juce::Colour (0xff1a212c));
                EXPECT_EQ (button->findColour (juce::TextButton::textColourOffId), palette::steel);
                break;
            }
            case Kind::scope:
                EXPECT_NE (dynamic_cast<DetectionScope*> (control), nullptr);
                break;
        }
    }

    EXPECT_EQ (kControls.size(), 49u) << "help texts";
    EXPECT_EQ (knobs, 35);
    EXPECT_EQ (combos, 8);
    EXPECT_EQ (toggles, 2);
}

TEST (Editor, AKnobTextBoxIsEditableAndTheEscapeKnobIsMadeByHand)
{
    EditorFixture f;
    auto* hold = f.find<juce::Slider> ("hold");
    auto* escape = f.find<juce::Slider> ("escape");
    ASSERT_NE (hold, nullptr);
    ASSERT_NE (escape, nullptr);
    EXPECT_TRUE (hold->isTextBoxEditable());
    EXPECT_EQ (hold->getTextBoxWidth(), 66);
    EXPECT_EQ (hold->getTextBoxHeight(), 16);
    EXPECT_TRUE (escape->isTextBoxEditable());
    EXPECT_EQ (escape->getTextBoxWidth(), 74);
    EXPECT_EQ (escape->getTextBoxHeight(), 18);
    EXPECT_EQ (f.captionOf (*escape), nullptr);
}

TEST (EditorScale, DisplayFitFollowsTheUserAreaAndNeverExceedsTheDefault)
{
    struct Case
    {
        std::optional<juce::Rectangle<int>> area;
        double expected;
    };
    const Case cases[] {
        { juce::Rectangle<int> (0, 0, 1920, 1080), 0.8 },
        { juce::Rectangle<int> (0, 0, 1366, 728), (728.0 - 80.0) / 1072.0 },
        { juce::Rectangle<int> (0, 0, 3840, 2100), 0.8 },
        { juce::Rectangle<int> (0, 0, 800, 2000), (800.0 - 40.0) / 1100.0 },
        { std::nullopt, 0.8 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (MorvaneEditor::displayFitScale (c.area), c.expected, 1.0e-12);

    EXPECT_NEAR (MorvaneEditor::startingScale (0.0, juce::Rectangle<int> (0, 0, 1366, 728)), 0.6045, 1.0e-4);
    EXPECT_EQ (juce::roundToInt (1100 * MorvaneEditor::startingScale (0.0, juce::Rectangle<int> (0, 0, 1366, 728))), 665);
    EXPECT_EQ (juce::roundToInt (1072 * MorvaneEditor::startingScale (0.0, juce::Rectangle<int> (0, 0, 1366, 728))), 648);
}

TEST (EditorScale, AStoredScaleWinsOnlyWithinTheLimitsAndATinyDisplayStillOpensAtTheMinimum)
{
    const juce::Rectangle<int> fullHd (0, 0, 1920, 1080);
    EXPECT_DOUBLE_EQ (MorvaneEditor::startingScale (1.2, fullHd), 1.2);
    EXPECT_DOUBLE_EQ (MorvaneEditor::startingScale (1.7, fullHd), 0.8);
    EXPECT_DOUBLE_EQ (MorvaneEditor::startingScale (0.5, fullHd), 0.8);
    EXPECT_DOUBLE_EQ (MorvaneEditor::startingScale (std::numeric_limits<double>::quiet_NaN(), fullHd), 0.8);
    EXPECT_DOUBLE_EQ (MorvaneEditor::startingScale (0.0, juce::Rectangle<int> (0, 0, 640, 480)), 0.6);
}

TEST (EditorScale, OpensAtTheStoredScaleOrTheDisplayFitAndWritesTheScaleAtOnce)
{
    {
        EditorFixture f (1.2);
        EXPECT_EQ (f.editor->getWidth(), 1320);
        EXPECT_EQ (f.editor->getHeight(), 1286);
        EXPECT_FLOAT_EQ (f.editor->getScale(), 1.2f);
        EXPECT_EQ (f.content().getTransform(), juce::AffineTransform::scale (1.2f));
    }
    {
        // The size limits alone already give the smallest window; the content must still be scaled.
        EditorFixture f (0.6);
        EXPECT_EQ (f.editor->getWidth(), 660);
        EXPECT_EQ (f.editor->getHeight(), 643);
        EXPECT_EQ (f.content().getTransform(), juce::AffineTransform::scale (0.6f));
    }
    for (const auto stored : { std::optional<double>(), std::optional<double> (1.7) })
    {
        EditorFixture f (stored);
        std::optional<juce::Rectangle<int>> area;
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            area = display->userArea;
        const auto fit = MorvaneEditor::displayFitScale (area);
        EXPECT_EQ (f.editor->getWidth(), juce::roundToInt (1100 * fit));
        EXPECT_EQ (f.editor->getHeight(), juce::roundToInt (1072 * fit));
        EXPECT_NEAR (f.storedScale(), f.editor->getWidth() / 1100.0, 1.0e-6) << "stored at once";
    }
}

TEST (EditorScale, ResizingKeepsTheAspectRatioAndStoresOnlyRealChanges)
{
    EditorFixture f (1.0);
    auto* constrainer = f.editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_TRUE (f.editor->isResizable());
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1100.0 / 1072.0);
    EXPECT_EQ (constrainer->getMinimumWidth(), 660);
    EXPECT_EQ (constrainer->getMinimumHeight(), 643);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1650);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1608);

    f.editor->setSize (1650, 1608);
    EXPECT_DOUBLE_EQ (f.storedScale(), 1.5);
    EXPECT_FLOAT_EQ (f.editor->getScale(), 1.5f);

    auto& state = f.h.proc->getParameterTree().state;
    state.setProperty ("guiScaleUI", 1.2004, nullptr);
    f.editor->setSize (1320, 1286);
    EXPECT_DOUBLE_EQ (f.storedScale(), 1.2004) << "a change of 0.0005 or less is not written";

    state.setProperty ("guiScaleUI", 1.2006, nullptr);
    f.editor->setSize (1100, 1072);
    f.editor->setSize (1320, 1286);
    EXPECT_NEAR (f.storedScale(), 1.2, 1.0e-6);
}

TEST (EditorTimeKnob, FreeTurnsItIntoAMillisecondKnobWithATextBoxAndBackHidesIt)
{
    EditorFixture f;
    auto* knob = f.find<juce::Slider> ("delayTime");
    auto* mode = f.find<juce::ComboBox> (ids::delaySync);
    ASSERT_NE (knob, nullptr);
    ASSERT_NE (mode, nullptr);

    f.h.set (ids::delayMs, 640.0f);
    mode->setSelectedId (5, juce::sendNotificationSync); // "1/8"
    EXPECT_EQ (knob->getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ (knob->getMinimum(), 0.0);
    EXPECT_EQ (knob->getMaximum(), 8.0);
    EXPECT_EQ (knob->getInterval(), 1.0);
    EXPECT_EQ (knob->getValue(), 4.0);
    EXPECT_EQ (knob->getTextFromValue (4.0), "1/8");
    EXPECT_EQ (knob->getTextFromValue (8.4), "1/16T");

    mode->setSelectedId (10, juce::sendNotificationSync); // "Free"
    EXPECT_EQ (knob->getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_TRUE (knob->isTextBoxEditable());
    EXPECT_EQ (knob->getMinimum(), 20.0);
    EXPECT_EQ (knob->getMaximum(), 2000.0);
    EXPECT_NEAR (knob->getSkewFactor(), 0.4, 1.0e-9);
    EXPECT_EQ (knob->getValue(), 640.0);
    EXPECT_EQ (knob->getTextFromValue (knob->getValue()), "640 ms");
    EXPECT_EQ (knob->getTextBoxWidth(), 90);
    EXPECT_EQ (knob->getTextBoxHeight(), 16);

    f.h.set (ids::delayMs, 900.0f);
    EXPECT_EQ (knob->getValue(), 900.0) << "a host change of the free time moves the knob";

    f.h.set (ids::delaySync, 2.0f); // the host picks "1/4"
    EXPECT_EQ (knob->getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ (knob->getValue(), 2.0);
}

TEST (EditorTimeKnob, GesturesReachTheParameterOfTheActiveMode)
{
    EditorFixture f;
    auto* knob = f.find<juce::Slider> ("delayTime");
    ASSERT_NE (knob, nullptr);
    GestureLog sync (f.param (ids::delaySync)), ms (f.param (ids::delayMs));

    f.h.set (ids::delaySync, 3.0f);
    f.h.set (ids::delayMs, 350.0f);
    sync.changes = ms.changes = 0;

    knob->onDragStart();
    knob->setValue (6.0, juce::sendNotificationSync);
    knob->onDragEnd();
    EXPECT_EQ (f.h.get (ids::delaySync), 6.0f);
    EXPECT_EQ (f.h.get (ids::delayMs), 350.0f);
    EXPECT_EQ (sync.begins, 1);
    EXPECT_EQ (sync.ends, 1);
    EXPECT_EQ (ms.begins + ms.changes, 0);

    f.h.set (ids::delaySync, 9.0f); // "Free"
    sync.begins = sync.ends = sync.changes = 0;
    knob->onDragStart();
    knob->setValue (1200.0, juce::sendNotificationSync);
    knob->onDragEnd();
    EXPECT_EQ (f.h.get (ids::delayMs), 1200.0f);
    EXPECT_EQ (f.h.get (ids::delaySync), 9.0f);
    EXPECT_EQ (ms.begins, 1);
    EXPECT_EQ (ms.ends, 1);
    EXPECT_EQ (sync.begins + sync.changes, 0);
}

TEST (Editor, AutoDimsTheThresholdKnobWithinOneTickAndOffRestoresIt)
{
    EditorFixture f;
    auto* knob = f.find<juce::Slider> (ids::threshold);
    ASSERT_NE (knob, nullptr);

    for (const bool on : { true, false, true })
    {
        f.h.set (ids::autoThresh, on ? 1.0f : 0.0f);
        f.editor->timerCallback();
        EXPECT_EQ (knob->isEnabled(), ! on);
        EXPECT_NEAR (knob->getAlpha(), on ? 0.35f : 1.0f, 0.005f); // alpha is kept in 8 bits
    }
}

TEST (Editor, SnapshotsAtScalesPointEightAndOnePointFiveHaveTheWindowSizeAndShowThePanel)
{
    EditorFixture f;
    for (const auto& [w, h] : { std::pair { 880, 858 }, std::pair { 1650, 1608 } })
    {
        f.editor->setSize (w, h);
        const auto image = f.editor->createComponentSnapshot (f.editor->getLocalBounds());
        EXPECT_EQ (image.getWidth(), w);
        EXPECT_EQ (image.getHeight(), h);

        // The content covers the whole window: no pixel of the bare editor fill in the far corner,
        // and the ESCAPE knob's brass body at its centre.
        const auto s = (float) w / 1100.0f;
        EXPECT_NE (image.getPixelAt (w - 3, h - 30), palette::editorBackground);
        const auto brass = image.getPixelAt (juce::roundToInt (550 * s), juce::roundToInt ((372 + 77) * s));
        EXPECT_GT (brass.getRed(), brass.getBlue() + 40) << "brass at the ESCAPE knob";
    }
}

TEST (Editor, ARestoreFromAnotherThreadWhileTheTickRunsIsSafe)
{
    // One state with a user route in force and one with a factory route, restored in turn on a
    // host thread while the editor keeps polling the route in force.
    Harness source;
    juce::MemoryBlock factoryState, userState;
    source.proc->applyFactoryRoute (6);
    source.proc->getStateInformation (factoryState);
    juce::ValueTree route ("PARAMS");
    route.appendChild (juce::ValueTree ("PARAM", { { "id", "gloss" }, { "value", 42.0 } }), nullptr);
    source.proc->applyUserRoute (route, "Evening");
    source.proc->getStateInformation (userState);

    EditorFixture f;
    std::atomic<bool> done { false };
    std::thread host ([&]
    {
        for (int i = 0; i < 400; ++i)
        {
            const auto& block = (i % 2) == 0 ? userState : factoryState;
            f.h.proc->setStateInformation (block.getData(), (int) block.getSize());
        }
        done = true;
    });

    int ticks = 0;
    while (! done || ticks < 10)
    {
        f.editor->timerCallback();
        ++ticks;
    }
    host.join();
    f.editor->timerCallback();

    EXPECT_EQ (f.h.proc->getUserRouteName(), juce::String());
    EXPECT_EQ (f.h.proc->getCurrentProgram(), 6);
    EXPECT_TRUE (f.h.proc->isRouteUnedited());
}
} // namespace morvane::test
