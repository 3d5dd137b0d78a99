// The detection scope drawn from fake callbacks, and the threshold drag as the host sees it.
#include "ProcessorHarness.h"
#include "editor/DetectionScope.h"
#include "editor/ScopePainter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace morvane;
using namespace morvane::test;

namespace
{
// The test at 427 expects these sizes to give a plot of 998 by 66 pixels at (8, 8). The pixel rows
// checked throughout this file follow from that plot.
constexpr int kWidth = 1044, kHeight = 82;
// xOf maps history indices across the plot. Index 0 lands at x = 8 and index kSize - 1 at x =
// 1006.
constexpr int kSize = DetectionScope::kHistorySize;

// Colour classes that survive anti-aliasing over the dark background: the steel-blue fill, the
// amber of the bloom and the auto line (green well above blue), the red of the manual line (green = blue).
bool isBlueFill (juce::Colour c) { return c.getBlue() > 80 && c.getBlue() > c.getRed() + 25; }
// Amber needs red above green and green at least 40 above blue. The AUTO colour 0xffe8a13c (232,
// 161, 60) passes, and it fails isRed because its green is not below 100.
bool isAmber (juce::Colour c) { return c.getRed() > 100 && c.getRed() > c.getGreen() && c.getGreen() > c.getBlue() + 40; }
// The manual colour 0xffd05050 (208, 80, 80) passes because its green and blue are equal. That
// keeps red apart from amber, whose green sits far above its blue.
bool isRed (juce::Colour c) { return c.getRed() > 110 && c.getGreen() < 100 && std::abs (c.getGreen() - c.getBlue()) < 25; }

// Rows of column x whose pixel passes the test.
template <typename Test>
std::vector<int> rowsWhere (const juce::Image& image, int x, Test test)
{
    // Rows are collected top to bottom, so front() is the highest matching pixel and back() the
    // lowest, and the tests rely on that order.
    std::vector<int> rows;
    for (int y = 0; y < image.getHeight(); ++y)
        if (test (image.getPixelAt (x, y)))
            rows.push_back (y);
    return rows;
}

// Pixels inside the area that pass the test.
template <typename Test>
int countWhere (const juce::Image& image, juce::Rectangle<int> area, Test test)
{
    // The area's right and bottom edges are exclusive. For example, { 13, 11, 120, 9 } covers x
    // 13..132 and y 11..19.
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += test (image.getPixelAt (x, y)) ? 1 : 0;
    return n;
}

// A scope on the processor's threshold, fed from test data instead of the audio thread.
struct ScopeFixture
{
    // The harness must be declared before scope, because members are built in declaration order
    // and the scope's initialiser reads the threshold parameter from h.proc.
    Harness h;
    DetectionScope scope { *h.proc->getParameterTree().getParameter ("threshold") };
    // Each vector holds all kSize entries, and fetchHistory copies the whole of each into the
    // scope's buffers on every paint. Tests edit these vectors before taking a snapshot.
    std::vector<float> envelope = std::vector<float> (kSize, 0.0f), wet = std::vector<float> (kSize, 0.0f);
    bool autoOn = false;
    // The value -41.3 differs from every manual threshold the tests set, so the amber line's row
    // shows whether the detector's value or the manual one was drawn.
    float detectorThreshold = -41.3f;

    ScopeFixture()
    {
        scope.setBounds (0, 0, kWidth, kHeight);
        scope.fetchHistory = [this] (float* env, float* w)
        {
            std::copy (envelope.begin(), envelope.end(), env);
            std::copy (wet.begin(), wet.end(), w);
        };
        scope.isAutoOn = [this] { return autoOn; };
        scope.autoThresholdDb = [this] { return detectorThreshold; };
    }

    // At scale 1.0 each image pixel is one component pixel, so rows found in the image compare
    // directly with levelToY results.
    juce::Image snapshot() { return scope.createComponentSnapshot (scope.getLocalBounds(), true, 1.0f); }

    // x of history entry i, where the level paths pass.
    static int xOf (int i) { return (int) std::lround (scope::scopeGeometry (kWidth, kHeight).indexToX (i, kSize)); }
};

// Only y varies between events; x stays at 300. The drag test uses this to show that the threshold
// follows the vertical position alone.
juce::MouseEvent mouseAt (juce::Component& c, float y)
{
    const juce::Point<float> at (300.0f, y);
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), at, {}, juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &c, &c, now, at, now, 1, false };
}

// What a host is told, in order: gestures and value changes, by parameter ID.
struct HostLog : juce::AudioProcessorListener
{
    // The listener registers on construction and unregisters in the destructor, so a HostLog must
    // be destroyed before its processor. In the test it is declared after the fixture, which
    // ensures that.
    explicit HostLog (juce::AudioProcessor& p) : proc (p) { proc.addListener (this); }
    ~HostLog() override { proc.removeListener (this); }

    std::string idOf (int index) const
    {
        // The parameter at the given index is taken as a RangedAudioParameter to reach its ID.
        return dynamic_cast<juce::RangedAudioParameter*> (proc.getParameters()[index])->paramID.toStdString();
    }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        // Values arrive normalised and are printed with three decimals. A threshold dragged to -30
        // dB is therefore logged as "set threshold 0.500".
        events.push_back ("set " + idOf (index) + " " + juce::String (value, 3).toStdString());
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.push_back ("begin " + idOf (index));
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.push_back ("end " + idOf (index));
    }
    // Non-parameter changes are ignored, so events holds only gestures and value changes.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::AudioProcessor& proc;
    std::vector<std::string> events;
};
} // namespace

// The expected rows are linear at 1.1 px per dB, since 66 px span 60 dB: -30 dB gives 8 + 33 = 41.
// Values above 0 dB clamp to the top edge; values below -60 dB, and NaN, clamp to the bottom edge
// at 74.
TEST (ScopeGeometry, LevelsMapFromZeroDbAtTheTopToMinusSixtyAndBelowAtTheBottom)
{
    const auto geo = scope::scopeGeometry (kWidth, kHeight);
    EXPECT_EQ (geo.plot, juce::Rectangle<float> (8.0f, 8.0f, 998.0f, 66.0f));

    struct Case
    {
        float db, y;
    };
    for (const auto c : { Case { 6.0f, 8.0f }, Case { 0.0f, 8.0f }, Case { -30.0f, 41.0f }, Case { -60.0f, 74.0f },
                          Case { -90.0f, 74.0f }, Case { NAN, 74.0f } })
        EXPECT_FLOAT_EQ (geo.levelToY (c.db), c.y) << c.db;

    EXPECT_FLOAT_EQ (scope::amplitudeToDb (1.0f), 0.0f);
    EXPECT_NEAR (scope::amplitudeToDb (0.5f), -6.02f, 0.01f);
    // Zero, negative, NaN and tiny amplitudes all floor at -60 dB. For example, 1e-9 would be -180
    // dB without the floor.
    for (const float silent : { 0.0f, -0.5f, 1.0e-9f, NAN })
        EXPECT_EQ (scope::amplitudeToDb (silent), -60.0f) << silent;

    EXPECT_FLOAT_EQ (geo.indexToX (0, kSize), 8.0f);
    EXPECT_FLOAT_EQ (geo.indexToX (kSize - 1, kSize), 1006.0f);
}

// The caption sits 14 rows above its line. At -30 dB the line is at 41, so the caption is at 27.
// At 0 dB and at -6 dB (line at 14.6) that would fall above the plot, so the caption is held at
// row 9.
TEST (ScopeGeometry, CaptionSitsAboveTheLineAndStaysInsideThePlot)
{
    const auto geo = scope::scopeGeometry (kWidth, kHeight);
    EXPECT_EQ (geo.thresholdCaptionY (0.0f), 9);
    EXPECT_EQ (geo.thresholdCaptionY (-6.0f), 9);
    EXPECT_EQ (geo.thresholdCaptionY (-30.0f), 27);
    EXPECT_EQ (geo.thresholdCaptionY (-60.0f), 60);

    EXPECT_EQ (scope::thresholdCaption (false, -32.0f), "THRESHOLD -32.0 dB");
    EXPECT_EQ (scope::thresholdCaption (true, -41.3f), "AUTO -41.3 dB");
    EXPECT_EQ (scope::thresholdColour (false), juce::Colour (0xffd05050));
    EXPECT_EQ (scope::thresholdColour (true), juce::Colour (0xffe8a13c));
}

TEST (DetectionScope, DrawsTheEnvelopeAndBloomFromTheHistoryWithSilenceOnTheBottomEdge)
{
    ScopeFixture f;
    // Older half at full scale, newer half silent, with a NaN and a negative value among the silence.
    for (int i = 0; i < kSize / 2; ++i)
        f.envelope[(size_t) i] = 1.0f;
    f.envelope[400] = NAN;
    f.envelope[401] = -1.0f;
    f.wet.assign (kSize, 0.0f);
    for (int i = 0; i < kSize / 2; ++i)
        f.wet[(size_t) i] = 0.5f; // -6 dB
    f.h.set ("threshold", -45.0f);

    const auto image = f.snapshot();

    const auto loud = rowsWhere (image, ScopeFixture::xOf (100), isBlueFill);
    ASSERT_FALSE (loud.empty());
    // The plot top is row 8 and its bottom row 74, so these bounds allow one or two pixels of
    // anti-aliasing.
    EXPECT_LE (loud.front(), 9);   // the full-scale envelope reaches the top edge
    EXPECT_GE (loud.back(), 72);   // and is filled down to the bottom

    // Indices 350, 400 and 401 lie in the silent half, so NaN and -1 must draw no fill, the same
    // as zero.
    for (const int i : { 350, 400, 401 })
        EXPECT_TRUE (rowsWhere (image, ScopeFixture::xOf (i), isBlueFill).empty()) << i;

    // With -6.02 dB the expected row is 8 + 6.02 × 1.1 ≈ 14.6.
    const float bloomY = scope::scopeGeometry (kWidth, kHeight).levelToY (-6.02f);
    const auto bloomAtSixDb = rowsWhere (image, ScopeFixture::xOf (100), isAmber);
    ASSERT_FALSE (bloomAtSixDb.empty());
    EXPECT_NEAR (bloomAtSixDb.front(), bloomY, 1.5f);

    const auto bloomSilent = rowsWhere (image, ScopeFixture::xOf (450), isAmber);
    ASSERT_FALSE (bloomSilent.empty());
    EXPECT_GE (bloomSilent.front(), 72);
    EXPECT_LE (bloomSilent.back(), 75);
}

TEST (DetectionScope, ManualThresholdIsARedLineWithItsCaptionAboveIt)
{
    struct Case
    {
        float db;
        juce::Rectangle<int> captionRows; // where the caption's text must be
        juce::Rectangle<int> clearRows;   // where nothing red may be
    };
    // At 0 dB the line is on row 8 and its caption near row 9, so rows 24..69 must stay free of
    // red. At -60 dB the line is on row 74 and the caption about 14 rows above it, so rows 10..55
    // must stay free of red.
    for (const auto c : { Case { 0.0f, { 13, 11, 120, 9 }, { 13, 24, 120, 46 } },
                          Case { -60.0f, { 13, 62, 120, 8 }, { 13, 10, 120, 46 } } })
    {
        ScopeFixture f;
        f.h.set ("threshold", c.db);
        EXPECT_FLOAT_EQ (f.scope.getThresholdDb(), c.db);

        const auto image = f.snapshot();
        EXPECT_GT (countWhere (image, c.captionRows, isRed), 40) << c.db;
        EXPECT_EQ (countWhere (image, c.clearRows, isRed), 0) << c.db;

        // The dashed line starts with a dash at the plot's left edge, on the level's row.
        const auto line = rowsWhere (image, 10, isRed);
        ASSERT_FALSE (line.empty()) << c.db;
        EXPECT_NEAR (line.front(), scope::scopeGeometry (kWidth, kHeight).levelToY (c.db), 1.5f) << c.db;
    }
}

TEST (DetectionScope, WithAutoOnTheLineIsAmberAtTheDetectorsThreshold)
{
    ScopeFixture f;
    f.h.set ("threshold", -12.0f);
    f.autoOn = true;
    // A wet level of 1.0 is 0 dB, which keeps the bloom on row 8. The line at -41.3 dB falls near
    // row 53.4.
    f.wet.assign (kSize, 1.0f); // keep the bloom on the top edge, away from the line

    auto image = f.snapshot();
    EXPECT_EQ (countWhere (image, image.getBounds(), isRed), 0);
    const float lineY = scope::scopeGeometry (kWidth, kHeight).levelToY (-41.3f);
    const auto rows = rowsWhere (image, 10, isAmber);
    ASSERT_FALSE (rows.empty());
    EXPECT_NEAR (rows.back(), lineY, 1.5f);
    EXPECT_GT (countWhere (image, { 13, (int) lineY - 12, 120, 9 }, isAmber), 40) << "AUTO caption above the line";

    // Without the detector's value the manual one is shown, still as AUTO.
    f.scope.autoThresholdDb = nullptr;
    image = f.snapshot();
    const auto manualRows = rowsWhere (image, 10, isAmber);
    ASSERT_FALSE (manualRows.empty());
    EXPECT_NEAR (manualRows.back(), scope::scopeGeometry (kWidth, kHeight).levelToY (-12.0f), 1.5f);
    EXPECT_FLOAT_EQ (f.scope.getThresholdDb(), -12.0f);
}

// With no callbacks there is no envelope and only a flat bloom. The threshold reads -32 dB, the
// parameter's value in a fresh harness.
TEST (DetectionScope, WithoutAnyCallbacksItDrawsAnEmptyScope)
{
    Harness h;
    DetectionScope bare (*h.proc->getParameterTree().getParameter ("threshold"));
    bare.setBounds (0, 0, kWidth, kHeight);
    const auto image = bare.createComponentSnapshot (bare.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (countWhere (image, { 80, 20, 900, 54 }, isBlueFill), 0) << "no envelope inside the plot";
    EXPECT_FALSE (rowsWhere (image, 500, isAmber).empty()); // the flat bloom on the bottom edge
    EXPECT_FLOAT_EQ (bare.getThresholdDb(), -32.0f);
}

TEST (DetectionScope, DraggingSetsTheThresholdFromTheVerticalPositionOnly)
{
    struct Case
    {
        float y, db;
    };
    // Rows above the plot top (-20) clamp to 0 dB, and rows below its bottom (82 and 400) clamp to
    // -60 dB. The press at row 20 comes first in every case, so only the last drag position
    // decides the value.
    for (const auto c : { Case { -20.0f, 0.0f }, Case { 8.0f, 0.0f }, Case { 41.0f, -30.0f }, Case { 74.0f, -60.0f },
                          Case { 82.0f, -60.0f }, Case { 400.0f, -60.0f } })
    {
        ScopeFixture f;
        f.scope.mouseDown (mouseAt (f.scope, 20.0f));
        f.scope.mouseDrag (mouseAt (f.scope, c.y));
        f.scope.mouseUp (mouseAt (f.scope, c.y));
        EXPECT_NEAR (f.h.get ("threshold"), c.db, 1.0e-4f) << c.y;
        EXPECT_NEAR (f.scope.getThresholdDb(), c.db, 1.0e-4f) << c.y;
    }
}

TEST (DetectionScope, GrabbingTheLineWithAutoOnSwitchesAutoOffBeforeTheThresholdMoves)
{
    ScopeFixture f;
    auto* autoParam = f.h.proc->getParameterTree().getParameter ("autoThresh");
    autoParam->setValueNotifyingHost (1.0f);
    // The scope asks the parameter itself whether AUTO is on, so the switch-off made by
    // onManualDrag is seen by the second press.
    f.scope.isAutoOn = [&] { return f.h.get ("autoThresh") > 0.5f; };
    f.scope.onManualDrag = [autoParam]
    {
        autoParam->beginChangeGesture();
        autoParam->setValueNotifyingHost (0.0f);
        autoParam->endChangeGesture();
    };

    HostLog log (*f.h.proc);
    f.scope.mouseDown (mouseAt (f.scope, 41.0f));
    f.scope.mouseUp (mouseAt (f.scope, 41.0f));

    // The AUTO gesture must finish before the threshold gesture begins. A press at row 41 is -30
    // dB, logged as 0.500.
    const std::vector<std::string> expected { "begin autoThresh", "set autoThresh 0.000", "end autoThresh",
                                              "begin threshold",  "set threshold 0.500",  "end threshold" };
    EXPECT_EQ (log.events, expected);
    EXPECT_EQ (f.h.get ("autoThresh"), 0.0f);

    // With AUTO already off the same press is a plain threshold gesture.
    log.events.clear();
    f.scope.mouseDown (mouseAt (f.scope, 8.0f));
    f.scope.mouseUp (mouseAt (f.scope, 8.0f));
    const std::vector<std::string> plain { "begin threshold", "set threshold 1.000", "end threshold" };
    EXPECT_EQ (log.events, plain);
}

TEST (TimelinePicture, AnyLengthIsPeakReducedPerColumnSoASingleLoudWindowAndAShortThrowStillShow)
{
    scope::Timeline timeline;
    // At 1600 columns about 125 windows share each column. The single loud window survives only if
    // each column keeps its peak rather than an average or a sample.
    constexpr int kWindows = 200000; // 1000 s
    constexpr int kLoud = 123456, kThrow = 60000;
    for (int i = 0; i < kWindows; ++i)
        timeline.add (i == kLoud ? 1.0f : 0.0f, 0.0f, -30.0f, i >= kThrow && i < kThrow + 3 ? 2 : 0);
    timeline.autoOn = false;

    const auto image = scope::paintTimeline (timeline);
    ASSERT_EQ (image.getWidth(), 1600);
    ASSERT_EQ (image.getHeight(), 300);

    const auto layout = scope::timelineLayout();
    const double total = kWindows * timeline.windowSeconds;
    const int loudX = layout.xForSeconds (kLoud * timeline.windowSeconds, total);
    const auto loud = rowsWhere (image, loudX, isBlueFill);
    ASSERT_FALSE (loud.empty());
    EXPECT_LE (loud.front(), (int) layout.geometry.plot.getY() + 2);
    // Six pixels to the left must show no fill, so the loud window does not smear across
    // neighbouring columns.
    EXPECT_TRUE (rowsWhere (image, loudX - 6, isBlueFill).empty());

    const int lampRow = layout.lamps.getCentreY();
    // The three windows at kThrow span only 15 ms, yet their lamp colour must still reach the lamp
    // row.
    EXPECT_EQ (image.getPixelAt (layout.xForSeconds (kThrow * timeline.windowSeconds, total), lampRow), scope::phaseColour (2));
    EXPECT_EQ (image.getPixelAt (layout.xForSeconds (100.0, total), lampRow), scope::phaseColour (0));

    // The manual threshold runs the whole width in red.
    EXPECT_FALSE (rowsWhere (image, layout.geometry.plot.toNearestInt().getX() + 2, isRed).empty());
}

TEST (TimelinePicture, ShortAndEmptyRendersStillMakeAFullSizePicture)
{
    // Zero, one and seven windows must all give a 1600 by 300 image. With any windows present, the
    // centre column at x = 800 carries their phase colour, so a few windows stretch across the
    // whole width despite NaN values.
    for (const int windows : { 0, 1, 7 })
    {
        scope::Timeline timeline;
        for (int i = 0; i < windows; ++i)
            timeline.add (0.5f, NAN, NAN, 3);
        const auto image = scope::paintTimeline (timeline);
        EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 1600, 300)) << windows;
        if (windows > 0)
        {
            EXPECT_EQ (image.getPixelAt (800, scope::timelineLayout().lamps.getCentreY()), scope::phaseColour (3)) << windows;
        }
    }
}
