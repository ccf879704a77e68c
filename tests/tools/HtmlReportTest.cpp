/*
 * Runs the render command with a stub engine and checks the HTML it writes. The cases are a
 * single-file page, a batch index, page paths that would overwrite audio, and relative href
 * building. The fixture's run swaps the real engine for a DelayProcessor whose two gains come from
 * the fixture's gain, so the output level is known in advance. It also captures what the command
 * prints. Helpers cut pieces out of the page text with find and regex: one chart's markup, the
 * point count of each curve, a summary cell's text and how often a substring occurs. Each page is
 * held against the JSON report printed in the same run.
 */
#include "HtmlReport.h"
#include "RenderCommand.h"

#include "ToolTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <regex>
#include <sstream>

namespace
{
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Left is 440 Hz and right 550 Hz, interleaved at index 2n+c. The sample rate is whatever
// AudioData starts with, and the frame count is seconds times that rate, truncated.
AudioData makeSine(double seconds, double amplitude)
{
    AudioData audio;
    const size_t frames = static_cast<size_t>(seconds * audio.sampleRate);
    audio.samples.resize(frames * 2);
    for (size_t n = 0; n < frames; ++n)
        for (size_t c = 0; c < 2; ++c)
            audio.samples[2 * n + c] = amplitude * std::sin(2.0 * std::numbers::pi * (440.0 + 110.0 * c) * n / audio.sampleRate);
    return audio;
}

std::string fileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The markup of the chart `name`, from its <svg> to its </svg>.
std::string chartMarkup(const std::string& page, const std::string& name)
{
    // The cut starts at the data-chart attribute, not at the <svg> tag. A missing chart gives an
    // empty string, so its curve and axis checks then fail.
    const size_t start = page.find("data-chart=\"" + name + "\"");
    if (start == std::string::npos)
        return {};
    return page.substr(start, page.find("</svg>", start) - start);
}

// data-series -> data-points of a chart's curves.
std::map<std::string, int> curvePoints(const std::string& chart)
{
    std::map<std::string, int> points;
    // Matches only when class, data-series and data-points come in that order. The class may carry
    // more words after "curve". If a series name repeats, its last curve's count wins.
    const std::regex curve("<path class=\"curve[^\"]*\" data-series=\"([^\"]+)\" data-points=\"(\\d+)\"");
    for (auto it = std::sregex_iterator(chart.begin(), chart.end(), curve); it != std::sregex_iterator(); ++it)
        points[(*it)[1]] = std::stoi((*it)[2]);
    return points;
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping hits count: "aa" occurs
    // twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string cellText(const std::string& page, const std::string& key)
{
    std::smatch match;
    // Dots in the key are escaped so that "input.integratedLufs" matches literally. An absent cell
    // yields "(no cell)", which fails the comparison with a readable value.
    const std::regex cell("<td[^>]* data-key=\"" + std::regex_replace(key, std::regex("\\."), "\\.") + "\">([^<]*)</td>");
    return std::regex_search(page, match, cell) ? match[1].str() : "(no cell)";
}

class HtmlReportTest : public testing::Test
{
protected:
    int run(const std::vector<std::string>& args, std::string& out, std::string& err)
    {
        RenderEnvironment environment;
        // The lambda reads gain when the command builds its engine, so a test could change gain
        // before calling run.
        environment.makeEngine = [this](double rate, const EngineSettings&) {
            auto processor = std::make_unique<DelayProcessor>(64);
            processor->setSampleRate(rate);
            processor->gains[0] = processor->gains[1] = gain;
            return processor;
        };
        // The thread count is fixed, so the command sees the same value on any machine.
        environment.hardwareThreads = 2;
        std::ostringstream outStream, errStream;
        const int exitCode = runRenderCommand(args, outStream, errStream, environment);
        out = outStream.str();
        err = errStream.str();
        return exitCode;
    }

    std::string path(const std::string& name) const { return (folder / name).string(); }

    TemporaryFolder folder;
    double gain = 1.6; // a 0.6 sine comes out at 0.96, over the -1 dBTP ceiling
};
} // namespace

// A page in a folder of its own: the embedded report is the JSON report, the summary shows its
// numbers as printed, every chart has its series with a point per 100 ms (or per band, or two per
// column), the master's overs are marked and the audio is linked relative to the page.
TEST_F(HtmlReportTest, SinglePageHoldsTheReportItsChartsAndRelativeAudioLinks)
{
    writeAudio(path("in.wav"), makeSine(3.0, 0.6));
    fs::create_directories(folder / "masters");
    std::string out, err;
    // The page goes into pages/, a different folder from both input and output, to exercise
    // relative links.
    ASSERT_EQ(run({"--report", "json", "--target-lufs", "-14", "--html", path("pages/mix.html"), path("in.wav"),
                   path("masters/out.wav")},
                  out, err),
              0)
        << err;
    const Json report = Json::parse(out);
    const std::string page = fileText(folder / "pages" / "mix.html");

    const std::string jsonStart = "<script type=\"application/json\" id=\"report\">";
    // If the tag were missing, npos plus the tag length wraps around in unsigned arithmetic. The
    // assertion below compares against that same wrapped value.
    const size_t start = page.find(jsonStart) + jsonStart.size();
    ASSERT_NE(start, std::string::npos + jsonStart.size());
    // The embedded report must parse to exactly the report printed on stdout.
    EXPECT_EQ(Json::parse(page.substr(start, page.find("</script>", start) - start)), report);

    for (const char* key : {"input.integratedLufs", "output.truePeakDbtp", "input.loudnessRangeLu",
                            "output.samplePeakDbfs", "latencySamples", "settings.inputGainDb"})
    {
        std::string pointer = "/";
        // "input.integratedLufs" becomes the JSON pointer "/input/integratedLufs".
        pointer += std::regex_replace(key, std::regex("\\."), "/");
        const Json value = report[Json::json_pointer(pointer)];
        // The cell must show the number exactly as the JSON dump prints it, not a rounded form.
        EXPECT_EQ(cellText(page, key), value.dump()) << key;
    }

    // At one point per 100 ms, the 3 s input gives 30 points per loudness and gain curve. The
    // target line has two points, and the waveform's 2000 points are two for each of 1000 columns.
    const std::map<std::string, std::map<std::string, int>> expected = {
        {"loudness",
         {{"input-momentary", 30}, {"input-short-term", 30}, {"output-momentary", 30}, {"output-short-term", 30}, {"target", 2}}},
        {"gain", {{"short-term-difference", 30}, {"peak-difference", 30}}},
        {"spectrum", {{"input", 29}, {"output", 29}, {"difference", 29}}}, // 25 Hz to 16 kHz below 22.05 kHz
        {"waveform", {{"input", 2000}, {"output", 2000}, {"ceiling", 4}}}};
    for (const auto& [name, series] : expected)
    {
        const std::string chart = chartMarkup(page, name);
        EXPECT_EQ(curvePoints(chart), series) << name;
        EXPECT_NE(chart.find("<g class=\"axis\" data-axis=\"x\">"), std::string::npos) << name;
        EXPECT_NE(chart.find("<g class=\"axis\" data-axis=\"y\">"), std::string::npos) << name;
        EXPECT_NE(chart.find("<g class=\"legend\">"), std::string::npos) << name;
    }
    const std::string waveform = chartMarkup(page, "waveform");
    EXPECT_EQ(count(waveform, "class=\"over\" data-series=\"input\""), 0u);
    // The 0.6 input never reaches the ceiling, while the 1.6 gain pushes the output over it across
    // the clip.
    EXPECT_GT(count(waveform, "class=\"over\" data-series=\"output\""), 900u);

    // The page sits in pages/ and the audio in the folder above it, hence "../".
    EXPECT_NE(page.find("<audio id=\"mix\" preload=\"auto\" src=\"../in.wav\">"), std::string::npos);
    EXPECT_NE(page.find("<audio id=\"master\" preload=\"auto\" src=\"../masters/out.wav\">"), std::string::npos);
    EXPECT_NE(page.find("<p id=\"player-message\"></p>"), std::string::npos);
    // Louder by 20 log10(1.6) = 4.08 dB: the master is lowered by that much to match.
    EXPECT_NE(page.find("data-lower-db=\"4.08\""), std::string::npos);
    // The only "http" allowed is the SVG namespace, so the page refers to nothing remote.
    EXPECT_EQ(count(page, "http"), count(page, "http://www.w3.org/2000/svg")); // nothing fetched
}

// A batch: one page per file beside the index, which links each, shows the album's loudness as
// the JSON prints it and draws every file's short-term loudness; a file that failed has its row.
TEST_F(HtmlReportTest, BatchIndexLinksEveryPageAndShowsTheAlbum)
{
    // The space in "a b.wav" must reach every href as %20. The 2 s and 4 s lengths give 20 and 40
    // short-term points below.
    writeAudio(path("a b.wav"), makeSine(2.0, 0.3));
    writeAudio(path("c.wav"), makeSine(4.0, 0.1));
    std::string out, err;
    // Exit code 1 because one of the three inputs is missing, while the other two are still
    // rendered and reported.
    EXPECT_EQ(run({"--batch", path("out"), "--album", "--report", "json", "--html", path("report/index.html"),
                   path("a b.wav"), path("c.wav"), path("missing.wav")},
                  out, err),
              1);
    EXPECT_EQ(count(err, "error"), 1u) << err; // the missing file alone
    const Json report = Json::parse(out);
    const std::string index = fileText(folder / "report" / "index.html");

    EXPECT_TRUE(fs::is_regular_file(folder / "report" / "a b.wav.html"));
    EXPECT_TRUE(fs::is_regular_file(folder / "report" / "c.wav.html"));
    EXPECT_NE(index.find("<a href=\"a%20b.wav.html\">"), std::string::npos);
    EXPECT_NE(index.find("<a href=\"c.wav.html\">"), std::string::npos);
    const std::string files = index.substr(index.find("<table id=\"files\">"));
    // The missing file still gets a row, so the table has a heading row plus three.
    EXPECT_EQ(count(files.substr(0, files.find("</table>")), "<tr"), 4u); // the heading and three files
    EXPECT_NE(index.find("missing.wav"), std::string::npos);
    EXPECT_EQ(cellText(index, "album.outputIntegratedLufs"), report["album"]["outputIntegratedLufs"].dump());
    EXPECT_EQ(curvePoints(chartMarkup(index, "tracks")),
              (std::map<std::string, int>{{"track-1", 20}, {"track-2", 40}}));
    // The page in report/ links the master in out/, a sibling folder.
    EXPECT_NE(fileText(folder / "report" / "a b.wav.html").find("src=\"../out/a%20b.wav\""), std::string::npos);
}

// A page named like the input or the output would be written over it: refused before any work.
TEST_F(HtmlReportTest, RefusesAPageNamedLikeAnAudioFile)
{
    writeAudio(path("in.wav"), makeSine(1.0, 0.3));
    const std::string before = fileText(folder / "in.wav");
    // "./in.wav" names the same file by a different spelling, and it must be refused too.
    for (const std::string& page : {path("in.wav"), path("out.wav"), path("./in.wav")})
    {
        std::string out, err;
        // Exit code 2 with an error that names the option at fault.
        EXPECT_EQ(run({"--html", page, path("in.wav"), path("out.wav")}, out, err), 2) << page;
        EXPECT_NE(err.find("--html"), std::string::npos) << err;
    }
    // The input is unchanged and no output exists, so the refusal came before any rendering.
    EXPECT_EQ(fileText(folder / "in.wav"), before);
    EXPECT_FALSE(fs::exists(folder / "out.wav"));
}

TEST(HtmlReportHref, IsRelativeToThePageAndPercentEncoded)
{
    TemporaryFolder folder;
    fs::create_directories(folder / "sub dir");
    // The file must exist, since a missing file gives an empty href, as checked below.
    std::ofstream(folder / "sub dir" / "a#1.wav") << "x";
    const fs::path file = folder / "sub dir" / "a#1.wav";
    const struct
    {
        fs::path pageFolder;
        std::string href;
    } cases[] = {{folder / "sub dir", "a%231.wav"},
                 {folder.path, "sub%20dir/a%231.wav"},
                 {folder / "pages" / "deep", "../../sub%20dir/a%231.wav"}};
    for (const auto& c : cases)
        EXPECT_EQ(HtmlReport::relativeHref(file, c.pageFolder), c.href) << c.pageFolder;
    // Both "-" and a file that does not exist give an empty href.
    EXPECT_EQ(HtmlReport::relativeHref("-", folder.path), "");
    EXPECT_EQ(HtmlReport::relativeHref(folder / "gone.wav", folder.path), "");
}
