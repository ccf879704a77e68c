#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

// A colour with straight (not premultiplied) alpha, components in [0, 1].
struct ArtworkColour
{
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;
    double alpha = 1.0;

    static ArtworkColour fromRGB(uint32_t rgb, double alpha = 1.0);
    ArtworkColour withAlpha(double newAlpha) const;
    // Linear mix: amount 0 gives this colour, 1 gives other.
    ArtworkColour mixedWith(const ArtworkColour& other, double amount) const;
    ArtworkColour scaledBrightness(double factor) const;
};

enum class TextAlign
{
    left,
    centre,
    right
};

// An ARGB image with a cairo context and one TrueType face, plus the few drawing helpers the
// artwork needs. Coordinates are logical pixels with the origin at the top left; the image holds
// pixelScale x pixelScale device pixels for each of them, so the same drawing code renders the
// picture for high-density displays at full detail.
class ArtworkCanvas
{
public:
    // fontFace is shared and not owned; it must outlive the canvas.
    ArtworkCanvas(int width, int height, cairo_font_face_t* fontFace, int pixelScale = 1);
    ~ArtworkCanvas();

    ArtworkCanvas(const ArtworkCanvas&) = delete;
    ArtworkCanvas& operator=(const ArtworkCanvas&) = delete;

    cairo_t* context() const noexcept { return cr; }
    int getWidth() const noexcept { return width; }
    int getHeight() const noexcept { return height; }
    int getPixelScale() const noexcept { return pixelScale; }

    void setColour(const ArtworkColour& colour);
    void roundedRectangle(double x, double y, double w, double h, double radius);
    void circle(double cx, double cy, double radius);

    // A soft halo around the current shape drawn by makePath: strokes of growing width and
    // falling alpha, spreading `spread` pixels beyond the outline.
    template <typename PathMaker>
    void glow(PathMaker makePath, const ArtworkColour& colour, double spread, int layers = 14)
    {
        for (int i = layers; i >= 1; --i)
        {
            const double t = static_cast<double>(i) / layers;
            makePath();
            setColour(colour.withAlpha(colour.alpha * (1.0 - t) * (1.0 - t) * 0.35));
            cairo_set_line_width(cr, 2.0 * spread * t);
            cairo_stroke(cr);
        }
    }

    // Text with its baseline at y; letterSpacing pixels are added after every character.
    double textWidth(const std::string& text, double size, double letterSpacing = 0.0);
    void text(const std::string& text, double x, double y, double size, const ArtworkColour& colour,
              TextAlign align = TextAlign::left, double letterSpacing = 0.0);

    // Breaks text into lines no wider than maxWidth at blanks; "\n" forces a break.
    std::vector<std::string> wrap(const std::string& text, double size, double maxWidth);

    // Writes the device pixels as an 8-bit RGBA PNG; throws std::runtime_error on failure.
    void writePng(const std::string& path) const;

private:
    int width;
    int height;
    int pixelScale;
    cairo_surface_t* surface;
    cairo_t* cr;
};

// Stacks equally sized frames vertically into one strip image.
class FilmStrip
{
public:
    FilmStrip(int frameWidth, int frameHeight, int numFrames, cairo_font_face_t* fontFace, int pixelScale = 1);

    ArtworkCanvas& canvas() noexcept { return strip; }
    // Makes frame `index` the drawing area: origin at its top-left, clipped to it.
    void beginFrame(int index);
    void endFrame();

private:
    int frameWidth;
    int frameHeight;
    ArtworkCanvas strip;
};
