#include "ArtworkCanvas.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

ArtworkColour ArtworkColour::fromRGB(uint32_t rgb, double alpha)
{
    return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, alpha};
}

ArtworkColour ArtworkColour::withAlpha(double newAlpha) const
{
    return {red, green, blue, newAlpha};
}

ArtworkColour ArtworkColour::mixedWith(const ArtworkColour& other, double amount) const
{
    const auto mix = [amount](double a, double b) { return a + (b - a) * amount; };
    return {mix(red, other.red), mix(green, other.green), mix(blue, other.blue), mix(alpha, other.alpha)};
}

ArtworkColour ArtworkColour::scaledBrightness(double factor) const
{
    const auto scale = [factor](double c) { return std::clamp(c * factor, 0.0, 1.0); };
    return {scale(red), scale(green), scale(blue), alpha};
}

ArtworkCanvas::ArtworkCanvas(int w, int h, cairo_font_face_t* fontFace)
    : width(w), height(h), surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)),
      cr(cairo_create(surface))
{
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS || cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("Cannot create a drawing surface");

    cairo_set_font_face(cr, fontFace);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
}

ArtworkCanvas::~ArtworkCanvas()
{
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

void ArtworkCanvas::setColour(const ArtworkColour& colour)
{
    cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, colour.alpha);
}

void ArtworkCanvas::roundedRectangle(double x, double y, double w, double h, double radius)
{
    radius = std::min({radius, w / 2.0, h / 2.0});
    cairo_new_sub_path(cr);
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
        total += extents.x_advance + (i + 1 < text.size() ? letterSpacing : 0.0);
    }
    return total;
}

void ArtworkCanvas::text(const std::string& text, double x, double y, double size, const ArtworkColour& colour,
                         TextAlign align, double letterSpacing)
{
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
        x += extents.x_advance + letterSpacing;
    }
}

std::vector<std::string> ArtworkCanvas::wrap(const std::string& text, double size, double maxWidth)
{
    std::vector<std::string> lines;
    std::istringstream paragraphs(text);
    std::string paragraph;
    while (std::getline(paragraphs, paragraph, '\n'))
    {
        std::istringstream words(paragraph);
        std::string word;
        std::string line;
        while (words >> word)
        {
            const std::string candidate = line.empty() ? word : line + " " + word;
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
    cairo_surface_flush(surface);
    if (cairo_surface_write_to_png(surface, path.c_str()) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("Cannot write " + path);
}

FilmStrip::FilmStrip(int frameW, int frameH, int numFrames, cairo_font_face_t* fontFace)
    : frameWidth(frameW), frameHeight(frameH), strip(frameW, frameH * numFrames, fontFace)
{
}

void FilmStrip::beginFrame(int index)
{
    cairo_t* cr = strip.context();
    cairo_save(cr);
    cairo_translate(cr, 0.0, static_cast<double>(index) * frameHeight);
    cairo_rectangle(cr, 0.0, 0.0, frameWidth, frameHeight);
    cairo_clip(cr);
    cairo_new_path(cr);
}

void FilmStrip::endFrame()
{
    cairo_restore(strip.context());
}
