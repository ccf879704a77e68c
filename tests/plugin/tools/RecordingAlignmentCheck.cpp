// Compares a recording of the plug-in made through a real-time host with the offline renderer's
// output of the same input. The recording lags by the plug-in's latency plus whatever the host's
// own buffering adds; this finds that lag, prints it, and checks that the recording equals the
// rendered file there, sample for sample within float rounding.
//   plexon-recording-check RENDERED.wav RECORDED.wav LATENCY
// Exit status 0 when the files line up, 1 when not, 2 on bad input.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// Both files hold 32-bit float samples that went through the same double-precision engine;
// the recording's samples were rounded to float once more on the way into the host.
constexpr double tolerance = 1e-6;
// Lags searched beyond the latency: the host's buffering (a few periods of up to 8192 frames).
constexpr int maxHostDelay = 4 * 8192;
// Frames compared when searching for the lag.
constexpr int probeFrames = 8192;

struct Audio
{
    int channels = 0;
    int sampleRate = 0;
    std::vector<float> samples; // interleaved
    long frames() const { return channels == 0 ? 0 : static_cast<long>(samples.size()) / channels; }
};

bool load(const char* path, Audio& audio)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (file == nullptr)
    {
        std::fprintf(stderr, "cannot read %s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    audio.channels = info.channels;
    audio.sampleRate = info.samplerate;
    audio.samples.resize(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, audio.samples.data(), info.frames);
    sf_close(file);
    return true;
}

double largestDifference(const Audio& rendered, const Audio& recorded, long lag, long start, long frames)
{
    double largest = 0.0;
    for (long n = start; n < start + frames; ++n)
        for (int c = 0; c < rendered.channels; ++c)
            largest = std::max(largest, std::abs(static_cast<double>(rendered.samples[static_cast<size_t>(n * 2 + c)])
                                                 - recorded.samples[static_cast<size_t>((n + lag) * 2 + c)]));
    return largest;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: %s RENDERED.wav RECORDED.wav LATENCY\n", argv[0]);
        return 2;
    }
    Audio rendered, recorded;
    if (!load(argv[1], rendered) || !load(argv[2], recorded))
        return 2;
    const long latency = std::atol(argv[3]);
    if (rendered.channels != 2 || recorded.channels != 2 || rendered.sampleRate != recorded.sampleRate)
    {
        std::fprintf(stderr, "expected two stereo files at one rate\n");
        return 2;
    }

    // Probe a stretch in the middle, where the music plays.
    const long probeStart = rendered.frames() / 2;
    long bestLag = -1;
    double bestDifference = 1e300;
    for (long lag = latency; lag <= latency + maxHostDelay; ++lag)
    {
        if (probeStart + probeFrames + lag > recorded.frames())
            break;
        const double difference = largestDifference(rendered, recorded, lag, probeStart, probeFrames);
        if (difference < bestDifference)
        {
            bestDifference = difference;
            bestLag = lag;
        }
    }
    if (bestLag < 0)
    {
        std::fprintf(stderr, "recording too short: %ld frames\n", recorded.frames());
        return 1;
    }

    const long compared = std::min(rendered.frames(), recorded.frames() - bestLag);
    const double difference = largestDifference(rendered, recorded, bestLag, 0, compared);
    std::printf("lag %ld frames = latency %ld + host %ld; %ld frames compared, largest difference %.3g\n", bestLag,
                latency, bestLag - latency, compared, difference);
    return difference <= tolerance && compared >= rendered.frames() * 3 / 4 ? 0 : 1;
}
