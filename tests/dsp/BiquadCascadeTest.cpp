/*
 * Verifies BiquadCascade's multichannel block processing against ReferenceCascade, run sample by
 * sample on each channel, and requires exact equality. The test uses random noise across several
 * channel counts and block lengths that include 0 and lengths around 1024. It also redesigns the
 * filter mid-stream from three sections to four, and the reference follows the same steps.
 */
#include "BiquadCascade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using plexon::BiquadCascade;

namespace
{
// Each sample through every section in turn, direct form II as documented in the header.
struct ReferenceCascade
{
    // w1 and w2 hold each section's one- and two-sample state.
    std::vector<BiquadCascade::Section> sections;
    std::vector<double> w1, w2;

    void setSections(const std::vector<BiquadCascade::Section>& s)
    {
        sections = s;
        // resize keeps the existing entries and adds zeros, so redesigning keeps the state of the
        // earlier sections and starts new sections at rest.
        w1.resize(s.size(), 0.0);
        w2.resize(s.size(), 0.0);
    }
    double tick(double x)
    {
        for (size_t s = 0; s < sections.size(); ++s)
        {
            const auto& k = sections[s];
            // The order of operations is fixed because a bit-exact comparison depends on it;
            // reordering the additions can change the rounding.
            const double w0 = x - k.a2 * w2[s] - k.a1 * w1[s];
            x = k.b0 * w0 + k.b1 * w1[s] + k.b2 * w2[s];
            w2[s] = w1[s];
            w1[s] = w0;
        }
        return x;
    }
};
} // namespace

TEST(BiquadCascade, MatchesPerSampleSectionsBitForBitForAnyChannelCount)
{
    // Stable sections of assorted shapes, one of them first order; the redesign keeps the first
    // three sections' state and adds a fourth at rest.
    const std::vector<BiquadCascade::Section> first = {
        {0.2, 0.4, 0.2, -0.6, 0.25},
        {1.1, -1.7, 0.8, -1.5, 0.7},
        {0.5, 0.5, 0.0, -0.3, 0.0},
    };
    const std::vector<BiquadCascade::Section> second = {
        {0.3, 0.3, 0.1, -0.5, 0.2},
        {0.9, -1.2, 0.6, -1.6, 0.81},
        {0.4, 0.6, 0.0, 0.1, 0.0},
        {0.25, 0.5, 0.25, -1.1, 0.45},
    };

    for (int numChannels : {1, 2, 3, 5, 8})
    {
        SCOPED_TRACE(numChannels);
        BiquadCascade cascade(numChannels);
        cascade.setSections(first.data(), static_cast<int>(first.size()));
        std::vector<ReferenceCascade> reference(static_cast<size_t>(numChannels));
        for (auto& r : reference)
            r.setSections(first);

        const int frames = 4000;
        // A fixed seed per channel count makes every run reproducible.
        std::mt19937 random(static_cast<unsigned>(11 + numChannels));
        std::normal_distribution<double> noise(0.0, 0.3);
        std::vector<std::vector<double>> actual(static_cast<size_t>(numChannels));
        for (auto& channel : actual)
            for (int n = 0; n < frames; ++n)
                channel.push_back(noise(random));
        auto expected = actual;

        const int riskySizes[] = {0, 1, 1023, 1024, 1025};
        int start = 0;
        for (int block = 0; start < frames; ++block)
        {
            int length = block < 5 ? riskySizes[block] : std::uniform_int_distribution<int>(1, 300)(random);
            length = std::min(length, frames - start);
            // Both sides switch designs at the same block boundary, so their states stay in step.
            if (block == 6)
            {
                cascade.setSections(second.data(), static_cast<int>(second.size()));
                for (auto& r : reference)
                    r.setSections(second);
            }
            std::vector<double*> pointers;
            for (auto& channel : actual)
                pointers.push_back(channel.data() + start);
            cascade.process(length, pointers.data());
            for (size_t c = 0; c < expected.size(); ++c)
                for (int n = start; n < start + length; ++n)
                    expected[c][static_cast<size_t>(n)] = reference[c].tick(expected[c][static_cast<size_t>(n)]);
            start += length;
        }
        for (size_t c = 0; c < actual.size(); ++c)
            EXPECT_EQ(actual[c], expected[c]) << "channel " << c;
    }
}
