#include "BiquadCascade.h"

#include "DoublePair.h"
#include "PlexonAssert.h"

#include <utility>

namespace plexon
{

BiquadCascade::BiquadCascade(int channels) : numChannels(channels)
{
    PLEXON_ASSERT(numChannels >= 1 && numChannels <= maxChannels,
              "Invalid number of channels: " << numChannels << ", must be 1 to " << maxChannels);
}

void BiquadCascade::setSections(const Section* newSections, int count)
{
    PLEXON_ASSERT(count >= 0 && count <= maxSections, "Invalid number of sections: " << count);
    for (int s = 0; s < count; ++s)
        sections[static_cast<size_t>(s)] = newSections[s];
    for (int s = numSections; s < count; ++s)
        for (auto& channel : state)
            channel[static_cast<size_t>(s)] = {0.0, 0.0};
    numSections = count;
}

void BiquadCascade::reset() noexcept
{
    for (auto& channel : state)
        for (auto& s : channel)
            s = {0.0, 0.0};
}

const BiquadCascade::Section& BiquadCascade::getSection(int index) const
{
    PLEXON_ASSERT(index >= 0 && index < numSections, "Invalid section: " << index << " (Size: " << numSections << ")");
    return sections[static_cast<size_t>(index)];
}

bool BiquadCascade::isAtRest() const noexcept
{
    for (int c = 0; c < numChannels; ++c)
        for (int s = 0; s < numSections; ++s)
        {
            const auto& w = state[static_cast<size_t>(c)][static_cast<size_t>(s)];
            if (w[0] != 0.0 || w[1] != 0.0)
                return false;
        }
    return true;
}

namespace
{
// All sections of a pair of channels in one pass over the block: per sample the pair goes through
// section 0, then 1... with each section's arithmetic exactly as in a section-by-section pass, so
// the output is bit-identical to it. With the count fixed at compile time the state stays in
// registers, and the processor overlaps section s of one sample with section s - 1 of the next,
// where separate passes would each wait on their own feedback chain.
template <int N>
void processPairFused(int numFrames, double* x, double* z, const BiquadCascade::Section* k, std::array<double, 2>* w,
                      std::array<double, 2>* v) noexcept
{
    DoublePair b0[N], b1[N], b2[N], a1[N], a2[N], w1[N], w2[N];
    for (int s = 0; s < N; ++s)
    {
        b0[s] = DoublePair{k[s].b0, k[s].b0};
        b1[s] = DoublePair{k[s].b1, k[s].b1};
        b2[s] = DoublePair{k[s].b2, k[s].b2};
        a1[s] = DoublePair{k[s].a1, k[s].a1};
        a2[s] = DoublePair{k[s].a2, k[s].a2};
        w1[s] = DoublePair{w[s][0], v[s][0]};
        w2[s] = DoublePair{w[s][1], v[s][1]};
    }
    for (int i = 0; i < numFrames; ++i)
    {
        DoublePair y = {x[i], z[i]};
        for (int s = 0; s < N; ++s)
        {
            const DoublePair w0 = y - a2[s] * w2[s] - a1[s] * w1[s];
            y = b0[s] * w0 + b1[s] * w1[s] + b2[s] * w2[s];
            w2[s] = w1[s];
            w1[s] = w0;
        }
        x[i] = y[0];
        z[i] = y[1];
    }
    for (int s = 0; s < N; ++s)
    {
        w[s][0] = w1[s][0];
        w[s][1] = w2[s][0];
        v[s][0] = w1[s][1];
        v[s][1] = w2[s][1];
    }
}

template <int... Counts>
bool dispatchPairFused(int count, int numFrames, double* x, double* z, const BiquadCascade::Section* k,
                       std::array<double, 2>* w, std::array<double, 2>* v, std::integer_sequence<int, Counts...>) noexcept
{
    return ((count == Counts + 1 ? (processPairFused<Counts + 1>(numFrames, x, z, k, w, v), true) : false) || ...);
}
} // namespace

void BiquadCascade::process(int numFrames, double* const* channels) noexcept
{
    // Channels go in pairs through one loop so their two dependency chains share one instruction
    // stream, all sections fused (above). A single channel goes section by section over the whole
    // block: the same arithmetic per sample as running each sample through the cascade, with the
    // coefficients and state in registers.
    int c = 0;
    for (; c + 1 < numChannels; c += 2)
    {
        // The pair as the two lanes of one vector, each lane rounded exactly as the scalar loop.
        double* x = channels[c];
        double* z = channels[c + 1];
        if (dispatchPairFused(numSections, numFrames, x, z, sections.data(), state[static_cast<size_t>(c)].data(),
                              state[static_cast<size_t>(c + 1)].data(), std::make_integer_sequence<int, maxSections>()))
            continue;
        for (int s = 0; s < numSections; ++s)
        {
            const Section& k = sections[static_cast<size_t>(s)];
            const DoublePair b0 = {k.b0, k.b0}, b1 = {k.b1, k.b1}, b2 = {k.b2, k.b2};
            const DoublePair a1 = {k.a1, k.a1}, a2 = {k.a2, k.a2};
            auto& w = state[static_cast<size_t>(c)][static_cast<size_t>(s)];
            auto& v = state[static_cast<size_t>(c + 1)][static_cast<size_t>(s)];
            DoublePair w1 = {w[0], v[0]}, w2 = {w[1], v[1]};
            for (int i = 0; i < numFrames; ++i)
            {
                const DoublePair w0 = DoublePair{x[i], z[i]} - a2 * w2 - a1 * w1;
                const DoublePair y = b0 * w0 + b1 * w1 + b2 * w2;
                x[i] = y[0];
                z[i] = y[1];
                w2 = w1;
                w1 = w0;
            }
            w = {w1[0], w2[0]};
            v = {w1[1], w2[1]};
        }
    }
    for (; c < numChannels; ++c)
    {
        double* x = channels[c];
        for (int s = 0; s < numSections; ++s)
        {
            const Section& k = sections[static_cast<size_t>(s)];
            const double b0 = k.b0, b1 = k.b1, b2 = k.b2, a1 = k.a1, a2 = k.a2;
            auto& w = state[static_cast<size_t>(c)][static_cast<size_t>(s)];
            double w1 = w[0], w2 = w[1];
            for (int i = 0; i < numFrames; ++i)
            {
                const double w0 = x[i] - a2 * w2 - a1 * w1;
                x[i] = b0 * w0 + b1 * w1 + b2 * w2;
                w2 = w1;
                w1 = w0;
            }
            w = {w1, w2};
        }
    }
}

} // namespace plexon
