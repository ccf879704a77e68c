/*
 * Assembles a line chart as one SVG string in a fixed 900 by 340 viewBox, with margins around the
 * plot area. The constructor fills in even ticks. Each add call maps its data through toX and toY
 * and appends a path or circles to curves; every add call except addMarks also appends a legend
 * item. Call order sets both the painting order of curves and the legend's placement. render emits
 * frame, axes, legend and note, and curves last, so they paint over the grid.
 */
#include "SvgChart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
constexpr double width = 900.0;
constexpr double height = 340.0;
constexpr double left = 64.0;
constexpr double right = 16.0;
constexpr double top = 52.0;
constexpr double bottom = 44.0;

// Ticks at 1, 2 or 5 times a power of ten, about six over the range.
std::vector<double> evenTicks(double low, double high)
{
    const double span = high - low;
    if (!(span > 0.0))
        return {low};
    const double rough = span / 6.0;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    for (const double factor : {1.0, 2.0, 5.0, 10.0})
        if (power * factor >= rough)
        {
            step = power * factor;
            break;
        }
    std::vector<double> ticks;
    // The 1e-9 margin keeps a last tick that rounding pushes just past high, and sums that land
    // near zero are snapped to 0 so they don't print as tiny numbers.
    for (double t = std::ceil(low / step) * step; t <= high + step * 1e-9; t += step)
        ticks.push_back(std::abs(t) < step * 1e-9 ? 0.0 : t);
    return ticks;
}

std::string coordinate(double value)
{
    return SvgChart::number(value, 1);
}
std::string pointText(double x, double y)
{
    std::string text = coordinate(x);
    text += ' ';
    text += coordinate(y);
    return text;
}
} // namespace

SvgChart::SvgChart(std::string chartName, Axis x, Axis y, std::string chartNote)
    : name(std::move(chartName)), xAxis(std::move(x)), yAxis(std::move(y)), note(std::move(chartNote)), legendX(left)
{
    // Given ticks are kept. A logarithmic x axis gets none chosen, so unless ticks are given only
    // its label is drawn.
    if (xAxis.ticks.empty() && !xAxis.logarithmic)
        xAxis.ticks = evenTicks(xAxis.low, xAxis.high);
    if (yAxis.ticks.empty())
        yAxis.ticks = evenTicks(yAxis.low, yAxis.high);
}

std::string SvgChart::escape(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (const char c : text)
        switch (c)
        {
        case '&': result += "&amp;"; break;
        case '<': result += "&lt;"; break;
        case '>': result += "&gt;"; break;
        case '"': result += "&quot;"; break;
        case '\'': result += "&#39;"; break;
        default: result += c;
        }
    return result;
}

std::string SvgChart::number(double value, int decimals)
{
    char text[64];
    // Zeros are trimmed only after a decimal point, so number(100, 0) stays 100. number(2.5, 2)
    // prints 2.50 and becomes 2.5, and -0.04 at one place prints -0.0, which trims to -0 and is
    // returned as 0.
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    std::string result = text;
    if (result.find('.') != std::string::npos)
    {
        while (result.back() == '0')
            result.pop_back();
        if (result.back() == '.')
            result.pop_back();
    }
    return result == "-0" ? "0" : result;
}

double SvgChart::toX(double x) const
{
    // With low 20 and high 20000, x = 200 gives log 10 / log 1000 = 1/3, so 64 + 820 / 3 ≈ 337.3
    // px. On a log axis a non-positive x gives a non-finite fraction and lands at the left edge.
    double fraction = xAxis.logarithmic ? std::log(x / xAxis.low) / std::log(xAxis.high / xAxis.low)
                                        : (x - xAxis.low) / (xAxis.high - xAxis.low);
    fraction = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
    return left + fraction * (width - left - right);
}

double SvgChart::toY(double y) const
{
    const double fraction = std::clamp((y - yAxis.low) / (yAxis.high - yAxis.low), 0.0, 1.0);
    // SVG's y grows downward, so low maps to the plot bottom at 296 and high to its top at 52.
    return height - bottom - fraction * (height - top - bottom);
}

void SvgChart::addLegend(const std::string& legend, int colour, bool dashed)
{
    // Items run left to right, about 6.5 px per character of 12 px text, wrapping at the right edge.
    const double itemWidth = 40.0 + 6.5 * static_cast<double>(legend.size());
    // A four-character legend is 40 + 26 = 66 px wide. An item already at the row start is not
    // wrapped, so one wider than a row stays on it instead of opening empty rows.
    if (legendX + itemWidth > width - right && legendX > left)
    {
        legendX = left;
        legendY += 16.0;
    }
    const double x = legendX, y = legendY;
    legendX += itemWidth;
    // A short 18 px stroke in the curve's colour and dash, then the text 24 px along, its baseline
    // 4 px lower to sit level with the stroke.
    legendItems += "<line x1=\"" + coordinate(x) + "\" y1=\"" + coordinate(y) + "\" x2=\"" + coordinate(x + 18)
                   + "\" y2=\"" + coordinate(y) + "\" style=\"stroke:var(--c" + std::to_string(colour) + ")"
                   + (dashed ? ";stroke-dasharray:4 3" : "") + "\"/><text x=\"" + coordinate(x + 24) + "\" y=\""
                   + coordinate(y + 4) + "\">" + escape(legend) + "</text>";
}

void SvgChart::addCurve(const std::string& series, const std::string& legend, int colour,
                        const std::vector<Point>& points, bool dashed)
{
    std::string path;
    size_t drawn = 0;
    size_t sinceMove = 0; // points since the last move: the second starts the line
    for (const auto& [x, y] : points)
    {
        if (!std::isfinite(x) || !std::isfinite(y))
        {
            sinceMove = 0;
            continue;
        }
        // A run's first point is a move, the second gets L and the rest are implicit line-to
        // pairs. For (0,1), (NaN,0), (2,3), (3,4) the break starts a new subpath with M, and a
        // point alone between breaks draws nothing.
        path += sinceMove == 0 ? (path.empty() ? "M" : " M") : sinceMove == 1 ? "L" : " ";
        path += pointText(toX(x), toY(y));
        ++sinceMove;
        ++drawn;
    }
    curves += "<path class=\"curve\" data-series=\"" + escape(series) + "\" data-points=\"" + std::to_string(drawn)
              + "\" style=\"stroke:var(--c" + std::to_string(colour) + ")" + (dashed ? ";stroke-dasharray:6 4" : "")
              + "\" d=\"" + path + "\"/>\n";
    addLegend(legend, colour, dashed);
}

void SvgChart::addLevel(const std::string& series, const std::string& legend, int colour, double y)
{
    addCurve(series, legend, colour, {{xAxis.low, y}, {xAxis.high, y}}, true);
}

void SvgChart::addEnvelope(const std::string& series, const std::string& legend, int colour,
                           const std::vector<double>& xs, const std::vector<double>& lows,
                           const std::vector<double>& highs)
{
    std::string path;
    // Entries past the shortest vector are ignored; with no points the path is empty and gets no
    // Z.
    const size_t count = std::min({xs.size(), lows.size(), highs.size()});
    for (size_t i = 0; i < count; ++i)
    {
        path += i == 0 ? "M" : i == 1 ? "L" : " ";
        path += pointText(toX(xs[i]), toY(highs[i]));
    }
    // Walking the lows from right to left lets Z join the last low back to the first high.
    for (size_t i = count; i-- > 0;)
    {
        path += ' ';
        path += pointText(toX(xs[i]), toY(lows[i]));
    }
    if (count > 0)
        path += "Z";
    curves += "<path class=\"curve envelope\" data-series=\"" + escape(series) + "\" data-points=\""
              + std::to_string(2 * count) + "\" style=\"stroke:var(--c" + std::to_string(colour) + ");fill:var(--c"
              + std::to_string(colour) + ")\" d=\"" + path + "\"/>\n";
    addLegend(legend, colour, false);
}

void SvgChart::addMarks(const std::string& cssClass, const std::string& series, const std::vector<Point>& points)
{
    for (const auto& [x, y] : points)
        curves += "<circle class=\"" + cssClass + "\" data-series=\"" + escape(series) + "\" cx=\""
                  + coordinate(toX(x)) + "\" cy=\"" + coordinate(toY(y)) + "\" r=\"3\"/>";
    if (!points.empty())
        curves += "\n";
}

std::string SvgChart::axisMarkup(bool horizontal) const
{
    const Axis& axis = horizontal ? xAxis : yAxis;
    std::string markup = std::string("<g class=\"axis\" data-axis=\"") + (horizontal ? "x" : "y") + "\">";
    const double plotLeft = left, plotRight = width - right, plotTop = top, plotBottom = height - bottom;
    for (const double tick : axis.ticks)
    {
        const std::string text = escape(axis.format ? axis.format(tick) : number(tick, 2));
        if (horizontal)
        {
            const std::string x = coordinate(toX(tick));
            markup += "<line class=\"grid\" x1=\"" + x + "\" y1=\"" + coordinate(plotTop) + "\" x2=\"" + x + "\" y2=\""
                      + coordinate(plotBottom) + "\"/><text x=\"" + x + "\" y=\"" + coordinate(plotBottom + 16)
                      + "\" text-anchor=\"middle\">" + text + "</text>";
        }
        else
        {
            // The label's y is read back from this rounded string and moved 4 px down to sit level
            // with its grid line.
            const std::string y = coordinate(toY(tick));
            markup += "<line class=\"grid\" x1=\"" + coordinate(plotLeft) + "\" y1=\"" + y + "\" x2=\""
                      + coordinate(plotRight) + "\" y2=\"" + y + "\"/><text x=\"" + coordinate(plotLeft - 6)
                      + "\" y=\"" + coordinate(std::stod(y) + 4) + "\" text-anchor=\"end\">" + text + "</text>";
        }
    }
    if (horizontal)
        markup += "<text class=\"label\" x=\"" + coordinate((plotLeft + plotRight) / 2) + "\" y=\""
                  + coordinate(height - 6) + "\" text-anchor=\"middle\">" + escape(axis.label) + "</text>";
    else
        markup += "<text class=\"label\" transform=\"translate(14 " + coordinate((plotTop + plotBottom) / 2)
                  + ") rotate(-90)\" text-anchor=\"middle\">" + escape(axis.label) + "</text>";
    return markup + "</g>\n";
}

std::string SvgChart::render() const
{
    std::string svg = "<svg class=\"chart\" data-chart=\"" + escape(name) + "\" viewBox=\"0 0 "
                      + number(width, 0) + " " + number(height, 0)
                      + "\" xmlns=\"http://www.w3.org/2000/svg\" role=\"img\">\n";
    svg += "<rect class=\"plot\" x=\"" + coordinate(left) + "\" y=\"" + coordinate(top) + "\" width=\""
           + coordinate(width - left - right) + "\" height=\"" + coordinate(height - top - bottom) + "\"/>\n";
    svg += axisMarkup(true);
    svg += axisMarkup(false);
    svg += "<g class=\"legend\">" + legendItems;
    if (!note.empty())
        svg += "<text class=\"note\" x=\"" + coordinate(width - right) + "\" y=\"" + coordinate(top - 6)
               + "\" text-anchor=\"end\">" + escape(note) + "</text>";
    svg += "</g>\n";
    svg += "<g class=\"curves\">\n" + curves + "</g>\n</svg>\n";
    return svg;
}
