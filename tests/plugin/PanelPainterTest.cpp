/*
 * Paints the panel's pieces into images the size of the panel content and checks them by pixel:
 * lamps per phase, the count badge, the background, the header picture and its fade, the logo and
 * its divider, and the embedded artwork. Each paint starts from a chosen ground colour. Painting a
 * piece over two grounds, or with and without an input, and taking differingArea of the two images
 * shows exactly which pixels that piece owns. Colours are compared per RGB channel within a small
 * tolerance, and positions as exact rectangles.
 */
#include "editor/PanelPainter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace morvane;

namespace
{
juce::Image paintOn (juce::Colour ground, const std::function<void (juce::Graphics&)>& paint)
{
    // The image starts cleared and is then filled with the ground, so any pixel the paint skips
    // shows the ground colour.
    juce::Image image (juce::Image::ARGB, panel::contentWidth, panel::contentHeight, true);
    juce::Graphics g (image);
    g.fillAll (ground);
    paint (g);
    return image;
}

juce::Image strip (const panel::Readout& readout, juce::Colour ground = juce::Colours::black)
{
    return paintOn (ground, [&] (juce::Graphics& g) { panel::paintHeaderStrip (g, readout); });
}

juce::Image solidImage (int w, int h, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics (image).fillAll (colour);
    return image;
}

::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    // Alpha is ignored; each RGB channel may differ by up to tolerance, 2 by default, which
    // absorbs rounding in blending.
    const bool ok = std::abs (actual.getRed() - expected.getRed()) <= tolerance
                 && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
                 && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance;
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.toDisplayString (true) << " is not " << expected.toDisplayString (true);
}

// The smallest rectangle holding every pixel that differs between two paints; empty when none do.
juce::Rectangle<int> differingArea (const juce::Image& a, const juce::Image& b)
{
    juce::Rectangle<int> area;
    bool any = false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
            {
                const juce::Rectangle<int> pixel (x, y, 1, 1);
                // The first differing pixel starts the area; each later one widens it to their
                // union.
                area = any ? area.getUnion (pixel) : pixel;
                any = true;
            }
    return area;
}

// A point inside the lamp, clear of its rounded corners and its centred label.
juce::Colour lampFace (const juce::Image& image, const panel::Lamp& lamp)
{
    return image.getPixelAt (lamp.bounds.getX() + 3, lamp.bounds.getCentreY());
}

// This is how an unlit lamp's face looks on the black strip ground: the translucent dark face
// blended over black.
const juce::Colour unlitFace = juce::Colours::black.overlaidWith (juce::Colour (0xdd14171c));
} // namespace

TEST (PanelLamps, EachPhaseLightsItsOwnLampAndOnlyTheTarrowLampGlows)
{
    const auto& lamps = panel::lampTable();
    const juce::String labels[] { "ACTIVE", "HOLD", "TARROW", "DUCK" };
    for (size_t j = 0; j < lamps.size(); ++j)
        EXPECT_EQ (juce::String (lamps[j].label), labels[j]);
    EXPECT_EQ (lamps[2].colour, juce::Colour (0xffe8613c));
    EXPECT_EQ (lamps[2].bounds, juce::Rectangle<int> (189, 145, 88, 30));

    for (int phase = 0; phase < 4; ++phase)
    {
        SCOPED_TRACE (phase);
        const auto image = strip ({ phase, 0, 0 });
        for (int j = 0; j < 4; ++j)
            EXPECT_TRUE (near (lampFace (image, lamps[(size_t) j]), j == phase ? lamps[(size_t) j].colour : unlitFace))
                << "lamp " << j;

        // The glow reaches 3 pixels above the lamp and no further; only lamp 2 has one.
        for (int j = 0; j < 4; ++j)
        {
            const auto& lamp = lamps[(size_t) j];
            const int x = lamp.bounds.getCentreX();
            const auto above = image.getPixelAt (x, lamp.bounds.getY() - 3);
            const bool glows = j == 2 && phase == 2;
            // Over black, a lit TARROW lamp's glow shows as its colour at alpha 89 composited on
            // black; every other lamp, and every other phase, leaves plain black there.
            EXPECT_TRUE (near (above, glows ? juce::Colours::black.overlaidWith (lamp.colour.withAlpha ((juce::uint8) 89))
                                            : juce::Colours::black)) << "lamp " << j;
            EXPECT_TRUE (near (image.getPixelAt (x, lamp.bounds.getY() - 4), juce::Colours::black)) << "lamp " << j;
        }
    }
}

TEST (PanelLamps, APhaseOutsideZeroToThreeLightsNoLamp)
{
    const auto dark = strip ({ 0, 0, 0 });
    // The minimum int checks that no arithmetic on the phase wraps round into a valid lamp index.
    for (const int phase : { -1, 4, 99, std::numeric_limits<int>::min() })
    {
        SCOPED_TRACE (phase);
        const auto image = strip ({ phase, 0, 0 });
        for (const auto& lamp : panel::lampTable())
            EXPECT_TRUE (near (lampFace (image, lamp), unlitFace)) << lamp.label;
        // Apart from lamp 0, the strip is the same as with phase 0.
        const auto changed = differingArea (image, dark);
        // Phase 0 lights lamp 0, so the only difference from the dark strip must lie inside lamp
        // 0's bounds.
        EXPECT_FALSE (changed.isEmpty());
        EXPECT_TRUE (panel::lampTable()[0].bounds.contains (changed)) << changed.toString();
    }
}

TEST (PanelBadge, CountsGiveTheBadgeTextAndARightAlignedWidthOfSevenPointTwoPerCharacterPlusEight)
{
    struct Case
    {
        int guard, hot;
        const char* text;
        float width;
    };
    // Width is 7.2 per character plus 8: "GUARD x3" has 8 characters, so 8 × 7.2 + 8 = 65.6. The
    // joined text puts three spaces between both parts, 18 characters, which gives 137.6.
    const Case cases[] {
        { 3, 0, "GUARD x3", 65.6f },
        { 0, 12, "HOT x12", 58.4f },
        { 3, 12, "GUARD x3   HOT x12", 137.6f },
        { 1234567, 0, "GUARD x1234567", 108.8f },
    };
    const auto noBadge = strip ({ 0, 0, 0 }, juce::Colour (0xff808080));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto text = panel::badgeText (c.guard, c.hot);
        EXPECT_EQ (text, c.text);
        const auto bounds = panel::badgeBounds (text);
        EXPECT_NEAR (bounds.getWidth(), c.width, 1e-4);
        // The badge is right-aligned at x 846 and spans y 8 to 34, whatever its text.
        EXPECT_NEAR (bounds.getRight(), 846.0f, 1e-4);
        EXPECT_EQ (bounds.getY(), 8.0f);
        EXPECT_EQ (bounds.getHeight(), 26.0f);

        // On a grey ground the painted badge covers exactly that rectangle, inside the area the tick repaints.
        const auto painted = differingArea (strip ({ 0, c.guard, c.hot }, juce::Colour (0xff808080)), noBadge);
        // Edges may move one pixel for anti-aliasing; for "GUARD x3" the left edge is floor(846 -
        // 65.6) = 780.
        EXPECT_NEAR (painted.getX(), std::floor (846.0f - c.width), 1);
        EXPECT_NEAR (painted.getRight(), 846, 1);
        EXPECT_NEAR (painted.getY(), 8, 1);
        EXPECT_NEAR (painted.getBottom(), 34, 1);
        EXPECT_TRUE (panel::badgeArea.contains (painted)) << painted.toString();
    }
}

TEST (PanelBadge, NoCountAboveZeroDrawsNoBadge)
{
    const auto noBadge = strip ({ 0, 0, 0 }, juce::Colour (0xff808080));
    // Negative counts behave as zero: there is no text, and the painted strip is identical to the
    // one with no badge.
    for (const auto& [guard, hot] : { std::pair { 0, 0 }, std::pair { -3, 0 }, std::pair { 0, -12 }, std::pair { -1, -1 } })
    {
        EXPECT_TRUE (panel::badgeText (guard, hot).isEmpty());
        EXPECT_TRUE (differingArea (strip ({ 0, guard, hot }, juce::Colour (0xff808080)), noBadge).isEmpty());
    }
    // An empty text gives an empty rectangle, not the 8 pixels of padding alone.
    EXPECT_TRUE (panel::badgeBounds ({}).isEmpty());
}

TEST (PanelBackground, TwoPaintsAreIdenticalPixelForPixelWhateverWasThereBefore)
{
    const auto first = paintOn (juce::Colours::black, [] (juce::Graphics& g) { panel::paintBackground (g); });
    const auto second = paintOn (juce::Colours::white, [] (juce::Graphics& g) { panel::paintBackground (g); });
    // The same pixels over black and over white mean the background is opaque everywhere and
    // ignores what lay beneath.
    EXPECT_TRUE (differingArea (first, second).isEmpty());

    // A texture, not a flat fill: neighbouring rows differ somewhere.
    EXPECT_FALSE (differingArea (first.getClippedImage ({ 0, 500, 1100, 1 }), first.getClippedImage ({ 0, 501, 1100, 1 })).isEmpty());
}

TEST (PanelHeader, TheHeaderPictureSpansZeroTo871AndFadesIntoTheLogoBlock)
{
    const auto green = juce::Colour (0xff20c040);
    const auto background = paintOn (juce::Colours::black, [] (juce::Graphics& g) { panel::paintBackground (g); });
    const auto withPicture = paintOn (juce::Colours::black, [&] (juce::Graphics& g)
    {
        panel::paintBackground (g);
        panel::paintHeaderBlock (g, solidImage (1165, 246, green));
    });
    const auto without = paintOn (juce::Colours::black, [] (juce::Graphics& g)
    {
        panel::paintBackground (g);
        panel::paintHeaderBlock (g, {});
    });

    // Columns 400 and 870 show the picture unblended, and column 871 is untouched by it, so the
    // picture covers x 0 to 870.
    EXPECT_TRUE (near (withPicture.getPixelAt (400, 90), green, 0));
    EXPECT_TRUE (near (withPicture.getPixelAt (870, 90), green, 0));
    EXPECT_EQ (withPicture.getPixelAt (871, 90), without.getPixelAt (871, 90));
    // At x 820 the picture is fading: its green is more than 40 below the pure colour and more
    // than 40 above the background alone.
    const auto fading = withPicture.getPixelAt (820, 90);
    EXPECT_LT (fading.getGreen(), green.getGreen() - 40);
    EXPECT_GT (fading.getGreen(), without.getPixelAt (820, 90).getGreen() + 40);

    // Without the picture the left header keeps the background texture, with no fade either.
    EXPECT_TRUE (differingArea (without.getClippedImage ({ 0, 1, 856, 180 }), background.getClippedImage ({ 0, 1, 856, 180 })).isEmpty());
}

TEST (PanelHeader, TheLogoIsCentredIn872To1084WithItsGlowAndAMissingLogoLeavesOnlyTheDivider)
{
    const auto blue = juce::Colour (0xff3050e0);
    const auto block = [] (juce::Graphics& g) { panel::paintBackground (g); panel::paintHeaderBlock (g, {}); };
    const auto plain = paintOn (juce::Colours::black, block);
    const auto without = paintOn (juce::Colours::black, [&] (juce::Graphics& g) { block (g); panel::paintLogoBlock (g, {}); });
    const auto withLogo = paintOn (juce::Colours::black, [&] (juce::Graphics& g)
    {
        block (g);
        panel::paintLogoBlock (g, solidImage (1648, 704, blue));
    });

    // 212 wide, 212 x 704 / 1648 = 90.6 high, centred on y 92.
    for (const auto inside : { juce::Point<int> (978, 92), { 978, 48 }, { 978, 136 }, { 873, 92 }, { 1083, 92 } })
        EXPECT_TRUE (near (withLogo.getPixelAt (inside.x, inside.y), blue, 0)) << inside.toString();
    // Points just past each edge of the logo's box are far from blue even at tolerance 60, so the
    // logo does not spill beyond its scaled box.
    for (const auto outside : { juce::Point<int> (978, 45), { 978, 138 }, { 870, 92 }, { 1085, 92 } })
        EXPECT_FALSE (near (withLogo.getPixelAt (outside.x, outside.y), blue, 60)) << outside.toString();
    EXPECT_NE (withLogo.getPixelAt (978, 30), without.getPixelAt (978, 30)); // the copper glow

    // With no logo, the only thing painted is a 6 × 172 divider covering x 853 to 858 and y 6 to
    // 177.
    EXPECT_EQ (differingArea (without, plain), juce::Rectangle<int> (853, 6, 6, 172));
}

TEST (PanelArtwork, TheEmbeddedPicturesDecodeAtTheirSizesAndTheLogoIsTransparentAroundTheWordmark)
{
    const auto header = panel::loadHeaderPicture();
    const auto logo = panel::loadLogo();
    ASSERT_TRUE (header.isValid());
    ASSERT_TRUE (logo.isValid());
    // These sizes match those of the solid images used in the header and logo tests.
    EXPECT_EQ (header.getBounds(), juce::Rectangle<int> (0, 0, 1165, 246));
    EXPECT_EQ (logo.getBounds(), juce::Rectangle<int> (0, 0, 1648, 704));
    EXPECT_TRUE (logo.hasAlphaChannel());
    // Both corners are fully transparent, so the logo decodes with real alpha and the ground shows
    // round the wordmark.
    EXPECT_EQ (logo.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (logo.getPixelAt (1647, 703).getAlpha(), 0);
}
