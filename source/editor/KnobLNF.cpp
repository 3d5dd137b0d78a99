/*
 * A look-and-feel for the editor's knobs, knob value boxes, combo boxes and tooltips. The
 * constructor sets colour IDs that both the inherited drawing code and this class read.
 * drawRotarySlider paints a layered knob centred in its bounds, using the slider's thumb colour as
 * its accent. layoutTooltip is shared by getTooltipBounds and drawTooltip, so a tip's box is sized
 * from the same wrapped layout that is later drawn into it.
 */
#include "editor/KnobLNF.h"

#include "editor/Palette.h"

namespace morvane
{
KnobLNF::KnobLNF()
{
    setColour (juce::Slider::textBoxTextColourId, juce::Colour (0xffd7c9b2));
    // Zero alpha, so the slider's text box draws no outline or fill of its own; drawLabel paints
    // that box instead.
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000));
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0x00000000));
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xe60a0e14));
    setColour (juce::ComboBox::textColourId, juce::Colour (0xffd7c9b2));
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0x80c98a52));
    setColour (juce::ComboBox::arrowColourId, juce::Colour (0xffc98a52));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xf2121820));
    setColour (juce::PopupMenu::textColourId, juce::Colour (0xffe8dcc8));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff8a5a30));
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xcc1a212c));
    setColour (juce::TextButton::textColourOffId, juce::Colour (0xffbfae96));
}

void KnobLNF::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // A 3-pixel margin on each side holds the focus ring, whose outer edge sits at radius + 2.
    // jmax keeps sizes under 6 pixels from going negative.
    const auto w = (float) juce::jmax (width - 6, 0);
    const auto h = (float) juce::jmax (height - 6, 0);
    const auto cx = (float) x + 3.0f + w * 0.5f;
    const auto cy = (float) y + 3.0f + h * 0.5f;
    const auto radius = juce::jmin (w, h) * 0.5f;

    const auto accent = slider.findColour (juce::Slider::thumbColourId);
    // sliderPos runs from 0 to 1 across the sweep. With start -2.4 and end 2.4 radians, a position
    // of 0.5 gives an angle of 0.
    const auto valueAngle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    // the well
    const auto wellRadius = radius - 1.0f;
    g.setColour (juce::Colour (0xd90b0e13));
    g.fillEllipse (cx - wellRadius, cy - wellRadius, wellRadius * 2.0f, wellRadius * 2.0f);

    // track and value arc
    const auto arcRadius = wellRadius - 1.5f;
    const juce::PathStrokeType thin (2.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    juce::Path track;
    // The final true starts the arc as a new sub-path, so it is not joined to anything before it.
    track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (juce::Colour (0xff2a2f38));
    g.strokePath (track, thin);

    juce::Path value;
    value.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, valueAngle, true);
    // A 5-pixel stroke at alpha 89 of 255 under the 2.4-pixel stroke forms a soft halo around the
    // value arc.
    g.setColour (accent.withAlpha ((juce::uint8) 89));
    g.strokePath (value, juce::PathStrokeType (5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (accent);
    g.strokePath (value, thin);

    // the brass body
    const auto body = 0.74f * wellRadius;
    // The final true makes the gradient radial, centred at the first point with the distance to
    // the second point as its radius.
    juce::ColourGradient brass (juce::Colour (0xffd9a071), cx - 0.5f * body, cy - 0.7f * body,
                                juce::Colour (0xff6b4429), cx + 0.7f * body, cy + 0.9f * body, true);
    brass.addColour (0.45, juce::Colour (0xffb1783f));
    g.setGradientFill (brass);
    g.fillEllipse (cx - body, cy - body, body * 2.0f, body * 2.0f);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 18));
    // Rings at 0.30, 0.46, 0.62 and 0.78 of body: four rings, since the next step, 0.94, passes
    // 0.92.
    for (auto r = 0.30f * body; r < 0.92f * body; r += 0.16f * body)
        g.drawEllipse (cx - r, cy - r, r * 2.0f, r * 2.0f, 0.7f);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 41));
    // This ellipse is slightly taller than it is wide and offset upward, unlike the outline drawn
    // after it.
    g.drawEllipse (cx - 0.93f * body, cy - 0.95f * body, 1.86f * body, 1.9f * body, 1.1f);

    g.setColour (juce::Colour (0xe62a1a10));
    g.drawEllipse (cx - body, cy - body, body * 2.0f, body * 2.0f, 1.4f);

    // the pointer dot
    const auto pointerAngle = valueAngle - juce::MathConstants<float>::halfPi;
    const auto px = cx + 0.66f * body * std::cos (pointerAngle);
    const auto py = cy + 0.66f * body * std::sin (pointerAngle);
    // The dot is never smaller than 2 pixels, even on small knobs.
    const auto dot = juce::jmax (0.115f * radius, 2.0f);
    const auto glow = 1.9f * dot;
    g.setColour (accent.withAlpha ((juce::uint8) 76));
    g.fillEllipse (px - glow, py - glow, glow * 2.0f, glow * 2.0f);
    g.setColour (accent.brighter (0.55f));
    g.fillEllipse (px - dot, py - dot, dot * 2.0f, dot * 2.0f);

    // The knob the arrow keys move.
    if (slider.hasKeyboardFocus (false))
    {
        g.setColour (accent.withAlpha ((juce::uint8) 150));
        g.drawEllipse (cx - radius - 1.5f, cy - radius - 1.5f, (radius + 1.5f) * 2.0f, (radius + 1.5f) * 2.0f, 1.0f);
    }
}

juce::Label* KnobLNF::createSliderTextBox (juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);
    // A monospaced font keeps digits at a fixed width, so the text does not shift as the value
    // changes.
    label->setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 11.5f, juce::Font::plain));
    label->setJustificationType (juce::Justification::centred);
    return label;
}

void KnobLNF::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // Only labels owned by a slider, such as its value box, get the framed box; every label still
    // gets the base drawing below.
    if (dynamic_cast<juce::Slider*> (label.getParentComponent()) != nullptr)
    {
        const auto box = juce::Rectangle<float> (0.5f, 0.5f, (float) label.getWidth() - 1.0f,
                                                 (float) label.getHeight() - 1.0f);
        g.setColour (juce::Colour (0xe6070a0e));
        g.fillRoundedRectangle (box, 2.0f);
        g.setColour (palette::copper.withAlpha ((juce::uint8) 76));
        g.drawRoundedRectangle (box, 2.0f, 0.8f);
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 89));
        g.drawLine (2.0f, 1.5f, (float) label.getWidth() - 2.0f, 1.5f, 1.0f);
    }

    juce::LookAndFeel_V2::drawLabel (g, label);
}

void KnobLNF::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    // The button-state and arrow-area arguments are unused; the face always fills the whole box.
    const auto face = juce::Rectangle<float> (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f);
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (face, 3.0f);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 89));
    g.drawLine (2.5f, 1.5f, (float) width - 2.5f, 1.5f, 1.0f);
    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (face, 3.0f, 1.0f);

    const auto w = (float) width;
    const auto mid = (float) height * 0.5f;
    juce::Path chevron;
    // The chevron is 8 pixels wide and 5 tall, with its tip 14 pixels in from the right edge.
    chevron.startNewSubPath (w - 18.0f, mid - 2.0f);
    chevron.lineTo (w - 14.0f, mid + 3.0f);
    chevron.lineTo (w - 10.0f, mid - 2.0f);
    g.setColour (palette::copper);
    g.strokePath (chevron, juce::PathStrokeType (1.6f));
}

juce::Font KnobLNF::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), 11.5f, juce::Font::plain);
}

juce::TextLayout KnobLNF::layoutTooltip (const juce::String& text)
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::centredLeft);
    s.setWordWrap (juce::AttributedString::byWord);
    s.append (text, juce::Font (juce::Font::getDefaultSansSerifFontName(), 13.0f, juce::Font::plain),
              juce::Colour (0xffd8dde6));

    juce::TextLayout layout;
    // Text wraps at 240 pixels, and the height limit is large enough not to cut any tip short.
    layout.createLayout (s, 240.0f, 10000000.0f);
    return layout;
}

juce::Rectangle<int> KnobLNF::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                juce::Rectangle<int> parentArea)
{
    const auto layout = layoutTooltip (tipText);
    // The padding of 18 and 14 gives 9 and 7 on each side, matching the inset rectangle that
    // drawTooltip lays the text into.
    const auto tw = (int) layout.getWidth() + 18;
    const auto th = (int) layout.getHeight() + 14;

    // Opens away from the nearer edges, so a tip near the right or bottom never runs off the window.
    const auto x = screenPos.x > parentArea.getCentreX() ? screenPos.x - tw - 14 : screenPos.x + 22;
    const auto y = screenPos.y > parentArea.getCentreY() ? screenPos.y - th - 8 : screenPos.y + 8;
    // The box is moved inside parentArea, and shrunk if it is larger than that area.
    return juce::Rectangle<int> (x, y, tw, th).constrainedWithin (parentArea);
}

void KnobLNF::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.setColour (juce::Colour (0xf0111620));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 6.0f);
    g.setColour (palette::copper.withAlpha ((juce::uint8) 153));
    g.drawRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, 6.0f, 1.0f);

    // Lays the text out again with the same settings used for the bounds, so the wrapping matches
    // the box.
    layoutTooltip (text).draw (g, juce::Rectangle<float> (9.0f, 7.0f, (float) width - 18.0f, (float) height - 14.0f));
}
} // namespace morvane
