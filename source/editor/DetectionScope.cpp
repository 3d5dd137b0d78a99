#include "editor/DetectionScope.h"

#include "editor/ScopePainter.h"

namespace morvane
{
DetectionScope::DetectionScope (juce::RangedAudioParameter& thresholdParameter)
{
    attachment = std::make_unique<juce::ParameterAttachment> (thresholdParameter, [this] (float value)
                                                              {
                                                                  thresholdDb = value;
                                                                  repaint();
                                                              });
    attachment->sendInitialUpdate();
}

DetectionScope::~DetectionScope()
{
    attachment.reset();
}

void DetectionScope::paint (juce::Graphics& g)
{
    if (fetchHistory)
        fetchHistory (scopeHistory.data(), scopeHistory.data() + kHistorySize);

    // While AUTO is on the line follows the detector; thresholdDb keeps the manual value for later.
    const bool autoOn = isAutoOn && isAutoOn();
    const float value = autoOn && autoThresholdDb ? autoThresholdDb() : thresholdDb;

    scope::paintScope (g, getWidth(), getHeight(), scopeHistory.data(), scopeHistory.data() + kHistorySize,
                       kHistorySize, value, autoOn);
}

void DetectionScope::mouseDown (const juce::MouseEvent& e)
{
    // Grabbing the line takes manual control, inside the same gesture as the drag.
    if (isAutoOn && isAutoOn() && onManualDrag)
        onManualDrag();
    attachment->beginGesture();
    mouseDrag (e);
}

void DetectionScope::mouseDrag (const juce::MouseEvent& e)
{
    const auto geometry = scope::scopeGeometry ((float) getWidth(), (float) getHeight());
    attachment->setValueAsPartOfGesture (geometry.yToLevel ((float) e.position.y));
}

void DetectionScope::mouseUp (const juce::MouseEvent&)
{
    attachment->endGesture();
}
} // namespace morvane
