/*
 * Renders every FLAC clip in the test audio folder through a freshly created mastering engine in
 * both resolution modes, using OfflineRenderer with an in-memory source and sink, then checks
 * loudness figures and octave-band spectra of input and outputs against fixed limits. A second
 * test renders a quiet 1 kHz sine and measures its harmonic distortion from one FFT. The source,
 * sink and meter all assume interleaved stereo, which is why the music test asserts two channels
 * before rendering.
 */
#include "EngineFactory.h"
#include "LoudnessMeter.h"
#include "OfflineRenderer.h"
#include "RealFFT.h"
#include "ToolTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <vector>

// The product's targets, measured by rendering the test music with the engine exactly as the
// renderer does. A change of tuning or of any stage that breaks one of them fails here.
namespace
{
// Each band spans centre / sqrt(2) to centre * sqrt(2), so the 1000 Hz band covers about 707 to
// 1414 Hz; numOctaves must match this array's length.
constexpr double octaveCentres[] = {63, 125, 250, 500, 1000, 2000, 4000, 8000};
constexpr int numOctaves = 8;

class VectorSource : public OfflineRenderer::Source
{
public:
    // Holds a reference, so the AudioData must outlive the source; render keeps its input alive
    // for the whole render.
    explicit VectorSource(const AudioData& a) : audio(a) {}
    int getNumChannels() const override { return 2; }
    double getSampleRate() const override { return audio.sampleRate; }
    int read(double* out, int maxFrames) override
    {
        // Clamps to the frames left: with 10 frames remaining and maxFrames 1024 it copies 10, and
        // it returns 0 once position reaches the end.
        const int n = std::min(maxFrames, static_cast<int>(audio.frames()) - position);
        // Offsets are doubled because samples hold interleaved left/right pairs.
        std::copy_n(audio.samples.begin() + 2 * position, 2 * n, out);
        position += n;
        return n;
    }

private:
    const AudioData& audio;
    int position = 0;
};

class VectorSink : public OfflineRenderer::Sink
{
public:
    void write(const double* interleaved, int numFrames) override
    {
        // Appends every written block in order, so samples ends up holding the whole render.
        samples.insert(samples.end(), interleaved, interleaved + 2 * numFrames);
    }
    std::vector<double> samples;
};

AudioData render(const AudioData& input, bool highResolution, bool processing = true)
{
    auto engine = createMasteringEngine(input.sampleRate, highResolution, 0.0, 0.0, processing);
    OfflineRenderer renderer(*engine);
    VectorSource source(input);
    VectorSink sink;
    renderer.render(source, sink);
    // Copying the input keeps its sample rate, channel count and format; only the samples are
    // replaced.
    AudioData output = input;
    output.samples = std::move(sink.samples);
    return output;
}

LoudnessFigures loudness(const AudioData& audio)
{
    LoudnessMeter meter(2, static_cast<int>(audio.sampleRate));
    meter.add(audio.samples.data(), static_cast<int>(audio.frames()));
    return meter.getFigures();
}

// Power per octave band (dB), from Hann-windowed 8192-point spectra of the channel sum.
std::vector<double> octaveBandsDb(const AudioData& audio)
{
    constexpr int size = 8192;
    plexon::RealFFT fft(size, plexon::RealFFT::Planning::estimate);
    std::vector<double> frame(size), re(size / 2 + 1), im(size / 2 + 1);
    std::vector<double> power(numOctaves, 0.0);
    // Hops by half a window (4096 frames), so windows overlap by 50%; trailing frames short of a
    // full window are skipped, and an input under 8192 frames leaves every band at zero power.
    for (int start = 0; start + size <= static_cast<int>(audio.frames()); start += size / 2)
    {
        for (int i = 0; i < size; ++i)
        {
            const double window = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / size);
            const size_t k = static_cast<size_t>(start + i) * 2;
            // Sums left and right into one channel before windowing.
            frame[static_cast<size_t>(i)] = window * (audio.samples[k] + audio.samples[k + 1]);
        }
        fft.forward(frame.data(), re.data(), im.data());
        // Starts at bin 1 to skip DC; at 48 kHz bin 1 lies at about 5.86 Hz.
        for (int bin = 1; bin <= size / 2; ++bin)
        {
            const double hz = bin * audio.sampleRate / size;
            for (int b = 0; b < numOctaves; ++b)
                if (hz >= octaveCentres[b] / std::sqrt(2.0) && hz < octaveCentres[b] * std::sqrt(2.0))
                    power[static_cast<size_t>(b)] += re[static_cast<size_t>(bin)] * re[static_cast<size_t>(bin)]
                                                     + im[static_cast<size_t>(bin)] * im[static_cast<size_t>(bin)];
        }
    }
    std::vector<double> db;
    for (double p : power)
        db.push_back(10.0 * std::log10(p + 1e-30));
    return db;
}

TEST(MasteringTargets, HoldOnRealMusicInBothModes)
{
    const std::filesystem::path folder = PLEXON_AUDIO_DIR;
    if (!std::filesystem::is_directory(folder))
        FAIL() << "no test audio at " << folder;

    int clips = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        if (entry.path().extension() != ".flac")
            continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const AudioData input = readAudio(entry.path());
        ASSERT_EQ(input.channels, 2);
        ++clips;

        const AudioData low = render(input, false);
        const AudioData high = render(input, true);
        const auto in = loudness(input), outLow = loudness(low), outHigh = loudness(high);
        const auto bandsIn = octaveBandsDb(input), bandsLow = octaveBandsDb(low), bandsHigh = octaveBandsDb(high);

        std::vector<double> change(numOctaves), modeDifference(numOctaves);
        for (int b = 0; b < numOctaves; ++b)
        {
            change[static_cast<size_t>(b)] = bandsLow[static_cast<size_t>(b)] - bandsIn[static_cast<size_t>(b)];
            modeDifference[static_cast<size_t>(b)] = bandsHigh[static_cast<size_t>(b)] - bandsLow[static_cast<size_t>(b)];
        }
        // The mean band change stands for the overall gain, so worstBand measures how far any
        // band's change strays from it, a tonal shift independent of level.
        const double overallGain = std::accumulate(change.begin(), change.end(), 0.0) / numOctaves;
        double worstBand = 0.0, worstModeBand = 0.0;
        for (int b = 0; b < numOctaves; ++b)
        {
            worstBand = std::max(worstBand, std::abs(change[static_cast<size_t>(b)] - overallGain));
            worstModeBand = std::max(worstModeBand, std::abs(modeDifference[static_cast<size_t>(b)]));
        }

        std::printf("%s: %+.2f LU, LRA %.1f -> %.1f LU, true peak %.2f / %.2f dBTP, worst octave %.2f dB, "
                    "modes differ by %.2f LU and %.2f dB\n",
                    name.c_str(), outLow.integratedLufs - in.integratedLufs, in.loudnessRangeLu,
                    outLow.loudnessRangeLu, outLow.truePeakDbtp, outHigh.truePeakDbtp, worstBand,
                    outHigh.integratedLufs - outLow.integratedLufs, worstModeBand);

        // Both modes must keep true peak at or below -0.5 dBTP, raise integrated loudness by 3 to
        // 8 LU, and keep at least 60% of the input's loudness range.
        for (const auto& out : {outLow, outHigh})
        {
            EXPECT_LE(out.truePeakDbtp, -0.5);
            EXPECT_GE(out.integratedLufs - in.integratedLufs, 3.0);
            EXPECT_LE(out.integratedLufs - in.integratedLufs, 8.0);
            EXPECT_GE(out.loudnessRangeLu, 0.6 * in.loudnessRangeLu);
        }
        EXPECT_LE(worstBand, 3.0);
        EXPECT_LE(std::abs(outHigh.integratedLufs - outLow.integratedLufs), 0.3);
        EXPECT_LE(worstModeBand, 0.5);
    }
    // Fails the test when the folder holds no FLAC clip, since the loop alone would pass
    // vacuously.
    EXPECT_GT(clips, 0);
}

TEST(MasteringTargets, QuietSineStaysClean)
{
    AudioData sine;
    sine.sampleRate = 48000;
    const int frames = 4 * 48000;
    // -18 dBFS as linear amplitude, about 0.126.
    const double amplitude = std::pow(10.0, -18.0 / 20.0);
    for (int n = 0; n < frames; ++n)
    {
        const double x = amplitude * std::sin(2.0 * M_PI * 1000.0 * n / sine.sampleRate);
        sine.samples.push_back(x);
        sine.samples.push_back(x);
    }
    const AudioData out = render(sine, false);

    // One second from the middle: 1000 Hz falls exactly on a bin, so no window is needed.
    const int size = 48000;
    plexon::RealFFT fft(size, plexon::RealFFT::Planning::estimate);
    std::vector<double> frame(size), re(size / 2 + 1), im(size / 2 + 1);
    for (int i = 0; i < size; ++i)
        frame[static_cast<size_t>(i)] = out.samples[static_cast<size_t>(2 * (frames / 2 + i))];
    fft.forward(frame.data(), re.data(), im.data());
    auto magnitude = [&](int bin) { return std::hypot(re[static_cast<size_t>(bin)], im[static_cast<size_t>(bin)]); };
    double harmonics = 0.0;
    // Harmonics 2 to 23, all below the 24 kHz Nyquist frequency.
    for (int k = 2; k * 1000 < 24000; ++k)
        harmonics += magnitude(k * 1000) * magnitude(k * 1000);
    // Ratio of the harmonics' combined magnitude to the fundamental's; the limit of 0.01 is 1%
    // THD.
    const double thd = std::sqrt(harmonics) / magnitude(1000);
    std::printf("THD of a 1 kHz sine at -18 dBFS: %.3f %%\n", 100.0 * thd);
    EXPECT_LT(thd, 0.01);
}

} // namespace
