#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <memory>
#include <vector>

namespace morvane
{
// One parameter value of a route, in the parameter's own units (ms, Hz, percent or a choice index).
struct RouteParam
{
    juce::String id;
    float value = 0.0f;
};

// A compiled-in route: the 39 route parameters in list order, with this route's values.
struct FactoryRoute
{
    juce::String name;
    juce::String description;
    std::vector<RouteParam> values;
};

inline constexpr int kNumRouteParameters = 39;

// The parameters a route sets, in order, each with the base value used when a route leaves it out.
const std::vector<RouteParam>& routeParameterList();

// The twelve factory routes; also the host's programs.
const std::vector<FactoryRoute>& factoryRoutes();

// The five parameters that belong to the user's setup rather than to a route.
const std::array<const char*, 5>& routeExcludedIds();

// Parses a saved state or route document. Documents carrying a DOCTYPE are refused: the framework's
// parser expands their entities recursively (a self-referencing entity overflows the stack) and
// loads external ones from files the document names. Neither format ever has one. So are documents
// with a processing instruction after the XML declaration, on which the parser can loop forever,
// and text that is not well-formed UTF-8, which makes the parser read past its end.
std::unique_ptr<juce::XmlElement> parseRouteXml (const juce::String& text);

// States and routes are only a few levels deep; anything nested past this is refused unparsed.
inline constexpr int kMaxXmlDepth = 64;

// True when no element of the NUL-terminated XML text is nested deeper than maxDepth.
bool xmlNestingWithin (const char* text, int maxDepth) noexcept;

// Index of the factory route with this name (ignoring case and surrounding spaces), or -1.
int findFactoryRoute (const juce::String& name);
} // namespace morvane
