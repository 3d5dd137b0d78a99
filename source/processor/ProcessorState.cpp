// Programs (factory routes), user routes and the saved state of the processor.
#include "processor/MorvaneProcessor.h"
#include "processor/NumberText.h"
#include "processor/StateBlock.h"

#include <cmath>
#include <cstring>

namespace morvane
{
namespace
{
    constexpr float kEditTolerance = 0.05f;
    constexpr juce::uint32 kXmlBlockMagic = 0x21324356; // "VC2!" read little-endian
    constexpr const char* kStateType = "PARAMS";

    // The parameter's value as the parameter itself holds it, in its own units.
    float valueInForce (const juce::RangedAudioParameter& p)
    {
        const auto& range = p.getNormalisableRange();
        return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, p.getValue())));
    }

    void setFromRouteValue (juce::RangedAudioParameter& p, float value)
    {
        const auto& range = p.getNormalisableRange();
        p.setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (value)));
    }

    bool isFiniteNumber (const juce::var& v)
    {
        return readNumber (v).has_value();
    }
} // namespace

std::unique_ptr<juce::XmlElement> readStateBlock (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != kXmlBlockMagic)
        return {};

    const auto declared = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (declared <= 0)
        return {};

    // The text is copied into a zero-padded buffer so the UTF-8 decoder can never read past the
    // host's data, whatever the last bytes are.
    const auto textLength = (size_t) juce::jmin (declared, sizeInBytes - 8);
    juce::HeapBlock<char> text (textLength + 4, true);
    std::memcpy (text.get(), bytes + 8, textLength);

    auto xml = parseRouteXml (juce::String::fromUTF8 (text.get(), (int) textLength));
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (kStateType))
        return {};
    return xml;
}

static_assert (kNumRouteParameters == 39);

int MorvaneProcessor::getNumPrograms()
{
    return (int) factoryRoutes().size();
}

int MorvaneProcessor::getCurrentProgram()
{
    return currentPreset.load();
}

void MorvaneProcessor::publishRoute (int presetIndex, juce::String userRouteName, std::vector<RouteParam> snapshot)
{
    routeInForce.store (std::make_shared<const RouteInForce> (
        RouteInForce { presetIndex, std::move (userRouteName), std::move (snapshot) }));
    currentPreset.store (presetIndex);
}

void MorvaneProcessor::setCurrentProgram (int index)
{
    // Hosts often re-select the stored program right after restoring a project; that must not
    // overwrite the restored (possibly edited) sound.
    if (index == currentPreset.load() && skipNextProgramChange.exchange (false))
        return;
    applyFactoryRoute (index);
}

const juce::String MorvaneProcessor::getProgramName (int index)
{
    const auto& routes = factoryRoutes();
    if (index < 0 || index >= (int) routes.size())
        return {};
    return routes[(size_t) index].name;
}

void MorvaneProcessor::applyFactoryRoute (int index)
{
    const auto& routes = factoryRoutes();
    if (index < 0 || index >= (int) routes.size())
        return;

    for (const auto& entry : routes[(size_t) index].values)
        if (auto* p = parameters.getParameter (entry.id))
            setFromRouteValue (*p, entry.value);

    publishRoute (index, {}, {});
    skipNextProgramChange = false;
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

void MorvaneProcessor::applyUserRoute (const juce::ValueTree& route, const juce::String& name)
{
    std::vector<RouteParam> routeSnapshot;

    for (const auto& entry : routeParameterList())
    {
        auto* p = parameters.getParameter (entry.id);
        if (p == nullptr)
            continue;

        float v = entry.value;
        const auto child = route.getChildWithProperty ("id", entry.id);
        if (child.isValid() && child.hasProperty ("value"))
        {
            // A value that is not a finite number would reach the audio code as NaN: keep the base.
            const auto& stored = child.getProperty ("value");
            if (const auto number = readNumber (stored))
                v = (float) *number;
        }

        setFromRouteValue (*p, v);
        routeSnapshot.push_back ({ entry.id, valueInForce (*p) });
    }

    publishRoute (currentPreset.load(), name, std::move (routeSnapshot));
    skipNextProgramChange = false;
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

bool MorvaneProcessor::isRouteUnedited() const
{
    const auto matches = [this] (const std::vector<RouteParam>& values)
    {
        for (const auto& entry : values)
            if (auto* v = parameters.getRawParameterValue (entry.id))
                if (std::abs (v->load() - entry.value) > kEditTolerance)
                    return false;
        return true;
    };

    const auto route = routeInForce.load();
    if (route->userRoute.isNotEmpty())
        return matches (route->routeSnapshot);

    const auto& routes = factoryRoutes();
    if (route->currentPreset < 0 || route->currentPreset >= (int) routes.size())
        return false;
    return matches (routes[(size_t) route->currentPreset].values);
}

void MorvaneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    const auto route = routeInForce.load();
    state.setProperty ("stateVersion", stateVersion, nullptr);
    state.setProperty ("currentPreset", route->currentPreset, nullptr);
    state.setProperty ("userRoute", route->userRoute, nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void MorvaneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Everything is checked before anything is touched: a bad block leaves the processor as it was.
    const auto xml = readStateBlock (data, sizeInBytes);
    if (xml == nullptr)
        return;
    jassert (parameters.state.getType().toString() == kStateType);

    const auto loaded = juce::ValueTree::fromXml (*xml);
    if (! loaded.isValid())
        return;

    // Keep the tree's own type whatever the case of the stored tag, so later saves write it unchanged.
    juce::ValueTree restored (parameters.state.getType());
    restored.copyPropertiesAndChildrenFrom (loaded, nullptr);

    // A stored value that is not a finite number would put NaN into the parameter; such an entry is
    // dropped, and its parameter keeps the value it has, as if the entry were missing.
    for (int i = restored.getNumChildren(); --i >= 0;)
    {
        const auto child = restored.getChild (i);
        if (child.hasProperty ("value") && ! isFiniteNumber (child.getProperty ("value")))
            restored.removeChild (i, nullptr);
    }

    // The tree would reset a parameter it has no entry for to its default; an older project that
    // lacks a parameter must leave it as it is, so the entry is added with the value in force.
    for (auto* param : getParameters())
        if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (param))
            if (! restored.getChildWithProperty ("id", p->paramID).isValid())
                restored.appendChild (juce::ValueTree ("PARAM", { { "id", p->paramID }, { "value", valueInForce (*p) } }),
                                      nullptr);

    const int lastRoute = getNumPrograms() - 1;
    const int restoredPreset = (int) juce::jlimit (0.0, (double) lastRoute,
                                                   readNumber (restored.getProperty ("currentPreset", 0)).value_or (0.0));
    auto restoredUserRoute = restored.getProperty ("userRoute", juce::String()).toString();

    parameters.replaceState (restored);

    // The tree skips a parameter whose stored value equals the snapped value in force, so a switch
    // or stepped knob a host had set to an in-between position would keep that position. Every
    // parameter is put exactly on the value the state gave it.
    for (auto* param : getParameters())
        if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (param))
            if (const auto* value = parameters.getRawParameterValue (p->paramID))
            {
                const float target = p->convertTo0to1 (value->load());
                if (std::abs (p->getValue() - target) > 1.0e-6f)
                    p->setValueNotifyingHost (target);
            }

    std::vector<RouteParam> routeSnapshot;
    if (restoredUserRoute.isNotEmpty())
        for (const auto& entry : routeParameterList())
            if (auto* p = parameters.getParameter (entry.id))
                routeSnapshot.push_back ({ entry.id, valueInForce (*p) });

    publishRoute (restoredPreset, std::move (restoredUserRoute), std::move (routeSnapshot));
    skipNextProgramChange = true;
}
} // namespace morvane
