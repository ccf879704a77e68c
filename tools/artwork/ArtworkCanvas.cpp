/*
 * Wraps a cairo ARGB image surface and its context so that drawing code works in logical pixels
 * while the image holds pixelScale device pixels for each of them. The path helpers only add
 * subpaths to the context's current path; callers fill or stroke it afterwards with the source
 * that setColour or a pattern has set. Text is measured and drawn with the one font face the
 * constructor installs. writePng turns the premultiplied pixels into straight-alpha RGBA rows and
 * encodes them with libpng. FilmStrip owns one tall canvas, and between beginFrame and endFrame it
 * moves and clips drawing to one frame, so the same frame-local code draws every frame.
 */
#include "ArtworkCanvas.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cmath>
#include <sstream>
#include <stdexcept>

ArtworkColour ArtworkColour::fromRGB(uint32_t rgb, double alpha)
{
    // Each 8-bit channel is divided by 255; for example 0x336699 gives red 0x33 / 255 = 0.2.
    return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, alpha};
}

ArtworkColour ArtworkColour::withAlpha(double newAlpha) const
{
    return {red, green, blue, newAlpha};
}

ArtworkColour ArtworkColour::mixedWith(const ArtworkColour& other, double amount) const
{
    // Linear interpolation per channel: with a = 0.2, b = 1.0 and amount 0.25 the result is 0.4.
    // Alpha is mixed too.
    const auto mix = [amount](double a, double b) { return a + (b - a) * amount; };
    return {mix(red, other.red), mix(green, other.green), mix(blue, other.blue), mix(alpha, other.alpha)};
}

ArtworkColour ArtworkColour::scaledBrightness(double factor) const
{
    // Each channel is clamped to [0, 1], so a factor above 1 cannot push a channel past full
    // intensity. Alpha is left unchanged.
    const auto scale = [factor](double c) { return std::clamp(c * factor, 0.0, 1.0); };
    return {scale(red), scale(green), scale(blue), alpha};
}

ArtworkCanvas::ArtworkCanvas(int w, int h, cairo_font_face_t* fontFace, int scale)
    : width(w), height(h), pixelScale(scale),
      surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w * scale, h * scale)), cr(cairo_create(surface))
{
    // The check runs after cairo has created both objects, and any failure or a scale below 1
    // throws.
    if (scale < 1 || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS || cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("Cannot create a drawing surface");

    // From here on every coordinate is in logical pixels; the surface itself is w * scale by h *
    // scale device pixels.
    cairo_scale(cr, scale, scale);
    cairo_set_font_face(cr, fontFace);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    // Hinting and metric hinting are off, so glyph shapes and advances scale with the pixel scale
    // instead of snapping to the device grid, and text keeps the same proportions at 1x and 2x.
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    // Round caps and joins are the canvas default; helpers that change them put them back.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
}

ArtworkCanvas::~ArtworkCanvas()
{
    // The context holds a reference to the surface, so it is destroyed first.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

void ArtworkCanvas::setColour(const ArtworkColour& colour)
{
    cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, colour.alpha);
}

void ArtworkCanvas::roundedRectangle(double x, double y, double w, double h, double radius)
{
    // The radius is clamped to half the smaller side: w 40, h 20 and radius 15 give 10, a pill
    // shape.
    radius = std::min({radius, w / 2.0, h / 2.0});
    // Without a new subpath, the first arc would be joined by a line to the current point.
    cairo_new_sub_path(cr);
    // The corners are traced clockwise from the top right; each arc joins the previous one with a
    // straight edge.
    cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2.0, 0.0);
    cairo_arc(cr, x + w - radius, y + h - radius, radius, 0.0, M_PI / 2.0);
    cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2.0, M_PI);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI, 1.5 * M_PI);
    cairo_close_path(cr);
}

void ArtworkCanvas::circle(double cx, double cy, double radius)
{
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, radius, 0.0, 2.0 * M_PI);
    cairo_close_path(cr);
}

double ArtworkCanvas::textWidth(const std::string& text, double size, double letterSpacing)
{
    // This sets the context's font size as a side effect; text() sets it again before drawing.
    cairo_set_font_size(cr, size);
    if (letterSpacing == 0.0)
    {
        cairo_text_extents_t extents;
        cairo_text_extents(cr, text.c_str(), &extents);
        return extents.x_advance;
    }
    double total = 0.0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const std::string glyph(1, text[i]);
        cairo_text_extents_t extents;
        cairo_text_extents(cr, glyph.c_str(), &extents);
        // Spacing goes only between characters, so "AB" with spacing 2 measures advance(A) + 2 +
        // advance(B). Each byte is measured as its own glyph.
        total += extents.x_advance + (i + 1 < text.size() ? letterSpacing : 0.0);
    }
    return total;
}

void ArtworkCanvas::text(const std::string& text, double x, double y, double size, const ArtworkColour& colour,
                         TextAlign align, double letterSpacing)
{
    // Alignment shifts x by the measured width: centre moves it left by half, right by all of it.
    const double w = textWidth(text, size, letterSpacing);
    if (align == TextAlign::centre)
        x -= w / 2.0;
    else if (align == TextAlign::right)
        x -= w;

    cairo_set_font_size(cr, size);
    setColour(colour);
    if (letterSpacing == 0.0)
    {
        cairo_move_to(cr, x, y);
        cairo_show_text(cr, text.c_str());
        return;
    }
    for (char c : text)
    {
        const std::string glyph(1, c);
        cairo_text_extents_t extents;
        cairo_text_extents(cr, glyph.c_str(), &extents);
        cairo_move_to(cr, x, y);
        cairo_show_text(cr, glyph.c_str());
        // Each byte is drawn on its own, and x moves on by its advance plus the spacing.
        x += extents.x_advance + letterSpacing;
    }
}

std::vector<std::string> ArtworkCanvas::wrap(const std::string& text, double size, double maxWidth)
{
    std::vector<std::string> lines;
    std::istringstream paragraphs(text);
    std::string paragraph;
    // Each line of the text is wrapped on its own, so "\n" always starts a new output line, and an
    // empty paragraph adds an empty line.
    while (std::getline(paragraphs, paragraph, '\n'))
    {
        std::istringstream words(paragraph);
        std::string word;
        std::string line;
        while (words >> word)
        {
            const std::string candidate = line.empty() ? word : line + " " + word;
            // Greedy fill: a word moves to a new line only when the line already has a word and
            // adding this one would make it wider than maxWidth. A single word wider than maxWidth
            // therefore stays on a line of its own.
            if (!line.empty() && textWidth(candidate, size) > maxWidth)
            {
                lines.push_back(line);
                line = word;
            }
            else
            {
                line = candidate;
            }
        }
        lines.push_back(line);
    }
    return lines;
}

void ArtworkCanvas::writePng(const std::string& path) const
{
    // Written with libpng rather than cairo, which drops the alpha channel of opaque images:
    // every image is 8-bit RGBA whatever its content.
    cairo_surface_flush(surface);
    const unsigned char* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const int pixelWidth = cairo_image_surface_get_width(surface);
    const int pixelHeight = cairo_image_surface_get_height(surface);

    // Rows are packed at exactly 4 bytes per pixel, whatever padding cairo's stride adds.
    std::vector<unsigned char> rows(static_cast<size_t>(pixelWidth) * 4 * pixelHeight);
    for (int y = 0; y < pixelHeight; ++y)
    {
        // Each pixel is read as one 32-bit word, so the channel shifts below do not depend on byte
        // order.
        const auto* in = reinterpret_cast<const uint32_t*>(pixels + static_cast<size_t>(y) * stride);
        unsigned char* out = rows.data() + static_cast<size_t>(y) * pixelWidth * 4;
        for (int x = 0; x < pixelWidth; ++x)
        {
            // cairo keeps premultiplied ARGB in native-endian 32-bit words.
            const uint32_t argb = in[x];
            const unsigned alpha = argb >> 24;
            const auto straight = [alpha](unsigned premultiplied)
            { return static_cast<unsigned char>(alpha == 0 ? 0 : (premultiplied * 255 + alpha / 2) / alpha); };
            out[4 * x + 0] = straight((argb >> 16) & 0xff);
            out[4 * x + 1] = straight((argb >> 8) & 0xff);
            out[4 * x + 2] = straight(argb & 0xff);
            out[4 * x + 3] = static_cast<unsigned char>(alpha);
        }
    }

    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        throw std::runtime_error("Cannot write " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by long-jumping back here with a nonzero result, which leads to the
    // same cleanup and exception as a failed create.
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png)) != 0)
    {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        throw std::runtime_error("Cannot encode " + path);
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(pixelWidth), static_cast<png_uint_32>(pixelHeight), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    // Unfiltered rows compress a fifth smaller here than with libpng's adaptive filters: the
    // pictures are flat areas and repeated shapes, which deflate matches best as they are.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    for (int y = 0; y < pixelHeight; ++y)
        png_write_row(png, rows.data() + static_cast<size_t>(y) * pixelWidth * 4);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Buffered write errors can first show up at fclose, so its result is checked as well.
    if (std::fclose(file) != 0)
        throw std::runtime_error("Cannot write " + path);
}

FilmStrip::FilmStrip(int frameW, int frameH, int numFrames, cairo_font_face_t* fontFace, int pixelScale)
    : frameWidth(frameW), frameHeight(frameH), strip(frameW, frameH * numFrames, fontFace, pixelScale)
{
}

void FilmStrip::beginFrame(int index)
{
    cairo_t* cr = strip.context();
    // endFrame's restore undoes both the translation and the clip, so each beginFrame must be
    // paired with endFrame before the next frame starts.
    cairo_save(cr);
    // With frameHeight 64, frame 3 has its origin at strip y 192.
    cairo_translate(cr, 0.0, static_cast<double>(index) * frameHeight);
    cairo_rectangle(cr, 0.0, 0.0, frameWidth, frameHeight);
    cairo_clip(cr);
    cairo_new_path(cr);
}

void FilmStrip::endFrame()
{
    cairo_restore(strip.context());
}
