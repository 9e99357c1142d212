/*
 * Paints the editor's images from vector shapes into in-memory juce::Image objects. One static
 * table pairs a name, pixel size and opacity flag with a painter function; drawArtwork looks up
 * the row, creates an image of that size and runs the painter on it, while artworkEntries
 * publishes the same rows without the painters. Several painters place parts at fixed pixel
 * positions that suit the size in their row, so a size and its painter have to change together.
 * Path helpers return bare outlines, and the painter chooses colour and line width. Nothing is
 * drawn as text, and the only pseudo-random pattern starts from a fixed seed.
 */
#include "resource_artwork.h"

#include <cmath>
#include <cstring>

namespace
{

using juce::Colour;
namespace Colours = juce::Colours;
using juce::Graphics;
using juce::Path;
using juce::PathStrokeType;
using juce::Rectangle;

// Colours are written 0xAARRGGBB and are opaque here. Painters make fainter shades with withAlpha,
// which replaces the alpha instead of multiplying it.
const Colour teal { 0xff06bec2 };
const Colour indicator { 0xff32807f };
const Colour text { 0xffe8e8e8 };
const Colour muted { 0xff888888 };
const Colour night { 0xff060b0c };

constexpr float pi = juce::MathConstants<float>::pi;

// Draws with whatever colour or gradient is current on g, so callers set that first.
void stroke (Graphics& g, const Path& p, float thickness)
{
    // Rounded ends reach half the thickness past the end points of an open line, so paths need
    // that much room.
    g.strokePath (p, PathStrokeType (thickness, PathStrokeType::curved, PathStrokeType::rounded));
}

// ---------------------------------------------------------------- background

void panel (Graphics& g, Rectangle<float> r, float corner)
{
    g.setColour (Colour (0xff0b1517).withAlpha (0.85f));
    g.fillRoundedRectangle (r, corner);
    g.setColour (teal.withAlpha (0.16f));
    // The line is centred on its path: after the 0.5 inset a 1.5 wide line reaches 1.25 into r and
    // 0.25 beyond it.
    g.drawRoundedRectangle (r.reduced (0.5f), corner, 1.5f);
}

void drawBackground (Graphics& g, int w, int h)
{
    // Drawn at twice the editor's 900 x 500; coordinates below are in editor
    // pixels, scaled by the transform.
    g.setGradientFill (juce::ColourGradient (Colour (0xff0c1618), 0.0f, 0.0f,
                                             Colour (0xff040708), 0.0f, (float) h, false));
    // Both gradient colours are opaque, so this covers every pixel before the translucent layers
    // go on top.
    g.fillAll();

    // This has to follow the backdrop, whose gradient is measured in image pixels. With the scale
    // already active, h = 1000 would mean 2000 image pixels and only the first half of the
    // gradient would show.
    g.addTransform (juce::AffineTransform::scale ((float) w / 900.0f, (float) h / 500.0f));

    // A faint glow behind the title.
    g.setGradientFill (juce::ColourGradient (teal.withAlpha (0.10f), 120.0f, 30.0f,
                                             teal.withAlpha (0.0f), 420.0f, 200.0f, true));
    // The radial gradient reaches zero alpha about 345 units from its centre (120, 30). The right
    // edge of this rectangle is 400 away from it, so no step shows there.
    g.fillRect (0.0f, 0.0f, 520.0f, 260.0f);

    // Header rule and footer rule.
    g.setColour (teal.withAlpha (0.22f));
    // 15 + 870 = 885, which leaves the same margin of 15 on both sides of the 900 wide layout.
    g.fillRect (15.0f, 80.0f, 870.0f, 1.0f);
    g.fillRect (15.0f, 460.0f, 870.0f, 1.0f);

    // Spectrogram, chart, right-hand controls, flow view, knob row.
    panel (g, { 8.0f, 92.0f, 454.0f, 190.0f }, 6.0f);
    panel (g, { 480.0f, 92.0f, 174.0f, 190.0f }, 6.0f);
    panel (g, { 672.0f, 92.0f, 216.0f, 190.0f }, 6.0f);
    panel (g, { 672.0f, 289.0f, 216.0f, 166.0f }, 6.0f);
    panel (g, { 8.0f, 292.0f, 654.0f, 164.0f }, 6.0f);

    // Grid of dots under the spectrogram.
    g.setColour (teal.withAlpha (0.10f));
    // Gives 15 rows (126 to 266) of 44 dots (18 to 448). The steps are whole numbers, so float
    // counting stays exact, and a 0.5 dot is one image pixel after the doubling.
    for (float y = 126.0f; y < 276.0f; y += 10.0f)
        for (float x = 18.0f; x < 456.0f; x += 10.0f)
            g.fillRect (x, y, 0.5f, 0.5f);

    // Concentric guide rings under the spider chart.
    const juce::Point<float> chart { 567.0f, 184.0f };
    // Radii are 24, 48 and 72 with alpha 0.18, 0.12 and 0.06, so the rings fade outwards. The
    // largest still fits the 174 wide panel, whose middle is also x = 567.
    for (int i = 1; i <= 3; ++i)
    {
        const float r = 24.0f * (float) i;
        g.setColour (teal.withAlpha (0.06f * (float) (4 - i)));
        g.drawEllipse (chart.x - r, chart.y - r, 2.0f * r, 2.0f * r, 0.75f);
    }

    // Wells behind the six knobs.
    for (const float x : { 42.0f, 144.0f, 242.0f, 341.0f, 442.0f, 540.0f })
    {
        g.setColour (Colours::black.withAlpha (0.35f));
        // Puts the centre of each well at (x + 44, 378); x = 42 gives a well around 86.
        g.fillEllipse (x + 6.0f, 340.0f, 76.0f, 76.0f);
    }
}

// ---------------------------------------------------------------- logos

Path drumMark (Rectangle<float> box)
{
    // A snare drum seen from the side with two crossed sticks, in a 100 x 80 box.
    Path p;
    p.addEllipse (18.0f, 30.0f, 64.0f, 18.0f);
    p.startNewSubPath (18.0f, 39.0f);
    p.lineTo (18.0f, 62.0f);
    // Passing false continues the current sub-path: the arc starts at (18, 62), where the left
    // wall ended, and finishes at (82, 62), where the right wall begins.
    p.addCentredArc (50.0f, 62.0f, 32.0f, 9.0f, 0.0f, -0.5f * pi, 0.5f * pi, false);
    p.lineTo (82.0f, 39.0f);
    p.startNewSubPath (30.0f, 55.0f);
    p.lineTo (30.0f, 66.0f);
    p.startNewSubPath (50.0f, 57.0f);
    p.lineTo (50.0f, 70.0f);
    p.startNewSubPath (70.0f, 55.0f);
    p.lineTo (70.0f, 66.0f);
    // The sticks cross at (51, 28.5), just above the drum head, whose top is at y = 30.
    p.startNewSubPath (30.0f, 6.0f);
    p.lineTo (58.0f, 36.0f);
    p.startNewSubPath (72.0f, 6.0f);
    p.lineTo (44.0f, 36.0f);
    // Scaling comes before the move, so the offset is not scaled. The two factors are independent,
    // and a box that is not 5:4 stretches the drum slightly: 91 x 70 gives 0.91 and 0.875. Callers
    // stroke the result afterwards, so line widths stay in image pixels.
    p.applyTransform (juce::AffineTransform::scale (box.getWidth() / 100.0f, box.getHeight() / 80.0f)
                          .translated (box.getX(), box.getY()));
    return p;
}

void drawLiveLogo (Graphics& g, int w, int h)
{
    const auto box = Rectangle<float> (0.0f, 0.0f, (float) w, (float) h).reduced (3.0f);
    g.setColour (teal.withAlpha (0.25f));
    // The wide faint line goes first and the narrow solid one on top, which leaves a glow 1.5
    // pixels wide on either side.
    stroke (g, drumMark (box), 6.0f);
    g.setColour (teal);
    stroke (g, drumMark (box), 3.0f);
}

// Seed is a by-value copy, so equal arguments give equal bars on every run. The count must be
// above zero because it divides the width.
void drawWordBars (Graphics& g, Rectangle<float> area, Colour colour, int count, unsigned seed)
{
    // Stands in for a word mark: a row of rounded bars of varying height.
    const float step = area.getWidth() / (float) count;
    for (int i = 0; i < count; ++i)
    {
        // A linear congruential step that relies on unsigned wrap-around. The next line takes the
        // upper bits because the low bits of such a generator repeat after short cycles.
        seed = seed * 1103515245u + 12345u;
        // Maps 0 to 99 onto 0.35 to 1.0, so no bar vanishes. Seed 7 steps to 3429651764, whose
        // upper part 52332 gives 32 and a share of 0.56: a bar about 18.5 high in an area of 33.
        const float share = 0.35f + 0.65f * (float) ((seed >> 16) % 100u) / 99.0f;
        const float bh = area.getHeight() * share;
        // Taller bars are also more solid: alpha runs from about 0.71 for the shortest to 1.0 for
        // the tallest.
        g.setColour (colour.withAlpha (0.55f + 0.45f * share));
        // Each bar fills the middle 60 percent of its step, leaving 20 percent free on either
        // side.
        g.fillRoundedRectangle (area.getX() + step * (float) i + step * 0.2f,
                                area.getCentreY() - bh * 0.5f, step * 0.6f, bh, step * 0.25f);
    }
}

void drawWebLogo (Graphics& g, int w, int h)
{
    g.setColour (Colours::white);
    stroke (g, drumMark ({ 4.0f, 6.0f, 76.0f, 61.0f }), 3.0f);
    // The bars start right of the drum box, which ends at x = 80. At the listed 250 x 73 they
    // cover x 92 to 242 and are at most 33 high; a width of 100 or less would leave them no room.
    drawWordBars (g, { 92.0f, 20.0f, (float) w - 100.0f, (float) h - 40.0f }, Colours::white, 16, 7u);
}

void drawLogo (Graphics& g, int w, int h)
{
    g.setColour (teal);
    stroke (g, drumMark ({ 2.0f, 3.0f, 60.0f, 48.0f }), 2.5f);
    // At 379 x 54 the area is 303 x 34, so 30 bars get a step of 10.1 and end 4 pixels before the
    // right edge.
    drawWordBars (g, { 72.0f, 10.0f, (float) w - 76.0f, (float) h - 20.0f }, teal, 30, 11u);
}

// ---------------------------------------------------------------- knob

void drawKnob (Graphics& g, int w, int h)
{
    const float cx = (float) w * 0.5f;
    const float cy = (float) h * 0.5f;
    // The shorter side decides, which keeps the knob round: 213 x 215 gives 103.5. The layers
    // below are painted from the outside in, each covering the middle of the one before.
    const float outer = (float) juce::jmin (w, h) * 0.5f - 3.0f;

    // Soft shadow, rim, ring and face.
    g.setColour (Colours::black.withAlpha (0.45f));
    // The shadow has a radius 2 larger than the rim and its centre 3 lower, so it shows at the
    // sides and below but not at the top.
    g.fillEllipse (cx - outer - 2.0f, cy - outer + 1.0f, 2.0f * outer + 4.0f, 2.0f * outer + 4.0f);

    g.setGradientFill (juce::ColourGradient (Colour (0xff34403f), cx - outer * 0.6f, cy - outer * 0.7f,
                                             Colour (0xff090d0e), cx + outer * 0.6f, cy + outer * 0.8f, false));
    g.fillEllipse (cx - outer, cy - outer, 2.0f * outer, 2.0f * outer);

    // The ring lies between the face, at 0.8 of the outer radius, and the rim edge, so the face
    // fill below does not cover it.
    const float ring = outer * 0.9f;
    g.setColour (teal.withAlpha (0.35f));
    g.drawEllipse (cx - ring, cy - ring, 2.0f * ring, 2.0f * ring, 2.0f);

    const float face = outer * 0.8f;
    g.setGradientFill (juce::ColourGradient (Colour (0xff1e2829), cx, cy - face,
                                             Colour (0xff0a0f10), cx, cy + face, false));
    g.fillEllipse (cx - face, cy - face, 2.0f * face, 2.0f * face);

    // Fine knurling around the face edge.
    g.setColour (Colours::white.withAlpha (0.06f));
    for (int i = 0; i < 60; ++i)
    {
        // Steps of 6 degrees, clockwise from the top, because x uses the sine and y the negated
        // cosine.
        const float a = 2.0f * pi * (float) i / 60.0f;
        g.drawLine (cx + std::sin (a) * face * 0.92f, cy - std::cos (a) * face * 0.92f,
                    cx + std::sin (a) * face, cy - std::cos (a) * face, 1.2f);
    }

    // Highlight along the upper left.
    Path highlight;
    // JUCE arc angles run clockwise from twelve o'clock, so this spans -81 to -9 degrees. With a
    // radius 3 short of the face, the 3 wide stroke stays 1.5 inside its edge.
    highlight.addCentredArc (cx, cy, face - 3.0f, face - 3.0f, 0.0f, -0.45f * pi, -0.05f * pi, true);
    g.setColour (Colours::white.withAlpha (0.12f));
    stroke (g, highlight, 3.0f);
}

// ---------------------------------------------------------------- scan button

void drawScanButton (Graphics& g, int w, int h, bool down)
{
    // The inset of 2 leaves room for the outline, which is 2 wide and reaches 1 pixel outside r.
    const auto r = Rectangle<float> (0.0f, 0.0f, (float) w, (float) h).reduced (2.0f);
    g.setColour (teal.withAlpha (down ? 0.28f : 0.06f));
    g.fillRoundedRectangle (r, 8.0f);
    g.setColour (teal);
    g.drawRoundedRectangle (r, 8.0f, 2.0f);

    const float cx = 34.0f;
    const float cy = (float) h * 0.5f;
    for (int i = 1; i <= 3; ++i)
    {
        Path arc;
        const float radius = 6.0f * (float) i;
        // From 45 to 135 degrees, so the arcs bulge to the right, with radii 6, 12 and 18 around
        // the dot.
        arc.addCentredArc (cx, cy, radius, radius, 0.0f, 0.25f * pi, 0.75f * pi, true);
        // Idle arcs get stronger outwards, with alpha 0.6, 0.8 and 1.0; when down they are all
        // solid.
        g.setColour (teal.withAlpha (down ? 1.0f : 0.4f + 0.2f * (float) i));
        stroke (g, arc, 2.5f);
    }
    // Uses the colour left by the last pass of the loop, which is solid teal in both states.
    g.fillEllipse (cx - 3.0f, cy - 3.0f, 6.0f, 6.0f);

    g.setColour (teal.withAlpha (down ? 0.9f : 0.6f));
    g.fillRoundedRectangle (64.0f, cy - 3.0f, 78.0f, 6.0f, 3.0f);
}

// ---------------------------------------------------------------- LEDs

void drawLed (Graphics& g, int w, int h, Colour centre, Colour body, Colour edge)
{
    const auto r = Rectangle<float> (0.0f, 0.0f, (float) w, (float) h).reduced (1.0f);
    // The highlight sits up and left of the middle. For a 12 x 12 image the gradient runs about
    // 8.8 pixels from (5, 4.5) to the corner (11, 11), while the farthest point of the disc is
    // about 6.8 away, so the pure edge colour is never quite reached.
    juce::ColourGradient fill (centre, r.getCentreX() - 1.0f, r.getCentreY() - 1.5f,
                               edge, r.getRight(), r.getBottom(), true);
    // The body colour has to be added before setGradientFill, which takes its own copy of the
    // gradient.
    fill.addColour (0.45, body);
    g.setGradientFill (fill);
    g.fillEllipse (r);
    g.setColour (Colours::black.withAlpha (0.6f));
    g.drawEllipse (r, 0.8f);
}

// ---------------------------------------------------------------- MIDI drop

enum class DropLook
{
    // Grey outline without a fill. The other two looks are teal with a translucent fill, and click
    // has the stronger fill and the thicker outline.
    inactive,
    active,
    click
};

void drawMidiDrop (Graphics& g, int w, int h, DropLook look)
{
    const Colour ink = look == DropLook::inactive ? muted.withAlpha (0.6f) : teal;
    const auto r = Rectangle<float> (0.0f, 0.0f, (float) w, (float) h).reduced (4.0f);

    if (look != DropLook::inactive)
    {
        g.setColour (teal.withAlpha (look == DropLook::click ? 0.30f : 0.08f));
        g.fillRoundedRectangle (r, 14.0f);
    }

    g.setColour (ink);
    g.drawRoundedRectangle (r, 14.0f, look == DropLook::click ? 3.0f : 2.0f);

    // Five-pin connector.
    const float cx = (float) w * 0.5f;
    const float cy = 50.0f;
    const float radius = 24.0f;
    g.drawEllipse (cx - radius, cy - radius, 2.0f * radius, 2.0f * radius, 2.5f);
    // Overlaps the top of the ring, from y = 25 to 31, as the connector's notch.
    g.fillRoundedRectangle (cx - 4.0f, cy - radius - 1.0f, 8.0f, 6.0f, 1.5f);

    for (int i = 0; i < 5; ++i)
    {
        // The two half-pi terms cancel, leaving 0, 45, 90, 135 and 180 degrees. The pins therefore
        // run left to right along a lower half circle: for cx = 61.5 the first is at (47.5, 48),
        // the third at (61.5, 62) and the last at (75.5, 48).
        const float a = pi * (-0.5f + 0.25f * (float) i) + 0.5f * pi;
        const float px = cx - std::cos (a) * 14.0f;
        const float py = cy + std::sin (a) * 14.0f - 2.0f;
        g.fillEllipse (px - 2.8f, py - 2.8f, 5.6f, 5.6f);
    }

    // Arrow towards the host.
    Path arrow;
    arrow.startNewSubPath (cx, 84.0f);
    arrow.lineTo (cx, 104.0f);
    // The head is one sub-path through the tip, so its corner gets a rounded joint where it meets
    // the shaft.
    arrow.startNewSubPath (cx - 8.0f, 96.0f);
    arrow.lineTo (cx, 104.0f);
    arrow.lineTo (cx + 8.0f, 96.0f);
    stroke (g, arrow, 3.0f);
}

// ---------------------------------------------------------------- cogs and icons

Path cogPath (float cx, float cy, float outer, float inner, int teeth)
{
    // Each tooth takes four points, two on the outer radius and two at 76 percent of it. Eight
    // teeth give 32 points 11.25 degrees apart: flat top, flank, valley, flank. The hole radius
    // has to stay below the valley radius.
    Path p;
    const int points = teeth * 4;

    for (int i = 0; i < points; ++i)
    {
        const float a = 2.0f * pi * (float) i / (float) points;
        const float radius = (i % 4 == 0 || i % 4 == 1) ? outer : outer * 0.76f;
        const float x = cx + std::sin (a) * radius;
        const float y = cy - std::cos (a) * radius;

        if (i == 0)
            p.startNewSubPath (x, y);
        else
            p.lineTo (x, y);
    }

    p.closeSubPath();
    p.addEllipse (cx - inner, cy - inner, 2.0f * inner, 2.0f * inner);
    // Even-odd filling leaves the inner circle open whichever way the two outlines wind; non-zero
    // winding could fill it.
    p.setUsingNonZeroWinding (false);
    return p;
}

void drawGear (Graphics& g, int w, int h)
{
    g.setColour (text.withAlpha (0.85f));
    // A radius of 8.5 in the 19 x 19 image leaves 1 pixel free around the teeth.
    g.fillPath (cogPath ((float) w * 0.5f, (float) h * 0.5f, 8.5f, 2.8f, 8));
}

enum class CogLook
{
    normal,
    hover,
    click
};

void drawCog (Graphics& g, int w, int h, CogLook look)
{
    const float cx = (float) w * 0.5f;
    const float cy = (float) h * 0.5f;

    if (look != CogLook::normal)
    {
        // The glow fades to zero at radius 17, exactly the edge of the disc filled with it, so no
        // rim shows.
        g.setGradientFill (juce::ColourGradient (teal.withAlpha (look == CogLook::click ? 0.45f : 0.25f), cx, cy,
                                                 teal.withAlpha (0.0f), cx + 17.0f, cy, true));
        g.fillEllipse (cx - 17.0f, cy - 17.0f, 34.0f, 34.0f);
    }

    // The pressed cog is one pixel smaller in radius, while its hole keeps its size.
    const auto cog = cogPath (cx, cy, look == CogLook::click ? 12.0f : 13.0f, 4.5f, 8);
    g.setColour (look == CogLook::normal ? teal.withAlpha (0.7f) : teal);
    g.fillPath (cog);
    g.setColour (night.withAlpha (0.6f));
    g.strokePath (cog, PathStrokeType (0.8f));
}

void drawReset (Graphics& g, int w, int h)
{
    const float cx = (float) w * 0.5f;
    // Shifted down by 1 to make room for the arrow head, whose top corner is at y = 0.5 in the 13
    // high image.
    const float cy = (float) h * 0.5f + 1.0f;
    Path arc;
    // Runs clockwise from 27 to 315 degrees and leaves a gap of 72 degrees around the top, where
    // the head is drawn.
    arc.addCentredArc (cx, cy, 4.0f, 4.0f, 0.0f, 0.15f * pi, 1.75f * pi, true);
    g.setColour (text);
    stroke (g, arc, 1.4f);

    Path head;
    head.addTriangle (cx - 0.5f, cy - 7.0f, cx + 3.0f, cy - 4.5f, cx - 0.5f, cy - 2.0f);
    g.fillPath (head);
}

// Letters and the save arrow as strokes in a 25 x 25 box, so that the icons
// do not depend on the fonts of the machine that draws them.
Path glyph (char which)
{
    Path p;

    switch (which)
    {
        case 'A':
            p.startNewSubPath (7.5f, 18.0f);
            p.lineTo (12.5f, 6.5f);
            p.lineTo (17.5f, 18.0f);
            p.startNewSubPath (9.3f, 14.0f);
            // At y = 14 the legs are at about x = 9.24 and 15.76, so the bar ends on them.
            p.lineTo (15.7f, 14.0f);
            break;

        case 'B':
            p.startNewSubPath (8.5f, 6.5f);
            p.lineTo (8.5f, 18.0f);
            p.lineTo (13.5f, 18.0f);
            p.quadraticTo (17.0f, 18.0f, 17.0f, 15.0f);
            p.quadraticTo (17.0f, 12.0f, 13.0f, 12.0f);
            p.lineTo (8.5f, 12.0f);
            // The second sub-path adds the upper bowl and ends at (13, 12), where the lower bowl
            // joined the middle bar.
            p.startNewSubPath (8.5f, 6.5f);
            p.lineTo (12.8f, 6.5f);
            p.quadraticTo (16.2f, 6.5f, 16.2f, 9.25f);
            p.quadraticTo (16.2f, 12.0f, 13.0f, 12.0f);
            break;

        case 'C':
            // The end angle exceeds two pi so that the sweep goes clockwise past the left side and
            // the top. It covers about 281 degrees and leaves the opening centred on the right.
            p.addCentredArc (12.8f, 12.25f, 5.2f, 5.9f, 0.0f, 0.72f * pi, 2.28f * pi, true);
            break;

        // Any character other than A, B or C ends up here; the table passes 'S'.
        default: // the save arrow into a tray
            p.startNewSubPath (12.5f, 5.5f);
            p.lineTo (12.5f, 14.5f);
            p.startNewSubPath (9.0f, 11.0f);
            p.lineTo (12.5f, 14.5f);
            p.lineTo (16.0f, 11.0f);
            p.startNewSubPath (7.0f, 15.5f);
            p.lineTo (7.0f, 19.0f);
            p.lineTo (18.0f, 19.0f);
            p.lineTo (18.0f, 15.5f);
            break;
    }

    return p;
}

// The glyph is not scaled to w and h, so the icon fits only at 25 x 25. Both branches finish by
// setting the colour the glyph is stroked with.
void drawPresetIcon (Graphics& g, int w, int h, char which, bool lit)
{
    const auto r = Rectangle<float> (0.0f, 0.0f, (float) w, (float) h).reduced (1.5f);

    if (lit)
    {
        g.setColour (teal);
        g.fillRoundedRectangle (r, 4.0f);
        g.setColour (night);
    }
    else
    {
        g.setColour (Colour (0xff0b1517));
        g.fillRoundedRectangle (r, 4.0f);
        g.setColour (text.withAlpha (0.45f));
        g.drawRoundedRectangle (r, 4.0f, 1.2f);
        g.setColour (text.withAlpha (0.85f));
    }

    stroke (g, glyph (which), 1.9f);
}

// ---------------------------------------------------------------- table

using Painter = void (*) (Graphics&, int, int);

struct Drawing
{
    ArtworkEntry entry;
    // A plain function pointer, so table lambdas cannot capture; they pass the state or colours as
    // constants instead.
    Painter paint;
};

const std::vector<Drawing>& drawings()
{
    // Built on the first call and kept for the rest of the program. Row order is the order
    // artworkEntries reports, and names must be unique because drawArtwork stops at the first
    // match.
    static const std::vector<Drawing> table {
        { { "live-logo.png", 97, 76, false }, drawLiveLogo },
        { { "logo-kelvane-white-web.png", 250, 73, false }, drawWebLogo },
        { { "background.png", 1800, 1000, true }, drawBackground },
        { { "logo.png", 379, 54, false }, drawLogo },
        { { "knob.png", 213, 215, false }, drawKnob },
        { { "scan_button_idle.png", 163, 72, false }, [] (Graphics& g, int w, int h) { drawScanButton (g, w, h, false); } },
        { { "scan_button_down.png", 163, 72, false }, [] (Graphics& g, int w, int h) { drawScanButton (g, w, h, true); } },
        { { "led_yellow.png", 12, 12, false },
          [] (Graphics& g, int w, int h) { drawLed (g, w, h, Colour (0xfffff4c0), Colour (0xfff5be48), Colour (0xff7a520c)); } },
        { { "led_red.png", 12, 12, false },
          [] (Graphics& g, int w, int h) { drawLed (g, w, h, Colour (0xffffc0b0), Colour (0xffe8402a), Colour (0xff5c1006)); } },
        { { "led_black.png", 12, 12, false },
          [] (Graphics& g, int w, int h) { drawLed (g, w, h, Colour (0xff40484a), Colour (0xff141819), Colour (0xff000000)); } },
        { { "midi_drop_inactive.png", 123, 123, false }, [] (Graphics& g, int w, int h) { drawMidiDrop (g, w, h, DropLook::inactive); } },
        { { "midi_drop_active.png", 123, 123, false }, [] (Graphics& g, int w, int h) { drawMidiDrop (g, w, h, DropLook::active); } },
        { { "midi_drop_click.png", 123, 123, false }, [] (Graphics& g, int w, int h) { drawMidiDrop (g, w, h, DropLook::click); } },
        { { "gear.png", 19, 19, false }, drawGear },
        { { "kog_normal.png", 35, 34, false }, [] (Graphics& g, int w, int h) { drawCog (g, w, h, CogLook::normal); } },
        { { "cog_hover.png", 35, 34, false }, [] (Graphics& g, int w, int h) { drawCog (g, w, h, CogLook::hover); } },
        { { "kog_click.png", 35, 34, false }, [] (Graphics& g, int w, int h) { drawCog (g, w, h, CogLook::click); } },
        { { "reset.png", 11, 13, false }, drawReset },
        { { "A-normal.png", 25, 25, false }, [] (Graphics& g, int w, int h) { drawPresetIcon (g, w, h, 'A', false); } },
        { { "A-active.png", 25, 25, false }, [] (Graphics& g, int w, int h) { drawPresetIcon (g, w, h, 'A', true); } },
        { { "B-normal.png", 25, 25, false }, [] (Graphics& g, int w, int h) { drawPresetIcon (g, w, h, 'B', false); } },
        { { "B-active.png", 25, 25, false }, [] (Graphics& g, int w, int h) { drawPresetIcon (g, w, h, 'B', true); } },
        { { "C-normal.png", 25, 25, false }, [] (Graphics& g, int w, int h) { drawPresetIcon (g, w, h, 'C', false); } },
        { { "C-active.png", 25, 25, false }, [] (Graphics& g, int w, int h) { drawPresetIcon (g, w, h, 'C', true); } },
        { { "Save-normal.png", 25, 25, false }, [] (Graphics& g, int w, int h) { drawPresetIcon (g, w, h, 'S', false); } },
        { { "Save-click.png", 25, 25, false }, [] (Graphics& g, int w, int h) { drawPresetIcon (g, w, h, 'S', true); } },
    };
    return table;
}

} // namespace

const std::vector<ArtworkEntry>& artworkEntries()
{
    // Copied from the table once, so the returned reference stays valid; the copied name pointers
    // refer to string literals.
    static const std::vector<ArtworkEntry> entries = []
    {
        std::vector<ArtworkEntry> list;
        for (const auto& d : drawings())
            list.push_back (d.entry);
        return list;
    }();
    return entries;
}

juce::Image drawArtwork (const char* fileName)
{
    for (const auto& d : drawings())
    {
        // The comparison is exact, including case, and fileName must not be null.
        if (std::strcmp (d.entry.fileName, fileName) != 0)
            continue;

        // A software image, so that the pixels do not depend on a display.
        juce::Image image (d.entry.opaque ? juce::Image::RGB : juce::Image::ARGB,
                           d.entry.width, d.entry.height, true, juce::SoftwareImageType());
        // The image was created cleared, so whatever a painter leaves untouched stays transparent
        // in the ARGB images.
        Graphics g (image);
        d.paint (g, d.entry.width, d.entry.height);
        return image;
    }

    return {};
}
