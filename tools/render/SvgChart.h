#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// A line chart as inline SVG for the report page: two labelled axes with ticks, a legend and
// curves as compact paths (coordinates rounded to a tenth of a pixel). Colours come from CSS
// variables (--c1 .. --c6, --fg, --grid) so that the page's style sheet can follow dark mode and
// print. Values outside an axis are drawn at its edge; a non-finite value breaks a curve.
class SvgChart
{
public:
    struct Axis
    {
        std::string label; // with the unit: "time (s)"
        double low = 0.0;
        double high = 1.0;
        bool logarithmic = false;
        std::vector<double> ticks;                 // empty: chosen evenly (linear axes)
        std::function<std::string(double)> format; // tick text; empty: the shortest plain number
    };

    using Point = std::pair<double, double>;

    // `name` goes into data-chart; `note` is a line of small text under the legend (may be empty).
    SvgChart(std::string name, Axis x, Axis y, std::string note = {});

    // A curve in colour 1..6; dashed for reference lines.
    void addCurve(const std::string& series, const std::string& legend, int colour, const std::vector<Point>& points,
                  bool dashed = false);
    // A horizontal line across the whole chart.
    void addLevel(const std::string& series, const std::string& legend, int colour, double y);
    // A filled min/max envelope: one closed path, the highs left to right then the lows back.
    void addEnvelope(const std::string& series, const std::string& legend, int colour, const std::vector<double>& xs,
                     const std::vector<double>& lows, const std::vector<double>& highs);
    // Small circles of class `cssClass` (a sample over the ceiling).
    void addMarks(const std::string& cssClass, const std::string& series, const std::vector<Point>& points);

    std::string render() const;

    // Text for HTML or SVG content and attributes: & < > " ' as entities.
    static std::string escape(const std::string& text);

    // "1.5", "-20", "0.25": at most `decimals` places, no trailing zeros.
    static std::string number(double value, int decimals = 1);

private:
    double toX(double x) const;
    double toY(double y) const;
    std::string axisMarkup(bool horizontal) const;
    void addLegend(const std::string& legend, int colour, bool dashed);

    std::string name;
    Axis xAxis, yAxis;
    std::string note;
    std::string curves;
    std::string legendItems;
    double legendX = 0.0; // where the next legend item goes
    double legendY = 14.0;
};
