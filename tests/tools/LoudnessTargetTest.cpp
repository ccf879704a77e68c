#include "EngineFactory.h"
#include "LoudnessMeter.h"
#include "LoudnessSearch.h"
#include "RenderCommand.h"
#include "ToolTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <sstream>
#include <tuple>

namespace
{
namespace fs = std::filesystem;

// Worst distance from the target the renderer's output may have, measured afresh on the written
// file: the delivery tolerance, which the search's own 0.2 LU leaves room in for dither.
constexpr double deliveryToleranceLu = 0.3;
// The engine's ceiling is -1 dBTP; meters differ by up to 0.1 dB near the Nyquist frequency.
constexpr double truePeakLimitDbtp = -0.9;

// Loudness curves of a programme against the engine's input gain, standing in for the engine: the
// search must meet the target, or say why not, for each shape.
struct SearchCase
{
    const char* name;
    std::function<double(double)> loudness;
    double targetLufs;
    bool reachable;
    const char* reasonPart;
};

// Rises one dB per dB, then bends over to a ceiling near -6 LUFS: a mastering chain's shape.
double compressive(double gainDb)
{
    constexpr double ceilingLufs = -6.0;
    const double linearLufs = gainDb - 18.0;
    return ceilingLufs - 4.0 * std::log1p(std::exp((ceilingLufs - linearLufs) / 4.0));
}

TEST(LoudnessSearch, MeetsReachableTargetsAndExplainsTheOthers)
{
    const std::vector<SearchCase> cases = {
        {"linear", [](double g) { return g - 20.0; }, -14.0, true, ""},
        {"half a dB per dB", [](double g) { return 0.5 * g - 17.0; }, -9.0, true, ""},
        {"lowered", [](double g) { return g - 2.0; }, -23.0, true, ""},
        {"compressive, moderate", compressive, -12.0, true, ""},
        {"compressive, beyond its ceiling", compressive, -4.0, false, "would take off more than 6.0 dB"},
        {"too quiet for the gain range", [](double g) { return g - 50.0; }, -14.0, false, "highest input gain"},
        {"too loud for the gain range", [](double g) { return g + 10.0; }, -23.0, false, "lowest input gain"},
        {"silent", [](double) { return -HUGE_VAL; }, -14.0, false, "silent"},
    };
    for (const SearchCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        int announced = 0;
        const LoudnessSearchResult result = LoudnessSearch::run(
            c.targetLufs, 0.0, c.loudness, [&](const LoudnessPass&, int number) { EXPECT_EQ(number, ++announced); });
        EXPECT_EQ(result.reached, c.reachable) << result.unreachableReason;
        EXPECT_EQ(announced, static_cast<int>(result.passes.size()));
        EXPECT_LE(result.passes.size(), 8u);
        EXPECT_GE(result.inputGainDb, LoudnessSearch::minGainDb);
        EXPECT_LE(result.inputGainDb, LoudnessSearch::maxGainDb);
        if (c.reachable)
        {
            EXPECT_NEAR(c.loudness(result.inputGainDb), c.targetLufs, LoudnessSearch::toleranceLu);
            EXPECT_EQ(result.unreachableReason, "");
            continue;
        }
        EXPECT_NE(result.unreachableReason.find(c.reasonPart), std::string::npos) << result.unreachableReason;
        if (!std::isfinite(result.integratedLufs))
            continue;
        EXPECT_EQ(result.integratedLufs, c.loudness(result.inputGainDb));
        // The closest result keeps within the limiting allowed: from the first pass, at most
        // maxLimitingDb of the added gain went missing.
        EXPECT_LE(result.inputGainDb - (result.integratedLufs - c.loudness(0.0)),
                  LoudnessSearch::maxLimitingDb + 1e-9);
        // ... and is not far from that boundary when the ceiling is what stops it.
        if (std::string(c.reasonPart).find("take off") != std::string::npos)
        {
            EXPECT_GT(result.inputGainDb - (result.integratedLufs - c.loudness(0.0)), LoudnessSearch::maxLimitingDb - 1.0);
        }
    }
}

struct CommandRun
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

CommandRun runWithEngine(const std::vector<std::string>& args)
{
    RenderEnvironment environment;
    environment.makeEngine = makeMasteringEngineMaker();
    environment.hardwareThreads = 2;
    std::ostringstream out, err;
    CommandRun run;
    run.exitCode = runRenderCommand(args, out, err, environment);
    run.out = out.str();
    run.err = err.str();
    return run;
}

LoudnessFigures measureFile(const fs::path& path)
{
    const AudioData audio = readAudio(path);
    LoudnessMeter meter(audio.channels, audio.sampleRate);
    meter.add(audio.samples.data(), static_cast<int>(audio.frames()));
    return meter.getFigures();
}

// The shared clips, each cut to its first eight seconds (enough music for a stable integrated
// loudness, short enough for several passes on a loaded machine), as float WAV.
class LoudnessTargetTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const fs::path audio = PLEXON_AUDIO_DIR;
        if (!fs::is_directory(audio))
            FAIL() << "no test audio at " << audio;
        for (const auto& entry : fs::directory_iterator(audio))
            if (entry.path().extension() == ".flac")
                clips.push_back(excerpt(entry.path(), 1.0));
        std::sort(clips.begin(), clips.end());
        ASSERT_EQ(clips.size(), 3u);
    }

    // The first eight seconds of `clip`, scaled by `gain`, in the test's folder.
    std::string excerpt(const fs::path& clip, double gain, const std::string& suffix = "")
    {
        AudioData audio = readAudio(clip);
        audio.samples.resize(std::min(audio.samples.size(), static_cast<size_t>(8 * audio.sampleRate * audio.channels)));
        for (double& x : audio.samples)
            x *= gain;
        audio.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        const fs::path path = folder / (clip.stem().string() + suffix + ".wav");
        writeAudio(path, audio);
        return path.string();
    }

    TemporaryFolder folder;
    std::vector<std::string> clips;
};
} // namespace

TEST_F(LoudnessTargetTest, MastersEveryClipToTheTargetUnderTheCeiling)
{
    for (const auto& [option, value, targetLufs] :
         {std::tuple{"--target-lufs", "-14", -14.0}, std::tuple{"--target", "broadcast", -23.0},
          std::tuple{"--target", "loud", -9.0}})
        for (const std::string& clip : clips)
        {
            SCOPED_TRACE(clip + " " + option + " " + value);
            const fs::path output = folder / "out.wav";
            const CommandRun run = runWithEngine({option, value, "--report", "json", clip, output.string()});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            const auto report = nlohmann::json::parse(run.out);
            const auto& target = report.at("loudnessTarget");
            const LoudnessFigures measured = measureFile(output);
            std::printf("%s %s %s: input gain %+.2f dB, %zu passes, %.2f LUFS, %.2f dBTP\n",
                        fs::path(clip).filename().c_str(), option, value, target.at("inputGainDb").get<double>(),
                        target.at("passes").size(), measured.integratedLufs, measured.truePeakDbtp);

            EXPECT_TRUE(target.at("reached").get<bool>());
            EXPECT_TRUE(target.at("unreachableReason").is_null());
            EXPECT_EQ(target.at("targetLufs").get<double>(), targetLufs);
            EXPECT_NEAR(measured.integratedLufs, targetLufs, deliveryToleranceLu);
            EXPECT_LE(measured.truePeakDbtp, truePeakLimitDbtp);
            EXPECT_LE(target.at("passes").size(), 6u);
            EXPECT_EQ(report.at("settings").at("inputGainDb"), target.at("inputGainDb"));
            EXPECT_NEAR(target.at("integratedLufs").get<double>(), measured.integratedLufs, 0.05);
            fs::remove(output);
        }
}

// A target out of reach still gives a master: the closest one, at the ceiling, with the reason in
// both reports and exit status 0.
TEST_F(LoudnessTargetTest, RendersTheClosestResultWhenATargetIsOutOfReach)
{
    struct Case
    {
        std::string input;
        const char* reasonPart;
    };
    const std::string drums = clips[1];
    ASSERT_NE(drums.find("drums"), std::string::npos);
    const std::vector<Case> cases = {
        {excerpt(drums, std::pow(10.0, -20.0 / 20.0), "-quiet"), "even at the highest input gain (+24.0 dB)"},
        {drums, "true-peak ceiling would take off more than 6.0 dB"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.input);
        const fs::path output = folder / "out.wav";
        const CommandRun json = runWithEngine({"--target-lufs", "-4", "--report", "json", c.input, output.string()});
        ASSERT_EQ(json.exitCode, 0) << json.err;
        const auto target = nlohmann::json::parse(json.out).at("loudnessTarget");
        EXPECT_FALSE(target.at("reached").get<bool>());
        EXPECT_NE(target.at("unreachableReason").get<std::string>().find(c.reasonPart), std::string::npos)
            << target.at("unreachableReason");

        const LoudnessFigures measured = measureFile(output);
        EXPECT_NEAR(measured.integratedLufs, target.at("integratedLufs").get<double>(), 0.05);
        EXPECT_LT(measured.integratedLufs, -4.0 - deliveryToleranceLu);
        EXPECT_LE(measured.truePeakDbtp, truePeakLimitDbtp);
        // The closest result is the loudest pass within the limits, not merely the last one. The
        // report's figures are rounded to 0.01, hence the margins.
        const double firstLufs = target.at("passes")[0].at("integratedLufs").get<double>();
        for (const auto& pass : target.at("passes"))
        {
            const double gainDb = pass.at("inputGainDb").get<double>();
            const double lufs = pass.at("integratedLufs").get<double>();
            if (gainDb - (lufs - firstLufs) <= LoudnessSearch::maxLimitingDb - 0.02)
            {
                EXPECT_LE(lufs, target.at("integratedLufs").get<double>() + 0.005) << pass;
            }
        }

        fs::remove(output);
        const CommandRun text = runWithEngine({"--target-lufs", "-4", c.input, output.string()});
        ASSERT_EQ(text.exitCode, 0) << text.err;
        EXPECT_NE(text.out.find("Target   -4.0 LUFS NOT reached"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find(c.reasonPart), std::string::npos) << text.out;
        fs::remove(output);
    }
}

// One input gain for the whole album, found on the files measured as one programme: the album
// meets the target and the tracks keep their loudness relative to each other. Without a target
// the album keeps the gain given.
TEST_F(LoudnessTargetTest, MastersAnAlbumWithOneGainKeepingTheTracksRelativeLoudness)
{
    const fs::path outputs = folder / "album";
    std::vector<std::string> args = {"--batch", outputs.string(), "--album", "--target-lufs", "-14", "--report", "json"};
    args.insert(args.end(), clips.begin(), clips.end());
    const CommandRun run = runWithEngine(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto report = nlohmann::json::parse(run.out);
    const auto& album = report.at("album");
    const auto& target = album.at("loudnessTarget");
    EXPECT_TRUE(target.at("reached").get<bool>());
    EXPECT_EQ(album.at("files"), 3);

    std::vector<std::unique_ptr<LoudnessMeter>> meters;
    std::vector<double> inputLufs, outputLufs;
    for (const std::string& clip : clips)
    {
        const fs::path output = outputs / fs::path(clip).filename();
        const AudioData audio = readAudio(output);
        meters.push_back(std::make_unique<LoudnessMeter>(audio.channels, audio.sampleRate));
        meters.back()->add(audio.samples.data(), static_cast<int>(audio.frames()));
        outputLufs.push_back(meters.back()->getIntegratedLufs());
        inputLufs.push_back(measureFile(clip).integratedLufs);
        EXPECT_LE(meters.back()->getFigures().truePeakDbtp, truePeakLimitDbtp) << clip;
    }
    for (const auto& file : report.at("files"))
        EXPECT_EQ(file.at("settings").at("inputGainDb"), target.at("inputGainDb"));

    const double combined = LoudnessMeter::combinedIntegratedLufs({meters[0].get(), meters[1].get(), meters[2].get()});
    std::printf("album: input gain %+.2f dB, %zu passes, %.2f LUFS; tracks %.2f %.2f %.2f -> %.2f %.2f %.2f LUFS\n",
                target.at("inputGainDb").get<double>(), target.at("passes").size(), combined, inputLufs[0],
                inputLufs[1], inputLufs[2], outputLufs[0], outputLufs[1], outputLufs[2]);
    EXPECT_NEAR(combined, -14.0, deliveryToleranceLu);
    EXPECT_NEAR(album.at("outputIntegratedLufs").get<double>(), combined, 0.05);
    for (size_t a = 0; a < 3; ++a)
        for (size_t b = a + 1; b < 3; ++b)
            EXPECT_NEAR(outputLufs[a] - outputLufs[b], inputLufs[a] - inputLufs[b], 0.5) << a << " " << b;

    args = {"--batch", (folder / "kept").string(), "--album", "--input-gain", "-3", "--report", "json"};
    args.insert(args.end(), clips.begin(), clips.end());
    const CommandRun kept = runWithEngine(args);
    ASSERT_EQ(kept.exitCode, 0) << kept.err;
    const auto keptReport = nlohmann::json::parse(kept.out);
    EXPECT_FALSE(keptReport.at("album").contains("loudnessTarget"));
    EXPECT_EQ(keptReport.at("album").at("inputGainDb"), -3.0);
    for (const auto& file : keptReport.at("files"))
        EXPECT_EQ(file.at("settings").at("inputGainDb"), -3.0);
}

// Inputs with nothing a target could raise each say why, after one pass, instead of reaching the
// target on a step, a rumble or nothing at all; a short tone next to them shows the line is not
// drawn too early.
TEST(LoudnessTargetContent, ExplainsInputsWithNoProgrammeToRaise)
{
    struct Case
    {
        const char* name;
        double seconds;
        double (*signal)(double t);
        const char* reasonPart; // empty: a programme, the target is reached
    };
    const Case cases[] = {
        {"0.3 s tone", 0.3, [](double t) { return 0.1 * std::sin(2 * std::numbers::pi * 440 * t); }, "too short to measure"},
        {"one frame", 1.0 / 48000, [](double) { return 0.5; }, "too short to measure"},
        {"digital silence", 2.0, [](double) { return 0.0; }, "silent"},
        {"quiet hiss under the gate", 2.0, [](double t) { return 1e-5 * std::sin(t * 1e7); }, "silent"},
        {"DC offset", 2.0, [](double) { return 0.5; }, "constant (DC) offset"},
        {"5 Hz sine", 4.0, [](double t) { return 0.9 * std::sin(2 * std::numbers::pi * 5 * t); }, "no sound above 20 Hz"},
        {"5 Hz sine on a DC offset", 4.0, [](double t) { return 0.3 + 0.5 * std::sin(2 * std::numbers::pi * 5 * t); }, "no sound above 20 Hz"},
        {"0.5 s tone", 0.5, [](double t) { return 0.1 * std::sin(2 * std::numbers::pi * 440 * t); }, ""},
        {"tone on a DC offset", 2.0, [](double t) { return 0.05 + 0.2 * std::sin(2 * std::numbers::pi * 440 * t); }, ""},
    };
    TemporaryFolder folder;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioData audio;
        audio.sampleRate = 48000;
        const auto frames = std::max<size_t>(1, static_cast<size_t>(std::lround(c.seconds * audio.sampleRate)));
        for (size_t n = 0; n < frames; ++n)
            for (int channel = 0; channel < audio.channels; ++channel)
                audio.samples.push_back(c.signal(static_cast<double>(n) / audio.sampleRate));
        const fs::path input = folder / "in.wav", output = folder / "out.wav";
        writeAudio(input, audio);

        const CommandRun run = runWithEngine({"--target-lufs", "-14", "--report", "json", input.string(), output.string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto target = nlohmann::json::parse(run.out).at("loudnessTarget");
        if (*c.reasonPart == '\0')
        {
            EXPECT_TRUE(target.at("reached").get<bool>()) << target;
            continue;
        }
        EXPECT_FALSE(target.at("reached").get<bool>());
        EXPECT_EQ(target.at("passes").size(), 1u);
        EXPECT_NE(target.at("unreachableReason").get<std::string>().find(c.reasonPart), std::string::npos)
            << target.at("unreachableReason");
    }
}

// A master mastered again warns in both reports and names --target; with a target, for the file or
// for its album, the level was asked for and nothing warns.
TEST_F(LoudnessTargetTest, WarnsWhenAMasterIsMasteredAgainWithoutATarget)
{
    const std::string reggae = clips[2];
    ASSERT_NE(reggae.find("reggae"), std::string::npos);
    const auto warningsOf = [](const CommandRun& run) {
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return nlohmann::json::parse(run.out).at("warnings");
    };
    const std::string master = (folder / "master.wav").string();
    EXPECT_EQ(warningsOf(runWithEngine({"--report", "json", reggae, master})), nlohmann::json::array());

    const std::string again = (folder / "again.wav").string();
    const auto warnings = warningsOf(runWithEngine({"--report", "json", master, again}));
    ASSERT_EQ(warnings.size(), 1u) << warnings;
    const std::string warning = warnings[0].get<std::string>();
    EXPECT_NE(warning.find("already loud"), std::string::npos) << warning;
    EXPECT_NE(warning.find("--target streaming"), std::string::npos) << warning;
    fs::remove(again);
    const CommandRun text = runWithEngine({master, again});
    EXPECT_NE(text.out.find("Warning  " + warning), std::string::npos) << text.out;
    fs::remove(again);

    // Louder still, but asked for.
    EXPECT_EQ(warningsOf(runWithEngine({"--report", "json", "--target", "loud", master, again})),
              nlohmann::json::array());
    const CommandRun album = runWithEngine({"--report", "json", "--target", "loud", "--album", "--batch",
                                            (folder / "album").string(), master});
    ASSERT_EQ(album.exitCode, 0) << album.err;
    EXPECT_EQ(nlohmann::json::parse(album.out).at("files")[0].at("warnings"), nlohmann::json::array());
}
