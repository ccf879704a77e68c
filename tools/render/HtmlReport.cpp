/*
 * Builds the self-contained HTML pages of the report: one page per rendered file, and an index
 * page for a batch. A file's page turns its JSON report into a summary table, adds a player that
 * compares the two files, draws four SVG charts from the input and output curves, embeds the JSON
 * itself, and ends with the player's script. The index lists each file's main figures, adds an
 * album table when one is given, and draws one chart of every output's short-term loudness. Curves
 * are thinned to a fixed number of points so a page does not grow with duration. Links to audio
 * files and pages are relative and percent-encoded.
 */
#include "HtmlReport.h"

#include "ReportCurves.h"
#include "SvgChart.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <limits>
#include <system_error>

namespace
{
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Point = SvgChart::Point;

// Curves longer than this are thinned by keeping the highest value of each run of points, so a
// page stays near the same size for any length (10 minutes at 100 ms is 6000 points).
constexpr size_t maxCurvePoints = 6000;
// The number of columns asked of ReportCurves::overview for each side of the waveform.
constexpr int waveformColumns = 1000;
// Points kept per file on the index chart. This is fewer than on a file's page because every file
// shares that one chart.
constexpr size_t indexCurvePoints = 1000;
// In timeCurve, loudness values below this become NaN and break the line. In gainChart, a
// difference needs both sides at or above it.
constexpr double quietestLufs = -70.0; // below the absolute gate: not drawn

std::string escape(const std::string& text)
{
    return SvgChart::escape(text);
}

// Highest value of each run of points when there are more than `limit`; returns the step between
// kept points in units of the original.
size_t thin(std::vector<double>& values, size_t limit)
{
    if (values.size() <= limit)
        return 1;
    // The step is size divided by limit, rounded up, so the number kept never exceeds limit. For
    // example, 6001 values with a limit of 6000 give step 2 and 3001 points.
    const size_t step = (values.size() + limit - 1) / limit;
    std::vector<double> kept;
    for (size_t first = 0; first < values.size(); first += step)
    {
        // A run made only of NaN keeps -infinity. That falls below any floor in timeCurve, so the
        // curve still breaks there.
        double highest = -std::numeric_limits<double>::infinity();
        for (size_t i = first; i < std::min(values.size(), first + step); ++i)
            if (!std::isnan(values[i]))
                highest = std::max(highest, values[i]);
        kept.push_back(highest);
    }
    values = std::move(kept);
    return step;
}

// Points at the end of each `seconds`-long step; values below the floor break the curve.
std::vector<Point> timeCurve(std::vector<double> values, double seconds, double floor)
{
    // values is taken by value, so thinning leaves the caller's vector unchanged. Each kept point
    // covers step segments, so its time grows by the same factor.
    seconds *= static_cast<double>(thin(values, maxCurvePoints));
    std::vector<Point> points;
    points.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        points.emplace_back(static_cast<double>(i + 1) * seconds,
                            values[i] >= floor ? values[i] : std::numeric_limits<double>::quiet_NaN());
    return points;
}

std::string clockTime(double seconds)
{
    // Seconds are rounded to whole seconds first, so 59.6 s shows as 1:00.
    const long whole = std::lround(seconds);
    char text[32];
    std::snprintf(text, sizeof(text), "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

SvgChart::Axis timeAxis(double duration)
{
    SvgChart::Axis axis;
    axis.low = 0.0;
    // A minimum of 0.1 s keeps the axis from having zero width for an empty or zero-length file.
    axis.high = std::max(duration, 0.1);
    // Under two minutes the label is in plain seconds, and no ticks or format are set here.
    if (duration >= 120.0)
    {
        axis.label = "time (min:s)";
        // Tick spacing grows with length: 30 s up to and including 5 min, 60 s up to 10 min, 120 s
        // up to 20 min, and 300 s beyond. For example, 7 min (420 s) gives a tick every minute.
        const double step = duration > 1200.0 ? 300.0 : duration > 600.0 ? 120.0 : duration > 300.0 ? 60.0 : 30.0;
        for (double t = 0.0; t <= duration; t += step)
            axis.ticks.push_back(t);
        axis.format = clockTime;
    }
    else
        axis.label = "time (s)";
    return axis;
}

SvgChart::Axis levelAxis(std::string label, double low, double high)
{
    SvgChart::Axis axis;
    axis.label = std::move(label);
    axis.low = low;
    axis.high = high;
    axis.format = [](double v) { return SvgChart::number(v, 1); };
    return axis;
}

// The text of a JSON value as a summary cell shows it: numbers as the JSON prints them, "–" for null.
std::string cellText(const Json& value)
{
    // A missing value shows as an en dash. at() returns null for any key that is absent.
    if (value.is_null())
        return "\u2013";
    if (value.is_string())
        return value.get<std::string>();
    // Numbers and booleans print as dump gives them, so booleans appear as true and false.
    return value.dump();
}

const Json& at(const Json& json, const std::string& dottedKey)
{
    static const Json missing;
    const Json* node = &json;
    // Walks the key one dotted segment at a time. The loop runs once more after the last dot to
    // take the tail: "settings.inputGainDb" reads "settings", then "inputGainDb". Stepping into a
    // non-object or a missing key returns the shared null, so callers never throw.
    for (size_t start = 0; start <= dottedKey.size();)
    {
        const size_t dot = std::min(dottedKey.find('.', start), dottedKey.size());
        const std::string key = dottedKey.substr(start, dot - start);
        if (!node->is_object() || !node->contains(key))
            return missing;
        node = &(*node)[key];
        start = dot + 1;
    }
    return *node;
}

std::string cell(const Json& json, const std::string& key)
{
    // The data-key attribute carries the dotted JSON path of the value. The stylesheet's
    // td[data-key] rule gives these cells tabular figures.
    return "<td data-key=\"" + key + "\">" + escape(cellText(at(json, key))) + "</td>";
}

std::string summaryTable(const Json& json)
{
    std::string html = "<table id=\"summary\">\n<thead><tr><th></th><th>input</th><th>output</th></tr></thead>\n<tbody>\n";
    const struct
    {
        const char* name;
        const char* key;
        const char* unit;
    } levels[] = {{"Integrated loudness", "integratedLufs", "LUFS"},
                  {"Loudness range", "loudnessRangeLu", "LU"},
                  {"True peak", "truePeakDbtp", "dBTP"},
                  {"Sample peak", "samplePeakDbfs", "dBFS"}};
    // Each level row reads the same key under input. and output., so the two columns line up.
    for (const auto& level : levels)
        html += std::string("<tr><th>") + level.name + " (" + level.unit + ")</th>" + cell(json, std::string("input.") + level.key)
                + cell(json, std::string("output.") + level.key) + "</tr>\n";
    html += "<tr><th>File</th>" + cell(json, "inputFile") + cell(json, "outputFile") + "</tr>\n";
    html += "<tr><th>Format</th>" + cell(json, "inputFormat") + cell(json, "outputFormat") + "</tr>\n";
    const struct
    {
        const char* name;
        const char* key;
    } others[] = {{"Sample rate (Hz)", "sampleRate"},
                  {"Channels", "channels"},
                  {"Frames", "frames"},
                  {"Duration (s)", "durationSeconds"},
                  {"Dithered", "dithered"},
                  {"Input gain (dB)", "settings.inputGainDb"},
                  {"Output gain (dB)", "settings.outputGainDb"},
                  {"High resolution", "settings.highResolution"},
                  {"Processing", "settings.processingEnabled"},
                  {"Latency (samples, compensated)", "latencySamples"},
                  {"Non-finite input samples", "nonFiniteSamples"},
                  {"Clipped output samples", "clippedSamples"},
                  {"Processing time (s)", "processingSeconds"},
                  {"Speed (x real time)", "realTimeFactor"},
                  {"Loudness target (LUFS)", "loudnessTarget.targetLufs"},
                  {"Target reached", "loudnessTarget.reached"},
                  {"Input gain found (dB)", "loudnessTarget.inputGainDb"}};
    // Loudness target rows appear only when the report holds that figure. Every other row is
    // always shown, with an en dash when its value is missing.
    for (const auto& other : others)
        if (!at(json, other.key).is_null() || std::string(other.key).rfind("loudnessTarget", 0) != 0)
            html += std::string("<tr><th>") + other.name + "</th>" + cell(json, other.key).insert(3, " colspan=\"2\"")
                    + "</tr>\n";
    html += "<tr><th>Warnings</th><td colspan=\"2\" data-key=\"warnings\">";
    // An empty warnings array shows "none"; otherwise each warning is escaped into its own list
    // item.
    if (json["warnings"].empty())
        html += "none";
    else
    {
        html += "<ul>";
        for (const auto& warning : json["warnings"])
            html += "<li>" + escape(warning.get<std::string>()) + "</li>";
        html += "</ul>";
    }
    return html + "</td></tr>\n</tbody>\n</table>\n";
}

std::string loudnessChart(const RenderReport& report, std::optional<double> targetLufs)
{
    // The level axis is fixed from -60 to 0 LUFS, whatever the programme's loudness.
    SvgChart chart("loudness", timeAxis(report.getDurationSeconds()), levelAxis("loudness (LUFS)", -60.0, 0.0),
                   "momentary 400 ms, short-term 3 s, every 100 ms");
    if (report.inputCurves && report.outputCurves)
    {
        // The segment time is taken from the input curves and used for both sides. With the 100 ms
        // segments named in the note, 4 and 30 segments make the 400 ms and 3 s windows.
        const double step = report.inputCurves->getSegmentSeconds();
        chart.addCurve("input-momentary", "input momentary", 1, timeCurve(report.inputCurves->loudnessCurve(4), step, quietestLufs));
        chart.addCurve("input-short-term", "input short-term", 2, timeCurve(report.inputCurves->loudnessCurve(30), step, quietestLufs));
        chart.addCurve("output-momentary", "output momentary", 3, timeCurve(report.outputCurves->loudnessCurve(4), step, quietestLufs));
        chart.addCurve("output-short-term", "output short-term", 4, timeCurve(report.outputCurves->loudnessCurve(30), step, quietestLufs));
    }
    // The target comes from the caller or from the report's own search (see page). Without one, no
    // level line is drawn.
    if (targetLufs)
        chart.addLevel("target", "target " + SvgChart::number(*targetLufs, 1) + " LUFS", 5, *targetLufs);
    return chart.render();
}

std::string gainChart(const RenderReport& report)
{
    std::vector<double> loudness, peaks;
    double step = 0.1;
    if (report.inputCurves && report.outputCurves)
    {
        step = report.inputCurves->getSegmentSeconds();
        const auto in = report.inputCurves->loudnessCurve(30), out = report.outputCurves->loudnessCurve(30);
        const auto inPeaks = report.inputCurves->segmentPeaksDb(), outPeaks = report.outputCurves->segmentPeaksDb();
        // The difference is NaN when either side is below -70. Silence at one end therefore leaves
        // a gap instead of a huge swing, and the same floor applies to peaks in dB.
        const auto difference = [](double a, double b) {
            return a >= quietestLufs && b >= quietestLufs ? b - a : std::numeric_limits<double>::quiet_NaN();
        };
        // Pairs are formed up to the shorter curve, so any extra tail on the longer one is
        // dropped.
        for (size_t i = 0; i < std::min(in.size(), out.size()); ++i)
            loudness.push_back(difference(in[i], out[i]));
        for (size_t i = 0; i < std::min(inPeaks.size(), outPeaks.size()); ++i)
            peaks.push_back(difference(inPeaks[i], outPeaks[i]));
    }
    // The symmetric range starts at ±3 dB, widens to the largest finite difference rounded up to a
    // multiple of 3, and stops at ±30. For example, a largest difference of 7.2 dB gives ±9.
    double largest = 3.0;
    for (const auto* values : {&loudness, &peaks})
        for (const double v : *values)
            if (std::isfinite(v))
                largest = std::max(largest, std::abs(v));
    largest = std::min(30.0, 3.0 * std::ceil(largest / 3.0));
    SvgChart chart("gain", timeAxis(report.getDurationSeconds()), levelAxis("output \u2212 input (dB)", -largest, largest),
                   "short-term loudness difference and sample peak difference per 100 ms");
    // The busy peak curve first, so the loudness curve stays visible on top of it.
    chart.addCurve("peak-difference", "peak level difference (dB)", 4, timeCurve(peaks, step, -1e9));
    chart.addCurve("short-term-difference", "short-term loudness difference (LU)", 1, timeCurve(loudness, step, -1e9));
    return chart.render();
}

std::string spectrumChart(const RenderReport& report)
{
    SvgChart::Axis frequency;
    frequency.label = "frequency (Hz)";
    frequency.low = 20.0;
    frequency.high = 20000.0;
    frequency.logarithmic = true;
    frequency.ticks = {31.5, 63.0, 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0, 16000.0};
    frequency.format = [](double hz) { return hz >= 1000.0 ? SvgChart::number(hz / 1000.0, 1) + "k" : SvgChart::number(hz, 1); };
    std::vector<Point> in, out, difference;
    // The axis top is the loudest band rounded up to a multiple of 10 dB, plus 10. Because highest
    // starts at 0, the top is never under 10: a loudest band of -3 dB gives 10, and one of 3.2 dB
    // gives 20.
    double highest = 0.0;
    if (report.inputCurves && report.outputCurves)
    {
        const auto centres = report.inputCurves->bandCentresHz();
        const auto inLevels = report.inputCurves->bandLevelsDb(), outLevels = report.outputCurves->bandLevelsDb();
        for (size_t band = 0; band < std::min({centres.size(), inLevels.size(), outLevels.size()}); ++band)
        {
            in.emplace_back(centres[band], inLevels[band]);
            out.emplace_back(centres[band], outLevels[band]);
            // A non-finite band level gives a non-finite difference, and it is kept out of the
            // axis range.
            difference.emplace_back(centres[band], outLevels[band] - inLevels[band]);
            for (const double level : {inLevels[band], outLevels[band]})
                if (std::isfinite(level))
                    highest = std::max(highest, level);
        }
    }
    SvgChart chart("spectrum", frequency, levelAxis("band level (dB)", -100.0, 10.0 * std::ceil(highest / 10.0) + 10.0),
                   "long-term third-octave spectrum, plain (not K-weighted); 0 dB = full-scale sine");
    chart.addCurve("input", "input", 1, in);
    chart.addCurve("output", "output", 3, out);
    chart.addCurve("difference", "difference (output \u2212 input)", 5, difference);
    return chart.render();
}

std::string waveformChart(const RenderReport& report)
{
    const double duration = report.getDurationSeconds();
    SvgChart chart("waveform", timeAxis(duration), levelAxis("amplitude (full scale = 1)", -1.0, 1.0),
                   "min/max per column; marks: samples above the ceiling");
    // The ceiling in dBTP is converted to linear amplitude as 10^(dB/20).
    const double ceiling = std::pow(10.0, ReportCurves::ceilingDbtp / 20.0);
    const struct
    {
        const ReportCurves* curves;
        const char* series;
        int colour;
    } sides[] = {{report.inputCurves.get(), "input", 1}, {report.outputCurves.get(), "output", 3}};
    std::vector<std::vector<Point>> overs(2);
    for (size_t side = 0; side < 2; ++side)
    {
        std::vector<double> xs, lows, highs;
        if (sides[side].curves)
        {
            // An absent side still adds an envelope, with no points.
            const auto columns = sides[side].curves->overview(waveformColumns);
            for (size_t i = 0; i < columns.size(); ++i)
            {
                // Each column is placed at its centre. With 1000 columns over 60 s, column 0 is at
                // 0.03 s.
                const double x = (static_cast<double>(i) + 0.5) * duration / static_cast<double>(columns.size());
                xs.push_back(x);
                lows.push_back(columns[i].low);
                highs.push_back(columns[i].high);
                if (columns[i].over)
                    overs[side].emplace_back(x, columns[i].high > ceiling ? columns[i].high : columns[i].low);
            }
        }
        chart.addEnvelope(sides[side].series, sides[side].series, sides[side].colour, xs, lows, highs);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    chart.addCurve("ceiling", "ceiling " + SvgChart::number(ReportCurves::ceilingDbtp, 1) + " dBTP", 6,
                   {{0.0, ceiling}, {duration, ceiling}, {nan, nan}, {0.0, -ceiling}, {duration, -ceiling}}, true);
    chart.addMarks("over", "input", overs[0]);
    chart.addMarks("over", "output", overs[1]);
    return chart.render();
}

// Colours that read on paper and on a dark screen; charts take theirs from these variables.
const char* const styleSheet = R"(
:root{color-scheme:light dark;--bg:#fff;--fg:#1b1b1b;--muted:#666;--grid:#ddd;--plot:#fafafa;
--c1:#1f6fb2;--c2:#7fb2de;--c3:#c2410c;--c4:#f0a070;--c5:#2e7d32;--c6:#b00020}
@media screen and (prefers-color-scheme:dark){:root{--bg:#15171a;--fg:#e6e6e6;--muted:#9aa;--grid:#333;--plot:#1c1f23;
--c1:#6cb4f0;--c2:#3d6f99;--c3:#ff8a50;--c4:#a0583a;--c5:#7fd17f;--c6:#ff6b7d}}
body{font:15px/1.45 system-ui,sans-serif;background:var(--bg);color:var(--fg);margin:1.5em auto;max-width:960px;padding:0 1em}
h1{font-size:1.4em;word-break:break-all}h2{font-size:1.1em;margin-top:1.6em}
table{border-collapse:collapse;margin:.5em 0}th,td{padding:.2em .7em;border-bottom:1px solid var(--grid);text-align:left}
td[data-key]{font-variant-numeric:tabular-nums}
svg.chart{width:100%;height:auto;display:block}
svg.chart text{fill:var(--fg);font-size:12px}svg.chart text.note{fill:var(--muted)}
svg.chart .plot{fill:var(--plot);stroke:var(--grid)}svg.chart line.grid{stroke:var(--grid);stroke-width:1}
svg.chart .legend line{stroke-width:3}
svg.chart path.curve{fill:none;stroke-width:1.4;stroke-linejoin:round}
svg.chart path.envelope{fill-opacity:.45;stroke-width:.6}
svg.chart circle.over{fill:none;stroke:var(--c6);stroke-width:1.5}
#player{display:flex;gap:.8em;align-items:center;flex-wrap:wrap;padding:.6em;border:1px solid var(--grid)}
#player button{font:inherit;padding:.3em 1em}#player-message{color:var(--c6);margin:.3em 0}
@media print{body{max-width:none}#player,#player-message,.keys{display:none}
svg.chart{break-inside:avoid}}
)";

// One play head for both files: both play, only the selected one is heard; a switch copies the
// time first. Match loudness only ever lowers the master, by the measured difference.
const char* const playerScript = R"(
(function(){
var player=document.getElementById('player'),mix=document.getElementById('mix'),master=document.getElementById('master');
var play=document.getElementById('play'),change=document.getElementById('switch'),match=document.getElementById('match');
var message=document.getElementById('player-message');
var lowerDb=Math.max(0,parseFloat(player.getAttribute('data-lower-db'))||0);
function heard(){return player.getAttribute('data-source')==='master'?master:mix;}
function silent(){return player.getAttribute('data-source')==='master'?mix:master;}
function apply(){
player.setAttribute('data-match',match.checked?'on':'off');
mix.volume=1;master.volume=match.checked?Math.pow(10,-lowerDb/20):1;
heard().muted=false;silent().muted=true;
change.textContent=player.getAttribute('data-source')==='master'?'Hear the mix (A)':'Hear the master (B)';}
function toggle(){
var a=heard(),b=silent();
if(a.paused){b.currentTime=a.currentTime;
Promise.all([a.play(),b.play()]).then(function(){play.textContent='Pause';}).catch(function(e){
a.pause();b.pause();if(!message.textContent)message.textContent='Playback could not start: '+e.message;});}
else{a.pause();b.pause();play.textContent='Play';}}
function swap(){
var a=heard(),b=silent();b.currentTime=a.currentTime;
player.setAttribute('data-source',player.getAttribute('data-source')==='master'?'mix':'master');apply();}
function unplayable(audio){
message.textContent='The '+(audio===mix?'mix':'master')+' cannot be played: '+(audio.getAttribute('src')?
'its file ('+audio.getAttribute('src')+') is missing or unreadable':'it was not written to a file beside this page')+'.';}
[mix,master].forEach(function(audio){
audio.addEventListener('error',function(){unplayable(audio);});
if(audio.error||!audio.getAttribute('src'))unplayable(audio);
audio.addEventListener('timeupdate',function(){
var b=silent();if(audio===heard()&&!b.paused&&Math.abs(b.currentTime-audio.currentTime)>0.05)b.currentTime=audio.currentTime;});
audio.addEventListener('ended',function(){mix.pause();master.pause();play.textContent='Play';});});
play.addEventListener('click',toggle);change.addEventListener('click',swap);match.addEventListener('change',apply);
document.addEventListener('keydown',function(e){
if(e.key===' '||e.code==='Space'){e.preventDefault();toggle();}
else if(e.key==='Tab'||e.key==='a'||e.key==='A'||e.key==='b'||e.key==='B'){e.preventDefault();swap();}});
document.addEventListener('keyup',function(e){if(e.key===' ')e.preventDefault();});
apply();
})();
)";

std::string pageStart(const std::string& title)
{
    // The empty data: icon keeps the browser from requesting a favicon next to the page.
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<link rel=\"icon\" href=\"data:,\">\n<title>"
           + escape(title) + "</title>\n<style>" + styleSheet + "</style>\n</head>\n<body>\n";
}

std::string audioElement(const char* id, const std::string& href)
{
    // Without a file the element gets no src, and the script then reports that side as unplayable.
    return std::string("<audio id=\"") + id + "\" preload=\"auto\"" + (href.empty() ? "" : " src=\"" + escape(href) + "\"")
           + "></audio>";
}

std::string player(const RenderReport& report, const fs::path& folder)
{
    // The links are relative to the page's folder. relativeHref returns empty for standard output
    // or for anything that is not a regular file.
    const std::string mixHref = HtmlReport::relativeHref(report.inputPath, folder);
    const std::string masterHref = HtmlReport::relativeHref(report.outputPath, folder);
    const double louder = report.outputLevels.integratedLufs - report.inputLevels.integratedLufs;
    // The master is lowered only when it is louder. For example, an input of -18.0 and an output
    // of -14.0 LUFS give 4.00 dB; a quieter or unmeasured master gives 0.
    const double lowerDb = std::isfinite(louder) && louder > 0.0 ? louder : 0.0;
    std::string message;
    // When both files are missing, this message names only the mix.
    if (mixHref.empty() || masterHref.empty())
        message = std::string("The ") + (mixHref.empty() ? "mix" : "master")
                  + " cannot be played: it was not written to a file beside this page.";
    char lower[32];
    // %.2f gives the attribute a plain decimal that the script's parseFloat reads.
    std::snprintf(lower, sizeof(lower), "%.2f", lowerDb);
    return std::string("<h2>Listen</h2>\n<div id=\"player\" data-source=\"mix\" data-match=\"on\" data-lower-db=\"") + lower
           + "\">\n<button id=\"play\" type=\"button\">Play</button>\n"
             "<button id=\"switch\" type=\"button\">Hear the master (B)</button>\n"
             "<label><input type=\"checkbox\" id=\"match\" checked> match loudness (master lowered by "
           + SvgChart::number(lowerDb, 1) + " dB)</label>\n" + audioElement("mix", mixHref) + audioElement("master", masterHref)
           + "\n</div>\n<p id=\"player-message\">" + escape(message)
           + "</p>\n<p class=\"keys\">Keys: space plays or pauses; A, B or Tab switches between the mix and the master.</p>\n";
}

// A path segment for an href: bytes other than unreserved characters as %XX.
std::string percentEncoded(const std::string& segment)
{
    std::string encoded;
    for (const unsigned char c : segment)
    {
        // isalnum receives the byte as unsigned char, as it requires. Every other byte, including
        // each byte of a multi-byte UTF-8 character, becomes %XX: a space becomes %20.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            encoded += static_cast<char>(c);
        else
        {
            char code[4];
            std::snprintf(code, sizeof(code), "%%%02X", c);
            encoded += code;
        }
    }
    return encoded;
}

std::string embeddedJson(const Json& json)
{
    std::string text = formatJson(json);
    // "</" would end the script element; "<\/" is the same JSON string.
    for (size_t at = 0; (at = text.find("</", at)) != std::string::npos; at += 3)
        text.replace(at, 2, "<\\/");
    return "<script type=\"application/json\" id=\"report\">" + text + "</script>\n";
}
} // namespace

namespace HtmlReport
{
std::string relativeHref(const fs::path& path, const fs::path& folder)
{
    std::error_code error;
    // There is no link for standard output ("-"), for a missing file, or for anything that is not
    // a regular file. Filesystem errors go into error and end in the same empty result.
    if (path.empty() || path == "-" || !fs::is_regular_file(path, error))
        return {};
    // Both paths are made absolute and normalised before the relative path is taken. So
    // "a/./b.wav" against "a" gives "b.wav", and an empty folder means the current one.
    const fs::path relative = fs::absolute(path, error).lexically_normal().lexically_relative(
        fs::absolute(folder.empty() ? fs::path(".") : folder, error).lexically_normal());
    // lexically_relative gives an empty path when no relative path exists, for example across
    // different roots.
    if (relative.empty())
        return {};
    std::string href;
    // Each path element is encoded on its own and joined with "/", so separators stay and other
    // characters are escaped. A parent step stays "..", since dots are unreserved.
    for (const auto& part : relative)
    {
        if (!href.empty())
            href += '/';
        href += percentEncoded(part.string());
    }
    return href;
}
} // namespace HtmlReport

namespace HtmlReport
{
std::string page(const RenderReport& report, const fs::path& pageFile, std::optional<double> targetLufs)
{
    // A target passed in wins; otherwise the target from the report's own loudness search is
    // drawn.
    if (!targetLufs && report.loudnessTarget)
        targetLufs = report.loudnessTarget->targetLufs;
    const Json json = reportJson(report);
    // The title and heading use only the input's file name, without its folders.
    const std::string name = fs::path(report.inputPath).filename().string();
    std::string html = pageStart(name + " \u2013 mastering report");
    html += "<h1>" + escape(name) + "</h1>\n";
    html += summaryTable(json);
    // The player's links are made relative to the folder the page is written in.
    html += player(report, pageFile.parent_path());
    html += "<h2>Loudness</h2>\n" + loudnessChart(report, targetLufs);
    html += "<h2>Gain applied</h2>\n" + gainChart(report);
    html += "<h2>Spectrum</h2>\n" + spectrumChart(report);
    html += "<h2>Waveform</h2>\n" + waveformChart(report);
    // The same JSON the table was built from is embedded after the charts and before the player
    // script.
    html += embeddedJson(json);
    html += std::string("<script>") + playerScript + "</script>\n</body>\n</html>\n";
    return html;
}

IndexEntry indexEntry(const RenderReport& report, const std::string& pageName)
{
    IndexEntry entry;
    entry.input = report.inputPath;
    entry.pageName = pageName;
    entry.figures = reportJson(report);
    if (report.outputCurves)
    {
        entry.shortTermLufs = report.outputCurves->loudnessCurve(30);
        // pointSeconds is the segment time multiplied by the thinning step. The curve's length
        // times pointSeconds therefore stays about the programme's duration.
        entry.pointSeconds = report.outputCurves->getSegmentSeconds() * static_cast<double>(thin(entry.shortTermLufs, indexCurvePoints));
    }
    return entry;
}

// An entry without a pageName marks a failed file. indexPage shows its error instead of figures
// and leaves it out of the chart.
IndexEntry failedIndexEntry(const std::string& input, const std::string& error)
{
    IndexEntry entry;
    entry.input = input;
    entry.error = error;
    return entry;
}

std::string indexPage(const std::vector<IndexEntry>& entries, const std::optional<Json>& album)
{
    std::string html = pageStart("Mastering reports");
    html += "<h1>Mastering reports</h1>\n<table id=\"files\">\n<thead><tr><th>file</th><th>input (LUFS)</th>"
            "<th>output (LUFS)</th><th>output range (LU)</th><th>output true peak (dBTP)</th><th>warnings</th></tr></thead>\n<tbody>\n";
    double longest = 0.0;
    for (const IndexEntry& entry : entries)
    {
        const std::string name = escape(fs::path(entry.input).filename().string());
        // Failed entries are skipped here and do not count towards the chart's length.
        if (entry.pageName.empty())
        {
            html += "<tr class=\"failed\"><td>" + name + "</td><td colspan=\"5\">failed: " + escape(entry.error) + "</td></tr>\n";
            continue;
        }
        // The page name is percent-encoded for the link, then escaped for the HTML attribute.
        html += "<tr><td><a href=\"" + escape(percentEncoded(entry.pageName)) + "\">" + name + "</a></td>"
                + cell(entry.figures, "input.integratedLufs") + cell(entry.figures, "output.integratedLufs")
                + cell(entry.figures, "output.loudnessRangeLu") + cell(entry.figures, "output.truePeakDbtp") + "<td>"
                + std::to_string(entry.figures["warnings"].size()) + "</td></tr>\n";
        // The time axis spans the longest output: its point count times its seconds per point.
        longest = std::max(longest, static_cast<double>(entry.shortTermLufs.size()) * entry.pointSeconds);
    }
    html += "</tbody>\n</table>\n";
    if (album)
    {
        // Wrapping the album under "album" lets cell address its figures with dotted keys.
        const Json figures = {{"album", *album}};
        html += "<h2>Album</h2>\n<table id=\"album\"><tbody>\n<tr><th>files</th>" + cell(figures, "album.files")
                + "</tr>\n<tr><th>input gain (dB)</th>" + cell(figures, "album.inputGainDb")
                + "</tr>\n<tr><th>input loudness (LUFS)</th>" + cell(figures, "album.inputIntegratedLufs")
                + "</tr>\n<tr><th>output loudness (LUFS)</th>" + cell(figures, "album.outputIntegratedLufs")
                + "</tr>\n<tr><th>true peak (dBTP)</th>" + cell(figures, "album.truePeakDbtp") + "</tr>\n</tbody></table>\n";
    }
    // The chart is drawn even when every file failed. longest is then 0, and timeAxis widens the
    // axis to 0.1 s.
    SvgChart chart("tracks", timeAxis(longest), levelAxis("short-term loudness (LUFS)", -60.0, 0.0),
                   "each output's short-term loudness (3 s)");
    // number counts only the files with a page, so curve ids and colours follow those files in
    // order.
    int number = 0;
    for (const IndexEntry& entry : entries)
    {
        if (entry.pageName.empty())
            continue;
        ++number;
        // Colours cycle through the stylesheet's six: track 7 takes colour 1 again, since (7 - 1)
        // % 6 + 1 = 1.
        chart.addCurve("track-" + std::to_string(number), fs::path(entry.input).filename().string(), (number - 1) % 6 + 1,
                       timeCurve(entry.shortTermLufs, entry.pointSeconds, quietestLufs));
    }
    html += "<h2>Loudness of every file</h2>\n" + chart.render();
    return html + "</body>\n</html>\n";
}
} // namespace HtmlReport
