// Programs (factory routes), user routes and the saved state of the processor.
#include "processor/MorvaneProcessor.h"

namespace morvane
{
int MorvaneProcessor::getNumPrograms()
{
    return kNumFactoryRoutes;
}

int MorvaneProcessor::getCurrentProgram()
{
    return currentPreset;
}

void MorvaneProcessor::setCurrentProgram (int) {}

const juce::String MorvaneProcessor::getProgramName (int)
{
    return {};
}

void MorvaneProcessor::applyFactoryRoute (int) {}

void MorvaneProcessor::applyUserRoute (const juce::ValueTree&, const juce::String&) {}

bool MorvaneProcessor::isRouteUnedited() const
{
    return true;
}

void MorvaneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void MorvaneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto xml = getXmlFromBinary (data, sizeInBytes))
        if (xml->hasTagName (parameters.state.getType()))
            parameters.replaceState (juce::ValueTree::fromXml (*xml));
}
} // namespace morvane
