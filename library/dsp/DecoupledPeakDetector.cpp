#include "DecoupledPeakDetector.h"

#include "PlexonAssert.h"
#include "Processor.h"
#include "VectorClones.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plexon
{

namespace
{
// One-pole coefficient for a time value in seconds; the time constant is a quarter of it.
double coefficientFor(double timeValue, double sampleRate)
{
    return timeValue != 0.0 ? 1.0 - std::exp(-1.0 / (timeValue * sampleRate * 0.25)) : 1.0;
}
} // namespace

DecoupledPeakDetector::DecoupledPeakDetector(int channelCount, double attackTime, double releaseTime)
    : numChannels(channelCount), attack(attackTime), release(releaseTime)
{
    PLEXON_ASSERT(numChannels <= maxChannels, "A peak detector serves at most two channels: " << numChannels);
}

void DecoupledPeakDetector::attach(Processor& newOwner)
{
    owner = &newOwner;
    updateCoefficients();
    reset();
}

void DecoupledPeakDetector::updateCoefficients()
{
    if (owner == nullptr)
        return;
    const double fs = owner->getSampleRate();
    if (fs <= 0.0)
        return;
    attackCoef = coefficientFor(attack, fs);
    releaseCoef = coefficientFor(release, fs);
    attackKeep = 1.0 - attackCoef;
    releaseKeep = 1.0 - releaseCoef;
}

void DecoupledPeakDetector::reset()
{
    for (int c = 0; c < numChannels; ++c)
        envelope[c] = peak[c] = 0.0;
}

namespace
{
constexpr int maxLanes = DecoupledPeakDetector::maxTogether * DecoupledPeakDetector::maxChannels;

// Independent recurrences of processSample, one per lane: a detector's state for one channel and
// that channel's block.
struct Lanes
{
    const double* input[maxLanes];
    double* output[maxLanes];
    double peak[maxLanes];
    double envelope[maxLanes];
    double attackCoef[maxLanes];
    double attackKeep[maxLanes];
    double releaseKeep[maxLanes];
};

// W lanes in the elements of one vector (of two registers where W doubles do not fit in one).
template <int W>
struct LaneTypes;
template <>
struct LaneTypes<2>
{
    typedef double Vector __attribute__((vector_size(2 * sizeof(double))));
};
template <>
struct LaneTypes<4>
{
    typedef double Vector __attribute__((vector_size(4 * sizeof(double))));
};

// Advances V vectors of W lanes side by side, two samples per step as processBlocks describes,
// and an odd last sample with processSample's step. std::max(x, held) is written as
// held > x ? held : x, its exact equivalent also where either is a NaN (both give x), because the
// compiler emits that form as one max instruction (which returns its second operand unless the
// first is greater) instead of a compare and a blend. Multiplying by a positive factor commutes
// with max, rounding included, so the peak's two-step form differs from two single steps only in
// rounding releaseKeep^2 once instead of multiplying by releaseKeep twice. The pair max(x[n+1],
// c x[n]) is formed before the held peak joins it, which keeps it off the chain; NaNs still go
// as in processSample's order: one at x[n+1] wins, one in the held peak loses, and one at x[n]
// makes e[n] and every later envelope NaN in either order. All inputs of a step are read before
// any output is written, so an output may be the input it belongs to, and a lane may repeat
// another one exactly.
template <int W, int V>
[[gnu::always_inline]] inline void runLanes(Lanes& lanes, int numFrames) noexcept
{
    using Vector = typename LaneTypes<W>::Vector;
    Vector p[V], e[V], a[V], b[V], c[V], ab[V], bb[V], cc[V];
    for (int v = 0; v < V; ++v)
        for (int k = 0; k < W; ++k)
        {
            const int lane = W * v + k;
            p[v][k] = lanes.peak[lane];
            e[v][k] = lanes.envelope[lane];
            a[v][k] = lanes.attackCoef[lane];
            b[v][k] = lanes.attackKeep[lane];
            c[v][k] = lanes.releaseKeep[lane];
            ab[v][k] = lanes.attackCoef[lane] * lanes.attackKeep[lane];
            bb[v][k] = lanes.attackKeep[lane] * lanes.attackKeep[lane];
            cc[v][k] = lanes.releaseKeep[lane] * lanes.releaseKeep[lane];
        }
    const auto load = [&lanes](Vector& x, int v, int n) {
        double inputs[W];
        for (int k = 0; k < W; ++k)
            inputs[k] = lanes.input[W * v + k][n];
        std::memcpy(&x, inputs, sizeof inputs);
    };
    int n = 0;
    for (; n + 1 < numFrames; n += 2)
    {
        Vector x0[V], x1[V];
        for (int v = 0; v < V; ++v)
        {
            load(x0[v], v, n);
            load(x1[v], v, n + 1);
        }
        Vector e0[V];
        for (int v = 0; v < V; ++v)
        {
            const Vector held0 = c[v] * p[v];
            const Vector p0 = held0 > x0[v] ? held0 : x0[v];
            const Vector decayed0 = c[v] * x0[v];
            const Vector pair = decayed0 > x1[v] ? decayed0 : x1[v];
            const Vector held1 = cc[v] * p[v];
            const Vector p1 = held1 > pair ? held1 : pair;
            e0[v] = b[v] * e[v] + a[v] * p0;
            e[v] = bb[v] * e[v] + (ab[v] * p0 + a[v] * p1);
            p[v] = p1;
        }
        for (int v = 0; v < V; ++v)
            for (int k = 0; k < W; ++k)
            {
                lanes.output[W * v + k][n] = e0[v][k];
                lanes.output[W * v + k][n + 1] = e[v][k];
            }
    }
    if (n < numFrames)
    {
        Vector x[V];
        for (int v = 0; v < V; ++v)
            load(x[v], v, n);
        for (int v = 0; v < V; ++v)
        {
            const Vector held = c[v] * p[v];
            p[v] = held > x[v] ? held : x[v];
            e[v] = b[v] * e[v] + a[v] * p[v];
        }
        for (int v = 0; v < V; ++v)
            for (int k = 0; k < W; ++k)
                lanes.output[W * v + k][n] = e[v][k];
    }
    for (int v = 0; v < V; ++v)
        for (int k = 0; k < W; ++k)
        {
            lanes.peak[W * v + k] = p[v][k];
            lanes.envelope[W * v + k] = e[v][k];
        }
}

PLEXON_VECTOR_CLONES void runTwoLanes(Lanes& lanes, int numFrames) noexcept
{
    runLanes<2, 1>(lanes, numFrames);
}

PLEXON_VECTOR_CLONES void runFourLanes(Lanes& lanes, int numFrames) noexcept
{
    runLanes<4, 1>(lanes, numFrames);
}

PLEXON_VECTOR_CLONES void runEightLanes(Lanes& lanes, int numFrames) noexcept
{
    runLanes<4, 2>(lanes, numFrames);
}

// Runs the first `count` lanes; the rest up to the kernel's width repeat lane 0 (same input,
// output and state), which writes lane 0's own values again.
void runLanes(Lanes& lanes, int count, int numFrames) noexcept
{
    if (count < 1)
        return;
    const int width = count <= 2 ? 2 : count <= 4 ? 4 : maxLanes;
    for (int k = count; k < width; ++k)
    {
        lanes.input[k] = lanes.input[0];
        lanes.output[k] = lanes.output[0];
        lanes.peak[k] = lanes.peak[0];
        lanes.envelope[k] = lanes.envelope[0];
        lanes.attackCoef[k] = lanes.attackCoef[0];
        lanes.attackKeep[k] = lanes.attackKeep[0];
        lanes.releaseKeep[k] = lanes.releaseKeep[0];
    }
    if (width == 2)
        runTwoLanes(lanes, numFrames);
    else if (width == 4)
        runFourLanes(lanes, numFrames);
    else
        runEightLanes(lanes, numFrames);
}
} // namespace

void DecoupledPeakDetector::processBlocks(double* const* values, int channels, int numFrames) noexcept
{
    if (attackCoef == 0.0 || releaseCoef == 0.0)
        return;
    channels = std::min(channels, maxChannels);
    Lanes lanes;
    for (int c = 0; c < channels; ++c)
    {
        lanes.input[c] = lanes.output[c] = values[c];
        lanes.peak[c] = peak[c];
        lanes.envelope[c] = envelope[c];
        lanes.attackCoef[c] = attackCoef;
        lanes.attackKeep[c] = attackKeep;
        lanes.releaseKeep[c] = releaseKeep;
    }
    runLanes(lanes, channels, numFrames);
    for (int c = 0; c < channels; ++c)
    {
        peak[c] = lanes.peak[c];
        envelope[c] = lanes.envelope[c];
    }
}

void DecoupledPeakDetector::processTogether(DecoupledPeakDetector* const* detectors, int count, int channels,
                                            const double* const* inputs, double* const* outputs,
                                            int numFrames) noexcept
{
    Lanes lanes;
    int running = 0;
    count = std::min(count, maxTogether);
    channels = std::min(channels, maxChannels);
    for (int d = 0; d < count; ++d)
    {
        DecoupledPeakDetector& det = *detectors[d];
        for (int c = 0; c < channels; ++c)
        {
            double* output = outputs[d * channels + c];
            if (det.attackCoef == 0.0 || det.releaseCoef == 0.0)
            {
                std::copy(inputs[c], inputs[c] + numFrames, output); // unattached: passes its input
                continue;
            }
            lanes.input[running] = inputs[c];
            lanes.output[running] = output;
            lanes.peak[running] = det.peak[c];
            lanes.envelope[running] = det.envelope[c];
            lanes.attackCoef[running] = det.attackCoef;
            lanes.attackKeep[running] = det.attackKeep;
            lanes.releaseKeep[running] = det.releaseKeep;
            ++running;
        }
    }
    runLanes(lanes, running, numFrames);
    for (int d = 0, r = 0; d < count; ++d)
    {
        DecoupledPeakDetector& det = *detectors[d];
        if (det.attackCoef == 0.0 || det.releaseCoef == 0.0)
            continue;
        for (int c = 0; c < channels; ++c, ++r)
        {
            det.peak[c] = lanes.peak[r];
            det.envelope[c] = lanes.envelope[r];
        }
    }
}

void DecoupledPeakDetector::setParameter(int index, double value)
{
    if (index == Parameter::attack)
        attack = value;
    else if (index == Parameter::release)
        release = value;
    else
        return;
    updateCoefficients();
}

double DecoupledPeakDetector::getParameter(int index) const
{
    switch (index)
    {
        case Parameter::attack: return attack;
        case Parameter::release: return release;
        default: return 0.0;
    }
}

std::unique_ptr<Detector> DecoupledPeakDetector::clone() const
{
    return std::make_unique<DecoupledPeakDetector>(numChannels, attack, release);
}

bool DecoupledPeakDetector::isAtRest() const
{
    for (int c = 0; c < numChannels; ++c)
        if (envelope[c] != 0.0 || peak[c] != 0.0)
            return false;
    return true;
}

} // namespace plexon
