/*
 * Builds the plugin window as one fixed-size content component that holds every knob, combo box,
 * toggle and header button, and scales it as a whole to the window width through an affine
 * transform. Most controls are bound to the processor's parameter tree through attachments. The
 * time knob is bound by hand because it drives either a millisecond parameter or a synced-division
 * parameter. An edit history brackets route changes and scope drags into single undo steps, a
 * route browser owns the route list, and an alert dialog handles renames and deletes. A timer
 * repaints only the live areas, ages route messages and greys the threshold knob while AUTO is on.
 * Construction order matters: the look is set before controls are added, the route browser exists
 * before the header tools wrap its callbacks, and sizing is enabled just before the first setSize.
 */
#include "editor/MorvaneEditor.h"

#include "editor/HostWindow.h"
#include "editor/Palette.h"
#include "editor/PanelPainter.h"
#include "editor/Readouts.h"
#include "processor/MorvaneProcessor.h"
#include "processor/NumberText.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterLayout.h"

namespace morvane
{
namespace
{
    // Key in the parameter tree's state under which the window scale is saved with the project; a
    // missing or non-numeric value reads as 0, meaning no scale has been stored.
    const juce::Identifier scaleProperty ("guiScaleUI");
    // TIME combo index that means free milliseconds; indices 0 to 8 are synced divisions, which is
    // why the sync range and the text clamp below stop at kFreeTimeIndex - 1.
    constexpr int kFreeTimeIndex = 9;

    // Reads the tree's atomic copy of the value; an unknown id gives 0, so a toggle read through
    // here counts as off.
    float rawValue (juce::AudioProcessorValueTreeState& tree, const char* id)
    {
        const auto* value = tree.getRawParameterValue (id);
        return value != nullptr ? value->load() : 0.0f;
    }

    // The parameter's own value in its units. Inside a parameter callback the tree's raw copy may
    // not have caught up yet, so the time knob reads the parameter itself.
    float currentValue (juce::AudioProcessorValueTreeState& tree, const char* id)
    {
        // getValue is normalised 0..1 and convertFrom0to1 maps it back to the parameter's range;
        // an unknown id gives 0, which for the TIME combo means the first synced division.
        const auto* p = tree.getParameter (id);
        return p != nullptr ? p->convertFrom0to1 (p->getValue()) : 0.0f;
    }
} // namespace

// Largest scale at which the whole content fits the display's user area, never above
// kDefaultScale; the result can fall below kMinScale on a small screen, and startingScale clamps
// it afterwards.
double MorvaneEditor::displayFitScale (std::optional<juce::Rectangle<int>> userArea)
{
    // With no primary display known, the default scale is used as it is.
    if (! userArea.has_value())
        return kDefaultScale;

    // Leaves room for the host's window frame and title bar.
    const auto fit = juce::jmin ((userArea->getWidth() - 40) / (double) kContentWidth,
                                 (userArea->getHeight() - 80) / (double) kContentHeight);
    // Capped so a large display never opens the window above the default size; only a stored scale
    // can start it larger.
    return juce::jmin (fit, kDefaultScale);
}

// Picks the opening scale: a valid stored scale wins, otherwise the display-fit scale; either is
// then held to what the display can show and to the allowed range.
double MorvaneEditor::startingScale (double storedScale, std::optional<juce::Rectangle<int>> userArea)
{
    // NaN, infinity and out-of-range values are treated as if nothing was stored, so a corrupt
    // property falls back to fitting the display.
    if (! std::isfinite (storedScale) || storedScale < kMinScale || storedScale > kMaxScale)
        storedScale = 0.0;

    // Example: a stored 1.2 is used as is; a stored 0 or a rejected value takes displayFitScale
    // instead.
    auto scale = storedScale > 0.0 ? storedScale : displayFitScale (userArea);

    // A scale saved on a larger screen must not put the corner and the lower panels out of reach.
    if (storedScale > 0.0 && userArea.has_value())
        scale = juce::jmin (scale, (userArea->getWidth() - 40) / (double) kContentWidth,
                            (userArea->getHeight() - 80) / (double) kContentHeight);

    // The final clamp wins over the display fit: if the fit term is below kMinScale, the window
    // opens at kMinScale even if it then overflows the screen.
    return juce::jlimit (kMinScale, kMaxScale, scale);
}

// No tip while any mouse button is held, so dragging a knob does not pop one up, and none while a
// modal component such as the route dialog blocks the control. Otherwise only the component's own
// tooltip is returned.
juce::String MorvaneEditor::PluginTooltipWindow::getTipFor (juce::Component& c)
{
    if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown() || c.isCurrentlyBlockedByAnotherModalComponent())
        return {};
    if (auto* client = dynamic_cast<juce::TooltipClient*> (&c))
        return client->getTooltip();
    return {};
}

// The badge component covers the whole badge area, but only the painted badge shape counts as a
// hit, so clicks beside it fall through. That shape's size follows the counts text, and because
// badgeBounds is in content coordinates the local point is shifted by this component's position.
bool MorvaneEditor::BadgeFace::hitTest (int x, int y)
{
    const auto r = editor.badgeReadout();
    const auto area = panel::badgeBounds (panel::badgeText (r.guardCount, r.hotCount));
    return area.contains ((float) (x + getX()), (float) (y + getY()));
}

// Face brightness follows the button state: +0.3 while pressed, +0.15 while hovered, none
// otherwise.
void MorvaneEditor::GlyphButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto face = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (juce::Colour (0xff1a212c).brighter (down ? 0.3f : highlighted ? 0.15f : 0.0f));
    g.fillRoundedRectangle (face, 3.0f);
    g.setColour (palette::copper.withAlpha ((juce::uint8) 128));
    g.drawRoundedRectangle (face, 3.0f, 1.0f);

    // A disabled glyph (undo or redo with nothing to undo) is drawn in steel at alpha 80 of 255.
    const auto ink = isEnabled() ? palette::steel : palette::steel.withAlpha ((juce::uint8) 80);
    const auto c = face.getCentre();
    g.setColour (ink);

    // Copy glyph: an outlined back sheet and a filled front sheet of the same 7 by 8 size, offset
    // 3 px right and down.
    if (glyph == Glyph::copy)
    {
        g.drawRect (juce::Rectangle<float> (c.x - 5.0f, c.y - 5.0f, 7.0f, 8.0f), 1.2f);
        g.fillRect (juce::Rectangle<float> (c.x - 2.0f, c.y - 2.0f, 7.0f, 8.0f));
        return;
    }

    // A hooked arrow, pointing left for undo and right for redo.
    const float s = glyph == Glyph::undo ? 1.0f : -1.0f;
    juce::Path hook;
    // The shaft runs from the head end across the centre and bends back through two quadratic
    // curves, ending 7 px below its start.
    hook.startNewSubPath (c.x - 5.0f * s, c.y - 2.0f);
    hook.lineTo (c.x + 2.0f * s, c.y - 2.0f);
    hook.quadraticTo (c.x + 6.0f * s, c.y - 2.0f, c.x + 6.0f * s, c.y + 1.5f);
    hook.quadraticTo (c.x + 6.0f * s, c.y + 5.0f, c.x + 2.0f * s, c.y + 5.0f);
    g.strokePath (hook, juce::PathStrokeType (1.6f));
    juce::Path head;
    // The head's tip lies on the shaft's starting line, at y - 2, and its base spans y - 5.5 to y
    // + 1.5.
    head.addTriangle (c.x - 7.0f * s, c.y - 2.0f, c.x - 3.0f * s, c.y - 5.5f, c.x - 3.0f * s, c.y + 1.5f);
    g.fillPath (head);
}

// The scope is built from the threshold parameter by dereferencing getParameter, so the tree must
// contain ids::threshold before this editor is made.
MorvaneEditor::MorvaneEditor (MorvaneProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      scope (*p.getParameterTree().getParameter (ids::threshold))
{
    auto& tree = processor.getParameterTree();

    // Set before any control is added, so the text boxes the sliders create come from this look's
    // createSliderTextBox.
    setLookAndFeel (&knobLook);

    // Both images are loaded once here and handed to the panel painter on every paintContent call.
    headerPicture = panel::loadHeaderPicture();
    logo = panel::loadLogo();

    content.setComponentID ("content");
    addAndMakeVisible (content);
    // The content keeps this unscaled size for good; resized only changes its transform, so every
    // bound in placements stays in these coordinates.
    content.setBounds (0, 0, kContentWidth, kContentHeight);

    scope.setComponentID ("scope");
    // The scope pulls its envelope and wet history from the processor on each paint through these
    // callbacks, and keeps no link of its own to the processor.
    scope.fetchHistory = [this] (float* envelope, float* wet) { processor.copyScopeHistory (envelope, wet); };
    // The detector's threshold is read from an atomic, so the scope can draw the auto line without
    // locking the audio thread.
    scope.autoThresholdDb = [this] { return processor.thresholdInForceDb.load(); };
    scope.isAutoOn = [this] { return rawValue (processor.getParameterTree(), ids::autoThresh) > 0.5f; };
    // The begin, set and end calls are made back to back, so the host records the switch to manual
    // as one complete automation gesture.
    scope.onManualDrag = [this]
    {
        // Grabbing the line takes the threshold back from the detector, as one host gesture.
        if (auto* autoParam = processor.getParameterTree().getParameter (ids::autoThresh))
        {
            autoParam->beginChangeGesture();
            autoParam->setValueNotifyingHost (0.0f);
            autoParam->endChangeGesture();
        }
    };
    // Mirror of onManualDrag: AUTO is set back to 1 in its own single gesture.
    scope.onReturnToAuto = [this]
    {
        if (auto* autoParam = processor.getParameterTree().getParameter (ids::autoThresh))
        {
            autoParam->beginChangeGesture();
            autoParam->setValueNotifyingHost (1.0f);
            autoParam->endChangeGesture();
        }
    };
    content.addAndMakeVisible (scope);

    addToggle (autoButton, ids::autoThresh);

    // The ESCAPE knob is set up by hand instead of through addKnob because it takes a larger 74 by
    // 18 text box and no caption label.
    escapeKnob.setComponentID (ids::escape);
    content.addAndMakeVisible (escapeKnob); // first, so its text box is made by our look
    escapeKnob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    escapeKnob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 74, 18);
    escapeKnob.setColour (juce::Slider::thumbColourId, palette::amber);
    // A null entry is stored when the tree lacks the id, so the knob simply stays unbound.
    sliderAttachments.add (tree.getParameter (ids::escape) != nullptr
                               ? new SliderAttachment (tree, ids::escape, escapeKnob)
                               : nullptr);
    showUnits (escapeKnob, ids::escape);

    addKnob (thresholdKnob, ids::threshold, "THRESHOLD", palette::cyan);
    addKnob (holdKnob, ids::hold, "HOLD", palette::cyan);
    addKnob (attackKnob, ids::attack, "ATTACK", palette::cyan);
    addKnob (releaseKnob, ids::release, "RELEASE", palette::cyan);
    addKnob (duckKnob, ids::duck, "DUCK", palette::cyan);
    addKnob (tailKnob, ids::tail, "TAIL", palette::amber);
    addKnob (throwKnob, ids::throwLevel, "THROW", palette::amber);
    addKnob (mixKnob, ids::mix, "MIX", palette::cyan);
    addKnob (outputKnob, ids::output, "OUTPUT", palette::cyan);

    // addItemList numbers the items from ID 1, so choice index 0 of the parameter lands on the
    // first item through ComboBoxAttachment.
    addCombo (routingBox, ids::routing, routingChoices(), "ROUTING");
    addCombo (delayTypeBox, ids::delayType, delayTypeChoices(), "TYPE");
    addCombo (timeModeBox, ids::delaySync, delaySyncChoices(), "TIME");
    addCombo (motionBox, ids::delayMotion, delayMotionChoices(), "MOTION");

    // Built after the TIME combo and before FEEDBACK; unlike the other knobs it gets no
    // SliderAttachment, because it serves two parameters.
    buildTimeKnob();

    addKnob (feedbackKnob, ids::feedback, "FEEDBACK", palette::cyan);
    addKnob (delayMixKnob, ids::delayMix, "DLY MIX", palette::cyan);
    addKnob (delayLowCutKnob, ids::delayLowCut, "LOW CUT", palette::cyan);
    addKnob (delayHighCutKnob, ids::delayHighCut, "HIGH CUT", palette::cyan);
    addKnob (widthKnob, ids::delayWidth, "WIDTH", palette::cyan);

    addCombo (verbTypeBox, ids::verbType, verbTypeChoices(), "TYPE");
    addCombo (verbFxBox, ids::verbFx, verbFxChoices(), "VERB FX");
    // An empty caption makes addCombo skip the label entirely.
    addCombo (voicingBox, ids::shimVoicing, shimVoicingChoices(), {}); // "VOICING" is painted on the panel

    addKnob (sizeKnob, ids::reverbSize, "SIZE", palette::cyan);
    addKnob (preDelayKnob, ids::verbPre, "PRE-DELAY", palette::cyan);
    addKnob (dampingKnob, ids::verbDamp, "DAMPING", palette::cyan);
    addKnob (verbMixKnob, ids::verbMix, "VERB MIX", palette::cyan);
    addKnob (verbLowCutKnob, ids::verbLowCut, "LOW CUT", palette::cyan);
    addKnob (verbHighCutKnob, ids::verbHighCut, "HIGH CUT", palette::cyan);
    addKnob (verbHoldKnob, ids::verbConfirm, "VERB HOLD", palette::cyan);
    addKnob (shimmerKnob, ids::shimAmount, "SHIMMER", palette::amber);
    addKnob (shimToneKnob, ids::shimTone, "TONE", palette::amber);
    addKnob (smoothKnob, ids::shimSmooth, "SMOOTH", palette::amber);
    addKnob (bloomKnob, ids::shimBloom, "BLOOM", palette::amber);
    addKnob (toVerbKnob, ids::shimIntoVerb, "TO VERB", palette::amber);

    addKnob (characterKnob, ids::charAmount, "CHARACTER", palette::olive);
    addKnob (ageKnob, ids::charAge, "AGE / DUST", palette::olive);
    addKnob (wowKnob, ids::charWow, "WOW / DRIFT", palette::olive);
    addKnob (saturateKnob, ids::charSat, "SATURATE", palette::olive);
    addKnob (charToneKnob, ids::charTone, "TONE", palette::olive);
    addKnob (lowCutKnob, ids::lowCut, "LOW CUT", palette::olive);
    addKnob (glossKnob, ids::gloss, "GLOSS", palette::amber);
    addToggle (autoLpfButton, ids::glossLpf);

    previousButton.setComponentID ("routePrevious");
    nextButton.setComponentID ("routeNext");
    saveButton.setComponentID ("routeSave");
    routeBox.setComponentID ("routeList");
    // These three get the text-button colours; undo, redo and copy are glyph buttons that paint
    // themselves.
    for (auto* button : { &previousButton, &nextButton, &saveButton })
    {
        styleButton (*button);
        content.addAndMakeVisible (*button);
    }
    content.addAndMakeVisible (routeBox);
    // Must exist before buildHeaderTools, whose callbacks and route-file lookup all call into
    // routeBrowser.
    routeBrowser = std::make_unique<RouteBrowser> (processor, routeBox, previousButton, nextButton, saveButton);

    // Runs before setTooltips, because refreshHeaderTools gives the copy button the tooltip that
    // setTooltips then copies into its help text.
    buildHeaderTools();
    setTooltips();
    // Every control takes its bounds from the placements table; the captions follow their controls
    // through attachToComponent.
    layOut();

    // A stored property that is not a number reads as 0, which makes startingScale fit the primary
    // display instead.
    uiScale = (float) startingScale (readNumber (tree.state.getProperty (scaleProperty, 0.0)).value_or (0.0), [] () -> std::optional<juce::Rectangle<int>>
    {
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            return display->userArea;
        return std::nullopt;
    }());

    // Clicks leave the keyboard to the editor (for undo and redo) rather than to a combo box or a
    // button, so arrow keys never change a route by surprise and Return never repeats a SAVE.
    setWantsKeyboardFocus (true);
    // Only direct children of content are visited; the caption labels are neither combos nor
    // buttons, so they keep their defaults.
    for (auto* child : content.getChildren())
        if (dynamic_cast<juce::ComboBox*> (child) != nullptr || dynamic_cast<juce::Button*> (child) != nullptr)
        {
            child->setWantsKeyboardFocus (false);
            child->setMouseClickGrabsKeyboardFocus (false);
        }

    // The limits are the content size at the minimum and maximum scale, so the corner can only
    // reach sizes whose scale lies in that range.
    setResizable (true, true);
    setResizeLimits (juce::roundToInt (kContentWidth * kMinScale), juce::roundToInt (kContentHeight * kMinScale),
                     juce::roundToInt (kContentWidth * kMaxScale), juce::roundToInt (kContentHeight * kMaxScale));
    // Until this flag is set resized returns at once, so the resizes triggered while the window is
    // being set up cannot overwrite the stored scale.
    sizingReady = true;
    // With the aspect ratio fixed, the width alone fixes the scale that resized derives.
    if (auto* limits = getConstrainer())
        limits->setFixedAspectRatio ((double) kContentWidth / (double) kContentHeight);
    // Component::setSize calls resized only when the bounds actually change, hence the comparison
    // and the explicit call below.
    const auto boundsBefore = getBounds();
    setSize (juce::roundToInt (kContentWidth * uiScale), juce::roundToInt (kContentHeight * uiScale));
    if (getBounds() == boundsBefore)
        resized(); // the limits already gave this size (scale 0.6): the content still needs its scale
    // The corner is created by setResizable; cornerWatcher hears its mouse events so the host
    // window can be fitted after a drag.
    if (resizableCorner != nullptr)
        resizableCorner->addMouseListener (&cornerWatcher, false);
    // The timer drives the scope, the lamps, the badge, the route display and the expiry of route
    // messages.
    startTimer (kTickMs);
}

MorvaneEditor::~MorvaneEditor()
{
    // Stopped first, so no tick can reach the members that are torn down below.
    stopTimer();
    if (resizableCorner != nullptr)
        resizableCorner->removeMouseListener (&cornerWatcher);
    // The dialog goes before the browser and history, since its confirm callbacks call into
    // routeBrowser.
    dialog = nullptr;
    // The wrapper installed in buildHeaderTools captures this and calls history, so it is cleared
    // before either goes away.
    routeBox.onChange = nullptr;
    routeBrowser = nullptr;
    history = nullptr;
    // Detaches knobLook before the editor's members, knobLook among them, are destroyed.
    setLookAndFeel (nullptr);
}

// Handles only Command (Ctrl outside macOS) without Alt: Cmd+Z undoes, Cmd+Shift+Z and Cmd+Y redo,
// and Cmd+Shift+Y is left alone. Returning false passes every other key on to the host.
bool MorvaneEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (! mods.isCommandDown() || mods.isAltDown())
        return false;

    // Upper-cased so the letter matches whether the key code arrives as a lower- or an upper-case
    // character.
    const auto code = juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) key.getKeyCode());
    if (code == 'Z' && mods.isShiftDown())
        history->redo();
    else if (code == 'Z')
        history->undo();
    else if (code == 'Y' && ! mods.isShiftDown())
        history->redo();
    else
        return false;
    return true;
}

// Asks the host's native window to match the editor after a corner drag. The size is captured now
// and sent later from the message loop, converted to physical pixels: for example 900 by 700 at a
// platform scale of 1.5 becomes 1350 by 1050.
void MorvaneEditor::fitHostWindowAfterCornerDrag()
{
    // The corner has just set the size the user wants; the host's answer comes later.
    const juce::Point<int> wanted (getWidth(), getHeight());
    juce::Component::SafePointer<MorvaneEditor> safe (this);
    juce::MessageManager::callAsync ([safe, wanted]
    {
        // The SafePointer is null if the editor was closed before the async call ran.
        if (safe == nullptr)
            return;
        if (auto* peer = safe->getPeer())
        {
            const auto scale = peer->getPlatformScaleFactor();
            hostwindow::shrinkHostWindow ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle(),
                                          juce::roundToInt (wanted.x * scale), juce::roundToInt (wanted.y * scale));
        }
    });
}

// The counts shown are the processor's totals minus the baseline saved by clearBadge. Example: 7
// guard events with 5 cleared shows 2.
panel::Readout MorvaneEditor::badgeReadout()
{
    auto r = panel::readProcessor (processor);
    int guardCleared = processor.guardCountCleared.load(), hotCleared = processor.hotCountCleared.load();
    // The processor never resets its counts; should it ever, the badge starts again from there.
    if (r.guardCount < guardCleared || r.hotCount < hotCleared)
        guardCleared = hotCleared = 0;
    // After the reset above both baselines are 0, so the raw totals are shown and the result is
    // never negative.
    r.guardCount -= guardCleared;
    r.hotCount -= hotCleared;
    return r;
}

// Saves the current totals as the new baseline, so the badge reads 0 until something new happens.
void MorvaneEditor::clearBadge()
{
    // Kept by the processor, so the badge stays cleared when the window is opened again.
    const auto r = panel::readProcessor (processor);
    processor.guardCountCleared.store (r.guardCount);
    processor.hotCountCleared.store (r.hotCount);
    // Only the badge area is repainted; the timer keeps it current after this.
    content.repaint (panel::badgeArea);
}

// The history is given a function that turns a route name into its file in the user route folder,
// with the route extension added.
void MorvaneEditor::buildHeaderTools()
{
    history = std::make_unique<EditHistory> (processor, [this] (const juce::String& name)
    {
        return routeBrowser->getUserRouteFolder().getChildFile (name + kUserRouteExtension);
    });
    // Every undo, redo or slot change updates the enabled states and the A/B label.
    history->onChange = [this] { refreshHeaderTools(); };

    // A route change, however many parameters it moves, is one step.
    routeBox.onChange = [this, chosen = routeBox.onChange]
    {
        history->beginEdit();
        if (chosen)
            chosen();
        history->endEdit();
    };

    // A drag of the scope's threshold line becomes a single undo step, however many values it
    // passes through.
    scope.onEditStart = [this] { history->beginEdit(); };
    scope.onEditEnd = [this] { history->endEdit(); };

    undoButton.setComponentID ("undo");
    redoButton.setComponentID ("redo");
    compareButton.setComponentID ("compare");
    copyButton.setComponentID ("compareCopy");
    // Only the compare button uses the text-button colours; the other three are glyph buttons.
    styleButton (compareButton);
    undoButton.onClick = [this] { history->undo(); };
    redoButton.onClick = [this] { history->redo(); };
    compareButton.onClick = [this] { history->switchSlot(); };
    copyButton.onClick = [this] { history->copyToOtherSlot(); };
    for (auto* b : std::initializer_list<juce::Button*> { &undoButton, &redoButton, &compareButton, &copyButton })
        content.addAndMakeVisible (*b);

    routeMessage.setComponentID ("routeMessage");
    routeMessage.setFont (juce::Font (11.0f));
    routeMessage.setJustificationType (juce::Justification::centredLeft);
    routeMessage.setInterceptsMouseClicks (false, false);
    // Placed in content coordinates just under the route bar; it ignores clicks so the controls
    // beneath stay usable.
    routeMessage.setBounds (488, 175, 348, 13);
    content.addAndMakeVisible (routeMessage);

    routeBrowser->onMessage = [this] (const juce::String& text, bool failure) { showRouteMessage (text, failure); };
    // The rename dialog opens with the current name filled in, and the file is renamed only when
    // the user confirms.
    routeBrowser->askForNewName = [this] (const juce::File& file)
    {
        const auto name = file.getFileNameWithoutExtension();
        openDialog ("Rename route", "A new name for \"" + name + "\":", "Rename", name,
                    [this, file] (const juce::String& newName) { routeBrowser->renameUserRoute (file, newName); });
    };
    // An empty starting name tells openDialog to show no text field, so the delete dialog is a
    // plain yes or no.
    routeBrowser->confirmDelete = [this] (const juce::File& file)
    {
        openDialog ("Delete route", "Delete \"" + file.getFileNameWithoutExtension() + "\" for good?", "Delete", {},
                    [this, file] (const juce::String&) { routeBrowser->deleteUserRoute (file); });
    };

    badgeFace.setComponentID ("badge");
    // Spans the whole badge area, while hitTest narrows the clickable part to the drawn badge.
    badgeFace.setBounds (panel::badgeArea);
    badgeFace.setTooltip ("GUARD counts the times a stage of the wet path went wild (a runaway or a broken "
                          "number) and was silenced and reset; HOT counts the moments the output safety held "
                          "the level down. Click to clear: the badge then counts only what happens next.");
    content.addAndMakeVisible (badgeFace);

    // Sets the buttons' first state, before any edit has taken place.
    refreshHeaderTools();
}

void MorvaneEditor::refreshHeaderTools()
{
    undoButton.setEnabled (history->canUndo());
    redoButton.setEnabled (history->canRedo());
    // The button shows the slot being edited, and its accessible description says so too.
    compareButton.setButtonText (history->getActiveSlot() == 0 ? "A" : "B");
    compareButton.setDescription ("Setting " + compareButton.getButtonText() + " is shown");
    // The copy tooltip names the slot that will be overwritten, which is the one not shown.
    copyButton.setTooltip (juce::String ("Copy: makes setting ") + (history->getActiveSlot() == 0 ? "B" : "A")
                           + " the same as the one shown.");
}

// Shows a modal alert owned by the dialog member, with an optional name field and confirm and
// cancel buttons; onConfirm runs only when the confirm button or Return ends it. A new call
// replaces any dialog still held.
void MorvaneEditor::openDialog (const juce::String& title, const juce::String& text, const juce::String& confirm,
                                const juce::String& startingName, std::function<void (const juce::String&)> onConfirm)
{
    dialog = std::make_unique<juce::AlertWindow> (title, text, juce::MessageBoxIconType::NoIcon, this);
    // A non-empty starting name is what adds the text field; an empty one means the dialog only
    // asks for confirmation.
    const bool asksForName = startingName.isNotEmpty();
    if (asksForName)
        dialog->addTextEditor ("name", startingName);
    // Return maps to result 1 (confirm) and Escape to 0 (cancel).
    dialog->addButton (confirm, 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::Component::SafePointer<MorvaneEditor> safe (this);
    dialog->enterModalState (true, juce::ModalCallbackFunction::create ([safe, asksForName, onConfirm] (int result)
    {
        // Does nothing if the editor has been closed or the dialog already released, for example
        // by the destructor.
        if (safe == nullptr || safe->dialog == nullptr)
            return;
        // The name is read while the dialog still exists, before its release is queued below.
        const auto name = asksForName ? safe->dialog->getTextEditorContents ("name") : juce::String();
        // The dialog is released on a later turn of the message loop rather than inside its own
        // dismissal callback, so it is never destroyed while it is still running.
        juce::MessageManager::callAsync ([safe] { if (safe != nullptr) safe->dialog = nullptr; });
        if (result == 1)
            onConfirm (name);
    }), false);
}

void MorvaneEditor::showRouteMessage (const juce::String& text, bool failure)
{
    // Failures show in red and other reports in steel; empty text with failure false is how the
    // timer clears the line.
    routeMessage.setColour (juce::Label::textColourId, failure ? juce::Colour (0xffd05050) : palette::steel);
    routeMessage.setText (text, juce::dontSendNotification);
    // The timestamp lets timerCallback clear the message after kRouteMessageMs.
    routeMessageShownAt = juce::Time::getMillisecondCounter();
    // The tooltip shows the whole message if the 348 px label cuts it short.
    routeMessage.setTooltip (text);
}

// Gives a knob editor-side text formatting and parsing in the unit taken from its parameter's
// label; it does nothing when the parameter is missing.
void MorvaneEditor::showUnits (juce::Slider& knob, const juce::String& parameterId)
{
    auto* param = processor.getParameterTree().getParameter (parameterId);
    if (param == nullptr)
        return;

    // The editor's readouts carry their units; the host keeps the parameter's own text.
    const auto unit = readout::unitFromLabel (param->getLabel());
    knob.textFromValueFunction = [unit] (double value) { return readout::format (value, unit); };
    // The current value is passed to parse, so text that cannot be read can fall back to it; the
    // reference to the knob stays valid because the knob is a member of the editor.
    knob.valueFromTextFunction = [unit, &knob] (const juce::String& text)
    { return readout::parse (text, unit, knob.getValue()); };
    // Refreshes the text box now, since the new function would otherwise show only after the next
    // value change.
    knob.updateText();
}

void MorvaneEditor::paint (juce::Graphics& g)
{
    // Only the background here; the panel art is drawn through paintContent, and the scaled
    // content covers the rest.
    g.fillAll (palette::editorBackground);
}

void MorvaneEditor::paintContent (juce::Graphics& g)
{
    // The badge is painted from badgeReadout, so the cleared baselines apply to what is drawn.
    panel::paintContent (g, headerPicture, logo, badgeReadout());
}

// Derives the scale from the width alone and applies it to the content as a transform, then saves
// the scale in the parameter state when it really changed.
void MorvaneEditor::resized()
{
    if (! sizingReady || getWidth() <= 0)
        return;

    // Example: a window 1.5 times the content width gives uiScale 1.5; the locked aspect ratio
    // makes the height agree.
    uiScale = (float) getWidth() / (float) kContentWidth;
    content.setBounds (0, 0, kContentWidth, kContentHeight);
    content.setTransform (juce::AffineTransform::scale (uiScale, uiScale));

    // Written only on a real change, so a host's rounding of the window size does not dirty the project.
    auto& state = processor.getParameterTree().state;
    const auto stored = readNumber (state.getProperty (scaleProperty, 0.0)).value_or (0.0);
    // A change of 0.0005 or less is ignored: a stored 1.0 against a host-rounded 0.9997 writes
    // nothing, while 1.0 to 1.25 is saved.
    if (std::abs (stored - (double) uiScale) > 0.0005)
        state.setProperty (scaleProperty, (double) uiScale, nullptr);
}

void MorvaneEditor::timerCallback()
{
    // Only the live parts: the panel behind them is painted when the framework asks.
    scope.repaint();
    // The lamp strip and the badge are the only parts of the panel that change on their own, so
    // only their rectangles are redrawn each tick.
    content.repaint (panel::lampStripArea);
    content.repaint (panel::badgeArea);

    // Called on every tick, so changes such as the edited-route marker show without any
    // notification.
    routeBrowser->refreshRouteDisplay();

    // A report stays long enough to be read, then the header is quiet again.
    if (routeMessage.getText().isNotEmpty()
        && juce::Time::getMillisecondCounter() - routeMessageShownAt > (juce::uint32) kRouteMessageMs)
        showRouteMessage ({}, false);

    const bool autoOn = rawValue (processor.getParameterTree(), ids::autoThresh) > 0.5f;
    // The knob is changed only when AUTO flips, not on every tick.
    if (autoOn != autoWasOn)
    {
        autoWasOn = autoOn;
        // The detector sets the threshold while AUTO is on: the knob is shown inert.
        thresholdKnob.setEnabled (! autoOn);
        thresholdKnob.setAlpha (autoOn ? 0.35f : 1.0f);
    }
}

// Adds a rotary knob bound to parameterId with its units and a caption; knobs with the olive
// accent get a brighter olive caption, and all others get steel.
void MorvaneEditor::addKnob (Knob& knob, const juce::String& parameterId, const juce::String& caption,
                             juce::Colour accent)
{
    auto& tree = processor.getParameterTree();
    knob.setComponentID (parameterId);
    content.addAndMakeVisible (knob); // first, so its text box is made by our look
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 66, 16);
    knob.setColour (juce::Slider::thumbColourId, accent);
    // Same null-entry rule as for the ESCAPE knob: a missing parameter leaves the knob unbound.
    sliderAttachments.add (tree.getParameter (parameterId) != nullptr ? new SliderAttachment (tree, parameterId, knob)
                                                                      : nullptr);
    showUnits (knob, parameterId);

    if (caption.isNotEmpty())
        addCaption (knob, caption, accent == palette::olive ? palette::olive.brighter (0.35f) : palette::steel);
}

// The label is owned by the captions array and added to content; attachToComponent with false
// keeps it above the control and moves it whenever the control moves.
void MorvaneEditor::addCaption (juce::Component& control, const juce::String& text, juce::Colour colour, float height)
{
    auto* label = captions.add (new juce::Label ({}, text));
    label->setJustificationType (juce::Justification::centred);
    label->setFont (juce::Font (height, juce::Font::bold));
    label->setColour (juce::Label::textColourId, colour);
    content.addAndMakeVisible (label);
    label->attachToComponent (&control, false);
}

// Fills a combo box with items from ID 1, binds it to parameterId when the tree has it, and adds a
// steel caption unless the caption is empty.
void MorvaneEditor::addCombo (juce::ComboBox& box, const juce::String& parameterId, const juce::StringArray& items,
                              const juce::String& caption)
{
    auto& tree = processor.getParameterTree();
    box.setComponentID (parameterId);
    box.addItemList (items, 1);
    content.addAndMakeVisible (box);
    comboAttachments.add (tree.getParameter (parameterId) != nullptr ? new ComboBoxAttachment (tree, parameterId, box)
                                                                     : nullptr);
    if (caption.isNotEmpty())
        addCaption (box, caption, palette::steel);
}

// When toggled on, a button turns amber with black text; when off, it is dark with steel text.
void MorvaneEditor::styleButton (juce::TextButton& button)
{
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff1a212c));
    button.setColour (juce::TextButton::buttonOnColourId, palette::amber);
    button.setColour (juce::TextButton::textColourOffId, palette::steel);
    button.setColour (juce::TextButton::textColourOnId, juce::Colours::black);
}

// Clicking flips the toggle state, and ButtonAttachment keeps that state and the parameter in
// step.
void MorvaneEditor::addToggle (juce::TextButton& button, const juce::String& parameterId)
{
    auto& tree = processor.getParameterTree();
    button.setComponentID (parameterId);
    button.setClickingTogglesState (true);
    styleButton (button);
    content.addAndMakeVisible (button);
    buttonAttachments.add (tree.getParameter (parameterId) != nullptr ? new ButtonAttachment (tree, parameterId, button)
                                                                      : nullptr);
}

// Builds the one knob that edits either delayMs or delaySync, chosen by timeIsSync. Each parameter
// gets its own attachment, and all writes go through the knob callbacks below instead of a
// SliderAttachment.
void MorvaneEditor::buildTimeKnob()
{
    auto& tree = processor.getParameterTree();
    timeKnob.setComponentID ("delayTime");
    content.addAndMakeVisible (timeKnob); // first, so its text box is made by our look
    timeKnob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    timeKnob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 60, 14);
    timeKnob.setColour (juce::Slider::thumbColourId, palette::cyan);

    if (auto* ms = tree.getParameter (ids::delayMs))
        msAttachment = std::make_unique<juce::ParameterAttachment> (*ms, [this] (float value)
        {
            // Host changes to the millisecond value show only in Free mode, and are ignored while
            // configureTimeKnob is itself setting the knob.
            if (! timeIsSync && ! updatingTimeKnob)
                timeKnob.setValue (value, juce::dontSendNotification);
        });

    // Switching the TIME combo to or from "Free" re-targets the knob at once.
    if (auto* sync = tree.getParameter (ids::delaySync))
        syncAttachment = std::make_unique<juce::ParameterAttachment> (*sync, [this] (float) { configureTimeKnob(); });

    // The gesture opens on whichever parameter the knob is driving at the moment the drag starts.
    timeKnob.onDragStart = [this]
    {
        if (auto* attachment = (timeIsSync ? syncAttachment : msAttachment).get())
            attachment->beginGesture();
    };
    timeKnob.onDragEnd = [this]
    {
        if (auto* attachment = (timeIsSync ? syncAttachment : msAttachment).get())
            attachment->endGesture();
    };
    // Writes the knob's value to the parameter it is driving; changes caused by configureTimeKnob
    // are skipped so they are never sent back.
    timeKnob.onValueChange = [this]
    {
        if (updatingTimeKnob)
            return;
        if (timeIsSync)
        {
            if (syncAttachment != nullptr)
                syncAttachment->setValueAsPartOfGesture ((float) juce::roundToInt (timeKnob.getValue()));
        }
        else if (msAttachment != nullptr)
        {
            msAttachment->setValueAsPartOfGesture ((float) timeKnob.getValue());
        }
    };

    // Run once so the knob starts out matching the current TIME mode and value.
    configureTimeKnob();
}

// Switches the knob between division steps and milliseconds. updatingTimeKnob is held for the
// whole call, so the range changes and setValue below never write back to a parameter.
void MorvaneEditor::configureTimeKnob()
{
    auto& tree = processor.getParameterTree();
    updatingTimeKnob = true;

    const auto index = juce::roundToInt (currentValue (tree, ids::delaySync));
    timeIsSync = index != kFreeTimeIndex;

    if (timeIsSync)
    {
        timeKnob.textFromValueFunction = [] (double value)
        { return delaySyncChoices()[juce::jlimit (0, kFreeTimeIndex - 1, juce::roundToInt (value))]; };
        timeKnob.valueFromTextFunction = [] (const juce::String& text)
        { return (double) juce::jmax (0, delaySyncChoices().indexOf (text.trim())); };
        // The range is set before setValue, so the new value is not clamped to the range of the
        // previous mode.
        timeKnob.setNormalisableRange ({ 0.0, (double) (kFreeTimeIndex - 1), 1.0 });
        timeKnob.setValue ((double) index, juce::dontSendNotification);
        // In sync mode the knob has no text box.
        timeKnob.setTextBoxStyle (juce::Slider::NoTextBox, false, 90, 16);
    }
    else
    {
        timeKnob.textFromValueFunction = [] (double value)
        { return readout::format (value, readout::Unit::milliseconds); };
        timeKnob.valueFromTextFunction = [this] (const juce::String& text)
        { return readout::parse (text, readout::Unit::milliseconds, timeKnob.getValue()); };
        // Free mode covers 20 to 2000 ms with a skew of 0.4, which gives short times more travel:
        // half travel is 20 + 1980 x 0.5^2.5, about 370 ms.
        timeKnob.setNormalisableRange ({ 20.0, 2000.0, 1.0, 0.4 });
        timeKnob.setValue ((double) currentValue (tree, ids::delayMs), juce::dontSendNotification);
        timeKnob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 90, 16);
    }
    timeKnob.updateText();

    updatingTimeKnob = false;
}

// For each placement with help text, sets the tooltip and the accessible title, description and
// help. The title is the text before the first colon: "Dly Mix: The level..." gives "Dly Mix". The
// route list always gets "Route", and a help text with no colon loses its full stop instead
// ("Previous route." gives "Previous route").
void MorvaneEditor::setTooltips()
{
    for (const auto& p : placements())
    {
        if (p.help == nullptr)
            continue;
        p.tooltip.setTooltip (p.help);

        // The name before the help text's colon ("Threshold", "Dly Mix"), or its one sentence.
        const juce::String help (p.help);
        auto title = help.upToFirstOccurrenceOf (":", false, false).trim();
        if (&p.control == &routeBox)
            title = "Route";
        else if (! help.containsChar (':'))
            title = help.trimCharactersAtEnd (".");
        p.control.setTitle (title);
        p.control.setDescription (help);
        p.control.setHelpText (help);
    }

    // The header button texts are set here because their placements carry no help.
    undoButton.setTooltip ("Undo (Ctrl+Z): takes back the last change made in this window.");
    redoButton.setTooltip ("Redo (Ctrl+Shift+Z or Ctrl+Y): brings back the change undone last.");
    compareButton.setTooltip ("A/B: two complete settings to compare. Click to switch; what you change goes into "
                              "the one shown.");
    for (auto* b : std::initializer_list<juce::Button*> { &undoButton, &redoButton, &compareButton, &copyButton })
    {
        // Title taken from the tooltip up to ":" and then up to " (": "Undo (Ctrl+Z): ..." gives
        // "Undo", and the compare button gets "A/B".
        b->setTitle (b->getTooltip().upToFirstOccurrenceOf (":", false, false).upToFirstOccurrenceOf (" (", false, false));
        b->setHelpText (b->getTooltip());
    }
    // The copy tooltip changes with the active slot, so its title is set here as a fixed string
    // instead of being taken from it.
    copyButton.setTitle ("Copy to the other setting");
    badgeFace.setTitle ("GUARD and HOT counts");
    badgeFace.setHelpText (badgeFace.getTooltip());
}

// Applies the bounds from the placements table; only direct placements are set, and captions
// follow their controls.
void MorvaneEditor::layOut()
{
    for (const auto& p : placements())
        p.control.setBounds (p.bounds);
}

// The single table of every placed control: its bounds in unscaled content coordinates and its
// help text, or nullptr when the text is set elsewhere. It is rebuilt on each call and read by
// both layOut and setTooltips, so a control added here gets both its position and its help.
std::vector<MorvaneEditor::Placement> MorvaneEditor::placements()
{
    return {
        place (scope, { 28, 228, 1044, 82 }, "Detection scope: input level in blue, your threshold line in red (drag to set), the throw blooming in amber. The header lamps show the detector state live."),
        place (autoButton, { 1000, 198, 74, 22 }, "Auto: The detector rides the threshold about 14 dB below the source's recent level - verse or chorus, it just works. Turn it off (or drag the line) to take manual control."),
        place (thresholdKnob, { 26, 390, 90, 74 }, "Threshold: The level line the detector watches - when the source drops below it, a rest begins. You can also drag the line on the scope. Inert while AUTO is on."),
        place (holdKnob, { 122, 390, 90, 74 }, "Hold: How long the source must stay quiet before the throw fires. Raise it to ignore syllable gaps and breaths; lower it to catch quick rhythmic rests."),
        place (attackKnob, { 218, 390, 90, 74 }, "Attack: How fast the throw blooms open once a rest is confirmed. Fast = immediate, slow = smooth cinematic fade-in."),
        place (releaseKnob, { 26, 488, 90, 74 }, "Release: How smoothly the wet effect closes - both when the vocal returns (duck) and when the tail ends. Feels like a fader ride, not a gate."),
        place (duckKnob, { 122, 488, 90, 74 }, "Duck: How hard the effect is pushed down when the source returns, so the throw never covers the next phrase."),
        place (tailKnob, { 218, 488, 90, 74 }, "Tail: The life of the throw - how long the bloom rings after it fires. High FEEDBACK stretches it further (the dub zone, up to 4x)."),
        place (escapeKnob, { 458, 372, 184, 172 }, "ESCAPE: The signature macro. One knob from subtle post-phrase ambience to a cinematic tarrow - scales throw level, reverb size, feedback and stereo width together. Always safe."),
        place (routingBox, { 856, 392, 150, 22 }, "Routing: DELAY = repeats only. REVERB = the tail is reverb alone, riding the detector. DELAY > VERB = the classic throw - reverb blooming around the repeats."),
        place (throwKnob, { 786, 470, 92, 84 }, "Throw: The level of the triggered delay/reverb throw. Never changes the dry signal."),
        place (mixKnob, { 884, 470, 92, 84 }, "Mix: Global wet/dry balance. At 50% both dry and wet run at full strength; below trims the wet, above trims the dry (send-style)."),
        place (outputKnob, { 982, 470, 92, 84 }, "Output: The final level trim leaving the plugin, after everything else."),
        place (delayTypeBox, { 30, 632, 150, 22 }, "Delay Type: Seven flavors - Clean Tarrow (the house sound) plus the Skenwick lineup: tape, clean digital, drum echo, slap, studio digital and dirty sampler. All level-matched."),
        place (motionBox, { 30, 678, 150, 22 }, "Motion: STRAIGHT = repeats stay put. PING PONG = each repeat lands on the other side, re-synced at every throw. MOTION = the repeats drift slowly across the stereo field, console-rider style."),
        place (timeModeBox, { 196, 632, 100, 22 }, "Time: Tempo-synced note divisions that follow the host BPM, or Free for exact milliseconds."),
        place (timeKnob, { 196, 652, 100, 68 }, "Time: In sync mode this knob steps through the note divisions. In Free mode it dials the delay time in milliseconds."),
        place (feedbackKnob, { 336, 632, 100, 84 }, "Feedback: How many times the delay repeats. Up high it enters the dub zone - the throw's life extends up to 4x so the repeats ring all the way out. Safety-limited: long, never a runaway."),
        place (delayMixKnob, { 488, 632, 100, 84 }, "Dly Mix: The level of the delay section inside the throw."),
        place (delayLowCutKnob, { 640, 632, 100, 84 }, "Low Cut: High-pass filter on the delay repeats - keeps the throw out of the low end."),
        place (delayHighCutKnob, { 792, 632, 100, 84 }, "High Cut: Low-pass filter on the delay repeats - darkens them for a warmer, more vintage throw."),
        place (widthKnob, { 944, 632, 100, 84 }, "Width: Below 100% narrows the delay toward mono; above 100% opens a wide stereo spread."),
        place (verbTypeBox, { 30, 790, 150, 22 }, "Verb Type: Plate (the vocal classic), Shimmer (octave-up air), Room (tight and natural), Dark Verb (moody vintage), Air (an airy Raum-style hall - the top end outlives the body, so the tail thins instead of thickening)."),
        place (verbFxBox, { 30, 836, 150, 22 }, "Verb FX: NORMAL = classic bloom. REVERSE = the phrase ending replays backwards into the verb - the classic reverse swell, re-fired at every throw. GATED = the tail is chopped dead mid-decay, 80s style. SWELL = the bloom fades up slowly into the rest."),
        place (sizeKnob, { 196, 796, 72, 84 }, "Size: The size and length of the reverb bloom, tuned per type so every flavor stays musical."),
        place (preDelayKnob, { 269, 796, 72, 84 }, "Pre-Delay: A gap before the reverb starts, so the bloom sits behind the phrase ending instead of on top of it."),
        place (dampingKnob, { 342, 796, 72, 84 }, "Damping: How fast the reverb's top end fades. Left = darker and warmer, right = brighter and airier. Each type keeps its identity."),
        place (verbMixKnob, { 415, 796, 72, 84 }, "Verb Mix: The level of the reverb section inside the throw."),
        place (verbLowCutKnob, { 488, 796, 72, 84 }, "Low Cut: High-pass filter on the reverb - clears mud from the tail."),
        place (verbHighCutKnob, { 561, 796, 72, 84 }, "High Cut: Low-pass filter on the reverb - smooths the tail's top end."),
        place (verbHoldKnob, { 634, 796, 72, 84 }, "Verb Hold: how much longer than HOLD a gap must last before the REVERB is let in. The delay still fires on HOLD, so a quick gap between words gets its repeat - but the reverb wall waits for a real rest instead of dropping in off the beat and getting chopped by the next word. 0 = the reverb opens with the delay, as before."),
        place (shimmerKnob, { 707, 796, 72, 84 }, "Shimmer: The angelic octave layer over ANY verb type - fed from the wet tail, throw-gated, extra-ducked. Subtle and beautiful low, dramatic (never metallic) high."),
        place (shimToneKnob, { 780, 796, 72, 84 }, "Shim Tone: Brightness of the shimmer cloud. Left = warm and veiled, right = airy and open. A fixed silk ceiling keeps even the brightest setting out of ice-pick territory."),
        place (smoothKnob, { 853, 796, 72, 84 }, "Smooth: How cloud-like the octave layer is. Higher = longer grains and heavier diffusion - the pitch shift disappears into pure air."),
        place (bloomKnob, { 926, 796, 72, 84 }, "Bloom: Shimmer regeneration - how long the cloud keeps stacking and floating in the tail. It re-shifts every pass, rising heavenward, and fades with the throw."),
        place (toVerbKnob, { 999, 796, 72, 84 }, "Into Verb: how much of the octave layer is returned to the REVERB to be re-diffused, instead of added on top of it. This is what separates a real shimmer from a pitch-shifter: at 0 you hear a discrete octave-up copy of the source (the chipmunk); turn it up and the octave dissolves into the tail as rising air. Every classic shimmer is built this way."),
        place (voicingBox, { 924, 742, 150, 22 }, "Shim Voicing: the character of the shimmer layer."),
        place (characterKnob, { 43, 954, 100, 84 }, "Character: The macro for this whole section - from surgically clean to dusty, unstable old-machine life. Wet path only; the dry vocal stays clean. Does not touch GLOSS OVER."),
        place (ageKnob, { 177, 954, 100, 84 }, "Age / Dust: Sampler-style wear, dulling and a hiss bed that lives inside the throw and dies with it."),
        place (wowKnob, { 311, 954, 100, 84 }, "Wow / Drift: Slow pitch and time movement on the whole tail (GLOSS OVER excepted), like an old machine breathing. Smooth unless deliberately pushed."),
        place (saturateKnob, { 445, 954, 100, 84 }, "Saturate: Soft harmonic density - thicker, warmer tails without harsh clipping."),
        place (charToneKnob, { 579, 954, 100, 84 }, "Tone: Darkens the whole wet path (GLOSS OVER excepted), and ages the delay repeats a little more on every pass."),
        place (lowCutKnob, { 713, 954, 100, 84 }, "Low Cut: The Plovek high-pass on the entire wet path - the same filter as the Plovek plugin. GLOSS OVER never sits below it."),
        place (glossKnob, { 842, 954, 100, 84 }, "Gloss Over: the last thing in the wet path. One knob adds a big, airy hall that listens to the clean throw and lays a bright, smooth tail over the top of everything - repeats, reverb, shimmer, dust and all - so the reverb never sounds choked. The CHARACTER knob does not touch it and nothing dusts it; LOW CUT still applies. It tucks under you the moment you sing again and stays down until the next real rest, so a breath between words will not let it back in. About 3.5 seconds low, 10 seconds at 50, a 15-second cathedral at 100. 0 = off (old sessions unchanged)."),
        place (autoLpfButton, { 954, 978, 100, 24 }, "Auto LPF: the filter ride a mixer does by hand on a throw return, done for you. A low-pass on the GLOSS OVER tail opens bright at the bloom and rides down as the tail fades - to about 800 Hz once the tail is well into its decay - and closes further the moment you sing, so the tail sinks in behind the vocal instead of sitting on top of it. Longer GLOSS = slower ride; every new throw opens it again."),
        place (previousButton, { 462, 149, 22, 22 }, "Previous route."),
        place (routeBox, { 488, 149, 262, 22 }, "Glovebox: the factory routes - every one a complete setup with GLOSS OVER baked in. Your MIX, OUTPUT, THROW and the detector are never touched by a route. A * means you have edited it."),
        place (nextButton, { 754, 149, 22, 22 }, "Next route."),
        place (undoButton, { 366, 149, 22, 22 }, nullptr),
        place (redoButton, { 390, 149, 22, 22 }, nullptr),
        place (compareButton, { 414, 149, 22, 22 }, nullptr),
        place (copyButton, { 438, 149, 22, 22 }, nullptr),
        place (saveButton, { 780, 149, 56, 22 }, "Save: keeps the panel's SOUND as one of your own routes (Music / Quillfen / Morvane / Presets), listed under the factory ones. Like every route it leaves your MIX, OUTPUT, THROW and the detector out.")
    };
}
} // namespace morvane
