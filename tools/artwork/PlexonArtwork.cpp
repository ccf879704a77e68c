// Draws the editor's 26 images for both window sizes from code and writes them as PNG files, each
// twice: at one device pixel per window pixel and, for high-density displays, at two (the same
// drawing with twice the pixels in each direction, "_2x" before the extension):
//   plexon_artwork FONT.ttf OUTPUT_DIR
// Every position comes from the editor's layout table, so the pictures line up with the controls.
// Output is deterministic for a given font file and cairo version.

#include "ArtworkCanvas.h"
#include "PlexonLayout.h"
#include "PlexonPalette.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// The palette entries are turned into opaque colours once; every drawing function below shares
// them.
const ArtworkColour surface = ArtworkColour::fromRGB(PlexonPalette::surface);
const ArtworkColour surfaceLight = ArtworkColour::fromRGB(PlexonPalette::surfaceLight);
const ArtworkColour surfaceDark = ArtworkColour::fromRGB(PlexonPalette::surfaceDark);
const ArtworkColour surfaceDeep = ArtworkColour::fromRGB(PlexonPalette::surfaceDeep);
const ArtworkColour line = ArtworkColour::fromRGB(PlexonPalette::line);
const ArtworkColour textDim = ArtworkColour::fromRGB(PlexonPalette::dimText);
const ArtworkColour textBright = ArtworkColour::fromRGB(PlexonPalette::brightText);
const ArtworkColour amber = ArtworkColour::fromRGB(PlexonPalette::amber);
const ArtworkColour amberDeep = ArtworkColour::fromRGB(PlexonPalette::amberDeep);
const ArtworkColour green = ArtworkColour::fromRGB(PlexonPalette::green);

// Multiply a count of degrees by this to get radians.
constexpr double degrees = M_PI / 180.0;
// Knob pointer sweep: -135 degrees (minimum) to +135 degrees (maximum), 0 = straight up.
constexpr double knobSweepDegrees = 270.0;

// Pixels of variant 0 scaled to the variant's window width.
struct Scale
{
    // The window's editorWidth divided by 700: a 700-pixel-wide window gives 1, a 1050-pixel-wide
    // one 1.5.
    double factor;
    // With factor 1.5, s(14.0) returns 21.
    double operator()(double pixels) const { return pixels * factor; }
};

// Angle (radians, clockwise from straight up) to a cairo angle (clockwise from +x).
double cairoAngle(double fromUp)
{
    // Cairo's y axis points down, so straight up (0) maps to -pi/2 and a quarter turn clockwise
    // maps to 0.
    return fromUp - M_PI / 2.0;
}

// "_<variant>.png" or "_<variant>_<pixelScale>x.png", the end of every image's file name.
std::string variantSuffix(int variant, int pixelScale)
{
    std::string suffix("_");
    suffix += std::to_string(variant);
    // Variant 1 at scale 2 gives "_1_2x.png"; at scale 1 the scale is left out, giving "_1.png".
    if (pixelScale != 1)
    {
        suffix += "_";
        suffix += std::to_string(pixelScale);
        suffix += "x";
    }
    suffix += ".png";
    return suffix;
}

double centreX(const PlexonLayoutRect& r)
{
    // The result can fall between pixels: x 10 and width 45 give 32.5.
    return r.x + r.width / 2.0;
}

double centreY(const PlexonLayoutRect& r)
{
    return r.y + r.height / 2.0;
}

// Centre and radius of the LED lamp inside one frame of the LED strip.
struct Lamp
{
    double x, y, radius;
};

Lamp lampInFrame(const PlexonLayoutRect& frame)
{
    // Frame-relative, so the strip draws it directly and the background adds the frame's position.
    // The lamp sits above the middle, at 38% of the frame height.
    return {frame.width / 2.0, frame.height * 0.38, frame.width * 0.16};
}

void drawPowerIcon(ArtworkCanvas& c, double cx, double cy, double radius, const ArtworkColour& colour,
                   double thickness)
{
    cairo_t* cr = c.context();
    cairo_new_path(cr);
    // The arc runs clockwise from 35 to 325 degrees from up, leaving a 70-degree gap at the top
    // for the vertical bar; the new path stops it joining any earlier point.
    cairo_arc(cr, cx, cy, radius, cairoAngle(35.0 * degrees), cairoAngle(325.0 * degrees));
    c.setColour(colour);
    cairo_set_line_width(cr, thickness);
    cairo_stroke(cr);
    // The bar runs from above the ring through the gap to a quarter radius above the centre.
    cairo_move_to(cr, cx, cy - radius * 1.25);
    cairo_line_to(cr, cx, cy - radius * 0.25);
    cairo_stroke(cr);
}

void fillWindowBase(ArtworkCanvas& c)
{
    cairo_t* cr = c.context();
    // The gradient runs from top to bottom over the canvas height in logical pixels.
    cairo_pattern_t* base = cairo_pattern_create_linear(0.0, 0.0, 0.0, c.getHeight());
    cairo_pattern_add_color_stop_rgb(base, 0.0, 0x2B / 255.0, 0x2C / 255.0, 0x2D / 255.0);
    cairo_pattern_add_color_stop_rgb(base, 1.0, 0x22 / 255.0, 0x23 / 255.0, 0x24 / 255.0);
    cairo_set_source(cr, base);
    // Paint covers the whole image, so this must be drawn first.
    cairo_paint(cr);
    cairo_pattern_destroy(base);
}

void hairline(ArtworkCanvas& c, double x0, double y, double x1, const ArtworkColour& colour)
{
    cairo_t* cr = c.context();
    // Butt caps make the line end exactly at x0 and x1; the round cap the constructor set is
    // restored afterwards.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    // Snapping to a half pixel puts a 1-pixel line on one pixel row: y 88.7 becomes 88.5, which
    // covers row 88 alone instead of two half-lit rows.
    cairo_move_to(cr, x0, std::floor(y) + 0.5);
    cairo_line_to(cr, x1, std::floor(y) + 0.5);
    c.setColour(colour);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
}

// The central dial: a bezel with a ring of ticks around a dark face; with mastering on the ticks
// and the inner rings light up in amber.
void drawDial(ArtworkCanvas& c, const Scale& s, bool on)
{
    cairo_t* cr = c.context();
    const double cx = c.getWidth() / 2.0;
    const double cy = s(262.0);
    const double bezel = s(150.0);
    const double face = s(116.0);

    // The glow strokes straddle the outline, so the bezel fill drawn next hides their inner half
    // and only the outer halo remains.
    c.glow([&] { c.circle(cx, cy, bezel); }, ArtworkColour::fromRGB(0x000000, 0.9), s(14.0));

    cairo_pattern_t* bezelFill = cairo_pattern_create_linear(cx, cy - bezel, cx, cy + bezel);
    cairo_pattern_add_color_stop_rgb(bezelFill, 0.0, 0x34 / 255.0, 0x35 / 255.0, 0x36 / 255.0);
    cairo_pattern_add_color_stop_rgb(bezelFill, 1.0, 0x1C / 255.0, 0x1D / 255.0, 0x1E / 255.0);
    c.circle(cx, cy, bezel);
    cairo_set_source(cr, bezelFill);
    cairo_fill(cr);
    cairo_pattern_destroy(bezelFill);

    // Inset by half the line width, so the highlight lies inside the bezel edge.
    c.circle(cx, cy, bezel - s(0.5));
    c.setColour(ArtworkColour::fromRGB(0x48494A, 0.8));
    cairo_set_line_width(cr, s(1.0));
    cairo_stroke(cr);

    // 72 ticks; with mastering on they glow brighter towards the top.
    const int ticks = 72;
    // One tick every 5 degrees; every sixth (every 30 degrees, 12 in all) is major and starts 4
    // scaled pixels further in.
    for (int i = 0; i < ticks; ++i)
    {
        const double a = cairoAngle(i * 360.0 / ticks * degrees);
        const bool major = i % 6 == 0;
        const double r0 = bezel - s(major ? 20.0 : 16.0);
        const double r1 = bezel - s(9.0);
        cairo_move_to(cr, cx + r0 * std::cos(a), cy + r0 * std::sin(a));
        cairo_line_to(cr, cx + r1 * std::cos(a), cy + r1 * std::sin(a));
        if (on)
        {
            // nearTop is 1 for the top tick (i 0) and 0 for the bottom tick (i 36), so alpha runs
            // from 1.0 at the top down to 0.45.
            const double nearTop = 0.5 + 0.5 * std::cos(i * 2.0 * M_PI / ticks);
            c.setColour(amber.withAlpha(0.45 + 0.55 * nearTop));
        }
        else
        {
            c.setColour(major ? ArtworkColour::fromRGB(0x4A4B4C) : line);
        }
        cairo_set_line_width(cr, s(major ? 1.6 : 1.1));
        cairo_stroke(cr);
    }

    // The inner circle is small and set above the centre, which gives the face a lighter area near
    // the top.
    cairo_pattern_t* faceFill = cairo_pattern_create_radial(cx, cy - face * 0.4, face * 0.1, cx, cy, face);
    cairo_pattern_add_color_stop_rgb(faceFill, 0.0, 0x26 / 255.0, 0x27 / 255.0, 0x28 / 255.0);
    cairo_pattern_add_color_stop_rgb(faceFill, 1.0, 0x19 / 255.0, 0x1A / 255.0, 0x1B / 255.0);
    c.circle(cx, cy, face);
    cairo_set_source(cr, faceFill);
    cairo_fill(cr);
    cairo_pattern_destroy(faceFill);
    c.circle(cx, cy, face);
    c.setColour(surfaceDeep);
    cairo_set_line_width(cr, s(2.0));
    cairo_stroke(cr);

    if (on)
    {
        // A warm overlay that fades from alpha 0.16 at the centre to 0 at the rim of the face.
        cairo_pattern_t* warm = cairo_pattern_create_radial(cx, cy, 0.0, cx, cy, face);
        cairo_pattern_add_color_stop_rgba(warm, 0.0, amber.red, amber.green, amber.blue, 0.16);
        cairo_pattern_add_color_stop_rgba(warm, 1.0, amber.red, amber.green, amber.blue, 0.0);
        c.circle(cx, cy, face);
        cairo_set_source(cr, warm);
        cairo_fill(cr);
        cairo_pattern_destroy(warm);
    }

    // Three concentric rings inside the face.
    for (double r : {s(60.0), s(80.0), s(100.0)})
    {
        if (on)
            c.glow([&] { c.circle(cx, cy, r); }, amber, s(5.0), 8);
        c.circle(cx, cy, r);
        c.setColour(on ? amber.withAlpha(0.85) : ArtworkColour::fromRGB(0x303132));
        cairo_set_line_width(cr, s(on ? 1.4 : 1.0));
        cairo_stroke(cr);
    }

    // Both lines are centred on cx with scaled letter spacing; the word below depends on the
    // mastering state.
    c.text("MASTERING", cx, cy - s(8.0), s(11.0), on ? textBright : textDim, TextAlign::centre, s(3.0));
    c.text(on ? "ON" : "BYPASS", cx, cy + s(20.0), s(on ? 22.0 : 16.0), on ? amber : textDim,
           TextAlign::centre, s(on ? 4.0 : 3.0));
}

// The on/off button in its clickable area: dark and quiet when off, lit amber with a halo when on.
void drawProcessingButton(ArtworkCanvas& c, const Scale& s, const PlexonLayoutRect& area, bool on)
{
    cairo_t* cr = c.context();
    // Inset by half a pixel and shrunk by one, so the 1-pixel outline lies on pixel centres inside
    // the clickable area: area.x 100 puts the stroke at 100.5, covering column 100.
    const double x = area.x + 0.5;
    const double y = area.y + 0.5;
    const double w = area.width - 1.0;
    const double h = area.height - 1.0;
    // Half the height gives a pill shape; roundedRectangle also clamps the radius to half the
    // width.
    const double radius = h / 2.0;

    if (on)
    {
        // The glow is drawn first so the fill covers its inner half, as on the dial.
        c.glow([&] { c.roundedRectangle(x, y, w, h, radius); }, amber, s(12.0), 16);
        cairo_pattern_t* fill = cairo_pattern_create_linear(0.0, y, 0.0, y + h);
        cairo_pattern_add_color_stop_rgb(fill, 0.0, 0xF6 / 255.0, 0xB8 / 255.0, 0x6A / 255.0);
        cairo_pattern_add_color_stop_rgb(fill, 1.0, amberDeep.red, amberDeep.green, amberDeep.blue);
        c.roundedRectangle(x, y, w, h, radius);
        cairo_set_source(cr, fill);
        cairo_fill(cr);
        cairo_pattern_destroy(fill);
        c.roundedRectangle(x, y, w, h, radius);
        c.setColour(ArtworkColour::fromRGB(0xFFD29A, 0.9));
        cairo_set_line_width(cr, 1.0);
        cairo_stroke(cr);
        // Dark surface colour on the lit fill; the icon sits one scaled pixel below the centre.
        drawPowerIcon(c, x + w / 2.0, y + h / 2.0 + s(1.0), s(8.5), surface, s(2.2));
    }
    else
    {
        c.glow([&] { c.roundedRectangle(x, y, w, h, radius); }, ArtworkColour::fromRGB(0x000000, 0.8), s(6.0));
        cairo_pattern_t* fill = cairo_pattern_create_linear(0.0, y, 0.0, y + h);
        cairo_pattern_add_color_stop_rgb(fill, 0.0, 0x2F / 255.0, 0x30 / 255.0, 0x31 / 255.0);
        cairo_pattern_add_color_stop_rgb(fill, 1.0, 0x1D / 255.0, 0x1E / 255.0, 0x1F / 255.0);
        c.roundedRectangle(x, y, w, h, radius);
        cairo_set_source(cr, fill);
        cairo_fill(cr);
        cairo_pattern_destroy(fill);
        c.roundedRectangle(x, y, w, h, radius);
        c.setColour(ArtworkColour::fromRGB(0x4A4B4C));
        cairo_set_line_width(cr, 1.0);
        cairo_stroke(cr);
        drawPowerIcon(c, x + w / 2.0, y + h / 2.0 + s(1.0), s(8.5), textDim, s(1.6));
    }
}

void drawBackground(ArtworkCanvas& c, const PlexonLayout& layout, bool on)
{
    cairo_t* cr = c.context();
    const Scale s{layout.editorWidth / 700.0};
    const double w = layout.editorWidth;

    // Drawing order matters: each later layer is drawn over the earlier ones.
    fillWindowBase(c);

    // Header.
    c.text("MARVANE AUDIO", s(32.0), s(36.0), s(10.0), textDim, TextAlign::left, s(2.6));
    c.text("PLEXON", s(30.0), s(68.0), s(28.0), textBright, TextAlign::left, s(7.0));
    c.text("ONE-BUTTON MASTERING", w - s(32.0), s(68.0), s(10.0), textDim, TextAlign::right, s(2.6));
    hairline(c, s(32.0), s(88.0), w - s(32.0), ArtworkColour::fromRGB(0x343536));

    drawDial(c, s, on);

    // Knob wells, so the knobs sit in the panel rather than on it.
    for (const auto& knob : {layout.inputGainKnob, layout.outputGainKnob})
    {
        // Slightly smaller than the knob frame, so the knob image drawn over it covers the well's
        // edge.
        c.circle(centreX(knob), centreY(knob), knob.width / 2.0 - s(0.5));
        c.setColour(surfaceDeep);
        cairo_fill(cr);
    }

    drawProcessingButton(c, s, layout.processingButtonArea, on);

    // The LED's bezel; the lamp itself is the LED strip.
    const Lamp lamp = lampInFrame(layout.ledFrame);
    // The lamp's frame-relative centre plus the frame's position puts this bezel under the lamp
    // the LED strip draws; the 1.55 ratio is also used for the spotlight area in
    // introductionSteps.
    const double lampX = layout.ledFrame.x + lamp.x;
    const double lampY = layout.ledFrame.y + lamp.y;
    c.circle(lampX, lampY, lamp.radius * 1.55);
    c.setColour(surfaceDeep);
    cairo_fill(cr);
    c.circle(lampX, lampY, lamp.radius * 1.55);
    c.setColour(line);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);

    // Labels under the control row.
    const double labelY = layout.inputGainKnob.y + layout.inputGainKnob.height + s(22.0);
    const double labelSize = s(9.0);
    c.text("INPUT", centreX(layout.inputGainKnob), labelY, labelSize, textDim, TextAlign::centre, s(2.2));
    c.text("OUTPUT", centreX(layout.outputGainKnob), labelY, labelSize, textDim, TextAlign::centre, s(2.2));
    c.text(on ? "ON" : "OFF", centreX(layout.processingButtonArea), labelY, labelSize, on ? amber : textDim,
           TextAlign::centre, s(2.2));

    // Footer.
    const double footerLine = layout.zoomButton.y - s(12.0);
    hairline(c, s(24.0), footerLine, w - s(24.0), ArtworkColour::fromRGB(0x343536));
    const double footerBaseline = centreY(layout.zoomButton) + s(3.5);
    c.text("MARVANE PLEXON  1.1.1", s(24.0), footerBaseline, s(9.0), textDim.withAlpha(0.8), TextAlign::left,
           s(1.6));
}

// Two frames: upper normal, lower pressed or on.
void drawTwoFrameButton(FilmStrip& strip, const PlexonLayoutRect& frame, const Scale& s,
                        const std::function<void(ArtworkCanvas&, const ArtworkColour&)>& drawContent)
{
    // Coordinates inside the loop are frame-local, because beginFrame moves the origin to each
    // frame's top left.
    ArtworkCanvas& c = strip.canvas();
    cairo_t* cr = c.context();
    for (int index = 0; index < PlexonLayout::buttonFrames; ++index)
    {
        const bool lit = index == 1;
        strip.beginFrame(index);
        // A 1-pixel margin, then a further half-pixel inset so the 1-pixel outline falls on pixel
        // centres.
        const double x = 1.0, y = 1.0, w = frame.width - 2.0, h = frame.height - 2.0;
        cairo_pattern_t* fill = cairo_pattern_create_linear(0.0, y, 0.0, y + h);
        cairo_pattern_add_color_stop_rgb(fill, 0.0, 0x30 / 255.0, 0x31 / 255.0, 0x32 / 255.0);
        cairo_pattern_add_color_stop_rgb(fill, 1.0, 0x25 / 255.0, 0x26 / 255.0, 0x27 / 255.0);
        c.roundedRectangle(x + 0.5, y + 0.5, w - 1.0, h - 1.0, s(4.0));
        cairo_set_source(cr, fill);
        cairo_fill(cr);
        cairo_pattern_destroy(fill);
        c.roundedRectangle(x + 0.5, y + 0.5, w - 1.0, h - 1.0, s(4.0));
        c.setColour(lit ? amber.withAlpha(0.9) : ArtworkColour::fromRGB(0x424344));
        cairo_set_line_width(cr, 1.0);
        cairo_stroke(cr);
        // Content is drawn last, in the colour for this frame: bright for the lit frame (index 1),
        // dim otherwise.
        drawContent(c, lit ? textBright : textDim);
        strip.endFrame();
    }
}

void writeButtons(const PlexonLayout& layout, cairo_font_face_t* font, int pixelScale, const std::string& dir,
                  const std::string& suffix)
{
    const Scale s{layout.editorWidth / 700.0};

    const auto textButton = [&](const PlexonLayoutRect& frame, const std::string& label, const std::string& name)
    {
        // Each button gets its own strip, written to disk before the next is drawn.
        FilmStrip strip(frame.width, frame.height, PlexonLayout::buttonFrames, font, pixelScale);
        drawTwoFrameButton(strip, frame, s, [&](ArtworkCanvas& c, const ArtworkColour& colour)
        {
            // The baseline goes 3.4 scaled pixels below the centre so the text looks vertically
            // centred.
            c.text(label, frame.width / 2.0 + s(0.6), frame.height / 2.0 + s(3.4), s(9.5), colour,
                   TextAlign::centre, s(1.2));
        });
        strip.canvas().writePng(dir + "/" + name + suffix);
    };
    textButton(layout.zoomButton, "ZOOM", "button_zoom");
    textButton(layout.highResolutionButton, "HI-RES", "button_highres");
    textButton(layout.matchLoudnessButton, "MATCH", "button_match");

    const PlexonLayoutRect& info = layout.infoButton;
    FilmStrip strip(info.width, info.height, PlexonLayout::buttonFrames, font, pixelScale);
    // The info button draws a circled "i" instead of a label.
    drawTwoFrameButton(strip, info, s, [&](ArtworkCanvas& c, const ArtworkColour& colour)
    {
        cairo_t* cr = c.context();
        c.circle(info.width / 2.0, info.height / 2.0, s(7.5));
        c.setColour(colour);
        cairo_set_line_width(cr, s(1.1));
        cairo_stroke(cr);
        c.text("i", info.width / 2.0, info.height / 2.0 + s(3.8), s(11.0), colour, TextAlign::centre);
    });
    strip.canvas().writePng(dir + "/button_info" + suffix);
}

// 85 frames; frame i points at -135 + 270 * i / 84 degrees from straight up, so the middle frame
// (0 dB) points up. A ring around the cap lights from 0 dB to the value.
void writeKnob(const PlexonLayoutRect& frame, const Scale& s, cairo_font_face_t* font, int pixelScale,
               const std::string& path)
{
    // The width also serves as the size used for the ring and cap radii.
    const int size = frame.width;
    FilmStrip strip(size, frame.height, PlexonLayout::knobFrames, font, pixelScale);
    ArtworkCanvas& c = strip.canvas();
    cairo_t* cr = c.context();
    const double cx = size / 2.0;
    const double cy = frame.height / 2.0;
    // The ring lies 2.5 scaled pixels inside the frame edge and the cap 7 pixels inside, which
    // leaves room between them.
    const double ringRadius = size / 2.0 - s(2.5);
    const double capRadius = size / 2.0 - s(7.0);

    for (int i = 0; i < PlexonLayout::knobFrames; ++i)
    {
        // With 85 frames, frame 0 gives -135 degrees, frame 42 gives 0 and frame 84 gives +135, in
        // steps of about 3.21 degrees.
        const double fromUp = (-knobSweepDegrees / 2.0 + knobSweepDegrees * i / (PlexonLayout::knobFrames - 1)) * degrees;
        strip.beginFrame(i);

        cairo_new_path(cr);
        // The dark track always spans the full sweep.
        cairo_arc(cr, cx, cy, ringRadius, cairoAngle(-knobSweepDegrees / 2.0 * degrees),
                  cairoAngle(knobSweepDegrees / 2.0 * degrees));
        c.setColour(ArtworkColour::fromRGB(0x333435));
        cairo_set_line_width(cr, s(2.0));
        cairo_stroke(cr);

        // The middle frame is 0 dB, where the lit arc would have no length, so it is skipped.
        if (i != (PlexonLayout::knobFrames - 1) / 2)
        {
            cairo_new_path(cr);
            // cairo_arc runs towards increasing angles, so the smaller angle comes first: -90
            // degrees gives an arc from the left up to the top.
            if (fromUp > 0.0)
                cairo_arc(cr, cx, cy, ringRadius, cairoAngle(0.0), cairoAngle(fromUp));
            else
                cairo_arc(cr, cx, cy, ringRadius, cairoAngle(fromUp), cairoAngle(0.0));
            c.setColour(amber);
            cairo_set_line_width(cr, s(2.0));
            cairo_stroke(cr);
        }

        // Cap: lit from the top left, with a dark rim.
        c.circle(cx, cy + s(1.0), capRadius);
        c.setColour(ArtworkColour::fromRGB(0x000000, 0.45));
        cairo_fill(cr);
        // The gradient runs diagonally, light at the top left and dark at the bottom right.
        cairo_pattern_t* capFill = cairo_pattern_create_linear(cx - capRadius, cy - capRadius, cx + capRadius,
                                                               cy + capRadius);
        cairo_pattern_add_color_stop_rgb(capFill, 0.0, 0x45 / 255.0, 0x46 / 255.0, 0x47 / 255.0);
        cairo_pattern_add_color_stop_rgb(capFill, 1.0, 0x23 / 255.0, 0x24 / 255.0, 0x25 / 255.0);
        c.circle(cx, cy, capRadius);
        cairo_set_source(cr, capFill);
        cairo_fill(cr);
        cairo_pattern_destroy(capFill);
        c.circle(cx, cy, capRadius - 0.5);
        c.setColour(ArtworkColour::fromRGB(0x151617));
        cairo_set_line_width(cr, 1.0);
        cairo_stroke(cr);

        const double a = cairoAngle(fromUp);
        // The pointer runs from 30% to 82% of the cap radius along the frame's angle.
        cairo_move_to(cr, cx + capRadius * 0.30 * std::cos(a), cy + capRadius * 0.30 * std::sin(a));
        cairo_line_to(cr, cx + capRadius * 0.82 * std::cos(a), cy + capRadius * 0.82 * std::sin(a));
        c.setColour(textBright);
        cairo_set_line_width(cr, s(2.0));
        cairo_stroke(cr);

        strip.endFrame();
    }
    c.writePng(path);
}

// 24 frames of the activity LED: frame 23 idle (dark), frames 22 to 16 fade up to green, frame 15
// signal (green), frames 14 to 0 turn to amber and brighten as the compressor works harder.
void writeLed(const PlexonLayoutRect& frame, cairo_font_face_t* font, int pixelScale, const std::string& path)
{
    FilmStrip strip(frame.width, frame.height, PlexonLayout::ledFrames, font, pixelScale);
    ArtworkCanvas& c = strip.canvas();
    cairo_t* cr = c.context();
    const Lamp lamp = lampInFrame(frame);
    // The idle frame is the last one (23 with 24 frames).
    const int idle = PlexonLayout::ledFrames - 1;
    const int signal = 15;

    for (int i = 0; i < PlexonLayout::ledFrames; ++i)
    {
        strip.beginFrame(i);
        ArtworkColour colour = green;
        double intensity = 0.0;
        if (i == idle)
            intensity = 0.0;
        else if (i > signal)
            intensity = 0.75 * (idle - i) / static_cast<double>(idle - signal);
        else
        {
            // activity is 0 at frame 15 and 1 at frame 0. Because the mix amount is multiplied by
            // 1.4 and capped at 1, frames 4 to 0 are fully amber; intensity rises from 0.75 to 1.
            const double activity = (signal - i) / static_cast<double>(signal);
            colour = green.mixedWith(amber, std::min(1.0, activity * 1.4));
            intensity = 0.75 + 0.25 * activity;
        }

        const ArtworkColour unlit = ArtworkColour::fromRGB(0x2A2B2C);
        // Only lit frames glow, with alpha equal to the intensity and a spread that grows from 0.9
        // to 1.5 lamp radii.
        if (intensity > 0.0)
            c.glow([&] { c.circle(lamp.x, lamp.y, lamp.radius); }, colour.withAlpha(intensity),
                   lamp.radius * (0.9 + 0.6 * intensity), 12);

        // The gradient's focus is moved up and left by 0.3 radius, so the highlight sits
        // off-centre.
        cairo_pattern_t* fill = cairo_pattern_create_radial(lamp.x - lamp.radius * 0.3, lamp.y - lamp.radius * 0.3,
                                                            0.0, lamp.x, lamp.y, lamp.radius);
        // At intensity 0 the centre is the unlit grey and the edge is that grey dimmed to 80%; at
        // full intensity both become shades of the lamp colour.
        const ArtworkColour centre = unlit.mixedWith(colour.scaledBrightness(1.25), intensity);
        const ArtworkColour edge = unlit.scaledBrightness(0.8).mixedWith(colour.scaledBrightness(0.75), intensity);
        cairo_pattern_add_color_stop_rgb(fill, 0.0, centre.red, centre.green, centre.blue);
        cairo_pattern_add_color_stop_rgb(fill, 1.0, edge.red, edge.green, edge.blue);
        c.circle(lamp.x, lamp.y, lamp.radius);
        cairo_set_source(cr, fill);
        cairo_fill(cr);
        cairo_pattern_destroy(fill);

        strip.endFrame();
    }
    c.writePng(path);
}

struct IntroductionStep
{
    // Plain text; wrap() breaks the body into lines, with "\n" forcing a break.
    const char* title;
    const char* body;
    // Areas left undimmed, in window pixels; a circle when round.
    std::vector<PlexonLayoutRect> spotlights;
    // All spotlights of one step share this shape.
    bool round;
};

PlexonLayoutRect inflated(const PlexonLayoutRect& r, int by)
{
    // Grows the rectangle by the same amount on every side: (0, 0, 20, 10) by 5 becomes (-5, -5,
    // 30, 20).
    return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by};
}

void spotlightPath(ArtworkCanvas& c, const PlexonLayoutRect& r, bool round)
{
    if (round)
        c.circle(centreX(r), centreY(r), std::max(r.width, r.height) / 2.0);
    else
        c.roundedRectangle(r.x, r.y, r.width, r.height, std::min(r.height / 2.0, 12.0));
}

void writeIntroductionStep(const PlexonLayout& layout, const IntroductionStep& step, int number,
                           cairo_font_face_t* font, int pixelScale, const std::string& path)
{
    // A window-sized image; it starts transparent, so only what is drawn here shows.
    ArtworkCanvas c(layout.editorWidth, layout.editorHeight, font, pixelScale);
    cairo_t* cr = c.context();
    const Scale s{layout.editorWidth / 700.0};

    // Dim everything but the spotlights (even-odd: the holes stay clear).
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_rectangle(cr, 0.0, 0.0, c.getWidth(), c.getHeight());
    for (const auto& r : step.spotlights)
        spotlightPath(c, r, step.round);
    c.setColour(ArtworkColour::fromRGB(0x101112, 0.80));
    cairo_fill(cr);
    // The default rule is restored so later fills behave normally.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);

    for (const auto& r : step.spotlights)
    {
        c.glow([&] { spotlightPath(c, r, step.round); }, amber, s(6.0), 8);
        spotlightPath(c, r, step.round);
        c.setColour(amber);
        cairo_set_line_width(cr, s(1.5));
        cairo_stroke(cr);
    }

    // The text panel above the control row.
    const double panelWidth = s(430.0);
    const double padding = s(26.0);
    const double titleSize = s(21.0);
    const double bodySize = s(13.5);
    const double lineHeight = bodySize * 1.5;
    // Lines wrap to the panel width minus the padding on both sides.
    const auto lines = c.wrap(step.body, bodySize, panelWidth - 2.0 * padding);
    // Top padding, title, a 16-pixel gap, the body lines, 34 pixels for the footer row and half a
    // padding below it; at factor 1 with 4 lines that is 26 + 21 + 16 + 81 + 34 + 13 = 191.
    const double panelHeight = padding + titleSize + s(16.0) + lines.size() * lineHeight + s(34.0) + padding * 0.5;
    const double panelX = (c.getWidth() - panelWidth) / 2.0;
    const double panelY = s(112.0);

    c.glow([&] { c.roundedRectangle(panelX, panelY, panelWidth, panelHeight, s(8.0)); },
           ArtworkColour::fromRGB(0x000000, 0.9), s(12.0));
    c.roundedRectangle(panelX, panelY, panelWidth, panelHeight, s(8.0));
    c.setColour(surface.withAlpha(0.97));
    cairo_fill(cr);
    c.roundedRectangle(panelX + 0.5, panelY + 0.5, panelWidth - 1.0, panelHeight - 1.0, s(8.0));
    c.setColour(line);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);

    // The title baseline sits 0.8 of the title size below the top padding.
    double y = panelY + padding + titleSize * 0.8;
    c.text(step.title, panelX + padding, y, titleSize, textBright);
    y += s(16.0);
    for (const auto& text : lines)
    {
        // y moves down before each line, so the first body line sits one line height below the gap
        // under the title.
        y += lineHeight;
        c.text(text, panelX + padding, y, bodySize, textBright.withAlpha(0.82));
    }
    y += s(30.0);
    // Steps are numbered from 1, so the last step is the one whose number equals the step count.
    const bool last = number == PlexonLayout::introductionSteps;
    c.text(last ? "Click anywhere to start" : "Click anywhere to continue", panelX + padding, y, s(10.5), textDim);
    c.text(std::to_string(number) + " / " + std::to_string(PlexonLayout::introductionSteps),
           panelX + panelWidth - padding, y, s(10.5), amber, TextAlign::right, s(1.0));

    // A thin leader from the panel to the first spotlight.
    const PlexonLayoutRect& target = step.spotlights.front();
    // The leader starts at the panel's bottom edge, at the target's x clamped to 30 scaled pixels
    // inside the panel sides.
    const double fromX = std::clamp(centreX(target), panelX + s(30.0), panelX + panelWidth - s(30.0));
    const double fromY = panelY + panelHeight;
    const double toY = target.y - s(4.0);
    // The leader is drawn only when the target lies more than 10 scaled pixels below the panel.
    if (toY > fromY + s(10.0))
    {
        cairo_move_to(cr, fromX, fromY);
        cairo_line_to(cr, centreX(target), toY);
        c.setColour(amber.withAlpha(0.7));
        cairo_set_line_width(cr, s(1.2));
        cairo_stroke(cr);
        c.circle(centreX(target), toY, s(2.5));
        c.setColour(amber);
        cairo_fill(cr);
    }

    c.writePng(path);
}

std::vector<IntroductionStep> introductionSteps(const PlexonLayout& layout)
{
    const Scale s{layout.editorWidth / 700.0};
    // Rectangles hold whole pixels, so the scaled margin is rounded: 7 at factor 1.5 is 10.5,
    // which becomes 11.
    const auto pad = [&](const PlexonLayoutRect& r, double by) { return inflated(r, static_cast<int>(std::lround(s(by)))); };
    const auto lampArea = [&]
    {
        const Lamp lamp = lampInFrame(layout.ledFrame);
        // A square around the lamp centre: the bezel radius (1.55 lamp radii, as in
        // drawBackground) plus a 7-pixel margin, rounded to whole pixels.
        const int r = static_cast<int>(std::lround(lamp.radius * 1.55 + s(7.0)));
        const int x = static_cast<int>(std::lround(layout.ledFrame.x + lamp.x));
        const int y = static_cast<int>(std::lround(layout.ledFrame.y + lamp.y));
        return PlexonLayoutRect{x - r, y - r, 2 * r, 2 * r};
    }();
    const PlexonLayoutRect& first = layout.matchLoudnessButton;
    const PlexonLayoutRect& info = layout.infoButton;
    // One rectangle from the match button's left edge to the info button's right edge, with the
    // match button's y and height: match at x 400 and info at x 640 with width 30 give width 270.
    const PlexonLayoutRect footerButtons{first.x, first.y, info.x + info.width - first.x, first.height};

    // The order of this list sets the step numbers and file names in writeVariant.
    return {
        {"Welcome to Plexon",
         "Plexon masters your mix with a single button. Click the button in the middle to switch the "
         "mastering on or off. When it is off, the audio passes unchanged but delayed by the same amount, "
         "so switching never shifts your track in time.",
         {pad(layout.processingButtonArea, 8.0)},
         false},
        {"Input and output gain",
         "Drag a knob up or down to set the gain, from -24 to +24 dB. The left knob drives the mastering "
         "harder, the right one sets the final level. Hold Shift while dragging to move the other knob the "
         "opposite way. Double-click a knob to type a value.",
         {pad(layout.inputGainKnob, 7.0), pad(layout.outputGainKnob, 7.0)},
         true},
        {"Activity light",
         "The light beside the button shows what Plexon is doing: dark while no audio plays, green when "
         "the signal passes, turning amber as the compressor works harder.",
         {lampArea},
         true},
        {"Matching, size, resolution and info",
         "MATCH plays the mastered sound at the loudness of the original, so switching compares sound, "
         "not level. ZOOM switches between the two window sizes. HI-RES replaces the low-latency filters "
         "with linear-phase ones; this adds latency. The i button opens the about box, where you can watch "
         "this introduction again.",
         {pad(footerButtons, 6.0)},
         false},
    };
}

void writeVariant(int variant, int pixelScale, cairo_font_face_t* font, const std::string& dir)
{
    const PlexonLayout& layout = PlexonLayout::forVariant(variant);
    const Scale s{layout.editorWidth / 700.0};
    const std::string suffix = variantSuffix(variant, pixelScale);

    for (bool on : {false, true})
    {
        // Each state gets its own canvas, released at the end of the loop iteration.
        ArtworkCanvas background(layout.editorWidth, layout.editorHeight, font, pixelScale);
        drawBackground(background, layout, on);
        background.writePng(dir + (on ? "/background_on" : "/background_off") + suffix);
    }
    writeButtons(layout, font, pixelScale, dir, suffix);
    writeKnob(layout.inputGainKnob, s, font, pixelScale, dir + "/knob_input" + suffix);
    writeKnob(layout.outputGainKnob, s, font, pixelScale, dir + "/knob_output" + suffix);
    writeLed(layout.ledFrame, font, pixelScale, dir + "/led_meter" + suffix);

    const auto steps = introductionSteps(layout);
    // File names number the steps from 1, as the step panels do.
    for (size_t i = 0; i < steps.size(); ++i)
        writeIntroductionStep(layout, steps[i], static_cast<int>(i) + 1, font, pixelScale,
                              dir + "/intro_step" + std::to_string(i + 1) + suffix);
}
} // namespace

int main(int argc, char** argv)
{
    // Wrong usage returns 2; font or drawing failures return 1.
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s FONT.ttf OUTPUT_DIR\n", argv[0]);
        return 2;
    }

    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, argv[1], 0, &face) != 0)
    {
        std::fprintf(stderr, "plexon_artwork: cannot load the font %s\n", argv[1]);
        return 1;
    }
    // The cairo face wraps the FreeType face, which must stay alive until the cairo face is
    // destroyed below.
    cairo_font_face_t* font = cairo_ft_font_face_create_for_ft_face(face, 0);

    int result = 0;
    try
    {
        // Missing parent directories are created as well; a failure throws a filesystem_error,
        // which is caught below.
        std::filesystem::create_directories(argv[2]);
        // Every layout variant is drawn twice, at 1 and 2 device pixels per window pixel.
        for (int variant = 0; variant < PlexonLayout::numVariants; ++variant)
            for (int pixelScale : {1, 2})
                writeVariant(variant, pixelScale, font, argv[2]);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "plexon_artwork: %s\n", e.what());
        result = 1;
    }

    // The release runs in reverse order of creation, and also after a caught exception.
    cairo_font_face_destroy(font);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return result;
}
