/*
 * Binds the detection strip's threshold line to a host parameter and turns presses, drags and
 * double-clicks on the strip into parameter gestures. The attachment's callback stores each new
 * value in thresholdDb and repaints. paint pulls fresh history through fetchHistory and hands it
 * to the scope painter together with the line to show. shownThresholdDb picks the detector's value
 * while AUTO is on and the manual value otherwise; drawing, hit-testing and the accessibility
 * caption all go through it. A press opens an edit and a gesture, each drag sets the value inside
 * that gesture, and the release closes both.
 */
#include "editor/DetectionScope.h"

#include "editor/ScopePainter.h"

namespace morvane
{
DetectionScope::DetectionScope (juce::RangedAudioParameter& thresholdParameter)
{
    // Runs on every change of the parameter, whether from the host or from a drag here, so the
    // line always follows the parameter.
    attachment = std::make_unique<juce::ParameterAttachment> (thresholdParameter, [this] (float value)
                                                              {
                                                                  thresholdDb = value;
                                                                  repaint();
                                                              });
    // Pushes the current value at once, so thresholdDb does not keep its -32 default until the
    // first change.
    attachment->sendInitialUpdate();
}

DetectionScope::~DetectionScope()
{
    // Drops the attachment, and with it the callback that captures this, before any other member
    // is destroyed.
    attachment.reset();
}

void DetectionScope::paint (juce::Graphics& g)
{
    // The buffer holds the envelope in its first kHistorySize floats and the wet peaks in the
    // second half. With no fetcher set, the previously fetched (or zeroed) history is drawn again.
    if (fetchHistory)
        fetchHistory (scopeHistory.data(), scopeHistory.data() + kHistorySize);

    // An empty isAutoOn counts as AUTO off.
    const bool autoOn = isAutoOn && isAutoOn();
    const float value = shownThresholdDb();

    scope::paintScope (g, getWidth(), getHeight(), scopeHistory.data(), scopeHistory.data() + kHistorySize,
                       kHistorySize, value, autoOn);
}

float DetectionScope::shownThresholdDb() const
{
    // While AUTO is on the line follows the detector; thresholdDb keeps the manual value for later.
    const bool autoOn = isAutoOn && isAutoOn();
    // With AUTO on but no autoThresholdDb set, this falls back to the manual value.
    return autoOn && autoThresholdDb ? autoThresholdDb() : thresholdDb;
}

bool DetectionScope::isOnLine (float y) const
{
    const auto geometry = scope::scopeGeometry ((float) getWidth(), (float) getHeight());
    // A 5-pixel tolerance on each side makes a band about 10 pixels tall. With the line at y = 40,
    // presses from 35 to 45 count as on it.
    return std::abs (y - geometry.levelToY (shownThresholdDb())) <= 5.0f;
}

void DetectionScope::mouseMove (const juce::MouseEvent& e)
{
    // Only a hint: mouseDown does not test isOnLine, so a press anywhere on the strip moves the
    // line to the pointer.
    setMouseCursor (isOnLine (e.position.y) ? juce::MouseCursor::UpDownResizeCursor
                                             : juce::MouseCursor::NormalCursor);
}

void DetectionScope::mouseDown (const juce::MouseEvent& e)
{
    // The second press of a double-click waits for the double-click itself.
    if (e.getNumberOfClicks() > 1)
        return;

    dragging = true;
    // Keeps the manual value from before this press, which a following double-click puts back.
    thresholdBeforePress = thresholdDb;
    if (onEditStart)
        onEditStart();

    // Grabbing the line takes manual control, inside the same gesture as the drag.
    if (isAutoOn && isAutoOn() && onManualDrag)
        onManualDrag();
    attachment->beginGesture();
    // Moves the line to the pressed point at once, inside the gesture just opened.
    mouseDrag (e);
}

void DetectionScope::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging)
        return;
    const auto geometry = scope::scopeGeometry ((float) getWidth(), (float) getHeight());
    attachment->setValueAsPartOfGesture (geometry.yToLevel ((float) e.position.y));
    // Keeps the resize cursor for the whole drag, even after the pointer leaves the line's band.
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
}

void DetectionScope::mouseUp (const juce::MouseEvent&)
{
    // A release with no tracked press, such as the one after the ignored second press of a
    // double-click, does nothing.
    if (! dragging)
        return;
    dragging = false;
    attachment->endGesture();
    if (onEditEnd)
        onEditEnd();
}

void DetectionScope::mouseDoubleClick (const juce::MouseEvent&)
{
    if (onEditStart)
        onEditStart();
    // The double-click's first press already moved the line, so this restores the value from
    // before that press as its own complete gesture. AUTO is then switched back on, all inside one
    // onEditStart/onEditEnd bracket.
    attachment->setValueAsCompleteGesture (thresholdBeforePress);
    if (onReturnToAuto)
        onReturnToAuto();
    if (onEditEnd)
        onEditEnd();
}

std::unique_ptr<juce::AccessibilityHandler> DetectionScope::createAccessibilityHandler()
{
    // The line's value, read-only: the THRESHOLD knob and AUTO are the controls for it.
    class LineValue : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit LineValue (DetectionScope& s) : scopeComponent (s) {}
        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override
        {
            const bool autoOn = scopeComponent.isAutoOn && scopeComponent.isAutoOn();
            return scope::thresholdCaption (autoOn, scopeComponent.shownThresholdDb());
        }
        // Ignored, since isReadOnly reports the value as read-only.
        void setValueAsString (const juce::String&) override {}

    private:
        DetectionScope& scopeComponent;
    };

    // The handler exposes an image with no actions, so only the caption text reaches assistive
    // tools.
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::image, juce::AccessibilityActions{},
        juce::AccessibilityHandler::Interfaces { std::make_unique<LineValue> (*this) });
}
} // namespace morvane
