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
    // 1 - coef gives back the rounded exp exactly while that is at least 0.5, so the keep factors
    // are the exact complements of the coefficients: in exact arithmetic a steady peak is its own
    // envelope, as with the one-sample form.
    steps.attackCoef = attackCoef;
    steps.attackKeep = 1.0 - attackCoef;
    steps.releaseKeep = 1.0 - releaseCoef;
    steps.attackCoefKeep = steps.attackCoef * steps.attackKeep;
    steps.attackKeepSquared = steps.attackKeep * steps.attackKeep;
    steps.releaseKeepSquared = steps.releaseKeep * steps.releaseKeep;
}

void DecoupledPeakDetector::reset()
{
    for (auto& channel : state)
        channel = {};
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
    DecoupledPeakDetector::ChannelState* state[maxLanes];
    const DecoupledPeakDetector::Steps* steps[maxLanes];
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

// Advances V vectors of W lanes side by side over an even number of frames, from the start of a
// step to the start of a step, with ChannelState::step's operations lane by lane: the same doubles.
// held > x ? held : x compiles to one max instruction (which returns its second operand unless
// the first is greater) where std::max(x, held), the same function, would be a compare and a
// blend. All inputs of a step are read before any output is written, so an output may be the
// input it belongs to, and a lane may repeat another one exactly.
template <int W, int V>
[[gnu::always_inline]] inline void runLanes(const Lanes& lanes, int numFrames) noexcept
{
    using Vector = typename LaneTypes<W>::Vector;
    Vector p[V], e[V], a[V], b[V], c[V], ab[V], bb[V], cc[V];
    for (int v = 0; v < V; ++v)
        for (int k = 0; k < W; ++k)
        {
            const DecoupledPeakDetector::Steps& steps = *lanes.steps[W * v + k];
            p[v][k] = lanes.state[W * v + k]->peak;
            e[v][k] = lanes.state[W * v + k]->envelope;
            a[v][k] = steps.attackCoef;
            b[v][k] = steps.attackKeep;
            c[v][k] = steps.releaseKeep;
            ab[v][k] = steps.attackCoefKeep;
            bb[v][k] = steps.attackKeepSquared;
            cc[v][k] = steps.releaseKeepSquared;
        }
    for (int n = 0; n + 1 < numFrames; n += 2)
    {
        Vector x0[V], x1[V];
        for (int v = 0; v < V; ++v)
        {
            double first[W], second[W];
            for (int k = 0; k < W; ++k)
            {
                first[k] = lanes.input[W * v + k][n];
                second[k] = lanes.input[W * v + k][n + 1];
            }
            std::memcpy(&x0[v], first, sizeof first);
            std::memcpy(&x1[v], second, sizeof second);
        }
        Vector e0[V];
        for (int v = 0; v < V; ++v)
        {
            const Vector held0 = c[v] * p[v];
            const Vector p0 = held0 > x0[v] ? held0 : x0[v];
            e0[v] = b[v] * e[v] + a[v] * p0;
            const Vector decayed0 = c[v] * x0[v];
            const Vector pair = decayed0 > x1[v] ? decayed0 : x1[v];
            const Vector held1 = cc[v] * p[v];
            const Vector p1 = held1 > pair ? held1 : pair;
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
    for (int v = 0; v < V; ++v)
        for (int k = 0; k < W; ++k)
        {
            lanes.state[W * v + k]->peak = p[v][k];
            lanes.state[W * v + k]->envelope = e[v][k];
        }
}

PLEXON_VECTOR_CLONES void runTwoLanes(const Lanes& lanes, int numFrames) noexcept
{
    runLanes<2, 1>(lanes, numFrames);
}

PLEXON_VECTOR_CLONES void runFourLanes(const Lanes& lanes, int numFrames) noexcept
{
    runLanes<4, 1>(lanes, numFrames);
}

PLEXON_VECTOR_CLONES void runEightLanes(const Lanes& lanes, int numFrames) noexcept
{
    runLanes<4, 2>(lanes, numFrames);
}

// Runs the first `count` lanes over numFrames. A lane in the middle of a step finishes it with its
// first sample alone, so that the kernels start every lane at a step; the kernels then take the
// longest even stretch all lanes have left, and each lane's last sample or two go alone. The
// lanes past `count` up to the kernel's width repeat lane 0 (same input, output and state), which
// writes lane 0's own values again.
void runLanes(Lanes& lanes, int count, int numFrames) noexcept
{
    if (count < 1 || numFrames < 1)
        return;
    int start[maxLanes];
    int common = numFrames;
    for (int k = 0; k < count; ++k)
    {
        start[k] = 0;
        if (lanes.state[k]->midStep)
        {
            lanes.output[k][0] = lanes.state[k]->step(*lanes.steps[k], lanes.input[k][0]);
            start[k] = 1;
        }
        common = std::min(common, numFrames - start[k]);
    }
    common -= common % 2;
    if (common > 0)
    {
        Lanes shifted = lanes;
        const int width = count <= 2 ? 2 : count <= 4 ? 4 : maxLanes;
        for (int k = 0; k < width; ++k)
        {
            const int from = k < count ? k : 0;
            shifted.input[k] = lanes.input[from] + start[from];
            shifted.output[k] = lanes.output[from] + start[from];
            shifted.state[k] = lanes.state[from];
            shifted.steps[k] = lanes.steps[from];
        }
        if (width == 2)
            runTwoLanes(shifted, common);
        else if (width == 4)
            runFourLanes(shifted, common);
        else
            runEightLanes(shifted, common);
    }
    for (int k = 0; k < count; ++k)
        for (int n = start[k] + common; n < numFrames; ++n)
            lanes.output[k][n] = lanes.state[k]->step(*lanes.steps[k], lanes.input[k][n]);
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
        lanes.state[c] = &state[c];
        lanes.steps[c] = &steps;
    }
    runLanes(lanes, channels, numFrames);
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
            lanes.state[running] = &det.state[c];
            lanes.steps[running] = &det.steps;
            ++running;
        }
    }
    runLanes(lanes, running, numFrames);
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
        if (state[c].envelope != 0.0 || state[c].peak != 0.0)
            return false;
    return true;
}

} // namespace plexon
