#include "DecoupledPeakDetector.h"

#include "AllocationGuard.h"
#include "Processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using plexon::DecoupledPeakDetector;

namespace
{
// An owner whose only role is to carry the sample rate the detector reads.
class RateOwner : public plexon::Processor
{
public:
    explicit RateOwner(double sampleRate) : Processor(2, 0)
    {
        setParameterProperties({});
        setSampleRate(sampleRate);
    }

    void process(double** channels, int numFrames) override
    {
        preProcess(channels, numFrames);
        postProcess(channels, numFrames);
    }
    int getProcessorID() const override { return 0; }
    bool isAtRest() const override { return true; }

protected:
    void prepare() override {}
};

constexpr double rounding = 1e-12;
} // namespace

TEST(DecoupledPeakDetector, FollowsTheWorkedImpulseAt48kHz)
{
    RateOwner owner(48000.0);
    DecoupledPeakDetector detector(2, 0.15, 0.08);
    detector.attach(owner);

    // Time constants of a quarter of time value x rate: 1800 samples attack, 960 release.
    const double attackCoef = 1.0 - std::exp(-1.0 / 1800.0);
    const double first = detector.processSample(0, 1.0);
    EXPECT_NEAR(first, attackCoef, rounding);
    EXPECT_NEAR(first, 0.000555, 5e-7);

    // The held peak has decayed to exp(-1/960) and the envelope moves a step towards it.
    const double second = detector.processSample(0, 0.0);
    EXPECT_NEAR(second, first + attackCoef * (std::exp(-1.0 / 960.0) - first), rounding);
    EXPECT_NEAR(second, 0.00111, 5e-6);

    EXPECT_EQ(detector.processSample(1, 0.0), 0.0) << "channel 1 must not see channel 0";
    EXPECT_EQ(detector.getName(), "DcpldPeak");
}

TEST(DecoupledPeakDetector, TimeConstantsAreAQuarterOfTheTimeValueInSamples)
{
    struct Case
    {
        double sampleRate;
        double attack;
        double release;
    };
    const Case cases[] = {{44100.0, 0.15, 0.08}, {48000.0, 0.4, 0.4}, {96000.0, 0.001, 0.2}};

    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, attack " << c.attack << ", release " << c.release);
        RateOwner owner(c.sampleRate);

        // Attack: a unit step holds the peak at 1, so the envelope is 1 - exp(-n / tau).
        DecoupledPeakDetector stepped(1, c.attack, c.release);
        stepped.attach(owner);
        const double attackTau = 0.25 * c.attack * c.sampleRate;
        const int firstCheck = static_cast<int>(attackTau);
        const int secondCheck = 3 * firstCheck;
        for (int n = 1; n <= secondCheck; ++n)
        {
            const double envelope = stepped.processSample(0, 1.0);
            if (n == firstCheck || n == secondCheck)
            {
                EXPECT_NEAR(envelope, 1.0 - std::exp(-n / attackTau), 1e-9) << "after " << n << " samples";
            }
        }

        // Release: with attack 0 the envelope is the held peak, exp(-k / tau) after an impulse.
        DecoupledPeakDetector released(2, c.attack, c.release);
        released.attach(owner);
        released.setParameter(DecoupledPeakDetector::Parameter::attack, 0.0);
        const double releaseTau = 0.25 * c.release * c.sampleRate;
        EXPECT_EQ(released.processSample(1, 1.0), 1.0);
        const int releaseCheck = static_cast<int>(2.0 * releaseTau);
        for (int k = 1; k <= releaseCheck; ++k)
        {
            const double held = released.processSample(1, 0.0);
            if (k == releaseCheck)
            {
                EXPECT_NEAR(held, std::exp(-k / releaseTau), 1e-9);
            }
        }
    }
}

TEST(DecoupledPeakDetector, ZeroTimesFollowTheInput)
{
    RateOwner owner(48000.0);
    DecoupledPeakDetector detector(2, 0.15, 0.08);
    detector.attach(owner);
    detector.setParameter(DecoupledPeakDetector::Parameter::attack, 0.0);
    detector.setParameter(DecoupledPeakDetector::Parameter::release, 0.0);

    std::mt19937 random(3);
    std::uniform_real_distribution<double> level(0.0, 1.0);
    for (int n = 0; n < 200; ++n)
    {
        const double x = level(random);
        ASSERT_NEAR(detector.processSample(n % 2, x), x, 1e-15); // e + 1 * (x - e) rounds
    }
}

TEST(DecoupledPeakDetector, PassesThroughUntilAttachedAndClonesUnattached)
{
    DecoupledPeakDetector detector(2, 0.15, 0.08);
    EXPECT_EQ(detector.processSample(0, 0.7), 0.7);
    EXPECT_TRUE(detector.isAtRest());

    RateOwner owner(44100.0);
    detector.attach(owner);
    detector.setParameter(DecoupledPeakDetector::Parameter::attack, 0.02);
    detector.processSample(0, 0.9);
    EXPECT_FALSE(detector.isAtRest());

    const auto clone = detector.clone();
    EXPECT_EQ(clone->getParameter(DecoupledPeakDetector::Parameter::attack), 0.02);
    EXPECT_EQ(clone->getParameter(DecoupledPeakDetector::Parameter::release), 0.08);
    EXPECT_TRUE(clone->isAtRest());
    EXPECT_EQ(clone->processSample(1, 0.7), 0.7) << "a clone detects nothing before it is attached";

    // Attached to the same owner, the clone behaves like the original started from rest.
    static_cast<DecoupledPeakDetector&>(*clone).attach(owner);
    detector.reset();
    EXPECT_TRUE(detector.isAtRest());
    for (double x : {0.3, 0.0, 0.8, 0.1, 0.0})
        EXPECT_EQ(clone->processSample(1, x), detector.processSample(1, x));
}

TEST(DecoupledPeakDetector, RateChangeKeepsTheStateAndResetKeepsTheCoefficients)
{
    RateOwner owner(48000.0);
    DecoupledPeakDetector detector(1, 0.0, 0.08); // attack 0: the envelope shows the held peak
    detector.attach(owner);
    detector.processSample(0, 1.0);

    owner.setSampleRate(96000.0);
    detector.updateCoefficients();
    EXPECT_NEAR(detector.processSample(0, 0.0), std::exp(-1.0 / 1920.0), rounding);

    detector.reset();
    EXPECT_TRUE(detector.isAtRest());
    EXPECT_EQ(detector.processSample(0, 0.5), 0.5);
    EXPECT_NEAR(detector.processSample(0, 0.0), 0.5 * std::exp(-1.0 / 1920.0), rounding);
}

TEST(DecoupledPeakDetector, DetectsWithoutAllocating)
{
    RateOwner owner(96000.0);
    DecoupledPeakDetector detector(2, 0.15, 0.08);
    detector.attach(owner);
    double sum = 0.0;
    AllocationGuard guard;
    for (int n = 0; n < 1024; ++n)
        for (int c = 0; c < 2; ++c)
            sum += detector.processSample(c, (n * (c + 3)) % 7 * 0.1);
    EXPECT_EQ(guard.getAllocationCount(), 0);
    EXPECT_GT(sum, 0.0);
}

// The block forms take two samples per step where processSample takes one: the same recurrence in
// exact arithmetic, rounded differently. Neither form's rounding builds up, both being one-pole
// recurrences with a factor below 1, but a one-pole filter with a time constant of tau samples
// carries each rounding on for about tau samples, and it stops short of a steady input by up to
// about tau roundings (where its step no longer changes the rounded state). So the two forms agree
// within eps tau of the level, for the slowest time constant in play: far below anything audible,
// and far above a single rounding.
namespace
{
double twoStepRounding(double sampleRate, double slowestTime, double level)
{
    const double tau = 0.25 * slowestTime * sampleRate; // samples
    return std::numeric_limits<double>::epsilon() * tau * level;
}
} // namespace

// Every block form (lane counts that fill the vector kernels and ones that do not, an unattached
// detector among them passing its input) must follow processSample within that, for different
// input per channel, NaNs at both places of a two-sample step, a stretch of silence and block
// lengths odd and even across calls. A detector's lanes must not depend on which others run
// beside it: the kernels of every width round alike, so its outputs are the same bits whatever
// the count.
TEST(DecoupledPeakDetector, BlockFormsFollowTheSampleBySampleRecurrence)
{
    RateOwner owner(88200.0);
    const double times[][2] = {{0.001, 0.2}, {0.1, 0.4}, {0.0, 0.08}, {0.2, 0.08}};
    const int frames = 700;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> dist(0.0, 1.0);
    std::vector<double> input[2];
    for (auto& in : input)
    {
        in.resize(frames);
        for (double& v : in)
            v = dist(rng) * dist(rng);
        std::fill(in.begin() + 300, in.begin() + 340, 0.0);
    }
    // The calls below start blocks at 0, 1, 257 and 274: the first NaN is the first sample of a
    // step, the second the second one.
    input[1][123] = std::nan("");
    input[0][651] = std::nan("");
    const double tolerance = twoStepRounding(88200.0, 0.4, 1.0);
    const auto near = [tolerance](double got, double want) {
        return std::isnan(want) ? std::isnan(got) : std::abs(got - want) <= tolerance;
    };
    const auto same = [](double a, double b) { return std::isnan(a) ? std::isnan(b) : a == b; };
    const int calls[] = {0, 1, 256, 17, 426};

    // Runs the detectors with these times (unattached: the index of one left unattached) over the
    // input in the calls above and returns their outputs, detector by detector and channel by
    // channel; with `reference` each goes through processSample.
    const auto run = [&](const double (*detectorTimes)[2], int count, int channels, int unattached, bool reference) {
        std::vector<std::unique_ptr<DecoupledPeakDetector>> detectors;
        DecoupledPeakDetector* pointers[DecoupledPeakDetector::maxTogether] = {};
        for (int d = 0; d < count; ++d)
        {
            detectors.push_back(std::make_unique<DecoupledPeakDetector>(channels, detectorTimes[d][0], detectorTimes[d][1]));
            if (d != unattached)
                detectors.back()->attach(owner);
            pointers[d] = detectors.back().get();
        }
        std::vector<std::vector<double>> outputs(static_cast<size_t>(count * channels), std::vector<double>(frames));
        for (int start = 0, k = 0; start < frames; start += calls[k++])
        {
            const double* in[2] = {input[0].data() + start, input[1].data() + start};
            std::vector<double*> out;
            for (auto& o : outputs)
                out.push_back(o.data() + start);
            if (!reference)
            {
                DecoupledPeakDetector::processTogether(pointers, count, channels, in, out.data(), calls[k]);
                continue;
            }
            for (int d = 0; d < count; ++d)
                for (int c = 0; c < channels; ++c)
                    for (int n = 0; n < calls[k]; ++n)
                        out[static_cast<size_t>(d * channels + c)][n] = pointers[d]->processSample(c, in[c][n]);
        }
        return outputs;
    };

    for (int channels = 1; channels <= 2; ++channels)
        for (int count = 1; count <= DecoupledPeakDetector::maxTogether; ++count)
            for (int unattached = -1; unattached < count; unattached += count)
            {
                SCOPED_TRACE(testing::Message() << channels << " channels, " << count << " detectors, unattached "
                                                << unattached);
                const auto together = run(times, count, channels, unattached, false);
                const auto reference = run(times, count, channels, unattached, true);
                for (int d = 0; d < count; ++d)
                {
                    const auto alone = run(times + d, 1, channels, unattached == d ? 0 : -1, false);
                    for (int c = 0; c < channels; ++c)
                    {
                        const auto& got = together[static_cast<size_t>(d * channels + c)];
                        for (int n = 0; n < frames; ++n)
                        {
                            const double want = reference[static_cast<size_t>(d * channels + c)][static_cast<size_t>(n)];
                            ASSERT_TRUE(near(got[static_cast<size_t>(n)], want))
                                << "detector " << d << ", channel " << c << ", sample " << n << ": "
                                << got[static_cast<size_t>(n)] << " instead of " << want;
                            ASSERT_TRUE(same(got[static_cast<size_t>(n)], alone[static_cast<size_t>(c)][static_cast<size_t>(n)]))
                                << "detector " << d << ", channel " << c << ", sample " << n << " run alone";
                        }
                    }
                }
            }

    // processBlocks: one detector, its channels in place.
    for (int channels = 1; channels <= 2; ++channels)
    {
        SCOPED_TRACE(channels);
        DecoupledPeakDetector blocks(channels, 0.15, 0.08), single(channels, 0.15, 0.08);
        blocks.attach(owner);
        single.attach(owner);
        std::vector<double> values[2] = {input[0], input[1]};
        double* v[2] = {values[0].data(), values[1].data()};
        blocks.processBlocks(v, channels, 333);
        double* rest[2] = {v[0] + 333, v[1] + 333};
        blocks.processBlocks(rest, channels, frames - 333);
        for (int c = 0; c < channels; ++c)
            for (int n = 0; n < frames; ++n)
                ASSERT_TRUE(near(values[c][static_cast<size_t>(n)], single.processSample(c, input[c][static_cast<size_t>(n)])))
                    << "channel " << c << ", sample " << n;
    }
}

// Minutes of the slowest times the engine uses at a high rate, in bursts with long decays between
// them and a long steady stretch, leave the block forms as close to processSample as a few
// hundred samples do: the rounding differences die away instead of adding up.
TEST(DecoupledPeakDetector, BlockFormsStayWithinRoundingOverMinutes)
{
    RateOwner owner(192000.0);
    DecoupledPeakDetector blocks(2, 0.2, 0.4), single(2, 0.2, 0.4);
    blocks.attach(owner);
    single.attach(owner);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> dist(0.0, 1.0);
    const int blockFrames = 511;
    std::vector<double> values[2] = {std::vector<double>(blockFrames), std::vector<double>(blockFrames)};
    double worst = 0.0;
    const long total = 120L * 192000L;
    for (long start = 0; start < total; start += blockFrames)
    {
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < blockFrames; ++n)
            {
                const long t = start + n;
                const bool burst = t % 192000L < 9600L * (c + 1);
                const bool steady = t > 60L * 192000L && t < 90L * 192000L;
                values[c][static_cast<size_t>(n)] = steady ? 0.7 - 0.1 * c : burst ? dist(rng) : 0.0;
            }
        const std::vector<double> input[2] = {values[0], values[1]};
        double* v[2] = {values[0].data(), values[1].data()};
        blocks.processBlocks(v, 2, blockFrames);
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < blockFrames; ++n)
                worst = std::max(worst, std::abs(values[c][static_cast<size_t>(n)] -
                                                 single.processSample(c, input[c][static_cast<size_t>(n)])));
    }
    EXPECT_LE(worst, twoStepRounding(192000.0, 0.4, 1.0));
}
