#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// Painting shared by the detection scope in the editor and the whole-render picture of
// morvane-render, so the plug-in and the offline picture always draw the same way.
namespace morvane::scope
{
inline constexpr float kFloorDb = -60.0f;

// Colours of the scope that the rest of the editor does not use.
namespace colours
{
    inline const juce::Colour backgroundTop { 0xff080b10 };
    inline const juce::Colour backgroundBottom { 0xff0d1219 };
    inline const juce::Colour innerFrame { 0xff2b3240 };
    inline const juce::Colour gridLabel { 0xff6f7d8f };
    inline const juce::Colour cornerWords { 0xcc6f7d8f };
    inline const juce::Colour envelopeFill { 0x8c5f87a8 };
    inline const juce::Colour wetBloom { 0xe6e8a13c };
    inline const juce::Colour manualThreshold { 0xffd05050 };
} // namespace colours

// The lit header lamp's colour and label for a detector phase (0 Active, 1 Hold, 2 Tarrow, 3 Duck),
// so a phase reads the same in the header and in the picture of a render.
juce::Colour phaseColour (int phase);
const char* phaseLabel (int phase);

// dB of a linear peak for the scope: at least -60, and -60 for zero or negative values.
float amplitudeToDb (float amplitude);

// The level and time mapping of a plot area: 0 dB at the top edge, -60 dB and below at the bottom.
struct PlotGeometry
{
    juce::Rectangle<float> plot;

    float levelToY (float db) const;
    // Level for a vertical position, clamped to the plot: top 0 dB, bottom -60 dB.
    float yToLevel (float y) const;
    // x of entry i of count entries spread over the plot width, oldest at the left.
    float indexToX (int i, int count) const;
    // Top of the threshold caption: just above the line, kept inside the plot.
    int thresholdCaptionY (float db) const;
};

// The scope's plot inside a component of width w and height h (8 px margins and a 30 px label column).
PlotGeometry scopeGeometry (float width, float height);

// Where the scope writes "OLDER" (8 pt bold, in the component's own coordinates).
inline const juce::Rectangle<float> olderWordArea { 11.0f, 9.0f, 36.0f, 10.0f };

// The box of the scope's threshold caption: above the line at the plot's left edge, moved right of
// "OLDER" whenever it would meet it.
juce::Rectangle<float> scopeCaptionArea (const PlotGeometry&, float db);

// "AUTO -41.3 dB" or "THRESHOLD -32.0 dB".
juce::String thresholdCaption (bool autoOn, float db);
juce::Colour thresholdColour (bool autoOn);

// Background and frames of a scope-like panel filling bounds.
void paintPanel (juce::Graphics&, juce::Rectangle<float> bounds);
// Level grid lines with their dB labels in the column right of the plot.
void paintLevelGrid (juce::Graphics&, const PlotGeometry&);
// Filled input envelope from linear peaks, oldest first.
void paintEnvelope (juce::Graphics&, const PlotGeometry&, const float* peaks, int count);
// Wet bloom line from linear peaks, oldest first.
void paintWetBloom (juce::Graphics&, const PlotGeometry&, const float* peaks, int count);
// Dashed threshold line across the plot with its caption.
void paintThreshold (juce::Graphics&, const PlotGeometry&, float db, bool autoOn);

// The whole detection scope for a component of width x height.
void paintScope (juce::Graphics&, int width, int height, const float* envelopePeaks, const float* wetPeaks,
                 int count, float thresholdDb, bool autoOn);

// A whole render, one entry per 5 ms detector window.
struct Timeline
{
    double windowSeconds = 0.005;
    std::vector<float> envelope;    // linear input-envelope peak
    std::vector<float> wet;         // linear wet peak
    std::vector<float> thresholdDb; // threshold in force
    std::vector<int> phase;         // detector phase
    bool autoOn = true;
    juce::String title;             // drawn in the header row, may be empty

    void add (float envelopePeak, float wetPeak, float threshold, int detectorPhase);
    int size() const noexcept { return (int) envelope.size(); }
};

// Layout of the whole-render picture, for painting and for reading a picture back.
struct TimelineLayout
{
    int width = 1600, height = 300;
    juce::Rectangle<int> panel, lamps, axis;
    PlotGeometry geometry;

    // Column of the lamp strip that shows the moment t seconds into the render.
    int xForSeconds (double seconds, double totalSeconds) const;
};
TimelineLayout timelineLayout (int width = 1600, int height = 300);

// The render in the scope's style: envelope peak-reduced per pixel column, the threshold in force,
// the wet bloom, a lamp strip coloured by detector phase and a time axis in seconds.
juce::Image paintTimeline (const Timeline&, int width = 1600, int height = 300);
} // namespace morvane::scope
