#include "PolyPhaseKernels.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace plexon;

namespace
{

// Slot tables as the resamplers build them: a coefficient per slot (four for groups of four,
// some of them zero) and a delay per slot, falling from the longest to zero; the phase kernel
// also takes the decimator's negative delays (reads ahead of the output index).
struct Slots
{
    std::vector<double> coefficients;
    std::vector<int> delays;
};

Slots makeSlots(int numSlots, int perSlot, int firstDelay, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> tap(-0.5, 0.5);
    Slots slots;
    for (int s = 0; s < numSlots; ++s)
    {
        for (int p = 0; p < perSlot; ++p)
            slots.coefficients.push_back((s + p) % 7 == 3 ? 0.0 : tap(rng));
        slots.delays.push_back(firstDelay - s);
    }
    return slots;
}

// Equal doubles, bit for bit; any NaN equals any NaN (its payload is not part of the contract).
bool sameBits(double a, double b)
{
    return std::isnan(a) ? std::isnan(b) : std::memcmp(&a, &b, sizeof(double)) == 0;
}

} // namespace

// Every variant the processor runs against the baseline, over output counts around each variant's
// block widths (8, 16, 32, 64 sums or groups) and their remainders, with a stretch of exact
// silence, an infinity and a NaN in the input.
TEST(PolyPhaseKernels, EveryVariantGivesTheBaselineBitForBit)
{
    const auto variants = runnablePolyPhaseKernels();
    ASSERT_FALSE(variants.empty());
    const PolyPhaseKernels& baseline = variants.front();
    if (variants.size() == 1)
        GTEST_SKIP() << "this processor runs only the baseline variant";

    const int counts[] = {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 255, 512, 1024};
    struct Table
    {
        const char* name;
        int numSlots;
        int firstDelay;
    };
    const Table tables[] = {
        {"no slots", 0, 0}, {"one slot", 1, 0}, {"x4 true-peak length", 24, 23}, {"long, reading ahead", 58, -3}};

    const int margin = 64; // x readable this far before and past every index a table reaches
    std::vector<double> signal = makeNoise(11, 1024 + 3 * margin);
    for (int n = 300; n < 380; ++n)
        signal[static_cast<size_t>(n)] = 0.0;
    std::vector<double> nonFinite = signal;
    nonFinite[700] = std::numeric_limits<double>::infinity();
    nonFinite[900] = std::numeric_limits<double>::quiet_NaN();

    for (const auto& variant : variants.subspan(1))
        for (const Table& table : tables)
            for (const std::vector<double>* input : {&signal, &nonFinite})
                for (int count : counts)
                {
                    SCOPED_TRACE(::testing::Message() << variant.name << ", " << table.name << ", " << count
                                                      << (input == &nonFinite ? " outputs, non-finite" : " outputs"));
                    const double* x = input->data() + 2 * margin;

                    const Slots single = makeSlots(table.numSlots, 1, table.firstDelay, 3);
                    std::vector<double> want = makeNoise(12, count), got = want; // sums start non-zero
                    baseline.accumulatePhase(want.data(), count, x, single.coefficients.data(), single.delays.data(),
                                             table.numSlots);
                    variant.accumulatePhase(got.data(), count, x, single.coefficients.data(), single.delays.data(),
                                            table.numSlots);
                    for (int j = 0; j < count; ++j)
                        ASSERT_TRUE(sameBits(got[static_cast<size_t>(j)], want[static_cast<size_t>(j)]))
                            << "phase sum " << j;

                    const Slots four = makeSlots(table.numSlots, 4, std::max(table.firstDelay, table.numSlots - 1), 4);
                    std::vector<double> wantFour(static_cast<size_t>(4 * count), 1.0);
                    std::vector<double> gotFour(wantFour.size(), 2.0);
                    baseline.accumulateGroupsOfFour(wantFour.data(), count, x, four.coefficients.data(),
                                                    four.delays.data(), table.numSlots);
                    variant.accumulateGroupsOfFour(gotFour.data(), count, x, four.coefficients.data(),
                                                   four.delays.data(), table.numSlots);
                    for (size_t i = 0; i < wantFour.size(); ++i)
                        ASSERT_TRUE(sameBits(gotFour[i], wantFour[i])) << "group " << i / 4 << ", phase " << i % 4;
                }
}
