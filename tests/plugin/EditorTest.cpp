// The editor as a user and a host meet it: every control in its place with its help text and
// parameter, the window scale, the delay-time knob, AUTO dimming, snapshots and a restore from
// another thread while the editor polls.
#include <gtest/gtest.h>

#include "ProcessorHarness.h"
#include "RouteTestSupport.h"
#include "editor/MorvaneEditor.h"
#include "editor/Palette.h"
#include "editor/Readouts.h"
#include "editor/ScopePainter.h"
#include "processor/ParameterIds.h"

#include <atomic>
#include <set>
#include <thread>

namespace morvane::test
{
namespace
{
    // Kind picks the checks a row gets in the table test: a rotary Slider, a ComboBox, a toggling
    // TextButton, a plain TextButton or a DetectionScope.
    enum class Kind
    {
        knob,
        combo,
        toggle,
        button,
        scope
    };

    // One expected control of the editor, as kControls lists it. The test finds it by componentId
    // among the children of the "content" component and checks it against the other fields.
    struct ControlRow
    {
        // The component ID the editor gives the control. It often matches the parameter ID, but
        // not always: "delayTime" and the route controls have no parameter of their own.
        const char* componentId;
        // Chooses the switch branch in the table test, and which of the knob, combo and toggle
        // counters the row adds to.
        Kind kind;
        const char* parameter; // empty: not attached to one parameter
        // Compared exactly with getBounds(). The content is scaled with a transform, so these stay
        // in unscaled 1100 x 1072 panel units at every window size.
        juce::Rectangle<int> bounds;
        const char* caption;   // empty: no caption label
        juce::Colour accent;   // knobs only
        // Must equal the tooltip, accessibility description and help text word for word, so any
        // change of wording in the editor has to be made here as well.
        const char* help;
    };

    // 49 rows: 35 knobs, 8 combos, 2 toggles, 3 plain buttons and 1 scope. The table test and the
    // accessibility test both assert these totals, so adding or removing a control means changing
    // those counts too.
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

    // Builds a processor harness and an editor on its processor. The editor is declared after h,
    // so it is destroyed first. The destructor resets it explicitly as well, before the harness
    // goes.
    struct EditorFixture
    {
        // The processor harness, with its get/set helpers. Every test reads and writes parameter
        // values through it.
        Harness h;
        // Held as a unique_ptr so a test can destroy it and build a new editor on the same
        // processor, as the badge test does.
        std::unique_ptr<MorvaneEditor> editor;

        // A stored scale is written to the tree state's "guiScaleUI" property before the editor is
        // constructed, so the constructor reads it as the saved window scale. An empty optional
        // leaves the property unset.
        explicit EditorFixture (std::optional<double> storedScale = {})
        {
            if (storedScale)
                h.proc->getParameterTree().state.setProperty ("guiScaleUI", *storedScale, nullptr);
            editor = std::make_unique<MorvaneEditor> (*h.proc);
        }

        ~EditorFixture() { editor = nullptr; }

        // The single scaled child that holds every control. It is dereferenced without a null
        // check, so if the editor had no "content" child the test would crash rather than fail.
        juce::Component& content() { return *editor->findChildWithID ("content"); }

        // findChildWithID looks only at direct children of the content. The result is null when no
        // child has the ID or when the child is of another type.
        template <typename T>
        T* find (const juce::String& id)
        {
            return dynamic_cast<T*> (content().findChildWithID (id));
        }

        // A caption is recognised as a Label among the content's children whose attached component
        // is this control. The first match is returned, or null when there is none.
        juce::Label* captionOf (juce::Component& control)
        {
            for (auto* child : content().getChildren())
                if (auto* label = dynamic_cast<juce::Label*> (child))
                    if (label->getAttachedComponent() == &control)
                        return label;
            return nullptr;
        }

        // Dereferences the tree's lookup directly, so an unknown ID is a null dereference rather
        // than a test failure.
        juce::RangedAudioParameter& param (const char* id) { return *h.proc->getParameterTree().getParameter (id); }

        // Reads the scale the editor stored, or 0.0 when no "guiScaleUI" property exists yet.
        double storedScale() { return (double) h.proc->getParameterTree().state.getProperty ("guiScaleUI", 0.0); }
    };

    // A value three tenths of the way through the parameter's range, snapped to it.
    float somewhereInRange (juce::RangedAudioParameter& p, float fraction)
    {
        // Maps a normalised fraction through the parameter's range, including any skew and
        // interval. For example, 0.8 on a linear 0-100 range gives 80.
        return p.convertFrom0to1 (fraction);
    }

    // Counts value changes and gesture begins and ends on one parameter. It registers in its
    // constructor and unregisters in its destructor, so it must not outlive the parameter. The
    // counters are public so tests can reset them between phases.
    class GestureLog : public juce::AudioProcessorParameter::Listener
    {
    public:
        explicit GestureLog (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
        ~GestureLog() override { param.removeListener (this); }
        void parameterValueChanged (int, float) override { ++changes; }
        // starting chooses which counter goes up: true counts a begin, false an end.
        void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }
        int changes = 0, begins = 0, ends = 0;

    private:
        juce::AudioProcessorParameter& param;
    };
} // namespace

// Walks every row of kControls and checks the control with that ID against it: bounds, tooltip,
// caption, and then, by kind, its type, look and two-way link with its parameter. Each row's
// checks stop where its type or parameter lookup fails.
TEST (Editor, EveryControlSitsAtItsPlaceWithItsCaptionAccentParameterAndHelpText)
{
    EditorFixture f;
    int knobs = 0, combos = 0, toggles = 0;

    for (const auto& row : kControls)
    {
        // Labels every failure inside this iteration with the control's ID, since all 49 rows
        // share the same assertions.
        SCOPED_TRACE (row.componentId);
        auto* control = f.content().findChildWithID (row.componentId);
        // An ASSERT here returns from the whole test, so the first missing control stops the
        // checks of all later rows.
        ASSERT_NE (control, nullptr);
        EXPECT_TRUE (control->isVisible());
        EXPECT_EQ (control->getBounds(), row.bounds);

        // Every control, the scope included, must be a SettableTooltipClient. Its tooltip is the
        // row's help text.
        auto* tip = dynamic_cast<juce::SettableTooltipClient*> (control);
        ASSERT_NE (tip, nullptr);
        EXPECT_EQ (tip->getTooltip(), juce::String (row.help));

        auto* caption = f.captionOf (*control);
        // An empty caption string in the table means no Label may be attached to the control.
        if (*row.caption == 0)
        {
            EXPECT_EQ (caption, nullptr);
        }
        else
        {
            ASSERT_NE (caption, nullptr);
            EXPECT_EQ (caption->getText(), juce::String (row.caption));
            // Captions of olive-accented knobs use the olive colour brightened by 0.35. All others
            // use steel, including the combos, whose accent in the table is the default Colour.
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
                // Knobs all use rotary drag, and their thumb colour is the row's accent.
                EXPECT_EQ (knob->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
                EXPECT_EQ (knob->findColour (juce::Slider::thumbColourId), row.accent);
                // "delayTime" has no single parameter, so it gets only the style and accent
                // checks. Its two modes are tested separately.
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
                // A double-click returns the parameter's default in real units, not the normalised
                // default.
                EXPECT_DOUBLE_EQ (knob->getDoubleClickReturnValue(), p.convertFrom0to1 (p.getDefaultValue()));

                // Stepped parameters land on their nearest step, so both sides are compared with it.
                const auto step = (double) p.getNormalisableRange().interval + 1.0e-3;
                const auto v1 = somewhereInRange (p, 0.3f);
                // A synchronous notification makes the knob's listeners, and so its parameter,
                // update before the next line.
                knob->setValue (v1, juce::sendNotificationSync);
                EXPECT_NEAR (knob->getValue(), v1, step);
                // The tolerance scales with the value. For example, v1 = 1000 allows a difference
                // of 0.001 × 1001 ≈ 1.0, so large values in Hz or ms are not held to an absolute
                // 1e-3.
                EXPECT_NEAR (f.h.get (row.parameter), knob->getValue(), 1.0e-3 * (1.0 + std::abs (v1))) << "knob moves the parameter";

                // The host writes normalised 0.8. No message loop runs between this call and the
                // check, so the knob must follow at once.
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
                // ComboBox IDs start at 1 because 0 means nothing selected. Item i therefore has
                // ID i + 1 and the text of choice i.
                ASSERT_EQ (box->getNumItems(), choice->choices.size());
                for (int i = 0; i < box->getNumItems(); ++i)
                {
                    EXPECT_EQ (box->getItemId (i), i + 1);
                    EXPECT_EQ (box->getItemText (i), choice->choices[i]);
                }

                // ID 2 is choice index 1, and the harness reads a choice parameter as its index,
                // so 1.0 is expected.
                box->setSelectedId (2, juce::sendNotificationSync);
                EXPECT_EQ (f.h.get (row.parameter), 1.0f) << "combo moves the parameter";
                // Selects the last choice from the host side. The combo should then show the ID
                // equal to the number of choices.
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

                // A toggle counts as on above 0.5. The button flips the current state, and the
                // host then puts the original state back.
                const bool before = f.h.get (row.parameter) > 0.5f;
                button->setToggleState (! before, juce::sendNotificationSync);
                EXPECT_EQ (f.h.get (row.parameter) > 0.5f, ! before) << "button moves the parameter";
                // Writes normalised 1 or 0 to restore the original state, which the button must
                // follow.
                f.param (row.parameter).setValueNotifyingHost (before ? 1.0f : 0.0f);
                EXPECT_EQ (button->getToggleState(), before) << "host moves the button";
                break;
            }
            // Route buttons are momentary, with no parameter. Only their type, non-toggling
            // behaviour and colours are checked.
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

    // Total = 35 knobs + 8 combos + 2 toggles + 3 buttons + 1 scope. Buttons and the scope have no
    // counter of their own.
    EXPECT_EQ (kControls.size(), 49u) << "help texts";
    EXPECT_EQ (knobs, 35);
    EXPECT_EQ (combos, 8);
    EXPECT_EQ (toggles, 2);
}

// Checks the text box sizes that the table test leaves out. The ESCAPE knob gets a larger box (74
// x 18 against 66 x 16) and no caption label.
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

// The base panel is 1100 x 1072. By these cases, the fit is the smallest of 0.8, (width − 40) /
// 1100 and (height − 80) / 1072, and 0.8 when no area is known.
TEST (EditorScale, DisplayFitFollowsTheUserAreaAndNeverExceedsTheDefault)
{
    struct Case
    {
        std::optional<juce::Rectangle<int>> area;
        double expected;
    };
    // For example, 1366 x 728 is height-bound: 648/1072 ≈ 0.6045 beats 1326/1100 ≈ 1.205. The
    // 800-wide area is width-bound: 760/1100 ≈ 0.691.
    const Case cases[] {
        { juce::Rectangle<int> (0, 0, 1920, 1080), 0.8 },
        { juce::Rectangle<int> (0, 0, 1366, 728), (728.0 - 80.0) / 1072.0 },
        { juce::Rectangle<int> (0, 0, 3840, 2100), 0.8 },
        { juce::Rectangle<int> (0, 0, 800, 2000), (800.0 - 40.0) / 1100.0 },
        { std::nullopt, 0.8 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (MorvaneEditor::displayFitScale (c.area), c.expected, 1.0e-12);

    // A stored 0.0 counts as no stored scale, so the display fit is used.
    EXPECT_NEAR (MorvaneEditor::startingScale (0.0, juce::Rectangle<int> (0, 0, 1366, 728)), 0.6045, 1.0e-4);
    // 1100 × 0.60448 ≈ 664.9 rounds to 665, and 1072 × 0.60448 ≈ 648.0 rounds to 648.
    EXPECT_EQ (juce::roundToInt (1100 * MorvaneEditor::startingScale (0.0, juce::Rectangle<int> (0, 0, 1366, 728))), 665);
    EXPECT_EQ (juce::roundToInt (1072 * MorvaneEditor::startingScale (0.0, juce::Rectangle<int> (0, 0, 1366, 728))), 648);
}

// The window limits are 0.6 to 1.5. A stored scale outside them, or NaN, falls back to the display
// fit, 0.8 on Full HD, rather than being clamped. A display too small for the fit still opens at
// 0.6.
TEST (EditorScale, AStoredScaleWinsOnlyWithinTheLimitsAndATinyDisplayStillOpensAtTheMinimum)
{
    const juce::Rectangle<int> fullHd (0, 0, 1920, 1080), uhd (0, 0, 3840, 2100);
    // On 3840 x 2100 the fit limits are about 1.88 and 3.45, so a stored 1.2 fits and is kept.
    EXPECT_DOUBLE_EQ (MorvaneEditor::startingScale (1.2, uhd), 1.2);
    EXPECT_DOUBLE_EQ (MorvaneEditor::startingScale (1.7, fullHd), 0.8);
    EXPECT_DOUBLE_EQ (MorvaneEditor::startingScale (0.5, fullHd), 0.8);
    EXPECT_DOUBLE_EQ (MorvaneEditor::startingScale (std::numeric_limits<double>::quiet_NaN(), fullHd), 0.8);
    // On 640 x 480 the fit would be 400/1072 ≈ 0.373, which is raised to the minimum of 0.6.
    EXPECT_DOUBLE_EQ (MorvaneEditor::startingScale (0.0, juce::Rectangle<int> (0, 0, 640, 480)), 0.6);
}

TEST (EditorScale, OpensAtTheStoredScaleOrTheDisplayFitAndWritesTheScaleAtOnce)
{
    // Runs only with no primary display. With one, a stored 1.2 could be reduced to fit the
    // screen, and the exact size below would not hold.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        EditorFixture f (1.2);
        EXPECT_EQ (f.editor->getWidth(), 1320);
        // 1072 × 1.2 = 1286.4, which rounds to 1286.
        EXPECT_EQ (f.editor->getHeight(), 1286);
        EXPECT_FLOAT_EQ (f.editor->getScale(), 1.2f);
        // The window grows by the scale, and the content keeps its 1100 x 1072 layout under a
        // scale transform.
        EXPECT_EQ (f.content().getTransform(), juce::AffineTransform::scale (1.2f));
    }
    {
        // The size limits alone already give the smallest window; the content must still be scaled.
        EditorFixture f (0.6);
        // 0.6 is the minimum, so no display reduces it. The window is 660 x 643, since 1072 × 0.6
        // = 643.2.
        EXPECT_EQ (f.editor->getWidth(), 660);
        EXPECT_EQ (f.editor->getHeight(), 643);
        EXPECT_EQ (f.content().getTransform(), juce::AffineTransform::scale (0.6f));
    }
    // Both an absent scale and an out-of-range 1.7 make the editor open at the display fit.
    for (const auto stored : { std::optional<double>(), std::optional<double> (1.7) })
    {
        EditorFixture f (stored);
        std::optional<juce::Rectangle<int>> area;
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            area = display->userArea;
        const auto fit = MorvaneEditor::displayFitScale (area);
        EXPECT_EQ (f.editor->getWidth(), juce::roundToInt (1100 * fit));
        EXPECT_EQ (f.editor->getHeight(), juce::roundToInt (1072 * fit));
        // The value stored is the rounded window width over 1100, not the fit itself. For example,
        // on a 1366 x 728 area the fit 0.60448 gives width 665, so 0.604545 is stored.
        EXPECT_NEAR (f.storedScale(), f.editor->getWidth() / 1100.0, 1.0e-6) << "stored at once";
    }
}

TEST (EditorScale, ResizingKeepsTheAspectRatioAndStoresOnlyRealChanges)
{
    EditorFixture f (1.0);
    auto* constrainer = f.editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_TRUE (f.editor->isResizable());
    // 1100/1072 ≈ 1.0261. The limits are the scales 0.6 and 1.5 of the base size: 660 x 643 and
    // 1650 x 1608.
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1100.0 / 1072.0);
    EXPECT_EQ (constrainer->getMinimumWidth(), 660);
    EXPECT_EQ (constrainer->getMinimumHeight(), 643);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1650);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1608);

    f.editor->setSize (1650, 1608);
    // 1650/1100 = 1.5 is both written to the state and reported by getScale().
    EXPECT_DOUBLE_EQ (f.storedScale(), 1.5);
    EXPECT_FLOAT_EQ (f.editor->getScale(), 1.5f);

    auto& state = f.h.proc->getParameterTree().state;
    state.setProperty ("guiScaleUI", 1.2004, nullptr);
    // 1320/1100 = 1.2, only 0.0004 from the stored value, so the property keeps 1.2004.
    f.editor->setSize (1320, 1286);
    EXPECT_DOUBLE_EQ (f.storedScale(), 1.2004) << "a change of 0.0005 or less is not written";

    state.setProperty ("guiScaleUI", 1.2006, nullptr);
    // The detour through 1100 x 1072 makes the next setSize a real change of size. Setting the
    // same 1320 x 1286 again would not resize, so nothing would be written.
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

    // The free time is set while the sync mode is active. It must still show once Free is chosen.
    f.h.set (ids::delayMs, 640.0f);
    // ID 5 is division index 4. In sync mode the knob's value is the delaySync index itself, from
    // 0 to 8.
    mode->setSelectedId (5, juce::sendNotificationSync); // "1/8"
    EXPECT_EQ (knob->getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ (knob->getMinimum(), 0.0);
    EXPECT_EQ (knob->getMaximum(), 8.0);
    EXPECT_EQ (knob->getInterval(), 1.0);
    EXPECT_EQ (knob->getValue(), 4.0);
    EXPECT_EQ (knob->getTextFromValue (4.0), "1/8");
    // 8.4 snaps to index 8, the last division before Free.
    EXPECT_EQ (knob->getTextFromValue (8.4), "1/16T");

    // ID 10 is index 9, Free. The knob switches to the delayMs range of 20-2000 ms with skew 0.4
    // and shows the 640 ms set earlier.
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

    // In Free mode the knob follows delayMs.
    f.h.set (ids::delayMs, 900.0f);
    EXPECT_EQ (knob->getValue(), 900.0) << "a host change of the free time moves the knob";

    // The host writes index 2 directly. The knob must leave Free mode without a combo click: the
    // text box is hidden and the value becomes the index.
    f.h.set (ids::delaySync, 2.0f); // the host picks "1/4"
    EXPECT_EQ (knob->getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ (knob->getValue(), 2.0);
}

// The one time knob must send its gestures to delaySync in sync mode and to delayMs in Free mode,
// and leave the other parameter alone.
TEST (EditorTimeKnob, GesturesReachTheParameterOfTheActiveMode)
{
    EditorFixture f;
    auto* knob = f.find<juce::Slider> ("delayTime");
    ASSERT_NE (knob, nullptr);
    GestureLog sync (f.param (ids::delaySync)), ms (f.param (ids::delayMs));

    f.h.set (ids::delaySync, 3.0f);
    f.h.set (ids::delayMs, 350.0f);
    // The two host sets just made count as changes. They are cleared so that only the drag is
    // measured.
    sync.changes = ms.changes = 0;

    // The drag callbacks are invoked directly to mark where the gesture begins and ends, as a
    // mouse drag would.
    knob->onDragStart();
    knob->setValue (6.0, juce::sendNotificationSync);
    knob->onDragEnd();
    EXPECT_EQ (f.h.get (ids::delaySync), 6.0f);
    EXPECT_EQ (f.h.get (ids::delayMs), 350.0f);
    EXPECT_EQ (sync.begins, 1);
    EXPECT_EQ (sync.ends, 1);
    EXPECT_EQ (ms.begins + ms.changes, 0);

    // Index 9 is Free. The sync counters are reset afterwards because this switch itself counts as
    // a change.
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

// AUTO is set by the host and then one timer tick is run by hand. The knob must be disabled and at
// alpha 0.35 after that single tick, and back to enabled and fully opaque when AUTO goes off.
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

// 880 x 858 is scale 0.8 (1072 × 0.8 = 857.6), and 1650 x 1608 is scale 1.5. The snapshot must
// have the window size, not the unscaled panel size.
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
        // x = 550 × s is the ESCAPE knob's horizontal centre in panel units (458 + 184/2), scaled
        // to the window.
        const auto brass = image.getPixelAt (juce::roundToInt (550 * s), juce::roundToInt ((372 + 77) * s));
        // Brass is told apart by colour alone: red must exceed blue by more than 40.
        EXPECT_GT (brass.getRed(), brass.getBlue() + 40) << "brass at the ESCAPE knob";
    }
}

TEST (Editor, ARestoreFromAnotherThreadWhileTheTickRunsIsSafe)
{
    // One state with a user route in force and one with a factory route, restored in turn on a
    // host thread while the editor keeps polling the route in force.
    Harness source;
    // Two saved states from a separate harness: factory route 6 only, and then the same with a
    // user route named "Evening" applied on top.
    juce::MemoryBlock factoryState, userState;
    source.proc->applyFactoryRoute (6);
    source.proc->getStateInformation (factoryState);
    juce::ValueTree route ("PARAMS");
    // The user route sets a single parameter: "gloss" to 42.
    route.appendChild (juce::ValueTree ("PARAM", { { "id", "gloss" }, { "value", 42.0 } }), nullptr);
    source.proc->applyUserRoute (route, "Evening");
    source.proc->getStateInformation (userState);

    EditorFixture f;
    std::atomic<bool> done { false };
    // The host thread alternates 400 restores, with even i restoring the user state. i = 399 is
    // odd, so the last restore is always the factory state, which the final checks rely on.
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
    // The message side keeps ticking until the host thread is done, and runs at least 10 ticks
    // even if the restores finish early.
    while (! done || ticks < 10)
    {
        f.editor->timerCallback();
        ++ticks;
    }
    host.join();
    // One more tick after join, so the editor polls the final state once with no restore running.
    f.editor->timerCallback();

    // After the factory state is restored last, no user route is in force: program 6, marked
    // unedited.
    EXPECT_EQ (f.h.proc->getUserRouteName(), juce::String());
    EXPECT_EQ (f.h.proc->getCurrentProgram(), 6);
    EXPECT_TRUE (f.h.proc->isRouteUnedited());
}

// A stored scale within 0.6-1.5 is only reduced, to the largest scale that fits (width − 40) and
// (height − 80). The 0.8 default cap is not applied, so 1.2 on Full HD becomes 1000/1072 ≈ 0.933.
TEST (EditorScale, AScaleSavedOnALargerScreenIsReducedUntilTheWindowFitsTheWorkArea)
{
    struct Case
    {
        double stored;
        juce::Rectangle<int> area;
        double expected;
    };
    const Case cases[] {
        { 1.2, { 0, 0, 1920, 1080 }, (1080.0 - 80.0) / 1072.0 },
        { 0.957, { 0, 0, 1366, 768 }, (768.0 - 80.0) / 1072.0 }, // the Standalone that opened at 1053 x 1082
        { 1.5, { 0, 0, 1366, 728 }, (728.0 - 80.0) / 1072.0 },
        { 1.0, { 0, 0, 1024, 2000 }, (1024.0 - 40.0) / 1100.0 },
        { 0.9, { 0, 0, 800, 600 }, 0.6 },                        // never below the smallest window
        { 0.7, { 0, 0, 1920, 1080 }, 0.7 },                      // a scale that fits is kept
    };
    for (const auto& c : cases)
    {
        // For example, 0.957 on 1366 x 768 gives 0.957 × 1072 ≈ 1026 rows against 688 available,
        // so the result is 688/1072 ≈ 0.642.
        const auto scale = MorvaneEditor::startingScale (c.stored, c.area);
        EXPECT_NEAR (scale, c.expected, 1.0e-12) << c.stored << " on " << c.area.toString();
        // Only results above the 0.6 minimum must fit. At the minimum the window may be larger
        // than the area, as in the 800 x 600 case (520/1072 ≈ 0.485 is raised to 0.6).
        if (scale > 0.6)
        {
            EXPECT_LE (1100 * scale, c.area.getWidth() - 40 + 1.0e-9);
            EXPECT_LE (1072 * scale, c.area.getHeight() - 80 + 1.0e-9);
        }
    }
}

// Formatting switches units by size. 150 stays in ms while 1250 and 2000 show as seconds with two
// decimals. Hz under a thousand are rounded (499.6 gives "500 Hz"), 3500 shows two decimals in kHz
// and 20000 one. Percent and dB keep one decimal, and −0.01 dB shows without a minus sign.
TEST (EditorReadouts, ValuesCarryTheirUnitsAndTypedTextIsReadWithOrWithoutThem)
{
    using readout::Unit;
    struct Shown
    {
        double value;
        Unit unit;
        const char* text;
    };
    for (const auto& c : { Shown { 150.0, Unit::milliseconds, "150 ms" }, Shown { 1250.0, Unit::milliseconds, "1.25 s" },
                           Shown { 2000.0, Unit::milliseconds, "2.00 s" }, Shown { 20.0, Unit::hertz, "20 Hz" },
                           Shown { 499.6, Unit::hertz, "500 Hz" }, Shown { 3500.0, Unit::hertz, "3.50 kHz" },
                           Shown { 20000.0, Unit::hertz, "20.0 kHz" }, Shown { 40.0, Unit::percent, "40.0 %" },
                           Shown { -32.0, Unit::decibels, "-32.0 dB" }, Shown { -0.01, Unit::decibels, "0.0 dB" } })
        EXPECT_EQ (readout::format (c.value, c.unit), c.text);

    struct Typed
    {
        const char* text;
        Unit unit;
        double value;
    };
    // Parsing takes a bare number in the knob's own unit. An "s" suffix multiplies ms by 1000, and
    // "k" or "kHz" multiplies Hz by 1000. Spaces are ignored, and text with no number, such as
    // "loud", returns the fallback passed in, here 7.0.
    for (const auto& c : { Typed { "350 ms", Unit::milliseconds, 350.0 }, Typed { "350", Unit::milliseconds, 350.0 },
                           Typed { "1.2 s", Unit::milliseconds, 1200.0 }, Typed { "0.3s", Unit::milliseconds, 300.0 },
                           Typed { "2k", Unit::hertz, 2000.0 }, Typed { "2.5 kHz", Unit::hertz, 2500.0 },
                           Typed { "120Hz", Unit::hertz, 120.0 }, Typed { "-6dB", Unit::decibels, -6.0 },
                           Typed { " -6 dB ", Unit::decibels, -6.0 }, Typed { "45%", Unit::percent, 45.0 },
                           Typed { "loud", Unit::decibels, 7.0 } })
        EXPECT_DOUBLE_EQ (readout::parse (c.text, c.unit, 7.0), c.value) << c.text;
}

// The knob text boxes use the readout formatting with units, while the parameter's own text for
// the host stays bare.
TEST (EditorReadouts, EveryKnobShowsItsUnitTheTextBoxTakesUnitsAndTheHostTextStaysBare)
{
    EditorFixture f;
    struct Row
    {
        const char* id;
        float value;
        const char* shown;
    };
    for (const auto& r : { Row { ids::hold, 150.0f, "150 ms" }, Row { ids::release, 1500.0f, "1.50 s" },
                           Row { ids::delayHighCut, 20000.0f, "20.0 kHz" }, Row { ids::lowCut, 120.0f, "120 Hz" },
                           Row { ids::threshold, -32.0f, "-32.0 dB" }, Row { ids::feedback, 40.0f, "40.0 %" },
                           Row { ids::escape, 40.0f, "40.0 %" }, Row { ids::output, -6.0f, "-6.0 dB" } })
    {
        f.h.set (r.id, r.value);
        auto* knob = f.find<juce::Slider> (r.id);
        ASSERT_NE (knob, nullptr) << r.id;
        EXPECT_EQ (knob->getTextFromValue (knob->getValue()), r.shown) << r.id;
        // The host text must not contain any of the characters m, s, H, z, d or %, so units such
        // as "ms", "Hz", "dB" and "%" are all caught.
        EXPECT_FALSE (f.param (r.id).getCurrentValueAsText().containsAnyOf ("msHzd%")) << "host text of " << r.id;
    }

    // Every knob tied to a parameter with a unit shows it.
    for (const auto& row : kControls)
        if (row.kind == Kind::knob && *row.parameter != 0)
        {
            // The parameter's label names its unit. The readout may switch ms to s and Hz to kHz,
            // so those endings also count as showing it.
            const auto label = f.param (row.parameter).getLabel();
            const auto text = f.find<juce::Slider> (row.componentId)->getTextFromValue (
                f.find<juce::Slider> (row.componentId)->getValue());
            const bool shown = text.endsWith (" " + label) || (label == "ms" && text.endsWith (" s"))
                               || (label == "Hz" && text.endsWith (" kHz"));
            EXPECT_TRUE (shown) << row.componentId << ": " << text << " for " << label;
        }

    struct Typed
    {
        const char* id;
        const char* text;
        float value;
    };
    for (const auto& t : { Typed { ids::hold, "350 ms", 350.0f }, Typed { ids::release, "1.2 s", 1200.0f },
                           Typed { ids::delayHighCut, "5k", 5000.0f }, Typed { ids::output, "-6dB", -6.0f },
                           Typed { ids::mix, "25 %", 25.0f } })
    {
        // Typing goes through the text box Label, so the unit parsing is exercised on the knob's
        // own text-to-value path.
        auto* knob = f.find<juce::Slider> (t.id);
        juce::Label* box = nullptr;
        for (auto* child : knob->getChildren())
            if (auto* l = dynamic_cast<juce::Label*> (child))
                box = l;
        ASSERT_NE (box, nullptr);
        box->setText (t.text, juce::sendNotificationSync);
        // "1.2 s" must land on 1200 ms and "5k" on 5000 Hz, within 1e-3.
        EXPECT_NEAR (f.h.get (t.id), t.value, 1.0e-3f) << t.text;
    }

    // The free delay time, too.
    auto* time = f.find<juce::Slider> ("delayTime");
    // ID 10 puts the time knob in Free mode, where it formats and parses like any millisecond
    // knob.
    f.find<juce::ComboBox> (ids::delaySync)->setSelectedId (10, juce::sendNotificationSync);
    EXPECT_EQ (time->getTextFromValue (1500.0), "1.50 s");
    EXPECT_DOUBLE_EQ (time->getValueFromText ("0.4 s"), 400.0);
}

namespace
{
    juce::KeyPress ctrl (int key, bool shift = false)
    {
        // commandModifier is Cmd on macOS and Ctrl elsewhere. Shift is added when asked, to form
        // the redo chord.
        return { key, juce::ModifierKeys::commandModifier | (shift ? juce::ModifierKeys::shiftModifier : 0), 0 };
    }

    // The text box of a knob, as the user types into it.
    void typeInto (juce::Slider& knob, const juce::String& text)
    {
        // Sets the text on every Label child of the knob synchronously, which runs the slider's
        // text-to-value conversion as if the user had pressed Return.
        for (auto* child : knob.getChildren())
            if (auto* l = dynamic_cast<juce::Label*> (child))
                l->setText (text, juce::sendNotificationSync);
    }
} // namespace

// Two editor edits, a typed hold time and a delay type, become two separate undo steps. The host
// sees each undo as a parameter change inside its own gesture.
TEST (EditorUndo, EachEditIsOneStepThatUndoAndRedoPutBackThroughTheHost)
{
    EditorFixture f;
    auto* hold = f.find<juce::Slider> (ids::hold);
    auto* type = f.find<juce::ComboBox> (ids::delayType);
    auto* undo = f.find<juce::Button> ("undo");
    auto* redo = f.find<juce::Button> ("redo");
    ASSERT_TRUE (hold && type && undo && redo);
    // A fresh editor has no history, so undo starts disabled.
    EXPECT_FALSE (undo->isEnabled());

    typeInto (*hold, "300 ms");
    // ID 3 is delay type index 2.
    type->setSelectedId (3, juce::sendNotificationSync);
    ASSERT_FLOAT_EQ (f.h.get (ids::hold), 300.0f);
    EXPECT_TRUE (undo->isEnabled());
    EXPECT_FALSE (redo->isEnabled());

    // Listening starts only after the edits, so the counts below measure the undo alone.
    GestureLog host (f.param (ids::hold));
    // Undo goes in reverse order: the type edit is undone first, and hold keeps its typed 300.
    EXPECT_TRUE (f.editor->keyPressed (ctrl ('z')));
    EXPECT_EQ (f.h.get (ids::delayType), 0.0f);
    EXPECT_FLOAT_EQ (f.h.get (ids::hold), 300.0f);
    // An upper-case 'Z' with the command key is taken as undo too. It undoes the hold edit back to
    // 150.
    EXPECT_TRUE (f.editor->keyPressed (ctrl ('Z')));
    EXPECT_FLOAT_EQ (f.h.get (ids::hold), 150.0f);
    EXPECT_EQ (host.begins, 1) << "the host hears the old value inside a gesture";
    EXPECT_EQ (host.changes, 1);
    EXPECT_FALSE (undo->isEnabled());
    // With no steps left the key is still consumed and returns true, so it does not pass on to the
    // host.
    EXPECT_TRUE (f.editor->keyPressed (ctrl ('z'))) << "nothing left: still taken, nothing changes";
    EXPECT_FLOAT_EQ (f.h.get (ids::hold), 150.0f);

    // Both Shift+command+Z and command+Y redo, in the order the steps were made.
    EXPECT_TRUE (f.editor->keyPressed (ctrl ('z', true)));
    EXPECT_FLOAT_EQ (f.h.get (ids::hold), 300.0f);
    EXPECT_TRUE (f.editor->keyPressed (ctrl ('y')));
    EXPECT_EQ (f.h.get (ids::delayType), 2.0f);
    EXPECT_FALSE (redo->isEnabled());

    undo->onClick();
    EXPECT_EQ (f.h.get (ids::delayType), 0.0f);
    redo->onClick();
    EXPECT_EQ (f.h.get (ids::delayType), 2.0f);

    // A new edit after an undo drops what could have been redone.
    undo->onClick();
    typeInto (*hold, "200");
    EXPECT_FALSE (redo->isEnabled());

    // Host automation is not the editor's: it makes no step, and undo leaves it where the host put it.
    f.param (ids::feedback).setValueNotifyingHost (0.9f);
    const auto feedback = f.h.get (ids::feedback);
    undo->onClick();
    EXPECT_FLOAT_EQ (f.h.get (ids::hold), 300.0f);
    EXPECT_FLOAT_EQ (f.h.get (ids::feedback), feedback);
    // Only the command chord counts as undo. Alt+Z is not taken, and keyPressed returns false.
    EXPECT_FALSE (f.editor->keyPressed (juce::KeyPress ('z', juce::ModifierKeys::altModifier, 0)));
}

// A route change, with all its parameter values and the program number, undoes and redoes as one
// step. So does a threshold drag that also turns AUTO off.
TEST (EditorUndo, ARouteChangeAndAThresholdDragAreOneStepEach)
{
    EditorFixture f;
    auto* routes = f.find<juce::ComboBox> ("routeList");
    auto* scope = f.find<DetectionScope> ("scope");
    ASSERT_TRUE (routes && scope);
    // allValues captures every parameter value, so the undo can be checked for restoring all of
    // them.
    const auto before = allValues (*f.h.proc);

    // Combo ID 7 is program index 6.
    routes->setSelectedId (7, juce::sendNotificationSync); // Dub Alley
    ASSERT_EQ (f.h.proc->getCurrentProgram(), 6);
    ASSERT_NE (allValues (*f.h.proc), before);
    f.editor->getHistory().undo();
    EXPECT_EQ (allValues (*f.h.proc), before);
    EXPECT_EQ (f.h.proc->getCurrentProgram(), 0);
    // Undo also restores the unedited flag, not just the values.
    EXPECT_TRUE (f.h.proc->isRouteUnedited());
    f.editor->getHistory().redo();
    EXPECT_EQ (f.h.proc->getCurrentProgram(), 6);
    EXPECT_TRUE (f.h.proc->isRouteUnedited());

    // Grabbing the line with AUTO on: AUTO off and the new threshold come back as one.
    ASSERT_GT (f.h.get (ids::autoThresh), 0.5f);
    // Builds a mouse event at x = 300 and the given y, in the scope's own coordinates, with the
    // scope as both source and event component.
    const auto at = [&] (float y)
    {
        const juce::Point<float> p (300.0f, y);
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, {}, 1.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, scope, scope, now, p, now, 1, false);
    };
    // Pressing at y 20 and dragging to y 41 moves the line to −30 dB in this scope's geometry.
    scope->mouseDown (at (20.0f));
    scope->mouseDrag (at (41.0f));
    scope->mouseUp (at (41.0f));
    EXPECT_EQ (f.h.get (ids::autoThresh), 0.0f);
    EXPECT_NEAR (f.h.get (ids::threshold), -30.0f, 1.0e-3f);
    // A single undo restores both AUTO and the earlier −32 dB threshold, so the drag, AUTO switch
    // included, is one step.
    f.editor->getHistory().undo();
    EXPECT_EQ (f.h.get (ids::autoThresh), 1.0f);
    EXPECT_FLOAT_EQ (f.h.get (ids::threshold), -32.0f);
    EXPECT_EQ (f.h.proc->getCurrentProgram(), 6) << "the route change is still in place";

    // A double-click on the scope returns to AUTO with the manual threshold as it was.
    f.h.set (ids::autoThresh, 0.0f);
    f.h.set (ids::threshold, -20.0f);
    // A single press at y 60 moves the manual threshold away from −20 dB.
    scope->mouseDown (at (60.0f));
    scope->mouseUp (at (60.0f));
    EXPECT_NE (f.h.get (ids::threshold), -20.0f);
    // The double-click puts −20 dB back, so the press that began it leaves no lasting change.
    scope->mouseDoubleClick (at (60.0f));
    EXPECT_EQ (f.h.get (ids::autoThresh), 1.0f);
    EXPECT_FLOAT_EQ (f.h.get (ids::threshold), -20.0f);

    // The cursor shows where the line is.
    const auto lineY = scope::scopeGeometry ((float) scope->getWidth(), (float) scope->getHeight())
                           .levelToY (f.h.proc->thresholdInForceDb.load());
    // A point 3 px off the line counts as on it, and 12 px off does not.
    EXPECT_TRUE (scope->isOnLine (lineY + 3.0f));
    EXPECT_FALSE (scope->isOnLine (lineY + 12.0f));
}

// A/B compare keeps two complete settings. Switching swaps which one is loaded, and the button
// shows the slot in force.
TEST (EditorCompare, ABHoldsTwoCompleteSettingsSwitchesAndCopies)
{
    EditorFixture f;
    auto* compare = f.find<juce::TextButton> ("compare");
    auto* copy = f.find<juce::Button> ("compareCopy");
    ASSERT_TRUE (compare && copy);
    EXPECT_EQ (compare->getButtonText(), "A");

    f.h.set (ids::feedback, 10.0f);
    // The first switch to B copies A, so feedback is still 10.
    compare->onClick(); // B starts as a copy of A
    EXPECT_EQ (compare->getButtonText(), "B");
    EXPECT_FLOAT_EQ (f.h.get (ids::feedback), 10.0f);
    f.h.set (ids::feedback, 80.0f);
    f.h.set (ids::verbType, 2.0f);

    compare->onClick();
    EXPECT_EQ (compare->getButtonText(), "A");
    EXPECT_FLOAT_EQ (f.h.get (ids::feedback), 10.0f);
    EXPECT_EQ (f.h.get (ids::verbType), 0.0f);
    compare->onClick();
    EXPECT_EQ (compare->getButtonText(), "B");
    EXPECT_FLOAT_EQ (f.h.get (ids::feedback), 80.0f);
    EXPECT_EQ (f.h.get (ids::verbType), 2.0f);

    // A switch is a step of its own: undo brings back the sound shown before it.
    f.editor->getHistory().undo();
    EXPECT_FLOAT_EQ (f.h.get (ids::feedback), 10.0f);
    f.editor->getHistory().redo();
    EXPECT_FLOAT_EQ (f.h.get (ids::feedback), 80.0f);

    // Copy B to A: switching then changes nothing.
    copy->onClick();
    compare->onClick();
    EXPECT_EQ (compare->getButtonText(), "A");
    EXPECT_FLOAT_EQ (f.h.get (ids::feedback), 80.0f);
    EXPECT_EQ (f.h.get (ids::verbType), 2.0f);
}

// Mouse clicks must not move keyboard focus to combos or buttons. The editor keeps focus so
// shortcuts reach its keyPressed, while a knob can still take focus and move with the arrow keys.
TEST (EditorKeyboard, ClicksLeaveNoFocusOnCombosAndButtonsAndAFocusedKnobMovesWithTheArrows)
{
    EditorFixture f;
    int combosAndButtons = 0;
    for (auto* child : f.content().getChildren())
        if (dynamic_cast<juce::ComboBox*> (child) != nullptr || dynamic_cast<juce::Button*> (child) != nullptr)
        {
            ++combosAndButtons;
            EXPECT_FALSE (child->getWantsKeyboardFocus()) << child->getComponentID();
            EXPECT_FALSE (child->getMouseClickGrabsKeyboardFocus()) << child->getComponentID();
        }
    // The table's 8 combos, 2 toggles and 3 route buttons, plus four more buttons outside the
    // table.
    EXPECT_EQ (combosAndButtons, 8 + 2 + 3 + 4);
    EXPECT_TRUE (f.editor->getWantsKeyboardFocus());
    // Return is not consumed, so it passes on.
    EXPECT_FALSE (f.editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey))) << "Return does nothing";

    auto* hold = f.find<juce::Slider> (ids::hold);
    ASSERT_TRUE (hold->getWantsKeyboardFocus());
    // Counts gestures on the hold parameter while the arrow keys move the knob.
    GestureLog host (f.param (ids::hold));
    const auto start = hold->valueToProportionOfLength (hold->getValue());
    EXPECT_TRUE (hold->keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    // Up moves the knob by 0.01 of its length. Page Down then moves it 0.1 back, to 0.09 below the
    // start.
    EXPECT_NEAR (hold->valueToProportionOfLength (hold->getValue()), start + 0.01, 0.005);
    EXPECT_TRUE (hold->keyPressed (juce::KeyPress (juce::KeyPress::pageDownKey)));
    EXPECT_NEAR (hold->valueToProportionOfLength (hold->getValue()), start - 0.09, 0.005);
    // Each key press is a complete gesture of its own: two presses give two begins and two ends.
    EXPECT_EQ (host.begins, 2);
    EXPECT_EQ (host.ends, 2);
    EXPECT_NEAR (f.h.get (ids::hold), hold->getValue(), 1.0e-3);
    // The focused knob does not consume command+Z, so undo still works while a knob has focus.
    EXPECT_FALSE (hold->keyPressed (ctrl ('z'))) << "shortcuts pass on to the editor";

    // A stepped knob moves one step per press; the ends hold.
    auto* time = f.find<juce::Slider> ("delayTime");
    // delaySync is stepped, so one Right press moves it from index 3 to 4.
    f.h.set (ids::delaySync, 3.0f);
    time->keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
    EXPECT_EQ (f.h.get (ids::delaySync), 4.0f);
    // At index 0, Left leaves it at 0 and does not wrap around.
    f.h.set (ids::delaySync, 0.0f);
    time->keyPressed (juce::KeyPress (juce::KeyPress::leftKey));
    EXPECT_EQ (f.h.get (ids::delaySync), 0.0f);
}

// Every table control must expose a title, its help text as both description and help text, and be
// accessible. Knobs must also have a non-empty value text, including the time knob, which may have
// no text box.
TEST (EditorAccessibility, EveryOneOfThe49ControlsHasATitleAValueAndItsHelpTextAsDescription)
{
    EditorFixture f;
    std::set<juce::String> titles;
    for (const auto& row : kControls)
    {
        SCOPED_TRACE (row.componentId);
        auto* control = f.content().findChildWithID (row.componentId);
        ASSERT_NE (control, nullptr);
        EXPECT_TRUE (control->getTitle().isNotEmpty());
        EXPECT_EQ (control->getDescription(), juce::String (row.help));
        EXPECT_EQ (control->getHelpText(), juce::String (row.help));
        EXPECT_TRUE (control->isAccessible());
        titles.insert (control->getTitle());

        if (auto* knob = dynamic_cast<juce::Slider*> (control))
            EXPECT_TRUE (knob->getTextFromValue (knob->getValue()).isNotEmpty());
    }
    EXPECT_EQ (kControls.size(), 49u);

    struct Title
    {
        const char* id;
        const char* title;
    };
    // Most of these titles match the help text up to its colon or full stop, but "routeList" is
    // titled "Route" although its help text starts differently.
    for (const auto& t : { Title { "threshold", "Threshold" }, Title { "delayMix", "Dly Mix" },
                           Title { "escape", "ESCAPE" }, Title { "routeList", "Route" },
                           Title { "routePrevious", "Previous route" }, Title { "scope", "Detection scope" },
                           Title { "routeSave", "Save" } })
        EXPECT_EQ (f.content().findChildWithID (t.id)->getTitle(), t.title);

    // Controls outside the table need a title too.
    for (const auto* id : { "undo", "redo", "compare", "compareCopy", "badge" })
        EXPECT_TRUE (f.content().findChildWithID (id)->getTitle().isNotEmpty()) << id;
}

// The test process is not in the foreground, like a plug-in window in a host. JUCE's stock
// TooltipWindow::getTipFor checks Process::isForegroundProcess, so the editor's own tooltip window
// must answer anyway.
TEST (EditorTooltips, HelpTextsShowWithoutAWindowOfTheProcessHavingHadTheFocus)
{
    EditorFixture f;
    ASSERT_FALSE (juce::Process::isForegroundProcess()) << "the case a host's plug-in window is in";
    juce::TooltipWindow* tips = nullptr;
    // The tooltip window is a direct child of the editor, not of the content.
    for (auto* child : f.editor->getChildren())
        if (auto* t = dynamic_cast<juce::TooltipWindow*> (child))
            tips = t;
    ASSERT_NE (tips, nullptr);
    for (const auto& row : kControls)
        EXPECT_EQ (tips->getTipFor (*f.content().findChildWithID (row.componentId)), juce::String (row.help));
}

// The badge shows the processor's guard and hot counts, counted from the last clear. Only its
// painted area takes clicks, and a clear still holds after the editor is rebuilt.
TEST (EditorBadge, ItHasAHelpTextAndAClickClearsWhatItShowsForGood)
{
    EditorFixture f;
    auto* badge = f.content().findChildWithID ("badge");
    ASSERT_NE (badge, nullptr);
    EXPECT_TRUE (dynamic_cast<juce::SettableTooltipClient*> (badge)->getTooltip().contains ("Click to clear"));

    // Raising the processor's counters directly stands for events from the audio side.
    f.h.proc->guardCount += 3;
    f.h.proc->hotCount += 2;
    auto r = f.editor->badgeReadout();
    EXPECT_EQ (r.guardCount, 3);
    EXPECT_EQ (r.hotCount, 2);
    // The badge area is computed from its text for three guard and two hot events, in content
    // coordinates.
    const auto shown = panel::badgeBounds (panel::badgeText (3, 2));
    // Subtracting the badge's position turns the centre of the painted area into badge-local
    // coordinates for hitTest.
    const auto inside = (shown.getCentre() - badge->getPosition().toFloat()).roundToInt();
    EXPECT_TRUE (badge->hitTest (inside.x, inside.y));
    EXPECT_FALSE (badge->hitTest (2, 2)) << "only the badge itself takes the click";

    f.editor->clearBadge();
    r = f.editor->badgeReadout();
    EXPECT_EQ (r.guardCount + r.hotCount, 0);
    // With nothing to show, the area that took the click now rejects it.
    EXPECT_FALSE (badge->hitTest (inside.x, inside.y)) << "no badge, nothing to click";

    // A new hot event after the clear counts from there: 0 guard and 1 hot.
    f.h.proc->hotCount += 1;
    r = f.editor->badgeReadout();
    EXPECT_EQ (r.guardCount, 0);
    EXPECT_EQ (r.hotCount, 1) << "new events count from the clear";

    // closed and opened again, the badge still counts from the clear
    f.editor = nullptr;
    // The editor is destroyed and built again on the same processor. The cleared baseline outlives
    // the editor object, so the counts still start from the clear.
    f.editor = std::make_unique<MorvaneEditor> (*f.h.proc);
    r = f.editor->badgeReadout();
    EXPECT_EQ (r.guardCount, 0);
    EXPECT_EQ (r.hotCount, 1);
}

// Route messages appear in a label under the route row, steel for success and red for failure, and
// stay in place across a timer tick.
TEST (EditorRoutes, WhatTheRouteSelectorReportsShowsUnderItsRowFailuresInRed)
{
    EditorFixture f;
    auto* message = f.find<juce::Label> ("routeMessage");
    ASSERT_NE (message, nullptr);
    EXPECT_TRUE (message->getText().isEmpty());
    // The label spans from the route list's left edge at 488 to the Save button's right edge at
    // 780 + 56 = 836, so it is 348 wide.
    EXPECT_EQ (message->getBounds(), juce::Rectangle<int> (488, 175, 348, 13));

    f.editor->getRouteBrowser().onMessage ("Saved as \"Route 1\"", false);
    EXPECT_EQ (message->getText(), "Saved as \"Route 1\"");
    EXPECT_EQ (message->findColour (juce::Label::textColourId), palette::steel);
    // The second argument marks a failure, which switches the text colour to red.
    f.editor->getRouteBrowser().onMessage ("Could not save the route in /nowhere", true);
    EXPECT_EQ (message->findColour (juce::Label::textColourId), juce::Colour (0xffd05050));
    f.editor->timerCallback();
    EXPECT_TRUE (message->getText().isNotEmpty()) << "still there a tick later";
}

// The threshold caption is moved around as the line moves. At every level from 0 to −60 dB it must
// stay clear of the painted "OLDER" word and not rise above the plot.
TEST (ScopeCaption, TheThresholdCaptionNeverMeetsOlderAtAnyLevel)
{
    // Geometry for the scope's own 1044 x 82 size from the control table.
    const auto geo = scope::scopeGeometry (1044.0f, 82.0f);
    // 0.25 is exact in binary, so the sweep reaches −60 exactly: 241 levels.
    for (float db = 0.0f; db >= -60.0f; db -= 0.25f)
    {
        const auto area = scope::scopeCaptionArea (geo, db);
        EXPECT_FALSE (area.intersects (scope::olderWordArea)) << db;
        EXPECT_GE (area.getY(), geo.plot.getY()) << db;
    }
    // Low lines keep the caption at the plot's left edge, just above the line.
    EXPECT_FLOAT_EQ (scope::scopeCaptionArea (geo, -40.0f).getX(), geo.plot.getX() + 5.0f);

    // "OLDER" as painted fits the area the caption keeps clear of.
    const juce::Font older (8.0f, juce::Font::bold);
    // Measured in the same 8-point bold font it is painted in. The word must be narrower than the
    // area the caption avoids, or the check above would not prove they never overlap.
    EXPECT_LT (older.getStringWidthFloat ("OLDER"), scope::olderWordArea.getWidth());
}
} // namespace morvane::test
