// Paints the editor's two pictures and writes them as PNG files:
//   HeaderPicture.png  1165 x 246, a night road with tail lights fading into the haze
//   Logo.png           1648 x 704 with transparency, the MORVANE wordmark with the maker's name
// Usage: morvane-artwork OUTPUT_FOLDER
//        morvane-artwork --panel FILE.png [PHASE GUARD HOT]   the painted panel with the embedded artwork
// Everything is drawn from fixed seeds, so a run on the same fonts writes the same files.

#include "editor/PanelPainter.h"

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <iostream>

namespace
{
// Pixel sizes of the two written images. The road, ridges and vignette below use these
// coordinates.
constexpr int headerWidth = 1165, headerHeight = 246;
constexpr int logoWidth = 1648, logoHeight = 704;

const juce::Colour amber { 0xffe8a13c };
const juce::Colour copper { 0xffc98a52 };
const juce::Colour steel { 0xff8fa0b8 };
const juce::Colour tailRed { 0xffff3a2a };

// JUCE 8 builds fonts from FontOptions, while earlier versions take height and style directly, so
// the helper compiles against both.
juce::Font boldFont (float height)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, juce::Font::bold));
#else
    return juce::Font (height, juce::Font::bold);
#endif
}

void glow (juce::Graphics& g, juce::Point<float> centre, float radius, juce::Colour colour)
{
    // A radial gradient from colour at the centre to fully transparent at radius, filled over the
    // circle's bounding square. The glow fades to nothing at its rim.
    g.setGradientFill (juce::ColourGradient (colour, centre, colour.withAlpha (0.0f), centre.translated (radius, 0.0f), true));
    g.fillEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (centre));
}

// The road seen from the driver's seat: world depth z >= 1 maps to the screen by 1 / z, so every line
// along the road runs straight into the vanishing point.
struct Road
{
    juce::Point<float> vanish { 430.0f, 116.0f };
    float halfWidthNear = 430.0f; // half the road at the bottom edge, in pixels
    float bottom = (float) headerHeight;

    juce::Point<float> at (float lateral, float z) const // lateral in half-road units, -1 left edge .. 1 right edge
    {
        // At z = 1 a point lands on the bottom edge, lateral half-widths from the vanishing x. As
        // z grows, both offsets shrink as 1/z toward vanish. Example: at(1, 2) gives x = 430 + 430
        // / 2 = 645 and y = 116 + 130 / 2 = 181.
        return { vanish.x + lateral * halfWidthNear / z, vanish.y + (bottom - vanish.y) / z };
    }
};

// Fog thickens with distance: lights far down the road sink into the haze.
float clearness (float z) { return std::exp (-z / 14.0f); }

// Stars take six draws each from the Random passed in, so the star field depends on its seed and
// on this drawing order.
void paintSky (juce::Graphics& g, const Road& road, juce::Random& random)
{
    juce::ColourGradient sky (juce::Colour (0xff03050a), 0.0f, 0.0f, juce::Colour (0xff2b1f26), 0.0f, road.vanish.y, false);
    sky.addColour (0.55, juce::Colour (0xff0b1120));
    sky.addColour (0.85, juce::Colour (0xff1b1826));
    g.setGradientFill (sky);
    g.fillRect (0.0f, 0.0f, (float) headerWidth, road.vanish.y + 1.0f);

    for (int i = 0; i < 170; ++i)
    {
        const float x = (float) headerWidth * random.nextFloat();
        // Multiplying two uniform draws skews y toward 0, so stars crowd the top of the sky. Alpha
        // is also scaled down toward the horizon, and size is skewed small in the same way.
        const float y = (road.vanish.y - 10.0f) * random.nextFloat() * random.nextFloat();
        const float size = 0.6f + 1.2f * random.nextFloat() * random.nextFloat();
        const float alpha = (0.15f + 0.55f * random.nextFloat()) * (1.0f - y / road.vanish.y);
        g.setColour (juce::Colour (0xffdfe8ff).withAlpha (alpha));
        g.fillEllipse (x - size / 2.0f, y - size / 2.0f, size, size);
    }

    // A low moon behind thin cloud.
    const juce::Point<float> moon { 690.0f, 34.0f };
    // A wide, faint halo first, then a smaller bright core, then the disc itself.
    glow (g, moon, 120.0f, juce::Colour (0xff9fb4d8).withAlpha (0.10f));
    glow (g, moon, 34.0f, juce::Colour (0xffdfe6f5).withAlpha (0.35f));
    g.setColour (juce::Colour (0xffe9edf5).withAlpha (0.85f));
    g.fillEllipse (juce::Rectangle<float> (15.0f, 15.0f).withCentre (moon));
    for (int band = 0; band < 5; ++band)
    {
        // Five dark bars cross the moon, each lower, shifted right, narrower and more opaque than
        // the one before.
        const float y = moon.y - 12.0f + 9.0f * (float) band;
        g.setColour (juce::Colour (0xff0b1120).withAlpha (0.18f + 0.05f * (float) band));
        g.fillRoundedRectangle (moon.x - 160.0f + 23.0f * (float) band, y, 260.0f - 30.0f * (float) band, 3.0f, 1.5f);
    }

    // The town the road leads to, glowing through the haze.
    {
        // The saved state limits the squash to this block. Scaling y by 0.22 about the vanishing
        // point flattens the round glow into a wide ellipse along the horizon, and the transform
        // is undone when the block ends.
        juce::Graphics::ScopedSaveState flattened (g);
        g.addTransform (juce::AffineTransform::scale (1.0f, 0.22f, road.vanish.x, road.vanish.y));
        glow (g, road.vanish, 330.0f, amber.withAlpha (0.22f));
    }
}

juce::Path ridge (float baseY, float height, float phase, float roughness)
{
    // A closed silhouette from the bottom-left corner, along a skyline sampled every 5 pixels, to
    // the bottom-right corner. height scales the sum of sines that lifts each sample above baseY,
    // and phase shifts the pattern so the two ridges differ.
    juce::Path p;
    p.startNewSubPath (0.0f, (float) headerHeight);
    for (int x = 0; x <= headerWidth; x += 5)
    {
        const float fx = (float) x;
        const float y = baseY - height * (0.35f + 0.30f * std::sin (fx * 0.0061f + phase)
                                          + 0.25f * std::abs (std::sin (fx * 0.0137f + 2.1f * phase))
                                          + roughness * std::sin (fx * 0.071f + 5.0f * phase));
        p.lineTo (fx, y);
    }
    p.lineTo ((float) headerWidth, (float) headerHeight);
    p.closeSubPath();
    return p;
}

void paintLand (juce::Graphics& g, const Road& road)
{
    // Painted in layers: far ridge, near ridge, then the ground from the horizon down, which
    // covers the ridges' lower parts. The road triangle and its markings go on top.
    g.setColour (juce::Colour (0xff151824));
    g.fillPath (ridge (road.vanish.y + 2.0f, 34.0f, 0.7f, 0.06f));
    g.setColour (juce::Colour (0xff0b0d14));
    g.fillPath (ridge (road.vanish.y + 4.0f, 18.0f, 2.4f, 0.08f));

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff0c0e14), 0.0f, road.vanish.y, juce::Colour (0xff050609),
                                             0.0f, (float) headerHeight, false));
    g.fillRect (0.0f, road.vanish.y + 1.0f, (float) headerWidth, (float) headerHeight - road.vanish.y);

    juce::Path asphalt;
    asphalt.startNewSubPath (road.vanish);
    asphalt.lineTo (road.at (-1.0f, 1.0f));
    asphalt.lineTo (road.at (1.0f, 1.0f));
    asphalt.closeSubPath();
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1d1c22), road.vanish, juce::Colour (0xff0e0f13),
                                             road.at (0.0f, 1.0f), false));
    g.fillPath (asphalt);

    // Edge lines and the dashed centre line, dimming into the distance.
    for (const float edge : { -0.96f, 0.96f })
    {
        const auto near = road.at (edge, 1.0f);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xffd8d4c8).withAlpha (0.30f), near,
                                                 juce::Colour (0xffd8d4c8).withAlpha (0.0f), road.vanish, false));
        g.drawLine ({ near, road.vanish }, 2.0f);
    }
    // Dashes start at z = 1 and each lies 1.32 times further than the last while z is under 40,
    // which gives 14 dashes. Each is 14% of its depth long, and its width is 6 / z but never below
    // 0.6 pixels.
    for (float z = 1.0f; z < 40.0f; z *= 1.32f)
    {
        const auto a = road.at (0.0f, z), b = road.at (0.0f, z * 1.14f);
        g.setColour (juce::Colour (0xffe8c34c).withAlpha (0.55f * clearness (z)));
        g.drawLine ({ a, b }, juce::jmax (0.6f, 6.0f / z));
    }
}

void paintStreetLamps (juce::Graphics& g, const Road& road)
{
    // Lamps stand beyond the right road edge, at lateral 1.25, from z = 1.15 and 1.55 times
    // further each step while z is under 36: eight lamps. Each has a pole 150 / z high and an arm
    // reaching 18 / z to the left.
    for (float z = 1.15f; z < 36.0f; z *= 1.55f)
    {
        const auto foot = road.at (1.25f, z);
        const float poleHeight = 150.0f / z;
        const juce::Point<float> head { foot.x - 18.0f / z, foot.y - poleHeight };
        const float fade = clearness (z);

        g.setColour (juce::Colour (0xff06070a).withAlpha (0.9f));
        g.drawLine (foot.x, foot.y, foot.x, head.y, juce::jmax (0.7f, 5.0f / z));
        g.drawLine (foot.x, head.y, head.x, head.y, juce::jmax (0.5f, 3.0f / z));

        // A small constant is added to the faded alpha so even the farthest lamps still show.
        glow (g, head, 70.0f / z + 6.0f, amber.withAlpha (0.30f * fade + 0.04f));
        glow (g, head, 10.0f / z + 1.5f, juce::Colour (0xffffe2a8).withAlpha (0.9f * fade + 0.1f));
        // The pool of light on the verge below.
        g.setColour (amber.withAlpha (0.05f * fade));
        g.fillEllipse (juce::Rectangle<float> (120.0f / z, 26.0f / z).withCentre (foot));
    }
}

void paintTraffic (juce::Graphics& g, const Road& road)
{
    // Long-exposure streaks: the throws of earlier cars, stretched down the lane.
    for (const float lane : { 0.34f, 0.56f, 0.70f })
    {
        // Red streaks run along lanes right of centre and pale ones to the left, each fading to
        // nothing at the vanishing point.
        const auto near = road.at (lane, 1.0f);
        g.setGradientFill (juce::ColourGradient (tailRed.withAlpha (0.55f), near, tailRed.withAlpha (0.0f),
                                                 road.vanish, false));
        g.drawLine ({ near, road.vanish }, 2.2f);
    }
    for (const float lane : { -0.40f, -0.62f })
    {
        const auto near = road.at (lane, 1.0f);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xfff0f4ff).withAlpha (0.22f), near,
                                                 juce::Colour (0xfff0f4ff).withAlpha (0.0f), road.vanish, false));
        g.drawLine ({ near, road.vanish }, 1.4f);
    }

    // Cars ahead, each a pair of tail lights, smaller and fainter the further they are.
    for (const float z : { 1.9f, 3.1f, 5.2f, 8.5f, 13.0f, 21.0f, 33.0f })
    {
        const float fade = clearness (z);
        const float spread = 0.17f;
        for (const float side : { -1.0f, 1.0f })
        {
            // Each car is centred at lateral 0.5, with lights 0.17 half-widths either side, lifted
            // 24 / z above the road surface.
            const auto light = road.at (0.5f + side * spread, z).translated (0.0f, -24.0f / z);
            glow (g, light, 60.0f / z + 4.0f, tailRed.withAlpha (0.28f * fade + 0.05f));
            glow (g, light, 9.0f / z + 1.2f, juce::Colour (0xffffb0a0).withAlpha (0.95f * fade + 0.05f));
        }
        // Their glow on the wet asphalt.
        const auto reflection = road.at (0.5f, z).translated (0.0f, 10.0f / z);
        g.setColour (tailRed.withAlpha (0.10f * fade));
        g.fillEllipse (juce::Rectangle<float> (90.0f / z, 44.0f / z).withCentre (reflection));
    }
}

void paintHaze (juce::Graphics& g, const Road& road)
{
    // A band of mist lying on the horizon, thicker over the town.
    juce::ColourGradient mist (juce::Colour (0xff8a90a8).withAlpha (0.0f), 0.0f, road.vanish.y - 46.0f,
                               juce::Colour (0xff8a90a8).withAlpha (0.0f), 0.0f, road.vanish.y + 30.0f, false);
    mist.addColour (0.62, juce::Colour (0xffb0a4a0).withAlpha (0.10f));
    g.setGradientFill (mist);
    g.fillRect (0.0f, road.vanish.y - 46.0f, (float) headerWidth, 76.0f);

    juce::Random random (410977);
    for (int i = 0; i < 26; ++i)
    {
        const float x = (float) headerWidth * random.nextFloat();
        const float y = road.vanish.y - 20.0f + 40.0f * random.nextFloat();
        const float w = 160.0f + 260.0f * random.nextFloat();
        glow (g, { x, y }, w / 2.0f, juce::Colour (0xff9a9cb0).withAlpha (0.035f + 0.03f * random.nextFloat()));
    }

    // Vignette, and the far right sinking into the logo block's dark.
    g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, road.vanish.x, 120.0f,
                                             juce::Colours::black.withAlpha (0.55f), 0.0f, (float) headerHeight, true));
    g.fillRect (0, 0, headerWidth, headerHeight);
    g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, 960.0f, 0.0f,
                                             juce::Colour (0xff0c0f15).withAlpha (0.7f), (float) headerWidth, 0.0f, false));
    g.fillRect (960, 0, headerWidth - 960, headerHeight);
}

juce::Image paintHeaderPicture()
{
    // Layer order matters. The haze includes the vignette, which darkens everything painted before
    // it, so lamps and traffic are drawn after it and keep their full brightness. Both Random
    // seeds are fixed, so the stars and mist repeat on every run.
    juce::Image image (juce::Image::RGB, headerWidth, headerHeight, true);
    juce::Graphics g (image);
    const Road road;
    juce::Random random (918273);

    paintSky (g, road, random);
    paintLand (g, road);
    paintHaze (g, road);
    paintStreetLamps (g, road);
    paintTraffic (g, road);
    return image;
}

juce::Path textPath (const juce::String& text, float height, float kerning, juce::Rectangle<float> fitInto)
{
    // The text is laid out at the origin in a bold font with extra kerning, then its path is
    // scaled, keeping proportions, to fit centred in fitInto. height therefore shapes the glyphs
    // before scaling and does not set the final size.
    auto font = boldFont (height);
    font.setExtraKerningFactor (kerning);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    juce::Path path;
    glyphs.createPath (path);
    path.applyTransform (path.getTransformToScaleToFit (fitInto, true, juce::Justification::centred));
    return path;
}

juce::Image paintLogo()
{
    juce::Image image (juce::Image::ARGB, logoWidth, logoHeight, true);
    juce::Graphics g (image);

    const auto word = textPath ("MORVANE", 300.0f, 0.06f, { 70.0f, 110.0f, 1508.0f, 330.0f });
    const auto bounds = word.getBounds();

    // Three echoes trail behind the wordmark, each fainter: a throw, as the plug-in makes them.
    for (int echo = 3; echo >= 1; --echo)
    {
        // Echoes are drawn from 3 down to 1 so nearer echoes cover farther ones. Echo n is offset
        // 16n right and 8.8n down with alpha 0.34 - 0.09n, giving 0.07, 0.16 and 0.25.
        const float offset = 16.0f * (float) echo;
        g.setColour (copper.withAlpha (0.34f - 0.09f * (float) echo));
        g.fillPath (word, juce::AffineTransform::translation (offset, offset * 0.55f));
    }

    juce::ColourGradient face (juce::Colour (0xfff6c777), 0.0f, bounds.getY(), juce::Colour (0xffb86a32), 0.0f,
                               bounds.getBottom(), false);
    face.addColour (0.48, amber);
    g.setGradientFill (face);
    g.fillPath (word);
    g.setColour (juce::Colour (0xff2a1a10).withAlpha (0.8f));
    g.strokePath (word, juce::PathStrokeType (3.0f));

    // The maker's name on a copper rule.
    const auto maker = textPath ("QUILLFEN", 100.0f, 0.45f, { 474.0f, 528.0f, 700.0f, 92.0f });
    const auto makerBounds = maker.getBounds();
    // The rule runs at the name's vertical centre in two pieces, from x 150 to 50 pixels before
    // the name and from 50 pixels after it to x 1498. This leaves a gap around the name.
    const float ruleY = makerBounds.getCentreY();
    g.setColour (copper.withAlpha (0.85f));
    g.fillRect (juce::Rectangle<float> (150.0f, ruleY - 3.0f, makerBounds.getX() - 50.0f - 150.0f, 6.0f));
    g.fillRect (juce::Rectangle<float> (makerBounds.getRight() + 50.0f, ruleY - 3.0f,
                                        1498.0f - makerBounds.getRight() - 50.0f, 6.0f));
    g.setColour (steel);
    g.fillPath (maker);
    return image;
}

bool writePng (const juce::Image& image, const juce::File& target)
{
    // Written beside the target and renamed, so a failed run never leaves half a picture behind.
    const auto temporary = target.getSiblingFile (target.getFileName() + ".part");
    // Clears any .part file left by an earlier failed run before writing.
    temporary.deleteFile();
    {
        // The stream's scope ends before the move, so the PNG is flushed and the file closed
        // before it is renamed.
        juce::FileOutputStream stream (temporary);
        if (! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, stream))
        {
            std::cerr << "morvane-artwork: cannot write " << temporary.getFullPathName() << "\n";
            return false;
        }
    }
    // If the move fails, the temporary file is deleted. On success the final path is printed to
    // stdout.
    if (! temporary.moveFileTo (target))
    {
        std::cerr << "morvane-artwork: cannot rename to " << target.getFullPathName() << "\n";
        temporary.deleteFile();
        return false;
    }
    std::cout << target.getFullPathName() << "\n";
    return true;
}

juce::Image paintPanel (const morvane::panel::Readout& readout)
{
    using namespace morvane;
    // An image the size of the editor content, painted with the header picture and logo the panel
    // code loads itself, plus the given readout.
    juce::Image image (juce::Image::RGB, panel::contentWidth, panel::contentHeight, true);
    juce::Graphics g (image);
    panel::paintContent (g, panel::loadHeaderPicture(), panel::loadLogo(), readout);
    return image;
}

int usage()
{
    std::cerr << "usage: morvane-artwork OUTPUT_FOLDER\n"
                 "       morvane-artwork --panel FILE.png [PHASE GUARD HOT]\n";
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    // Kept alive for the whole of main, so every image, font and file call below runs inside it.
    juce::ScopedJuceInitialiser_GUI framework;

    if (argc >= 3 && juce::String (argv[1]) == "--panel")
    {
        if (argc != 3 && argc != 6)
            return usage();
        // Three arguments use this default readout. Six read the three integers in the order the
        // usage line names them, and getIntValue turns non-numeric text into 0.
        morvane::panel::Readout readout { 2, 3, 12 };
        if (argc == 6)
            readout = { juce::String (argv[3]).getIntValue(), juce::String (argv[4]).getIntValue(),
                        juce::String (argv[5]).getIntValue() };
        // The file name is resolved against the current working directory.
        const auto target = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]);
        return writePng (paintPanel (readout), target) ? 0 : 1;
    }
    if (argc != 2)
        return usage();

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    if (! folder.isDirectory() && ! folder.createDirectory())
    {
        std::cerr << "morvane-artwork: cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    // && stops after a failed header write, so the logo is not attempted and the exit status is 1.
    const bool ok = writePng (paintHeaderPicture(), folder.getChildFile ("HeaderPicture.png"))
                 && writePng (paintLogo(), folder.getChildFile ("Logo.png"));
    return ok ? 0 : 1;
}
