// A catalogue as a manifest: its lines, its split into parts, and runs that record each track and
// skip what an earlier run finished. The engine is a plain gain, so outputs can be compared bit for
// bit across runs.

#include "Manifest.h"
#include "RenderCommand.h"
#include "ShardSplit.h"

#include "ToolTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>

namespace
{
namespace fs = std::filesystem;
using Json = nlohmann::json;

TEST(ManifestLine, ParsesTracksAndRefusesBadLinesWithAReason)
{
    const ManifestDefaults defaults;
    struct Case
    {
        std::string line;
        std::string error; // a substring of the line's error; empty: valid
    };
    const Case cases[] = {
        {R"({"input": "a.wav", "output": "out/a.flac"})", ""},
        {R"({"input": "/abs/a.wav", "output": "a.wav", "album": 7, "target": "streaming", "bits": "32f"})", ""},
        {R"({"input": "a.wav", "output": "a.wav", "targetLufs": -16.5, "inputGain": -3, "highResolution": true})", ""},
        {"not json", "not a JSON object"},
        {R"(["a.wav", "b.wav"])", "not a JSON object"},
        {R"({"input": "a.wav"})", "needs \"input\" and \"output\""},
        {R"({"input": "", "output": "b.wav"})", "non-empty string"},
        {R"({"input": "a.wav", "output": "b.mp3"})", "unknown output format"},
        {R"({"input": "a.wav", "output": "b.wav", "targetLUFS": -14})", "unknown key \"targetLUFS\""},
        {R"({"input": "a.wav", "output": "b.wav", "target": "streaming", "targetLufs": -14})", "give one"},
        {R"({"input": "a.wav", "output": "b.wav", "target": "quiet"})", "\"target\" must be"},
        {R"({"input": "a.wav", "output": "b.wav", "targetLufs": -2})", "from -40 to -3"},
        {R"({"input": "a.wav", "output": "b.wav", "inputGain": "6"})", "\"inputGain\" must be a number"},
        {R"({"input": "a.wav", "output": "b.wav", "outputGain": 1, "target": "loud"})", "\"outputGain\" cannot"},
        {R"({"input": "a.wav", "output": "b.wav", "bits": 8})", "\"bits\" must be"},
        {R"({"input": "a.wav", "output": "b.wav", "highResolution": 1})", "true or false"},
    };
    for (const Case& c : cases)
    {
        const ManifestTrack track = parseManifestLine(c.line, 3, "/catalogue", defaults);
        // The line number is kept whether or not parsing failed.
        EXPECT_EQ(track.line, 3u);
        if (c.error.empty())
        {
            EXPECT_EQ(track.error, "") << c.line;
        }
        else
            EXPECT_NE(track.error.find(c.error), std::string::npos) << c.line << " -> " << track.error;
    }

    // The relative input is joined to the manifest folder, the absolute output is kept, the
    // numeric album becomes the string "7", "podcast" sets -16 LUFS and bits 24 gives int24.
    const ManifestTrack track = parseManifestLine(
        R"({"input": "mixes/a.wav", "output": "/m/a.wav", "album": 7, "target": "podcast", "bits": 24})", 1,
        "/catalogue", defaults);
    EXPECT_EQ(track.input, fs::path("/catalogue/mixes/a.wav"));
    EXPECT_EQ(track.output, fs::path("/m/a.wav"));
    EXPECT_EQ(track.album, "7");
    EXPECT_EQ(track.targetLufs, -16.0);
    EXPECT_EQ(track.bitDepth, BitDepth::int24);
}

// 200 tracks of mixed lengths, a few of them in albums: every part within 1.2 of the mean, the
// albums whole, the same split every time.
TEST(ShardSplit, BalancesPartsByDurationAndIsDeterministic)
{
    std::vector<ShardUnit> units;
    uint32_t seed = 12345;
    for (size_t i = 0; i < 200; ++i)
    {
        // A linear congruential step with wraparound at 2^32, so durations vary but are the same
        // on every run; the shift drops the low bits, which cycle quickly in such a generator.
        seed = seed * 1664525u + 1013904223u;
        // 30 s to 10 min, and every 20th unit an album of 40 to 60 minutes.
        const double seconds = i % 20 == 0 ? 2400.0 + (seed >> 8) % 1200 : 30.0 + (seed >> 8) % 570;
        units.push_back({seconds, i + 1});
    }
    for (const int count : {4, 16})
    {
        const std::vector<int> parts = splitIntoShards(units, count);
        // Splitting the same units twice must give the same parts.
        EXPECT_EQ(parts, splitIntoShards(units, count));
        std::vector<double> load(static_cast<size_t>(count), 0.0);
        double total = 0.0;
        for (size_t i = 0; i < units.size(); ++i)
        {
            ASSERT_GE(parts[i], 0);
            ASSERT_LT(parts[i], count);
            load[static_cast<size_t>(parts[i])] += units[i].seconds;
            total += units[i].seconds;
        }
        const double mean = total / count;
        // No part may carry more than 1.2 times the mean duration, even with the long album units.
        EXPECT_LE(*std::max_element(load.begin(), load.end()), 1.2 * mean) << count << " parts";
    }
}

TEST(ShardChoice, TakesThePartFromTheCommandLineOrTheScheduler)
{
    using Shard = CommandLineOptions::Shard;
    using Environment = std::map<std::string, std::string>;
    struct Case
    {
        std::optional<Shard> explicitShard;
        std::optional<int> shards;
        Environment environment;
        std::optional<Shard> expected; // empty: a usage error
    };
    // An explicit --shard wins over the environment; with no scheduler variables the run is one
    // part, 0 of 1; an index with no count, a non-numeric index, or --shards with no index is a
    // usage error.
    const Case cases[] = {
        {Shard{2, 5}, std::nullopt, {{"SLURM_ARRAY_TASK_ID", "1"}}, Shard{2, 5}},
        {std::nullopt, std::nullopt, {}, Shard{0, 1}},
        {std::nullopt, std::nullopt, {{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, Shard{2, 4}},
        // A single index resubmitted sees a count of 1; --shards holds the real count.
        {std::nullopt, 4, {{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_COUNT", "1"}}, Shard{3, 4}},
        {std::nullopt, std::nullopt, {{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_COUNT", "1"}}, std::nullopt},
        {std::nullopt, 8, {{"JOB_COMPLETION_INDEX", "7"}}, Shard{7, 8}},
        {std::nullopt, 8, {{"AWS_BATCH_JOB_ARRAY_INDEX", "0"}}, Shard{0, 8}},
        {std::nullopt, std::nullopt, {{"JOB_COMPLETION_INDEX", "1"}}, std::nullopt},
        {std::nullopt, 4, {{"JOB_COMPLETION_INDEX", "x1"}}, std::nullopt},
        {std::nullopt, 4, {}, std::nullopt},
    };
    for (const Case& c : cases)
    {
        // Plays the part of getenv over the case's environment, returning null for an unset name.
        const auto get = [&](const char* name) -> const char* {
            const auto it = c.environment.find(name);
            return it == c.environment.end() ? nullptr : it->second.c_str();
        };
        if (c.expected)
        {
            const Shard shard = chooseShard(c.explicitShard, c.shards, get);
            EXPECT_EQ(shard.index, c.expected->index);
            EXPECT_EQ(shard.count, c.expected->count);
        }
        else
            EXPECT_THROW(chooseShard(c.explicitShard, c.shards, get), UsageError);
    }
}

// Interleaved stereo at 44100 Hz; the second channel is seven samples ahead, so the channels
// differ.
AudioData tone(int frames, double frequency, double amplitude)
{
    AudioData audio;
    audio.samples.resize(static_cast<size_t>(frames) * 2);
    // Samples are rounded to steps of 2^-20: 0.3 becomes round(0.3 * 1048576) = 314573, then
    // 314573 / 1048576.
    for (int n = 0; n < frames; ++n)
        for (int c = 0; c < 2; ++c)
            audio.samples[static_cast<size_t>(n * 2 + c)] =
                std::round(amplitude * std::sin(2.0 * std::numbers::pi * frequency * (n + 7 * c) / 44100.0) * 0x1p20)
                * 0x1p-20;
    return audio;
}

std::string fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A manifest of nine tracks: two albums with a target, three loose tracks, and a bad line.
class CatalogueRun : public testing::Test
{
protected:
    // Track i has 22050 + 4410 i frames, e.g. t3 has 35280. Tracks 0 to 2 form album "first" at
    // -20 LUFS, 3 and 4 album "second" with the broadcast target, and 5 to 7 stand alone with -1.5
    // dB input gain.
    void SetUp() override
    {
        fs::create_directories(folder / "mixes");
        std::ofstream manifest(folder / "catalogue.jsonl");
        for (int i = 0; i < 8; ++i)
        {
            const std::string file = "t" + std::to_string(i) + ".wav";
            writeAudio(folder / "mixes" / file, tone(22050 + 4410 * i, 200.0 + 50.0 * i, 0.05 + 0.03 * i));
            Json line = {{"input", (fs::path("mixes") / file).string()}, {"output", (fs::path("masters") / file).string()}};
            if (i < 3)
                line["album"] = "first", line["targetLufs"] = -20;
            else if (i < 5)
                line["album"] = "second", line["target"] = "broadcast";
            else
                line["inputGain"] = -1.5;
            manifest << line.dump() << "\n";
            if (i == 5)
                manifest << "\n{\"input\": \"mixes/t1.wav\"}\n"; // a blank line, then a bad one: line 8
        }
    }

    struct Result
    {
        int exitCode;
        std::string out;
        std::string err;
    };

    // The manifest and records options are put in front of the given arguments, so each test
    // passes only its own flags.
    Result run(std::vector<std::string> args)
    {
        RenderEnvironment environment;
        environment.makeEngine = [](double rate, const EngineSettings& settings) {
            auto processor = std::make_unique<DelayProcessor>(64);
            processor->setSampleRate(rate);
            // Both channels get the combined input and output gain as a linear factor: -1.5 dB
            // gives 10^(-1.5 / 20), about 0.841.
            processor->gains[0] = processor->gains[1] =
                std::pow(10.0, (settings.inputGainDb + settings.outputGainDb) / 20.0);
            return processor;
        };
        environment.hardwareThreads = 2;
        args.insert(args.begin(), {"--manifest", (folder / "catalogue.jsonl").string(), "--records",
                                   (folder / "records").string()});
        std::ostringstream out, err;
        const int exitCode = runRenderCommand(args, out, err, environment);
        return {exitCode, out.str(), err.str()};
    }

    Json record(size_t line) const
    {
        char name[32];
        std::snprintf(name, sizeof(name), "track-%06zu.json", line);
        std::ifstream in(folder / "records" / name);
        return in ? Json::parse(in) : Json();
    }

    std::map<std::string, std::string> masters() const
    {
        // Maps each master's file name to its bytes, so runs can be compared bit for bit.
        std::map<std::string, std::string> bytes;
        for (const auto& entry : fs::directory_iterator(folder / "masters"))
            bytes[entry.path().filename().string()] = fileBytes(entry.path());
        return bytes;
    }

    TemporaryFolder folder;
};

TEST_F(CatalogueRun, RecordsEachTrackAndARerunRendersOnlyWhatIsUnfinished)
{
    const Result first = run({"--report", "json"});
    // Exit code 1 comes from the bad line alone; the other eight tracks render.
    EXPECT_EQ(first.exitCode, 1) << first.err; // the bad line
    const Json report = Json::parse(first.out);
    EXPECT_EQ(report["tracks"], 9);
    EXPECT_EQ(report["rendered"], 8);
    EXPECT_EQ(report["failed"], 1);
    EXPECT_EQ(report["failures"][0]["line"], 8);
    EXPECT_NE(first.err.find("line 8"), std::string::npos);
    ASSERT_EQ(masters().size(), 8u);

    // An album's tracks share one input gain; the records say what was made and from what.
    EXPECT_EQ(record(1)["report"]["settings"]["inputGainDb"], record(2)["report"]["settings"]["inputGainDb"]);
    EXPECT_EQ(record(1)["settings"]["album"], "first");
    // The bad line still gets a record, whose error begins with "needs".
    EXPECT_EQ(record(8)["error"].get<std::string>().find("needs"), 0u);
    EXPECT_EQ(record(9)["settings"]["inputGainDb"], -1.5);
    EXPECT_EQ(record(9)["outputChecksum"].get<std::string>().size(), 64u);

    // A rerun renders nothing; a damaged output and a changed input are rendered again, and for an
    // album track that means its album's gain is searched again over the whole album.
    const auto before = masters();
    const Json unchanged = record(4);
    // One appended byte breaks t0's checksum, and t6 gets new input audio.
    std::ofstream(folder / "masters/t0.wav", std::ios::app) << "x";
    writeAudio(folder / "mixes/t6.wav", tone(30000, 440.0, 0.1));
    const Result second = run({"--report", "json"});
    const Json again = Json::parse(second.out);
    // Only t0 and t6 are rendered again; the other six of the eight finished tracks count as
    // already done, and the bad line still fails.
    EXPECT_EQ(again["rendered"], 2) << second.out;
    EXPECT_EQ(again["alreadyDone"], 6);
    EXPECT_EQ(record(4), unchanged);
    const auto after = masters();
    // The re-render of t0 reproduces its first bytes exactly, since its album and settings did not
    // change.
    EXPECT_TRUE(after.at("t0.wav") == before.at("t0.wav"));
    EXPECT_FALSE(after.at("t6.wav") == before.at("t6.wav"));

    // The summary run renders nothing and reads the records; the bad line still makes it exit with
    // 1.
    const Result summary = run({"--summary"});
    EXPECT_EQ(summary.exitCode, 1);
    const Json figures = Json::parse(summary.out);
    EXPECT_EQ(figures["tracks"], 9);
    EXPECT_EQ(figures["done"], 8);
    EXPECT_EQ(figures["failed"], 1);
    EXPECT_EQ(figures["missing"], 0);
    ASSERT_EQ(figures["albums"].size(), 2u);
    // The first album, made whole in the first run, measures as one programme from its records as
    // it did when it was made.
    EXPECT_EQ(report["albums"][0]["album"], "first");
    EXPECT_NEAR(figures["albums"][0]["outputIntegratedLufs"].get<double>(),
                report["albums"][0]["outputIntegratedLufs"].get<double>(), 0.03);
    EXPECT_NEAR(figures["albums"][0]["outputIntegratedLufs"].get<double>(), -20.0, 0.3);
    EXPECT_TRUE(figures["integratedLufs"]["min"].is_number());
}

// The parts together make the whole catalogue, bit for bit, each track in exactly one part, and
// the summary counts what is still missing.
TEST_F(CatalogueRun, PartsTogetherRenderTheWholeCatalogueOnce)
{
    // A whole run first gives reference masters; then masters and records are removed so the parts
    // start from nothing.
    ASSERT_EQ(run({}).exitCode, 1);
    const auto whole = masters();
    fs::remove_all(folder / "masters");
    fs::remove_all(folder / "records");

    std::map<int, std::string> partOfLine;
    for (int part = 0; part < 3; ++part)
    {
        // Records are not removed between parts, so the loop below sees earlier parts' records
        // again; emplace keeps the part first seen for each line.
        const Result result = run({"--shard", std::to_string(part) + "/3", "--report", "json"});
        const Json report = Json::parse(result.out);
        // Within one part every track it was given either renders or fails.
        EXPECT_EQ(report["rendered"].get<int>() + report["failed"].get<int>(), report["tracks"].get<int>());
        for (const auto& entry : fs::directory_iterator(folder / "records"))
        {
            const Json r = Json::parse(std::ifstream(entry.path()));
            partOfLine.emplace(r["line"].get<int>(), r["shard"].get<std::string>());
        }
        if (part == 0)
        {
            // After part 0 alone, the tracks missing are exactly those left for the other parts.
            EXPECT_EQ(Json::parse(run({"--summary"}).out)["missing"], 9 - report["tracks"].get<int>());
        }
    }
    EXPECT_EQ(partOfLine.size(), 9u);
    EXPECT_EQ(partOfLine[1], partOfLine[2]); // an album stays in one part
    EXPECT_EQ(partOfLine[1], partOfLine[3]);
    EXPECT_TRUE(masters() == whole); // bytes, not shown
}

// A catalogue knows a track is done by its output's checksum, which a stream does not keep.
TEST_F(CatalogueRun, RefusesAStreamedOutputAsAnErrorOfItsLine)
{
    fs::create_directories(folder / "masters");
    ASSERT_EQ(mkfifo((folder / "masters/t7.wav").c_str(), 0600), 0);
    const Result result = run({"--report", "json"});
    const Json report = Json::parse(result.out);
    ASSERT_EQ(report["failed"], 2) << result.out; // the stream and the bad line
    EXPECT_EQ(report["failures"][1]["line"], 10);
    EXPECT_NE(report["failures"][1]["message"].get<std::string>().find("is a stream"), std::string::npos);
    // The FIFO is left in place, not replaced by a file.
    EXPECT_TRUE(fs::is_fifo(folder / "masters/t7.wav"));
}

TEST_F(CatalogueRun, RefusesWhatCannotBeRunAsOneJsonError)
{
    struct Case
    {
        std::vector<std::string> args;
        std::string message;
    };
    // Each case must fail with exit code 2 and a JSON error in standard output; "4/4" is refused
    // because the index must be below the count.
    const Case cases[] = {
        {{"--shard", "4/4"}, "--shard needs K/N"},
        {{"--shards", "4"}, "needs the part's index"},
        {{"--album"}, "--album"},
        {{"extra.wav"}, "give no files"},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--report", "json"});
        const Result result = run(args);
        EXPECT_EQ(result.exitCode, 2);
        const Json error = Json::parse(result.out)["error"];
        EXPECT_EQ(error["code"], 2);
        EXPECT_NE(error["message"].get<std::string>().find(c.message), std::string::npos) << error;
    }
    // No masters folder exists afterwards, so nothing was rendered before these runs were refused.
    EXPECT_FALSE(fs::exists(folder / "masters"));
}
} // namespace
