#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace morvane
{
class MorvaneProcessor;

// Everything on the editor that is painted rather than being a control: the textured background, the
// header with its picture and logo, the detector lamps, the GUARD/HOT badge, the section panels and the
// version plate. All coordinates are in the content's fixed 1100 x 1072 space. Nothing here touches a
// processor, so the editor, the renderer and the tests paint the same panel.
namespace panel
{
inline constexpr int contentWidth = 1100;
inline constexpr int contentHeight = 1072;

// The two areas the editor's tick repaints; everything else is painted only when the framework asks.
inline const juce::Rectangle<int> lampStripArea { 16, 142, 350, 38 };
inline const juce::Rectangle<int> badgeArea { 540, 4, 310, 34 };

// The three values the panel shows from the audio thread, read once per paint.
struct Readout
{
    int detectorPhase = 0; // 0 Active, 1 Hold, 2 Tarrow, 3 Duck; anything else lights no lamp
    int guardCount = 0;
    int hotCount = 0;
};

// Reads the processor's published detector phase and counters (lock-free atomics).
Readout readProcessor (const MorvaneProcessor& processor) noexcept;

struct Lamp
{
    const char* label;
    juce::Colour colour;
    juce::Rectangle<int> bounds;
};

// One lamp per detector phase, in phase order.
const std::array<Lamp, 4>& lampTable();

// "GUARD x3", "HOT x12", "GUARD x3   HOT x12", or empty when neither count is above 0.
juce::String badgeText (int guardCount, int hotCount);

// The badge rectangle for a text, right-aligned at x 846; empty for an empty text.
juce::Rectangle<float> badgeBounds (const juce::String& text);

// The embedded artwork. A picture that cannot be decoded comes back as a null image, and the painting
// skips whatever needs it.
juce::Image loadHeaderPicture();
juce::Image loadLogo();

// The whole panel, in painting order. Either image may be null.
void paintContent (juce::Graphics& g, const juce::Image& headerPicture, const juce::Image& logo, const Readout& readout);

// The pieces of paintContent, for callers that want only part of the panel.
void paintBackground (juce::Graphics& g);
void paintHeaderBlock (juce::Graphics& g, const juce::Image& headerPicture);
void paintLogoBlock (juce::Graphics& g, const juce::Image& logo);
void paintHeaderStrip (juce::Graphics& g, const Readout& readout);
void paintVersionPlate (juce::Graphics& g);
void paintSectionPanel (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& title,
                        const juce::String& subtitle, juce::Colour accent);
void paintSubPanels (juce::Graphics& g);
} // namespace panel
} // namespace morvane
