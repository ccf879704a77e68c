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

// The block forms run many recurrences side by side; each must give processSample's doubles for
// any number of detectors and channels (lane counts that fill the vector kernels and ones that do
// not), with an unattached detector among them passing its input, different input per channel,
// NaNs at both places of a two-sample step, a stretch of silence, and calls of odd lengths that
// leave steps half done (also between processSample and a block form).
TEST(DecoupledPeakDetector, BlockFormsEqualTheSampleBySampleRecurrenceBitForBit)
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
    const int firstNaN[2] = {650, 123}; // the first and the second sample of a step
    for (int c = 0; c < 2; ++c)
        input[c][static_cast<size_t>(firstNaN[c])] = std::nan("");
    const auto same = [](double a, double b) { return std::isnan(a) ? std::isnan(b) : a == b; };

    for (int channels = 1; channels <= 2; ++channels)
        for (int count = 1; count <= DecoupledPeakDetector::maxTogether; ++count)
            for (int unattached = -1; unattached < count; unattached += count)
            {
                SCOPED_TRACE(testing::Message() << channels << " channels, " << count << " detectors, unattached "
                                                << unattached);
                std::vector<std::unique_ptr<DecoupledPeakDetector>> together, single;
                DecoupledPeakDetector* pointers[DecoupledPeakDetector::maxTogether] = {};
                for (int d = 0; d < count; ++d)
                {
                    together.push_back(std::make_unique<DecoupledPeakDetector>(channels, times[d][0], times[d][1]));
                    single.push_back(std::make_unique<DecoupledPeakDetector>(channels, times[d][0], times[d][1]));
                    if (d != unattached)
                    {
                        together.back()->attach(owner);
                        single.back()->attach(owner);
                    }
                    pointers[d] = together.back().get();
                }
                std::vector<std::vector<double>> outputs(static_cast<size_t>(count * channels),
                                                         std::vector<double>(frames));
                const int calls[] = {0, 1, 256, 17, 1, 3, 422};
                for (int start = 0, k = 0; start < frames; start += calls[k++])
                {
                    const double* in[2] = {input[0].data() + start, input[1].data() + start};
                    std::vector<double*> out;
                    for (auto& o : outputs)
                        out.push_back(o.data() + start);
                    DecoupledPeakDetector::processTogether(pointers, count, channels, in, out.data(), calls[k]);
                }
                for (int d = 0; d < count; ++d)
                    for (int c = 0; c < channels; ++c)
                        for (int n = 0; n < frames; ++n)
                        {
                            const double want = single[static_cast<size_t>(d)]->processSample(c, input[c][static_cast<size_t>(n)]);
                            const double got = outputs[static_cast<size_t>(d * channels + c)][static_cast<size_t>(n)];
                            ASSERT_TRUE(same(got, want)) << "detector " << d << ", channel " << c << ", sample " << n
                                                         << ": " << got << " instead of " << want;
                            // As with std::max(x, held): a NaN input is the peak, and the envelope
                            // stays NaN from then on.
                            if (d != unattached)
                            {
                                ASSERT_EQ(std::isnan(got), n >= firstNaN[c]) << "detector " << d << ", sample " << n;
                            }
                        }
            }

    // processBlocks: one detector, its channels in place. A processSample on channel 0 alone
    // between two blocks of odd length puts the channels at different places of their steps.
    for (int channels = 1; channels <= 2; ++channels)
    {
        SCOPED_TRACE(channels);
        DecoupledPeakDetector blocks(channels, 0.15, 0.08), single(channels, 0.15, 0.08);
        blocks.attach(owner);
        single.attach(owner);
        std::vector<double> values[2] = {input[0], input[1]};
        double* v[2] = {values[0].data(), values[1].data()};
        blocks.processBlocks(v, channels, 333);
        values[0][333] = blocks.processSample(0, values[0][333]);
        double* rest[2] = {v[0] + 334, v[1] + 333};
        blocks.processBlocks(rest, channels, frames - 334);
        if (channels == 2)
            values[1][frames - 1] = blocks.processSample(1, values[1][frames - 1]);
        for (int c = 0; c < channels; ++c)
            for (int n = 0; n < frames; ++n)
                ASSERT_TRUE(same(values[c][static_cast<size_t>(n)], single.processSample(c, input[c][static_cast<size_t>(n)])))
                    << "channel " << c << ", sample " << n;
    }
}

// The two-sample steps are the one-sample recurrence rounded differently. Neither form's rounding
// builds up, both being one-pole recurrences with a factor below 1, but a one-pole filter with a
// time constant of tau samples carries each rounding on for about tau samples, and it stops short
// of a steady input by up to about tau roundings (where its step no longer changes the rounded
// state). So the two agree within eps tau of the level, for the slowest time constant in play:
// far below anything audible, far above a single rounding. Minutes of the slowest times the engine
// uses at a high rate, in bursts with long decays between them and a long steady stretch, must
// stay that close to the plain recurrence.
TEST(DecoupledPeakDetector, TwoSampleStepsStayWithinRoundingOfSingleStepsOverMinutes)
{
    const double sampleRate = 192000.0, attack = 0.2, release = 0.4;
    RateOwner owner(sampleRate);
    DecoupledPeakDetector detector(2, attack, release);
    detector.attach(owner);
    const double attackCoef = 1.0 - std::exp(-1.0 / (0.25 * attack * sampleRate));
    const double releaseCoef = 1.0 - std::exp(-1.0 / (0.25 * release * sampleRate));
    double peak[2] = {}, envelope[2] = {};
    const double tolerance = std::numeric_limits<double>::epsilon() * 0.25 * release * sampleRate;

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
        detector.processBlocks(v, 2, blockFrames);
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < blockFrames; ++n)
            {
                peak[c] = std::max(input[c][static_cast<size_t>(n)], peak[c] - releaseCoef * peak[c]);
                envelope[c] += attackCoef * (peak[c] - envelope[c]);
                worst = std::max(worst, std::abs(values[c][static_cast<size_t>(n)] - envelope[c]));
            }
    }
    EXPECT_LE(worst, tolerance);
}
