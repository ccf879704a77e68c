#include "SoundTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

// The engine's output on the test music, held against a recording of it: any change that is
// meant only to make the engine faster has to leave its sound where it was.
//
// Each case renders three seconds of a clip through the whole engine (as its owners set it up)
// and compares every 61st frame of both channels over the full length, so that every stage's
// state at every point of the render takes part; 61 is prime so the picks slide through the
// 512-frame blocks and the internal partitions. Run with PLEXON_RECORD_GOLDEN=1 to record the
// fixtures afresh from the engine as it stands.
//
// Tolerance: 1e-11 of the case's peak output level. FFTW's measured plans pick different
// algorithms from run to run and alone move the output by some 3.5e-14; regrouping sums (fused
// filter sections, a polyphase decimator, FIR taps trimmed below 1e-13 of their summed magnitude,
// vector clones without FMA contraction) adds rounding of the same order, which the recursive
// filters and the dynamics' gain computers carry on for a while. A real change of the sound, such
// as a coefficient off in its eleventh digit, a sample out of place or a parameter smoothed
// differently, is far larger than that.
namespace
{
constexpr double relativeTolerance = 1e-11;
constexpr size_t stride = 61;    // frames between compared samples
constexpr double clipSeconds = 3.0;

struct GoldenCase
{
    const char* clip;
    double inputGainDb;
    double sampleRate;
    int resolutionMode;
    const char* fixture;
};

const GoldenCase goldenCases[] = {
    {"reggae_44k1.flac", 0.0, 44100.0, 0, "reggae-44100-low-latency.f64"},
    {"reggae_44k1.flac", 0.0, 44100.0, 1, "reggae-44100-high-resolution.f64"},
    {"reggae_44k1.flac", 0.0, 96000.0, 0, "reggae-96000-low-latency.f64"},
    {"reggae_44k1.flac", 0.0, 96000.0, 1, "reggae-96000-high-resolution.f64"},
    // Driven 6 dB harder, so the compressor and the clipper work throughout.
    {"drums_acoustic_48k.flac", 6.0, 44100.0, 0, "drums-44100-low-latency.f64"},
    {"drums_acoustic_48k.flac", 6.0, 44100.0, 1, "drums-44100-high-resolution.f64"},
    {"drums_acoustic_48k.flac", 6.0, 96000.0, 0, "drums-96000-low-latency.f64"},
    {"drums_acoustic_48k.flac", 6.0, 96000.0, 1, "drums-96000-high-resolution.f64"},
};

void PrintTo(const GoldenCase& c, std::ostream* os)
{
    *os << c.fixture;
}

std::filesystem::path fixturePath(const GoldenCase& c)
{
    return std::filesystem::path(TEST_FIXTURES_DIR) / "golden" / c.fixture;
}

// The compared samples: frames 0, stride, 2 stride..., left then right of each.
std::vector<double> pickSamples(const Stereo& output)
{
    std::vector<double> picked;
    for (size_t i = 0; i < output.frames(); i += stride)
        for (const auto& channel : output.channel)
            picked.push_back(channel[i]);
    return picked;
}

// Little-endian IEEE doubles, as every machine the engine is built for stores them.
std::vector<double> readFixture(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path.string());
    std::vector<double> values(std::filesystem::file_size(path) / sizeof(double));
    file.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(double)));
    return values;
}

void writeFixture(const std::filesystem::path& path, const std::vector<double>& values)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(double)));
}

class EngineGoldenOutput : public ::testing::TestWithParam<GoldenCase>
{
};
} // namespace

TEST_P(EngineGoldenOutput, MatchesTheRecordedOutputOnTheTestMusic)
{
    const GoldenCase& c = GetParam();
    const Stereo input = resample(readClip(c.clip, clipSeconds), c.sampleRate);
    EngineSettings settings;
    settings.resolutionMode = c.resolutionMode;
    settings.inputGainDb = c.inputGainDb;
    const Stereo output = render(input, settings);
    ASSERT_EQ(output.frames(), input.frames());
    const std::vector<double> picked = pickSamples(output);

    if (std::getenv("PLEXON_RECORD_GOLDEN") != nullptr)
    {
        writeFixture(fixturePath(c), picked);
        GTEST_SKIP() << "recorded " << fixturePath(c);
    }

    const std::vector<double> golden = readFixture(fixturePath(c));
    ASSERT_EQ(picked.size(), golden.size()) << "the render's length changed";
    double peak = 0.0;
    for (double x : golden)
        peak = std::max(peak, std::abs(x));
    ASSERT_GT(peak, 0.1) << "the recording holds no music";

    double worst = 0.0;
    size_t worstIndex = 0;
    for (size_t i = 0; i < golden.size(); ++i)
    {
        const double error = std::abs(picked[i] - golden[i]);
        if (!(error <= worst)) // also catches NaN
        {
            worst = error;
            worstIndex = i;
        }
    }
    std::ostringstream figure;
    figure << worst / peak;
    RecordProperty("worstRelativeError", figure.str());
    EXPECT_LE(worst / peak, relativeTolerance)
        << "frame " << worstIndex / 2 * stride << ", channel " << worstIndex % 2 << ": " << picked[worstIndex]
        << " against " << golden[worstIndex];
}

INSTANTIATE_TEST_SUITE_P(ClipsRatesAndModes, EngineGoldenOutput, ::testing::ValuesIn(goldenCases),
    [](const ::testing::TestParamInfo<GoldenCase>& info) {
        std::string name = info.param.fixture;
        name = name.substr(0, name.find('.'));
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });
