/*
 * Paints the fixed artwork behind the editor's controls on the 1100 x 1072 content, in content
 * pixels: a textured background, the header picture and logo, the header strip with four detector
 * lamps and the GUARD/HOT badge, a version plate, seven titled section frames and the smaller
 * inner panels. paintContent runs these painters in a fixed order, and each one paints over what
 * came before, so the background has to come first and the sub-panels last. The only live input is
 * a Readout, a snapshot of three processor counters taken by readProcessor. lampTable and
 * badgeBounds give the positions that the lamps and the badge are drawn at.
 */
#include "editor/PanelPainter.h"

#include "editor/Palette.h"
#include "processor/MorvaneProcessor.h"

#include <MorvaneArtwork.h>

namespace morvane::panel
{
namespace
{
// Builds the font through FontOptions on JUCE 8 and later, and through the older Font constructors
// before that. Monospaced picks the platform's default monospaced face, which the badge and the
// version plate use.
juce::Font makeFont (float height, bool bold, bool monospaced = false)
{
    const auto style = bold ? juce::Font::bold : juce::Font::plain;
#if JUCE_MAJOR_VERSION >= 8
    auto options = juce::FontOptions (height, style);
    if (monospaced)
        options = options.withName (juce::Font::getDefaultMonospacedFontName());
    return juce::Font (options);
#else
    if (monospaced)
        return juce::Font (juce::Font::getDefaultMonospacedFontName(), height, style);
    return juce::Font (height, style);
#endif
}

// Alpha is a byte from 0 to 255, so white (15) is white at about 6% opacity.
juce::Colour white (juce::uint8 alpha) { return juce::Colours::white.withAlpha (alpha); }
juce::Colour black (juce::uint8 alpha) { return juce::Colours::black.withAlpha (alpha); }

void outline (juce::Graphics& g, juce::Rectangle<float> r, float corner, float line, juce::Colour colour)
{
    g.setColour (colour);
    g.drawRoundedRectangle (r, corner, line);
}

void fillRounded (juce::Graphics& g, juce::Rectangle<float> r, float corner, juce::Colour colour)
{
    g.setColour (colour);
    g.fillRoundedRectangle (r, corner);
}

// Draws one line of text without ellipsis: text wider than r is cut off rather than ending in
// "...".
void text (juce::Graphics& g, const juce::String& s, juce::Rectangle<int> r, juce::Justification j,
           const juce::Font& font, juce::Colour colour)
{
    g.setColour (colour);
    g.setFont (font);
    g.drawText (s, r, j, false);
}

// Uses the build's version string when the plug-in macro defines it; otherwise it falls back to
// the fixed text.
juce::String versionPlateText()
{
#ifdef JucePlugin_VersionString
    return juce::String ("MORVANE  v") + JucePlugin_VersionString;
#else
    return "MORVANE  v0.9.6";
#endif
}

// The badge grows leftward from this x, so its right edge stays fixed however long the text gets;
// it matches the right end of the second header panel (376 + 470).
constexpr float badgeRightEdge = 846.0f;

// One titled section frame. The accent is held by reference, so the colour it names must outlive
// the struct; here it always refers to a palette global.
struct SectionPanel
{
    juce::Rectangle<float> area;
    const char* title;
    const char* subtitle;
    const juce::Colour& accent;
};
} // namespace

// Each counter is loaded on its own with relaxed ordering, so the three values are not read as one
// unit and can come from slightly different moments on the audio side.
Readout readProcessor (const MorvaneProcessor& processor) noexcept
{
    return { processor.detectorPhase.load (std::memory_order_relaxed),
             processor.guardCount.load (std::memory_order_relaxed),
             processor.hotCount.load (std::memory_order_relaxed) };
}

// Built once, on the first call. The order matters: detectorPhase picks the lit lamp by index, and
// index 2 is the only lamp that gets a glow.
const std::array<Lamp, 4>& lampTable()
{
    static const std::array<Lamp, 4> lamps {
        Lamp { "ACTIVE", juce::Colour (0xffe8a13c), { 20, 145, 92, 30 } },
        Lamp { "HOLD", juce::Colour (0xffe8c34c), { 114, 145, 73, 30 } },
        Lamp { "TARROW", juce::Colour (0xffe8613c), { 189, 145, 88, 30 } },
        Lamp { "DUCK", juce::Colour (0xff5f9fd8), { 279, 145, 79, 30 } },
    };
    return lamps;
}

// A count of zero or below leaves its part out, and both parts out gives an empty string, which
// the callers treat as no badge. For example, guard 2 and hot 0 give "GUARD x2", while guard 2 and
// hot 3 give "GUARD x2   HOT x3".
juce::String badgeText (int guardCount, int hotCount)
{
    juce::String s;
    if (guardCount > 0)
        s << "GUARD x" << guardCount;
    if (hotCount > 0)
    {
        if (s.isNotEmpty())
            s << "   ";
        s << "HOT x" << hotCount;
    }
    return s;
}

// The width allows 7.2 px per character plus 8 px of padding. For example, "GUARD x2" has 8
// characters, so it is 65.6 wide and spans x 780.4 to 846 at y 8 to 34. An empty badge returns an
// empty rectangle.
juce::Rectangle<float> badgeBounds (const juce::String& badge)
{
    if (badge.isEmpty())
        return {};
    const float width = 7.2f * (float) badge.length() + 8.0f;
    return { badgeRightEdge - width, 8.0f, width, 26.0f };
}

// If the embedded data does not decode, this returns an invalid image, and the painters check for
// that with isValid before drawing it.
juce::Image loadHeaderPicture()
{
    return juce::ImageCache::getFromMemory (MorvaneArtwork::HeaderPicture_png, MorvaneArtwork::HeaderPicture_pngSize);
}

juce::Image loadLogo()
{
    return juce::ImageCache::getFromMemory (MorvaneArtwork::Logo_png, MorvaneArtwork::Logo_pngSize);
}

void paintContent (juce::Graphics& g, const juce::Image& headerPicture, const juce::Image& logo, const Readout& readout)
{
    paintBackground (g);
    paintHeaderBlock (g, headerPicture);
    paintLogoBlock (g, logo);
    paintHeaderStrip (g, readout);
    paintVersionPlate (g);

    // Section frames in content pixels. The subtitles are stored as UTF-8 bytes, which is why they
    // are converted with fromUTF8 below.
    const SectionPanel sections[] {
        { { 16, 192, 1068, 128 }, "DETECTION", "INPUT ENVELOPE \xc2\xb7 THRESHOLD LINE \xc2\xb7 THROW BLOOM", palette::cyan },
        { { 16, 330, 306, 238 }, "DETECTOR", "WHEN DOES THE TARROW TRIGGER?", palette::cyan },
        { { 400, 330, 300, 238 }, "ESCAPE", "ONE MACRO \xc2\xb7 SUBTLE TO CINEMATIC", palette::amber },
        { { 778, 330, 306, 238 }, "OUTPUT", "THROW \xc2\xb7 MIX \xc2\xb7 OUTPUT", palette::amber },
        { { 16, 578, 1068, 148 }, "DELAY", "TIMED REPEATS FOR THE TARROW TAIL", palette::cyan },
        { { 16, 736, 1068, 154 }, "REVERB", "SPACE AND BLOOM AROUND THE THROW", palette::cyan },
        { { 16, 900, 1068, 144 }, "CHARACTER", "OLD-MACHINE LIFE \xc2\xb7 WET PATH ONLY", palette::olive },
    };
    for (const auto& s : sections)
        paintSectionPanel (g, s.area, s.title, juce::String::fromUTF8 (s.subtitle), s.accent);

    paintSubPanels (g);
}

void paintBackground (juce::Graphics& g)
{
    // The base is a diagonal gradient from the top-left corner to the bottom-right, with a middle
    // stop halfway along.
    constexpr float w = (float) contentWidth, h = (float) contentHeight;

    juce::ColourGradient base (juce::Colour (0xff232a33), 0.0f, 0.0f, juce::Colour (0xff11151b), w, h, false);
    base.addColour (0.5, juce::Colour (0xff1a2028));
    g.setGradientFill (base);
    g.fillRect (0.0f, 0.0f, w, h);

    // A fixed seed, so the texture is the same on every paint and every machine.
    juce::Random random (7240263);

    g.setColour (white (3));
    // 420 faint 1 px streaks at random rows. Each one runs from up to 140 px in from the left edge
    // to up to 140 px in from the right edge. The (int) cast snaps each streak to a whole row, so
    // it is not blurred across two rows.
    for (int i = 0; i < 420; ++i)
    {
        const float fy = random.nextFloat();
        const float right = w - 140.0f * random.nextFloat();
        const float left = 140.0f * random.nextFloat();
        if (right > left)
            g.fillRect (left, (float) (int) (h * fy), right - left, 1.0f);
    }

    // Turns an opacity from 0 to 1 into a clamped byte; for example, 0.034 gives round (8.67) = 9.
    const auto alphaByte = [] (float a) { return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (255.0f * a)); };

    // 90 soft blotches with a radius of 8 to 54 and an opacity of 0.012 to 0.034. The colour's own
    // zero alpha is replaced through withAlpha.
    for (int i = 0; i < 90; ++i)
    {
        const float x = w * random.nextFloat();
        const float y = h * random.nextFloat();
        const float r = 46.0f * random.nextFloat() + 8.0f;
        const float a = 0.022f * random.nextFloat() + 0.012f;
        g.setColour (juce::Colour (0x006b4a2eu).withAlpha (alphaByte (a)));
        g.fillEllipse (x - r, y - r, 2.0f * r, 2.0f * r);
    }

    // 260 dark specks with a radius of 0.6 to 2.3 and an opacity of 0.05 to 0.15. They draw from
    // the same random stream as the loops above, so changing any loop count moves every later
    // shape.
    for (int i = 0; i < 260; ++i)
    {
        const float x = w * random.nextFloat();
        const float y = h * random.nextFloat();
        const float r = 1.7f * random.nextFloat() + 0.6f;
        const float a = 0.1f * random.nextFloat() + 0.05f;
        g.setColour (black (alphaByte (a)));
        g.fillEllipse (x - r, y - r, 2.0f * r, 2.0f * r);
    }

    // A radial vignette: transparent at (550, 482.4) and reaching black at alpha 107 at the
    // distance to (0, h), about 806 px, so the corners end up darkest.
    g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, 550.0f, 482.4f, black (107), 0.0f, h, true));
    g.fillRect (0.0f, 0.0f, w, h);
}

void paintHeaderBlock (juce::Graphics& g, const juce::Image& headerPicture)
{
    const juce::Colour blockLeft (0xff0c0f15);
    g.setGradientFill (juce::ColourGradient (blockLeft, 856.0f, 0.0f, juce::Colour (0xff05070a), 1100.0f, 0.0f, false));
    // A dark block under the logo, covering x 856 to 1100 across the full 184 px header height.
    g.fillRect (856, 0, 244, 184);

    if (headerPicture.isValid())
    {
        // The picture is drawn at 0.7478 of its source width and stretched or squeezed to exactly
        // 184 px tall, whatever its own height.
        const int dw = juce::roundToInt ((float) headerPicture.getWidth() * 0.7478f);
        g.setOpacity (1.0f);
        g.drawImage (headerPicture, 0, 0, dw, 184, 0, 0, headerPicture.getWidth(), headerPicture.getHeight());

        // Blends the picture into the dark block behind the logo.
        g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, 782.0f, 0.0f, blockLeft, 856.0f, 0.0f, false));
        // This band, x 782 to 858, fades from clear to the block's left colour; it overlaps the
        // block by 2 px, so no seam shows.
        g.fillRect (782, 0, 76, 184);
    }

    // A highlight line at the top, a 3 px shadow at rows 181 to 183, and a copper line drawn over
    // the shadow's last row.
    g.setColour (white (15));
    g.fillRect (0, 0, 1100, 1);
    g.setColour (black (140));
    g.fillRect (0, 181, 1100, 3);
    g.setColour (palette::copper.withAlpha ((juce::uint8) 107));
    g.fillRect (0, 183, 1100, 1);
}

void paintLogoBlock (juce::Graphics& g, const juce::Image& logo)
{
    g.setColour (palette::copper.withAlpha ((juce::uint8) 26));
    // A soft copper band, with a sharper 1 px copper rule at x 856 that divides the picture from
    // the logo block.
    g.fillRect (853, 6, 6, 172);
    g.setColour (palette::copper.withAlpha ((juce::uint8) 140));
    g.fillRect (856, 8, 1, 168);

    if (! logo.isValid())
        return;

    // The logo is scaled to 212 px wide, keeping its aspect, and centred vertically in the 184 px
    // header. For example, a 400 x 200 logo gives lh 106 and top 39. isValid has already ruled out
    // a zero width.
    const float lh = 212.0f * (float) logo.getHeight() / (float) logo.getWidth();
    const float top = (184.0f - lh) / 2.0f;
    // The glow is centred on the logo at x 978 (872 + 106), and its radius reaches 26 px above the
    // logo's top edge.
    g.setGradientFill (juce::ColourGradient (palette::copper.withAlpha ((juce::uint8) 33), 978.0f, top + lh / 2.0f,
                                             juce::Colours::transparentBlack, 978.0f, top - 26.0f, true));
    g.fillRect (856, 0, 244, 184);
    g.setOpacity (1.0f);
    g.drawImage (logo, { 872.0f, top, 212.0f, lh }, juce::RectanglePlacement::centred);
}

void paintHeaderStrip (juce::Graphics& g, const Readout& readout)
{
    // The two rounded strip panels: the lamps sit in the left one, and the GLOVEBOX label in the
    // right one.
    for (const auto panelArea : { juce::Rectangle<float> (12, 138, 354, 44), juce::Rectangle<float> (376, 138, 470, 44) })
    {
        fillRounded (g, panelArea, 12.0f, black (158));
        outline (g, panelArea.reduced (0.5f), 12.0f, 1.0f, palette::copper.withAlpha ((juce::uint8) 71));
        outline (g, panelArea.reduced (2.0f), 10.0f, 0.8f, white (13));
    }

    text (g, "GLOVEBOX", { 390, 152, 68, 16 }, juce::Justification::centredLeft, makeFont (9.0f, true),
          palette::copper.withAlpha ((juce::uint8) 217));

    // A phase outside 0 to 3 lights no lamp.
    const int phase = readout.detectorPhase;
    const auto labelFont = makeFont (12.0f, true);
    for (int j = 0; j < (int) lampTable().size(); ++j)
    {
        const auto& lamp = lampTable()[(size_t) j];
        const bool lit = j == phase;
        const auto area = lamp.bounds.toFloat();

        // Only the throw lamp glows: it is the moment the panel wants the eye on.
        if (lit && j == 2)
            fillRounded (g, area.expanded (3.0f), 12.0f, lamp.colour.withAlpha ((juce::uint8) 89));

        // An unlit lamp gets a near-black fill and a faint outline instead of its colour.
        fillRounded (g, area, 9.0f, lit ? lamp.colour : juce::Colour (0xdd14171c));
        if (! lit)
            outline (g, area.reduced (0.5f), 9.0f, 1.0f, white (20));

        text (g, lamp.label, lamp.bounds, juce::Justification::centred, labelFont, lit ? black (217) : white (115));
    }

    // The badge sits at the top of the header, y 8 to 34, and is skipped entirely when both counts
    // are zero.
    const auto badge = badgeText (readout.guardCount, readout.hotCount);
    if (badge.isEmpty())
        return;

    const auto area = badgeBounds (badge);
    fillRounded (g, area, 8.0f, black (158));
    // The outline is inset by half a pixel so that its 1 px stroke falls inside the fill; jmax
    // keeps the width from going negative.
    outline (g, { area.getX() + 0.5f, 8.5f, juce::jmax (area.getWidth() - 1.0f, 0.0f), 25.0f }, 8.0f, 1.0f,
             juce::Colour (0x73d05050));
    text (g, badge, { juce::roundToInt (area.getX()), 8, juce::roundToInt (area.getWidth()), 26 },
          juce::Justification::centred, makeFont (11.0f, true, true), juce::Colour (0xffd05050));
}

void paintVersionPlate (juce::Graphics& g)
{
    // The version plate sits in the bottom-right corner, just inside the content's 1072 px height.
    fillRounded (g, { 858, 1048, 198, 16 }, 4.0f, black (115));
    outline (g, { 858.5f, 1048.5f, 197, 15 }, 4.0f, 0.9f, palette::copper.withAlpha ((juce::uint8) 71));
    text (g, versionPlateText(), { 858, 1048, 198, 16 }, juce::Justification::centred, makeFont (10.0f, true, true),
          palette::steel.withAlpha ((juce::uint8) 230));
}

void paintSectionPanel (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& title,
                        const juce::String& subtitle, juce::Colour accent)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

    // A vertical gradient down the middle of the panel. After it come an outer accent halo 2 px
    // outside the area and two inner outlines.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1b212b), x + w / 2.0f, y, juce::Colour (0xff11161e),
                                             x + w / 2.0f, y + h, false));
    g.fillRoundedRectangle (area, 7.0f);

    outline (g, area.expanded (2.0f), 9.0f, 3.5f, accent.withAlpha ((juce::uint8) 23));
    outline (g, area.reduced (0.5f), 7.0f, 1.1f, accent.withAlpha ((juce::uint8) 140));
    outline (g, area.reduced (2.2f), 5.6f, 0.8f, white (11));

    const int ix = (int) x, iy = (int) y;
    text (g, title, { ix + 14, iy + 7, 280, 15 }, juce::Justification::centredLeft, makeFont (13.0f, true),
          accent.brighter (0.25f));

    g.setColour (palette::steel.withAlpha ((juce::uint8) 158));
    g.setFont (makeFont (9.0f, true));
    // drawFittedText keeps the subtitle to one line in w - 28 px, squashing the text before it
    // would cut it.
    g.drawFittedText (subtitle, ix + 14, iy + 23, (int) w - 28, 11, juce::Justification::centredLeft, 1);

    g.setColour (accent.withAlpha ((juce::uint8) 115));
    // A short accent underline below the title.
    g.fillRect (x + 14.0f, y + 36.0f, 26.0f, 1.5f);
}

void paintSubPanels (juce::Graphics& g)
{
    const auto caption = makeFont (9.0f, true);

    // The shimmer layer inside the reverb panel.
    fillRounded (g, { 703, 770, 371, 118 }, 6.0f, black (56));
    outline (g, { 703.5f, 770.5f, 370, 117 }, 6.0f, 1.0f, palette::cyan.withAlpha ((juce::uint8) 51));
    text (g, "SHIMMER LAYER", { 703, 746, 160, 12 }, juce::Justification::centredLeft, caption,
          palette::copper.withAlpha ((juce::uint8) 217));
    text (g, "VOICING", { 838, 746, 74, 12 }, juce::Justification::centredRight, caption,
          palette::steel.withAlpha ((juce::uint8) 191));

    // Scan lines across the CHARACTER panel.
    g.setColour (black (26));
    // Every fourth row from 906 to 1038: 34 lines, kept inside the CHARACTER panel, which spans y
    // 900 to 1044.
    for (int y = 906; y < 1040; y += 4)
        g.fillRect (19, y, 1062, 1);

    fillRounded (g, { 830, 936, 236, 106 }, 6.0f, black (56));
    outline (g, { 830.5f, 936.5f, 235, 105 }, 6.0f, 1.0f, palette::amber.withAlpha ((juce::uint8) 64));
    text (g, "GLOSS OVER", { 830, 908, 160, 12 }, juce::Justification::centredLeft, caption,
          palette::copper.withAlpha ((juce::uint8) 217));
    text (g, juce::String::fromUTF8 ("LAST IN LINE \xc2\xb7 NOT ON THE CHARACTER KNOB"), { 830, 923, 236, 11 },
          juce::Justification::centredLeft, makeFont (8.0f, true), palette::steel.withAlpha ((juce::uint8) 158));

    g.setColour (palette::olive.withAlpha ((juce::uint8) 128));
    // Four screw heads at the corners of the CHARACTER panel, each a circle with a diagonal slot.
    for (const auto centre : { juce::Point<float> (26, 910), juce::Point<float> (1074, 910),
                               juce::Point<float> (26, 1034), juce::Point<float> (1074, 1034) })
    {
        g.drawEllipse (centre.x - 3.5f, centre.y - 3.5f, 7.0f, 7.0f, 1.0f);
        g.drawLine (centre.x - 2.2f, centre.y - 2.2f, centre.x + 2.2f, centre.y + 2.2f, 1.0f);
    }

    const auto scaleFont = makeFont (9.5f, true);
    const auto scaleColour = palette::steel.withAlpha ((juce::uint8) 166);
    // The two end labels under the ESCAPE knob, inside that panel's frame at x 400 to 700.
    text (g, "SUBTLE", { 412, 546, 70, 12 }, juce::Justification::centredLeft, scaleFont, scaleColour);
    text (g, "CINEMATIC", { 618, 546, 70, 12 }, juce::Justification::centredRight, scaleFont, scaleColour);
}
} // namespace morvane::panel
