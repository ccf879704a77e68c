#include "BiquadCascade.h"

#include "BiquadPair.h"
#include "QVAssert.h"

namespace QVLibrary
{

BiquadCascade::BiquadCascade(int channels) : numChannels(channels)
{
    QV_ASSERT(numChannels >= 1 && numChannels <= maxChannels,
              "Invalid number of channels: " << numChannels << ", must be 1 to " << maxChannels);
}

void BiquadCascade::setSections(const Section* newSections, int count)
{
    QV_ASSERT(count >= 0 && count <= maxSections, "Invalid number of sections: " << count);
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
    QV_ASSERT(index >= 0 && index < numSections, "Invalid section: " << index << " (Size: " << numSections << ")");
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

void BiquadCascade::process(int numFrames, double* const* channels) noexcept
{
    // Section by section over the whole block: the same arithmetic per sample as running each
    // sample through the cascade, with the coefficients and state in registers. Channels go in
    // pairs through one loop so their two dependency chains share one instruction stream.
    int c = 0;
    for (; c + 1 < numChannels; c += 2)
    {
        // The pair as the two lanes of one vector, each lane rounded exactly as the scalar loop.
        double* x = channels[c];
        double* z = channels[c + 1];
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
                const DoublePair w0 = DoublePair{x[i], z[i]} - a1 * w1 - a2 * w2;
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
                const double w0 = x[i] - a1 * w1 - a2 * w2;
                x[i] = b0 * w0 + b1 * w1 + b2 * w2;
                w2 = w1;
                w1 = w0;
            }
            w = {w1, w2};
        }
    }
}

} // namespace QVLibrary
