#include "CommandLineOptions.h"
#include "EngineFactory.h"
#include "ProgressBar.h"
#include "RenderCommand.h"
#include "RenderReport.h"

#include "ToolTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <numbers>
#include <sstream>
#include <thread>

namespace
{
namespace fs = std::filesystem;

struct CommandRun
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A stereo test signal with different content left and right, exactly representable in float:
// every sample is a multiple of 2^-20. (Rounding through static_cast<float> is not used: GCC 12.2
// at -O2 and above drops that conversion in this vectorised loop.)
AudioData makeSignal(int frames, int sampleRate = 44100, double amplitude = 0.3, int channels = 2)
{
    AudioData audio;
    audio.channels = channels;
    audio.sampleRate = sampleRate;
    audio.samples.resize(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    for (int n = 0; n < frames; ++n)
        for (int c = 0; c < channels; ++c)
        {
            const double frequency = 997.0 + 331.0 * c;
            const double x = amplitude * std::sin(2.0 * std::numbers::pi * frequency * n / sampleRate + 0.3 * c);
            audio.samples[static_cast<size_t>(n * channels + c)] = std::round(x * 0x1p20) * 0x1p-20;
        }
    return audio;
}

std::string fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t countLines(const std::string& text)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Runs the command in-process with a delay processor as the engine.
class RenderCommandTest : public testing::Test
{
protected:
    CommandRun run(const std::vector<std::string>& args)
    {
        RenderEnvironment environment;
        environment.makeEngine = [this](double rate, const EngineSettings&) {
            auto processor = std::make_unique<DelayProcessor>(latency);
            processor->setSampleRate(rate);
            processor->gains[0] = processor->gains[1] = gain;
            processor->throwAfterCalls = throwAfterCalls;
            return processor;
        };
        environment.umaskBits = 022;
        environment.hardwareThreads = 2;
        environment.interactive = interactive;
        std::ostringstream out, err;
        CommandRun result;
        result.exitCode = runRenderCommand(args, out, err, environment);
        result.out = out.str();
        result.err = err.str();
        return result;
    }

    std::string path(const std::string& name) const { return (folder / name).string(); }

    TemporaryFolder folder;
    int latency = 0;
    double gain = 1.0;
    int throwAfterCalls = 0;
    bool interactive = false;
};
} // namespace

// Through files, a 3000-sample latency is removed completely: 32-bit float in and out, every bit
// and the length kept. The finished file has the usual permissions, not the temporary 0600.
TEST_F(RenderCommandTest, PassesFloatAudioThroughBitExactWithTheLatencyRemoved)
{
    latency = 3000;
    const AudioData input = makeSignal(10000);
    writeAudio(path("in.wav"), input);

    const CommandRun result = run({path("in.wav"), path("out.wav")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");

    const AudioData output = readAudio(path("out.wav"));
    EXPECT_EQ(output.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(output.channels, 2);
    EXPECT_EQ(output.sampleRate, 44100);
    EXPECT_EQ(output.samples, input.samples);

    struct stat status{};
    ASSERT_EQ(stat(path("out.wav").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    EXPECT_EQ(folder.list(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

// A processor's quiet tail may hold values far below the smallest normal float; the float file
// gets exact zeros there instead of subnormals.
TEST_F(RenderCommandTest, WritesNoSubnormalFloats)
{
    gain = 1e-40;
    AudioData input = makeSignal(4000);
    writeAudio(path("in.wav"), input);
    ASSERT_EQ(run({path("in.wav"), path("out.wav"), "--bits", "32f"}).exitCode, 0);
    const AudioData output = readAudio(path("out.wav"));
    for (double x : output.samples)
        ASSERT_EQ(x, 0.0);
}

TEST_F(RenderCommandTest, KeepsMonoFilesMono)
{
    latency = 64;
    const AudioData input = makeSignal(4000, 48000, 0.3, 1);
    writeAudio(path("mono.wav"), input);

    const CommandRun result = run({path("mono.wav"), path("mono-out.wav")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const AudioData output = readAudio(path("mono-out.wav"));
    EXPECT_EQ(output.channels, 1);
    EXPECT_EQ(output.sampleRate, 48000);
    EXPECT_EQ(output.samples, input.samples);
}

// Every refusal is one line on stderr, a non-zero exit, and no file written or changed.
TEST_F(RenderCommandTest, RefusesBadInputsAndOptionsWithOneLineAndNoOutput)
{
    writeAudio(path("in.wav"), makeSignal(2000));
    AudioData threeChannels = makeSignal(2000, 44100, 0.3, 3);
    writeAudio(path("three.wav"), threeChannels);
    writeAudio(path("4k.wav"), makeSignal(2000, 4000));
    writeAudio(path("400k.wav"), makeSignal(2000, 400000));
    {
        std::ofstream text(path("text.wav"));
        text << "this is not audio\n";
    }
    const std::string inputBytes = fileBytes(path("in.wav"));
    const std::vector<std::string> filesBefore = folder.list();

    struct Case
    {
        std::vector<std::string> args;
        int exitCode;
        std::string errorPart;
    };
    const std::string in = path("in.wav");
    const std::string out = path("out.wav");
    const std::vector<Case> cases = {
        {{path("three.wav"), out}, 1, "has 3 channels"},
        {{path("4k.wav"), out}, 1, "has a sample rate of 4000 Hz; the engine runs at 8000 to 384000 Hz"},
        {{path("400k.wav"), out}, 1, "has a sample rate of 400000 Hz"},
        {{path("missing.wav"), out}, 1, "does not exist"},
        {{path("text.wav"), out}, 1, "not a readable audio file"},
        {{in, in}, 1, "refusing to overwrite"},
        {{in, (folder.path / "." / "in.wav").string()}, 1, "refusing to overwrite"},
        {{in, path("out.mp3")}, 1, "unknown output format"},
        {{in, path("out.flac"), "--bits", "32f"}, 1, "FLAC cannot store 32-bit float"},
        {{in, path("out.ogg"), "--bits", "16"}, 1, "Ogg Vorbis"},
        {{in, path("no-such-folder/out.wav")}, 1, "cannot create a file in"},
        {{in, out, "--loud"}, 2, "unknown option '--loud'"},
        {{in, out, "--input-gain", "24.5"}, 2, "--input-gain must be between -24 and +24 dB"},
        {{in, out, "--output-gain=-30"}, 2, "--output-gain must be between -24 and +24 dB"},
        {{in, out, "--input-gain", "loud"}, 2, "--input-gain needs a number"},
        {{in, out, "--input-gain", "0x10"}, 2, "--input-gain needs a number of dB such as -3.5, got '0x10'"},
        {{in, out, "--input-gain=inf"}, 2, "--input-gain needs a number"},
        {{in, out, "--output-gain", "nan"}, 2, "--output-gain needs a number"},
        {{in, out, "--output-gain", "1e1"}, 2, "--output-gain needs a number"},
        {{in, out, "--output-gain", "-"}, 2, "--output-gain needs a number"},
        {{in, out, "--output-gain="}, 2, "--output-gain needs a"},
        {{in, out, "--high-resolution=0"}, 2, "--high-resolution takes no value"},
        {{in, out, "--output-gain"}, 2, "--output-gain needs a value"},
        {{in, out, "--bits", "20"}, 2, "--bits must be 16, 24 or 32f"},
        {{in, out, "--report", "xml"}, 2, "--report must be text or json"},
        {{in, out, "--bypass=1"}, 2, "--bypass takes no value"},
        {{in}, 2, "needs an input and an output"},
        {{in, out, path("third.wav")}, 2, "too many arguments"},
        {{in, out, "--jobs", "2"}, 2, "--jobs applies to --batch only"},
        {{in, out, "--target", "cinema"}, 2, "--target must be streaming, podcast, broadcast or loud"},
        {{in, out, "--target-lufs", "0"}, 2, "--target-lufs must be between -40 and -3 LUFS"},
        {{in, out, "--target-lufs", "-14dB"}, 2, "--target-lufs needs a loudness in LUFS"},
        {{in, out, "--target-lufs", "-14", "--target", "podcast"}, 2, "give one"},
        {{in, out, "--target", "loud", "--output-gain", "-1"}, 2, "--output-gain cannot be used with a loudness"},
        {{in, out, "--target", "loud", "--bypass"}, 2, "a loudness target needs the processing on"},
        {{in, out, "--album"}, 2, "--album applies to --batch only"},
    };
    for (const Case& c : cases)
    {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        const CommandRun result = run(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(countLines(result.err), 1u) << result.err;
        EXPECT_EQ(result.err.rfind("plexon-render: error: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(c.errorPart), std::string::npos) << result.err;
        EXPECT_EQ(folder.list(), filesBefore);

        // Asked for JSON, the same failure is also one JSON object on stdout, naming the file.
        std::vector<std::string> jsonArgs = c.args;
        jsonArgs.insert(jsonArgs.begin(), "--report=json");
        const CommandRun json = run(jsonArgs);
        EXPECT_EQ(json.exitCode, c.exitCode);
        EXPECT_EQ(json.err, result.err);
        if (std::find(c.args.begin(), c.args.end(), "--report") != c.args.end())
            continue; // the later --report xml is the one that counts
        ASSERT_EQ(countLines(json.out), 1u) << json.out;
        const auto error = nlohmann::json::parse(json.out).at("error");
        EXPECT_EQ(error.at("code"), c.exitCode);
        EXPECT_NE(error.at("message").get<std::string>().find(c.errorPart), std::string::npos) << json.out;
        EXPECT_EQ(error.contains("file"), c.exitCode == 1) << json.out;
    }
    EXPECT_EQ(fileBytes(path("in.wav")), inputBytes);
}

// A render that fails part-way leaves neither a half-written output nor a temporary file, and an
// output that existed before is left as it was.
TEST_F(RenderCommandTest, LeavesNoTraceWhenTheEngineFailsMidway)
{
    throwAfterCalls = 3;
    writeAudio(path("in.wav"), makeSignal(20000));

    CommandRun result = run({path("in.wav"), path("out.wav")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("processor failure"), std::string::npos) << result.err;
    EXPECT_EQ(folder.list(), (std::vector<std::string>{"in.wav"}));

    writeAudio(path("previous.wav"), makeSignal(100));
    const std::string previousBytes = fileBytes(path("previous.wav"));
    result = run({path("in.wav"), path("previous.wav")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(folder.list(), (std::vector<std::string>{"in.wav", "previous.wav"}));
    EXPECT_EQ(fileBytes(path("previous.wav")), previousBytes);
}

TEST_F(RenderCommandTest, TreatsNonFiniteSamplesAsSilenceWithAWarning)
{
    latency = 10;
    AudioData input = makeSignal(3000);
    input.samples[101] = std::numeric_limits<double>::quiet_NaN();
    input.samples[2000] = -std::numeric_limits<double>::infinity();
    writeAudio(path("in.wav"), input);

    const CommandRun result = run({path("in.wav"), path("out.wav")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(countLines(result.err), 1u) << result.err;
    EXPECT_EQ(result.err.rfind("plexon-render: warning: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("2 non-finite input samples"), std::string::npos) << result.err;

    const AudioData output = readAudio(path("out.wav"));
    ASSERT_EQ(output.samples.size(), input.samples.size());
    for (size_t i = 0; i < input.samples.size(); ++i)
        ASSERT_EQ(output.samples[i], (i == 101 || i == 2000) ? 0.0 : input.samples[i]) << "sample " << i;
}

// An engine that puts out NaN or infinity fails the render loudly, whatever the output format:
// nothing is written, not even a temporary file, and the frame is named.
TEST_F(RenderCommandTest, FailsWithoutOutputWhenTheEngineProducesNonFiniteSamples)
{
    latency = 300;
    writeAudio(path("in.wav"), makeSignal(5000));
    for (const double badGain : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
        for (const std::string bits : {"32f", "16", "24"})
        {
            SCOPED_TRACE(std::to_string(badGain) + " into " + bits);
            gain = badGain;
            const CommandRun result = run({path("in.wav"), path("out.wav"), "--bits", bits});
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_NE(result.err.find("in.wav: the engine put out a non-finite sample (NaN or infinity) at output "
                                      "frame 0; no output was written"),
                      std::string::npos)
                << result.err;
            EXPECT_EQ(folder.list(), (std::vector<std::string>{"in.wav"}));
        }
}

// The temporary file's name fits wherever the output's does: an output name of the longest length
// a file system allows (255 bytes) renders.
TEST_F(RenderCommandTest, WritesOutputsWithNamesOfTheLongestLength)
{
    writeAudio(path("in.wav"), makeSignal(3000));
    const std::string longName = std::string(251, 'n') + ".wav";
    const CommandRun result = run({path("in.wav"), path(longName)});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(folder.list(), (std::vector<std::string>{"in.wav", longName}));
}

// A file that holds less audio than its header announces, or whose decoding fails part-way,
// renders what could be read, and both reports say how much was expected and read.
TEST_F(RenderCommandTest, RendersWhatADamagedFileHoldsAndWarnsOfIt)
{
    struct Case
    {
        std::string name;
        int format;
        int bytesPerFrame; // of the audio, to cut; 0 for compressed formats, cut in half
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"cut16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4, "the file ends early: 10000 frames expected, 4000 read"},
        // 6000 frames and one byte off: the partial frame left at the end is not a frame
        {"cut24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 6, "the file ends early: 10000 frames expected, 3999 read"},
        {"cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 4, "the file ends early: 10000 frames expected, 4000 read"},
        {"cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0, "decoding failed part-way ("},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioData input = makeSignal(10000);
        input.format = c.format;
        writeAudio(path(c.name), input);
        const auto size = fs::file_size(path(c.name));
        fs::resize_file(path(c.name), c.bytesPerFrame == 0 ? size / 2
                                                           : size - 6000 * static_cast<uintmax_t>(c.bytesPerFrame)
                                                                 - (c.bytesPerFrame == 6 ? 1 : 0));

        for (const std::string report : {"text", "json"})
        {
            const CommandRun result = run({"--report", report, path(c.name), path("out.wav")});
            ASSERT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(countLines(result.err), 1u) << result.err;
            EXPECT_EQ(result.err.rfind("plexon-render: warning: " + path(c.name) + ": " + c.warning, 0), 0u)
                << result.err;
            EXPECT_NE(result.err.find("; the output holds the frames read\n"), std::string::npos) << result.err;
            const std::string firstLine = result.err.substr(result.err.find(c.warning));
            const std::string warning = firstLine.substr(0, firstLine.size() - 1);
            if (report == "text")
                EXPECT_NE(result.out.find("Warning  " + warning + "\n"), std::string::npos) << result.out;
            else
                EXPECT_EQ(nlohmann::json::parse(result.out)["warnings"], nlohmann::json::array({warning}));
            const size_t framesRead = std::stoul(warning.substr(warning.find(" expected, ") + 11));
            EXPECT_GT(framesRead, 0u);
            EXPECT_LT(framesRead, 10000u);
            EXPECT_EQ(readAudio(path("out.wav")).frames(), framesRead);
        }
    }
}

// A pipe has no length to show and no header to read in advance: the progress line shows the
// audio done without an estimate, and a stream that ends before its header's length is a
// truncated file like any other.
TEST_F(RenderCommandTest, MastersAPipeShowingProgressWithoutAnEstimate)
{
    AudioData input = makeSignal(10000);
    input.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    writeAudio(path("source.wav"), input);
    const std::string bytes = fileBytes(path("source.wav"));
    const size_t sentBytes = bytes.size() - 6000 * 4; // 4000 of the 10000 frames
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);

    // The feeder waits (with a timeout) for the render to open the pipe, then sends the stream
    // in two parts, long enough apart for the progress line to appear.
    std::thread feeder([&] {
        int fd = -1;
        for (int attempt = 0; attempt < 3000 && fd < 0; ++attempt)
        {
            fd = open(path("pipe").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fd < 0)
            return;
        fcntl(fd, F_SETFL, 0);
        const size_t firstPart = sentBytes / 2;
        (void)!write(fd, bytes.data(), firstPart);
        std::this_thread::sleep_for(std::chrono::duration<double>(ProgressBar::showAfterSeconds + 0.5));
        (void)!write(fd, bytes.data() + firstPart, sentBytes - firstPart);
        close(fd);
    });
    interactive = true;
    const CommandRun result = run({path("pipe"), path("out.wav")});
    feeder.join();

    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find(" of audio mastered"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("left"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("the file ends early: 10000 frames expected, 4000 read"), std::string::npos)
        << result.err;
    EXPECT_EQ(readAudio(path("out.wav")).frames(), 4000u);
}

// Float output is the signal itself. Integer output is TPDF-dithered: each code is within one
// LSB of plain rounding, the error has zero mean and the variance of rounding plus triangular
// dither (1/12 + 1/6 = 1/4 LSB^2; undithered rounding gives 1/12, rectangular dither 1/6), the
// channels are dithered independently, and a second render gives the same bits.
TEST_F(RenderCommandTest, DithersIntegerOutputOnlyAndReproducibly)
{
    const AudioData floatInput = makeSignal(44100);
    writeAudio(path("float-in.wav"), floatInput);
    ASSERT_EQ(run({path("float-in.wav"), path("float.wav")}).exitCode, 0);
    EXPECT_EQ(readAudio(path("float.wav")).samples, floatInput.samples);

    // 64-bit input whose samples fall anywhere between the integer codes.
    AudioData input = floatInput;
    input.format = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;
    for (size_t i = 0; i < input.samples.size(); ++i)
        input.samples[i] += 1e-3 * std::sin(0.7 * static_cast<double>(i));
    writeAudio(path("in.wav"), input);

    struct Depth
    {
        std::string bits;
        int shift; // libsndfile's int samples carry the code left-justified
    };
    for (const Depth& depth : {Depth{"16", 16}, Depth{"24", 8}})
    {
        SCOPED_TRACE(depth.bits);
        const std::string name = "int" + depth.bits + ".wav";
        ASSERT_EQ(run({path("in.wav"), path(name), "--bits", depth.bits}).exitCode, 0);
        const std::string firstBytes = fileBytes(path(name));
        ASSERT_EQ(run({path("in.wav"), path(name), "--bits", depth.bits}).exitCode, 0);
        EXPECT_EQ(fileBytes(path(name)), firstBytes) << "the dither is not reproducible";

        SF_INFO info{};
        SNDFILE* file = sf_open(path(name).c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        std::vector<int> codes(static_cast<size_t>(info.frames * info.channels));
        sf_readf_int(file, codes.data(), info.frames);
        sf_close(file);
        ASSERT_EQ(codes.size(), input.samples.size());

        const double fullScale = std::ldexp(1.0, 32 - depth.shift - 1);
        std::vector<double> errors[2];
        int maxRoundingDifference = 0;
        for (size_t i = 0; i < codes.size(); ++i)
        {
            const int code = codes[i] >> depth.shift;
            const double exact = input.samples[i] * fullScale;
            maxRoundingDifference = std::max(maxRoundingDifference, std::abs(code - static_cast<int>(std::lround(exact))));
            errors[i % 2].push_back(code - exact);
        }
        EXPECT_LE(maxRoundingDifference, 1);
        double mean[2], variance[2];
        for (int c = 0; c < 2; ++c)
        {
            double sum = 0.0, sumSquares = 0.0;
            for (const double e : errors[c])
                sum += e, sumSquares += e * e;
            mean[c] = sum / static_cast<double>(errors[c].size());
            variance[c] = sumSquares / static_cast<double>(errors[c].size()) - mean[c] * mean[c];
            EXPECT_NEAR(mean[c], 0.0, 0.01) << "channel " << c;
            EXPECT_NEAR(variance[c], 0.25, 0.02) << "channel " << c;
        }
        // Shared dither would correlate the channels' errors by (1/6) / (1/4) = 0.67.
        double covariance = 0.0;
        for (size_t n = 0; n < errors[0].size(); ++n)
            covariance += (errors[0][n] - mean[0]) * (errors[1][n] - mean[1]);
        covariance /= static_cast<double>(errors[0].size());
        EXPECT_NEAR(covariance / std::sqrt(variance[0] * variance[1]), 0.0, 0.05);
    }
}

// Without --bits the output keeps the input's resolution as far as the format allows.
TEST_F(RenderCommandTest, ChoosesTheBitDepthFromTheInputAndTheExtension)
{
    struct Case
    {
        int inputFormat;
        std::string output;
        std::vector<std::string> options;
        int expectedFormat;
    };
    const std::vector<Case> cases = {
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "a.wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_24, "b.wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {SF_FORMAT_WAV | SF_FORMAT_FLOAT, "c.wav", {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {SF_FORMAT_WAV | SF_FORMAT_FLOAT, "d.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "e.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "f.aiff", {}, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {SF_FORMAT_WAV | SF_FORMAT_FLOAT, "g.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {SF_FORMAT_WAV | SF_FORMAT_FLOAT, "h.wav", {"--bits", "24"}, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "i.aif", {"--bits", "32f"}, SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
        {SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "j.wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.output);
        AudioData input = makeSignal(6000);
        input.format = c.inputFormat;
        const std::string inputName = "in-" + c.output + (c.inputFormat & SF_FORMAT_FLAC ? ".flac" : ".wav");
        writeAudio(path(inputName), input);
        std::vector<std::string> args = {path(inputName), path(c.output)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandRun result = run(args);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const AudioData output = readAudio(path(c.output));
        EXPECT_EQ(output.format, c.expectedFormat);
        EXPECT_EQ(output.frames(), input.frames());
    }
}

// The report's figures for a sine of known level: a 997 Hz sine of amplitude 0.1 (-20 dBFS) in
// both channels reads -20 LUFS by the definition of the scale; the engine's -6.02 dB (gain 0.5)
// shows in the output column.
TEST_F(RenderCommandTest, ReportsLevelsLatencyAndSettingsAsOneJsonObject)
{
    latency = 480;
    gain = 0.5;
    AudioData input;
    input.sampleRate = 48000;
    input.samples.resize(2 * 48000 * 5);
    for (size_t n = 0; n < input.frames(); ++n)
        input.samples[2 * n] = input.samples[2 * n + 1]
            = 0.1 * std::sin(2.0 * std::numbers::pi * 997.0 * static_cast<double>(n) / 48000.0);
    writeAudio(path("sine.wav"), input);

    const CommandRun result =
        run({"--report", "json", "--input-gain", "-3.5", "--high-resolution", path("sine.wav"), path("out.wav")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(countLines(result.out), 1u);
    const auto json = nlohmann::json::parse(result.out);
    EXPECT_NEAR(json["input"]["integratedLufs"].get<double>(), -20.0, 0.05);
    EXPECT_NEAR(json["input"]["samplePeakDbfs"].get<double>(), -20.0, 0.01);
    EXPECT_NEAR(json["input"]["truePeakDbtp"].get<double>(), -20.0, 0.05);
    EXPECT_NEAR(json["input"]["loudnessRangeLu"].get<double>(), 0.0, 0.1);
    EXPECT_NEAR(json["output"]["integratedLufs"].get<double>(), -26.02, 0.05);
    EXPECT_NEAR(json["output"]["samplePeakDbfs"].get<double>(), -26.02, 0.01);
    EXPECT_EQ(json["latencySamples"], 480);
    EXPECT_EQ(json["frames"], 240000);
    EXPECT_EQ(json["settings"]["inputGainDb"], -3.5);
    EXPECT_EQ(json["settings"]["highResolution"], true);
    EXPECT_EQ(json["settings"]["processingEnabled"], true);
    EXPECT_GT(json["realTimeFactor"].get<double>(), 0.0);
    EXPECT_EQ(json["warnings"], nlohmann::json::array());
}

// File names are bytes: quotes, control characters and invalid UTF-8 still give valid JSON, the
// bad bytes as U+FFFD. Silence has no level: null, not a number.
TEST_F(RenderCommandTest, WritesValidJsonForAnyFileNameAndSilence)
{
    AudioData silence = makeSignal(2000);
    std::fill(silence.samples.begin(), silence.samples.end(), 0.0);
    const std::string name = "say \"hi\"\t\xFF\xC3.wav";
    writeAudio(path(name), silence);
    const CommandRun result = run({"--report", "json", path(name), path("out.wav")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto json = nlohmann::json::parse(result.out);
    EXPECT_EQ(json["inputFile"], path("say \"hi\"\t\xEF\xBF\xBD\xEF\xBF\xBD.wav"));
    EXPECT_TRUE(json["output"]["integratedLufs"].is_null());
    EXPECT_TRUE(json["output"]["samplePeakDbfs"].is_null());
}

// Batch mode: one output per input under the same name in the (new) folder, a failing file
// reported without stopping the others, and outputs that would collide refused up front.
TEST_F(RenderCommandTest, MastersABatchAndReportsEachFile)
{
    latency = 700;
    const AudioData stereo = makeSignal(5000);
    const AudioData mono = makeSignal(3000, 44100, 0.2, 1);
    writeAudio(path("a.wav"), stereo);
    writeAudio(path("b.aiff"), mono);
    writeAudio(path("c.wav"), makeSignal(1000, 44100, 0.2, 3));
    const std::string outFolder = path("mastered/today");

    const CommandRun result = run({"--batch", outFolder, "--jobs", "2", "--report", "json", path("a.wav"),
                                   path("b.aiff"), path("c.wav")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(countLines(result.err), 1u) << result.err;
    EXPECT_NE(result.err.find("c.wav: has 3 channels"), std::string::npos) << result.err;
    EXPECT_EQ(readAudio(outFolder + "/a.wav").samples, stereo.samples);
    EXPECT_EQ(readAudio(outFolder + "/b.aiff").samples, mono.samples);
    EXPECT_FALSE(fs::exists(outFolder + "/c.wav"));
    EXPECT_EQ(std::distance(fs::directory_iterator(outFolder), fs::directory_iterator()), 2);

    ASSERT_EQ(countLines(result.out), 1u);
    const auto files = nlohmann::json::parse(result.out)["files"];
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0]["inputFile"], path("a.wav"));
    EXPECT_EQ(files[1]["inputFile"], path("b.aiff"));
    EXPECT_EQ(files[1]["channels"], 1);
    EXPECT_EQ(files[2]["inputFile"], path("c.wav"));
    EXPECT_EQ(files[2]["error"], "has 3 channels; only mono and stereo files can be mastered");

    // The input folder as output folder would overwrite every input.
    const std::string aBytes = fileBytes(path("a.wav"));
    const CommandRun intoInputFolder = run({"--batch", folder.path.string(), path("a.wav")});
    EXPECT_EQ(intoInputFolder.exitCode, 1);
    EXPECT_NE(intoInputFolder.err.find("refusing to overwrite"), std::string::npos) << intoInputFolder.err;
    EXPECT_EQ(fileBytes(path("a.wav")), aBytes);

    fs::create_directory(folder.path / "other");
    writeAudio(path("other/a.wav"), stereo);
    const CommandRun collision = run({"--batch", path("out2"), path("a.wav"), path("other/a.wav")});
    EXPECT_EQ(collision.exitCode, 2);
    EXPECT_NE(collision.err.find("would both be written"), std::string::npos) << collision.err;
    EXPECT_FALSE(fs::exists(path("out2"))) << "a refused command line created the output folder";

    const CommandRun converted = run({"--batch", path("flac"), "--format", "flac", path("a.wav")});
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
    EXPECT_EQ(readAudio(path("flac/a.flac")).format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
}

TEST(RenderCommandOptions, AcceptsTheDocumentedForms)
{
    const auto options = CommandLineOptions::parse({"--input-gain=-24", "--output-gain", "24", "--high-resolution",
                                                    "--bypass", "--bits=32f", "--report=json", "--", "-in.wav",
                                                    "out.flac"});
    EXPECT_EQ(options.mode, CommandLineOptions::Mode::single);
    EXPECT_EQ(options.settings.inputGainDb, -24.0);
    EXPECT_EQ(options.settings.outputGainDb, 24.0);
    EXPECT_TRUE(options.settings.highResolution);
    EXPECT_FALSE(options.settings.processingEnabled);
    EXPECT_EQ(options.bitDepth, BitDepth::float32);
    EXPECT_EQ(options.report, CommandLineOptions::ReportFormat::json);
    EXPECT_EQ(options.inputs, (std::vector<fs::path>{"-in.wav"}));
    EXPECT_EQ(options.output, fs::path("out.flac"));

    for (const auto& [text, gainDb] : {std::pair{"+2", 2.0}, std::pair{".5", 0.5}, std::pair{"-3.", -3.0},
                                       std::pair{"007", 7.0}, std::pair{"-0", 0.0}})
        EXPECT_EQ(CommandLineOptions::parse({"--input-gain", text, "a.wav", "b.wav"}).settings.inputGainDb, gainDb)
            << text;
    EXPECT_EQ(CommandLineOptions::parse({"--output-gain=1", "--output-gain=2", "a.wav", "b.wav"}).settings.outputGainDb,
              2.0);

    EXPECT_EQ(CommandLineOptions::parse({"a.wav", "--help"}).mode, CommandLineOptions::Mode::help);
    EXPECT_EQ(CommandLineOptions::parse({"--target-lufs", "-14.5", "a.wav", "b.wav"}).targetLufs, -14.5);
    for (const auto& [name, lufs] : {std::pair{"streaming", -14.0}, std::pair{"podcast", -16.0},
                                     std::pair{"broadcast", -23.0}, std::pair{"loud", -9.0}})
        EXPECT_EQ(CommandLineOptions::parse({"--target", name, "a.wav", "b.wav"}).targetLufs, lufs) << name;
    const auto album = CommandLineOptions::parse({"--album", "--batch", "out", "a.wav"});
    EXPECT_TRUE(album.album);
    EXPECT_FALSE(album.targetLufs);

    // The help names every option, on lines a terminal shows whole.
    const std::string help = usageText();
    for (const char* option : {"--input-gain DB", "--output-gain DB", "--high-resolution", "--bypass",
                               "--bits 16|24|32f", "--report text|json", "--batch OUTDIR", "--format", "--jobs N",
                               "--help", "--version", "plexon-render [OPTIONS] INPUT OUTPUT", "--target-lufs LUFS",
                               "--target NAME", "streaming -14, podcast -16, broadcast -23, loud -9", "--album"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 100u) << line;
}

// With processing off the mastering engine passes the dry signal delayed by its own latency, so
// after compensation a float file comes back bit for bit, in both resolutions and at a rate with
// and without oversampling.
TEST(MasteringEngineRender, BypassReturnsTheInputBitExact)
{
    TemporaryFolder folder;
    for (const int rate : {44100, 96000})
        for (const bool highResolution : {false, true})
        {
            SCOPED_TRACE(std::to_string(rate) + (highResolution ? " Hz, high resolution" : " Hz, low latency"));
            const AudioData input = makeSignal(rate / 2, rate);
            writeAudio(folder / "in.wav", input);

            RenderEnvironment environment;
            environment.makeEngine = makeMasteringEngineMaker();
            std::ostringstream out, err;
            std::vector<std::string> args = {"--bypass", (folder / "in.wav").string(), (folder / "out.wav").string()};
            if (highResolution)
                args.push_back("--high-resolution");
            ASSERT_EQ(runRenderCommand(args, out, err, environment), 0) << err.str();
            const AudioData output = readAudio(folder / "out.wav");
            ASSERT_EQ(output.samples.size(), input.samples.size());
            for (size_t i = 0; i < input.samples.size(); ++i)
                ASSERT_EQ(output.samples[i], input.samples[i]) << "sample " << i;
        }
}

// A target or an album reads its inputs more than once: a FIFO among them is refused before
// anything is read (reading it would take its audio, and a FIFO without a writer would block).
TEST_F(RenderCommandTest, RefusesInputsThatCannotBeReadTwiceBeforeReadingAny)
{
    writeAudio(path("in.wav"), makeSignal(20000));
    ASSERT_EQ(mkfifo(path("fifo.wav").c_str(), 0600), 0);
    const std::vector<std::vector<std::string>> commands = {
        {"--batch", path("out"), "--album", "--target", "streaming", path("in.wav"), path("fifo.wav")},
        {"--target", "podcast", path("fifo.wav"), path("out.wav")},
    };
    for (const auto& args : commands)
    {
        const CommandRun result = run(args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find("fifo.wav: is a pipe; a loudness target or an album reads its inputs more than once"),
                  std::string::npos)
            << result.err;
    }
    EXPECT_FALSE(fs::exists(path("out.wav")));
    EXPECT_TRUE(fs::is_empty(path("out")));
}
