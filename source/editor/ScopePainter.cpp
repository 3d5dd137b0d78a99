/*
 * Paints the detector scope in two forms. paintScope draws a live panel of envelope and wet peaks
 * with a dashed threshold into a given graphics context. paintTimeline renders a whole recorded
 * Timeline into a new image, with a phase legend, the threshold as it moved, a lamp strip of
 * detector phases and a time axis. Both map levels through PlotGeometry, which puts kFloorDb at
 * the plot's bottom and 0 dB at its top, and they share the panel, grid, envelope-fill, bloom and
 * caption helpers. For the timeline, timelineLayout fixes whole-pixel columns, columnRange and
 * peakReduce fold windows into columns by their peak, and the lamp strip picks each column's phase
 * by priority.
 */
#include "editor/ScopePainter.h"

#include "editor/Palette.h"
#include "editor/PanelPainter.h"

#include <algorithm>
#include <cmath>

namespace morvane::scope
{
namespace
{
    // The plot's inset and the strip to its right that holds the grid's dB labels.
    constexpr float kMargin = 8.0f;
    constexpr float kLabelColumn = 30.0f;
    // Dashes 5 px long with 4 px gaps, used by both drawDashedLine and createDashedStroke.
    constexpr float kDashes[] { 5.0f, 4.0f };
    constexpr float kThresholdLineWidth = 1.4f;

    juce::Font makeFont (float height, bool bold)
    {
#if JUCE_MAJOR_VERSION >= 8
        return juce::Font (juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain));
#else
        return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
#endif
    }

    // When several phases share one pixel column, the one that matters most to the eye wins: a fired
    // throw, then the duck that ends it, then the wait before it.
    int phasePriority (int phase)
    {
        // Indexed by phase: phase 2 ranks 3, phase 3 ranks 2, phase 1 ranks 1 and phase 0 ranks 0.
        // Out-of-range values and -1 rank -1, below every real phase.
        static constexpr int priority[] { 0, 1, 3, 2 };
        return phase >= 0 && phase < 4 ? priority[phase] : -1;
    }

    // Path through count points (x from xOf(i), y from the entry's level), for the envelope and the bloom.
    template <typename XOf>
    juce::Path levelPath (const PlotGeometry& geo, const float* peaks, int count, XOf xOf)
    {
        juce::Path path;
        for (int i = 0; i < count; ++i)
        {
            // Each peak goes through amplitudeToDb first, so silence, negative values and NaN sit
            // on the floor.
            const juce::Point<float> p (xOf (i), geo.levelToY (amplitudeToDb (peaks[i])));
            if (i == 0)
                path.startNewSubPath (p);
            else
                path.lineTo (p);
        }
        return path;
    }

    void fillEnvelopePath (juce::Graphics& g, const PlotGeometry& geo, const juce::Path& line, float firstX, float lastX)
    {
        juce::Path area;
        // The area runs from the plot's bottom at firstX, along every point of the line, then down
        // at lastX, which closes it under the curve.
        area.startNewSubPath (firstX, geo.plot.getBottom());
        juce::Path::Iterator it (line);
        while (it.next())
            if (it.elementType == juce::Path::Iterator::startNewSubPath || it.elementType == juce::Path::Iterator::lineTo)
                area.lineTo (it.x1, it.y1);
        area.lineTo (lastX, geo.plot.getBottom());
        area.closeSubPath();
        g.setColour (colours::envelopeFill);
        g.fillPath (area);
    }

    void strokeBloom (juce::Graphics& g, const juce::Path& line)
    {
        g.setColour (colours::wetBloom);
        g.strokePath (line, juce::PathStrokeType (1.6f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    void drawCaption (juce::Graphics& g, const PlotGeometry& geo, const juce::String& text, float db, bool autoOn,
                      float x)
    {
        g.setColour (thresholdColour (autoOn));
        g.setFont (makeFont (10.0f, true));
        // A 170 x 12 box whose top is at thresholdCaptionY, which places it just above the
        // threshold line.
        g.drawText (text, juce::Rectangle<float> (x, (float) geo.thresholdCaptionY (db), 170.0f, 12.0f),
                    juce::Justification::centredLeft, false);
    }
} // namespace

juce::Colour phaseColour (int phase)
{
    // jlimit clamps the phase, so -1 shows phase 0's colour and 7 shows phase 3's.
    return panel::lampTable()[(size_t) juce::jlimit (0, 3, phase)].colour;
}

const char* phaseLabel (int phase)
{
    return panel::lampTable()[(size_t) juce::jlimit (0, 3, phase)].label;
}

float amplitudeToDb (float amplitude)
{
    // The negated comparison also sends NaN to the floor, since every comparison with NaN is
    // false.
    if (! (amplitude > 0.0f))
        return kFloorDb;
    // For example, 0.5 gives about -6.0 dB; anything quieter than the floor is held at the floor.
    return std::max (20.0f * std::log10 (amplitude), kFloorDb);
}

float PlotGeometry::levelToY (float db) const
{
    // A NaN level lands on the floor rather than poisoning the path.
    const float t = std::isnan (db) ? 0.0f : juce::jlimit (0.0f, 1.0f, (db - kFloorDb) / -kFloorDb);
    return plot.getY() + (1.0f - t) * plot.getHeight();
}

float PlotGeometry::yToLevel (float y) const
{
    // This is the inverse of levelToY. A plot of zero height maps every y to the floor.
    const float t = plot.getHeight() > 0.0f ? (y - plot.getY()) / plot.getHeight() : 1.0f;
    return kFloorDb * juce::jlimit (0.0f, 1.0f, t);
}

float PlotGeometry::indexToX (int i, int count) const
{
    // Index 0 sits at the left edge and count - 1 at the right; a single entry sits at the left.
    return plot.getX() + (count > 1 ? (float) i * plot.getWidth() / (float) (count - 1) : 0.0f);
}

int PlotGeometry::thresholdCaptionY (float db) const
{
    const float top = plot.getY() + 1.0f;
    // The caption sits 14 px above the line, held inside the plot between 1 px below its top and
    // 13 px above its bottom.
    const float above = levelToY (db) - 14.0f;
    if (above < top)
        return (int) top;
    return (int) std::min (plot.getBottom() - 13.0f, above);
}

PlotGeometry scopeGeometry (float width, float height)
{
    // The plot is inset by kMargin on every side and by kLabelColumn more on the right: a width of
    // 400 gives a plot 354 wide starting at x 8.
    return { { kMargin, kMargin, width - 2.0f * kMargin - kLabelColumn, height - 2.0f * kMargin } };
}

juce::String thresholdCaption (bool autoOn, float db)
{
    return juce::String (autoOn ? "AUTO " : "THRESHOLD ") + juce::String (db, 1) + " dB";
}

juce::Colour thresholdColour (bool autoOn)
{
    return autoOn ? palette::amber : colours::manualThreshold;
}

void paintPanel (juce::Graphics& g, juce::Rectangle<float> b)
{
    g.setGradientFill (juce::ColourGradient (colours::backgroundTop, b.getCentreX(), b.getY(), colours::backgroundBottom,
                                             b.getCentreX(), b.getBottom(), false));
    g.fillRoundedRectangle (b, 6.0f);
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.drawRoundedRectangle (b.reduced (0.5f), 6.0f, 1.6f);
    g.setColour (colours::innerFrame);
    g.drawRoundedRectangle (b.reduced (1.4f), 5.0f, 1.0f);
}

void paintLevelGrid (juce::Graphics& g, const PlotGeometry& geo)
{
    const auto& p = geo.plot;
    g.setFont (makeFont (8.5f, false));
    // Lines every 12 dB from 0 down to the floor. The 0 dB line is brighter, and the floor line
    // gets no label.
    for (int level = 0; level >= (int) kFloorDb; level -= 12)
    {
        const int y = (int) geo.levelToY ((float) level);
        g.setColour (juce::Colours::white.withAlpha (level == 0 ? 0.09f : 0.05f));
        g.fillRect (juce::Rectangle<float> (p.getX(), (float) y, p.getWidth(), 1.0f));
        if (level > (int) kFloorDb)
        {
            g.setColour (colours::gridLabel);
            g.drawText (juce::String (level), (int) p.getRight() + 4, y - 6, 24, 12, juce::Justification::centredRight,
                        false);
        }
    }
}

void paintEnvelope (juce::Graphics& g, const PlotGeometry& geo, const float* peaks, int count)
{
    if (count < 1)
        return;
    const auto xOf = [&] (int i) { return geo.indexToX (i, count); };
    fillEnvelopePath (g, geo, levelPath (geo, peaks, count, xOf), geo.plot.getX(), geo.plot.getRight());
}

void paintWetBloom (juce::Graphics& g, const PlotGeometry& geo, const float* peaks, int count)
{
    if (count < 1)
        return;
    strokeBloom (g, levelPath (geo, peaks, count, [&] (int i) { return geo.indexToX (i, count); }));
}

juce::Rectangle<float> scopeCaptionArea (const PlotGeometry& geo, float db)
{
    juce::Rectangle<float> area (geo.plot.getX() + 5.0f, (float) geo.thresholdCaptionY (db), 170.0f, 12.0f);
    // A caption that would overlap olderWordArea moves to 8 px right of it.
    if (area.intersects (olderWordArea))
        area.setX (olderWordArea.getRight() + 8.0f);
    return area;
}

void paintThreshold (juce::Graphics& g, const PlotGeometry& geo, float db, bool autoOn)
{
    const float y = geo.levelToY (db);
    g.setColour (thresholdColour (autoOn));
    g.drawDashedLine (juce::Line<float> (geo.plot.getX(), y, geo.plot.getRight(), y), kDashes, 2, kThresholdLineWidth);
    drawCaption (g, geo, thresholdCaption (autoOn, db), db, autoOn, scopeCaptionArea (geo, db).getX());
}

void paintScope (juce::Graphics& g, int width, int height, const float* envelopePeaks, const float* wetPeaks, int count,
                 float thresholdDb, bool autoOn)
{
    const auto w = (float) width, h = (float) height;
    const auto geo = scopeGeometry (w, h);
    const auto& p = geo.plot;

    paintPanel (g, { 0.0f, 0.0f, w, h });
    paintLevelGrid (g, geo);

    g.setColour (juce::Colours::white.withAlpha (0.035f));
    // Seven faint lines divide the plot into eighths, each snapped to a whole pixel.
    for (int i = 1; i <= 7; ++i)
        g.fillRect (juce::Rectangle<float> ((float) (int) ((float) i * p.getWidth() * 0.125f + p.getX()), p.getY(), 1.0f,
                                            p.getHeight()));

    g.setColour (palette::copper.withAlpha (0.35f));
    g.fillRect (juce::Rectangle<float> ((float) (int) p.getRight(), p.getY(), 1.0f, p.getHeight()));

    g.setColour (colours::cornerWords);
    g.setFont (makeFont (8.0f, true));
    g.drawText ("OLDER", 11, 9, 60, 10, juce::Justification::centredLeft, false);
    g.drawText ("NOW", (int) p.getRight() - 43, 9, 40, 10, juce::Justification::centredRight, false);

    // Order matters: the envelope fill goes under the wet bloom, and the threshold goes on top.
    paintEnvelope (g, geo, envelopePeaks, count);
    paintWetBloom (g, geo, wetPeaks, count);
    paintThreshold (g, geo, thresholdDb, autoOn);
}

// ---------------------------------------------------------------------------------------------
// The whole render

void Timeline::add (float envelopePeak, float wetPeak, float threshold, int detectorPhase)
{
    // The four vectors grow in step, one entry per window, so an index means the same window in
    // each.
    envelope.push_back (envelopePeak);
    wet.push_back (wetPeak);
    thresholdDb.push_back (threshold);
    phase.push_back (detectorPhase);
}

namespace
{
    constexpr int kHeaderHeight = 24;
    constexpr int kLampHeight = 14;
    constexpr int kAxisHeight = 26;
    constexpr int kGap = 6;

    // Entries [first, last) of count that fall into pixel column c of columns.
    std::pair<int, int> columnRange (int c, int columns, int count)
    {
        // The 64-bit product avoids overflow for long timelines. For example, 10 entries over 4
        // columns gives [0,2), [2,5), [5,7) and [7,10).
        const auto first = (int) ((juce::int64) c * count / columns);
        const auto last = (int) ((juce::int64) (c + 1) * count / columns);
        // With fewer entries than columns a range is never empty: 2 entries over 4 columns gives
        // [0,1), [0,1), [1,2) and [1,2).
        return { first, std::max (last, first + 1) };
    }

    // One value per pixel column when there are more entries than columns; otherwise the entries.
    std::vector<float> peakReduce (const std::vector<float>& values, int columns)
    {
        const int count = (int) values.size();
        if (count <= columns)
            return values;
        std::vector<float> out ((size_t) columns);
        for (int c = 0; c < columns; ++c)
        {
            const auto [first, last] = columnRange (c, columns, count);
            // Starting at 0 means a column of only negative or NaN values shows as silence.
            float peak = 0.0f;
            for (int i = first; i < last; ++i)
                if (values[(size_t) i] > peak) // NaN never wins
                    peak = values[(size_t) i];
            out[(size_t) c] = peak;
        }
        return out;
    }

    // A tick spacing in seconds that keeps the labels apart.
    double tickStep (double totalSeconds, float plotWidth)
    {
        static constexpr double steps[] { 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1200, 1800, 3600 };
        // Picks the first step that puts labels at least 70 px apart; 10 s over 700 px is 70 px
        // per second, giving a 1 s step. The lower bound avoids dividing by zero when there is no
        // audio.
        const double pixelsPerSecond = plotWidth / std::max (totalSeconds, 1.0e-6);
        for (auto s : steps)
            if (s * pixelsPerSecond >= 70.0)
                return s;
        return steps[std::size (steps) - 1];
    }

    juce::String secondsText (double t, double step)
    {
        // One decimal for sub-second steps, so 0.5 s steps read "0.5 s" and not "1 s".
        return juce::String (t, step < 1.0 ? 1 : 0) + " s";
    }
} // namespace

int TimelineLayout::xForSeconds (double seconds, double totalSeconds) const
{
    const auto& p = geometry.plot;
    // Clamped to the plot. The right edge is pulled in by one pixel so a tick at the very end
    // still lands inside it.
    const double t = totalSeconds > 0.0 ? juce::jlimit (0.0, 1.0, seconds / totalSeconds) : 0.0;
    return juce::jmin ((int) p.getRight() - 1, (int) (p.getX() + t * p.getWidth()));
}

TimelineLayout timelineLayout (int width, int height)
{
    TimelineLayout l;
    l.width = width;
    l.height = height;
    // The panel's height leaves room for the header above it and for the gap, lamps and axis
    // below.
    l.panel = { 0, kHeaderHeight, width, height - kHeaderHeight - kGap - kLampHeight - kAxisHeight };
    // Whole pixels, so every column of the picture is one slice of time.
    const auto plotWidth = (float) (width - 2 * (int) kMargin - (int) kLabelColumn);
    l.geometry.plot = { kMargin, (float) l.panel.getY() + kMargin, plotWidth, (float) l.panel.getHeight() - 2.0f * kMargin };
    l.lamps = { (int) kMargin, l.panel.getBottom() + kGap, (int) plotWidth, kLampHeight };
    l.axis = { (int) kMargin, l.lamps.getBottom(), (int) plotWidth, kAxisHeight };
    return l;
}

juce::Image paintTimeline (const Timeline& timeline, int width, int height)
{
    const auto layout = timelineLayout (width, height);
    const auto& geo = layout.geometry;
    const auto& p = geo.plot;
    const int count = timeline.size();
    const int columns = (int) p.getWidth();
    // The recording's length is the number of windows times the length of each.
    const double totalSeconds = count * timeline.windowSeconds;

    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (palette::editorBackground);

    // Header: the title, and a legend of the lamp colours at the right.
    g.setFont (makeFont (11.0f, true));
    g.setColour (palette::steel);
    g.drawText (timeline.title, 10, 4, width / 2, kHeaderHeight - 6, juce::Justification::centredLeft, true);
    g.setFont (makeFont (9.0f, true));
    // The legend is laid out right to left from phase 3, each entry a 52 px label with a 10 px
    // swatch to its left.
    for (int phase = 3, right = width - 8; phase >= 0; --phase)
    {
        const int textWidth = 52;
        right -= textWidth;
        g.setColour (palette::steel);
        g.drawText (phaseLabel (phase), right, 6, textWidth, 12, juce::Justification::centredLeft, false);
        right -= 14;
        g.setColour (phaseColour (phase));
        g.fillRoundedRectangle (juce::Rectangle<float> ((float) right, 7.0f, 10.0f, 10.0f), 2.0f);
        right -= 6;
    }

    paintPanel (g, layout.panel.toFloat());
    paintLevelGrid (g, geo);

    const double step = tickStep (totalSeconds, p.getWidth());
    g.setColour (juce::Colours::white.withAlpha (0.035f));
    // Only interior grid lines are drawn here; the axis loop below also marks 0 and the end.
    for (double t = step; t < totalSeconds; t += step)
        g.fillRect (layout.xForSeconds (t, totalSeconds), (int) p.getY(), 1, (int) p.getHeight());

    if (count > 0)
    {
        // Entry k (a column, or a window when there are fewer windows than columns) is drawn at its centre.
        const auto env = peakReduce (timeline.envelope, columns);
        const auto wet = peakReduce (timeline.wet, columns);
        const int points = (int) env.size();
        // Points sit at the centres of equal slices: 3 points over a 300 px plot land 50, 150 and
        // 250 px from its left.
        const auto xOf = [&] (int k) { return p.getX() + ((float) k + 0.5f) * p.getWidth() / (float) points; };

        // Fewer points than entries means peakReduce folded the windows, one per column.
        if (points < count)
        {
            // Each column shows its loudest window over its whole width, so one loud window stays visible.
            juce::Path steps;
            for (int c = 0; c < points; ++c)
            {
                const float y = geo.levelToY (amplitudeToDb (env[(size_t) c]));
                if (c == 0)
                    steps.startNewSubPath (p.getX(), y);
                else
                    steps.lineTo (p.getX() + (float) c, y);
                // Each column becomes a flat step exactly one pixel wide.
                steps.lineTo (p.getX() + (float) (c + 1), y);
            }
            fillEnvelopePath (g, geo, steps, p.getX(), p.getRight());
        }
        else
        {
            fillEnvelopePath (g, geo, levelPath (geo, env.data(), points, xOf), p.getX(), p.getRight());
        }

        // The threshold in force, as it moved.
        juce::Path threshold;
        // low starts at 0 and high at the floor, the top and bottom of the scale, so any entry in
        // that range sets both.
        float low = 0.0f, high = kFloorDb;
        for (int c = 0; c < columns; ++c)
        {
            const auto [first, last] = columnRange (c, columns, count);
            juce::ignoreUnused (last);
            // Each column takes the threshold of its first entry, not a peak.
            float db = timeline.thresholdDb[(size_t) first];
            // Non-finite thresholds are drawn on the floor.
            db = std::isfinite (db) ? db : kFloorDb;
            low = std::min (low, db);
            high = std::max (high, db);
            const float y = geo.levelToY (db);
            if (c == 0)
                threshold.startNewSubPath (p.getX(), y);
            else
                threshold.lineTo (p.getX() + (float) c, y);
            threshold.lineTo (p.getX() + (float) (c + 1), y);
        }
        juce::Path dashed;
        // A stepped path cannot go through drawDashedLine, so it is turned into dashes and filled.
        juce::PathStrokeType (kThresholdLineWidth).createDashedStroke (dashed, threshold, kDashes, 2);
        g.setColour (thresholdColour (timeline.autoOn));
        g.fillPath (dashed);

        const float first = std::isfinite (timeline.thresholdDb.front()) ? timeline.thresholdDb.front() : kFloorDb;
        // With auto on and more than 0.05 dB of movement, the caption gives the range; otherwise
        // it gives the first value.
        const auto caption = timeline.autoOn && high - low > 0.05f
                                 ? "AUTO " + juce::String (low, 1) + " to " + juce::String (high, 1) + " dB"
                                 : thresholdCaption (timeline.autoOn, first);
        drawCaption (g, geo, caption, first, timeline.autoOn, p.getX() + 5.0f);

        strokeBloom (g, levelPath (geo, wet.data(), points, xOf));

        // Lamp strip: one colour per pixel column, in runs.
        int runStart = 0, runPhase = -1;
        // Paints the run [runStart, end) in its phase's colour; a run with no phase (-1) stays
        // unpainted.
        const auto flush = [&] (int end)
        {
            if (runPhase >= 0 && end > runStart)
            {
                g.setColour (phaseColour (runPhase));
                g.fillRect (layout.lamps.getX() + runStart, layout.lamps.getY(), end - runStart, layout.lamps.getHeight());
            }
        };
        for (int c = 0; c < columns; ++c)
        {
            const auto [firstEntry, lastEntry] = columnRange (c, columns, count);
            int shown = -1;
            // The phase with the highest priority among the column's entries wins.
            for (int i = firstEntry; i < lastEntry; ++i)
                if (phasePriority (timeline.phase[(size_t) i]) > phasePriority (shown))
                    shown = timeline.phase[(size_t) i];
            if (shown != runPhase)
            {
                flush (c);
                runStart = c;
                runPhase = shown;
            }
        }
        // The last run has no following change to flush it, so it is painted here.
        flush (columns);
    }
    else
    {
        g.setColour (colours::gridLabel);
        g.setFont (makeFont (11.0f, true));
        g.drawText ("NO AUDIO", p, juce::Justification::centred, false);
    }

    g.setColour (juce::Colours::white.withAlpha (0.08f));
    // The strip's frame is drawn whether or not there is audio.
    g.drawRect (layout.lamps.expanded (1), 1);

    // Time axis.
    g.setFont (makeFont (9.0f, false));
    // The small allowance keeps the end tick when repeated addition lands just past the total: 10
    // s in 1 s steps gives 11 ticks, 0 to 10.
    for (double t = 0.0; t <= totalSeconds + 1.0e-9; t += step)
    {
        const int x = layout.xForSeconds (t, totalSeconds);
        g.setColour (colours::gridLabel);
        g.fillRect (x, layout.axis.getY() + 2, 1, 5);
        // The first label starts at its tick so it is not cut by the picture's edge.
        const auto label = t == 0.0 ? juce::Rectangle<int> (x, layout.axis.getY() + 8, 60, 12)
                                    : juce::Rectangle<int> (x - 30, layout.axis.getY() + 8, 60, 12);
        g.drawText (secondsText (t, step), label, t == 0.0 ? juce::Justification::centredLeft : juce::Justification::centred,
                    false);
    }
    return image;
}
} // namespace morvane::scope
