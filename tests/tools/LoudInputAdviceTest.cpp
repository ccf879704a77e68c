#include "LoudInputAdvice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
// Figures measured by the renderer on the shared clips, their masters and those masters mastered
// again, plus edge cases around them. Expected: empty for no warning, else the words the warning
// must carry (what the input was, the rise, the density lost).
struct AdviceCase
{
    const char* name;
    LoudnessFigures input;  // integrated, range, true peak, sample peak
    LoudnessFigures output;
    const char* expected[3];
};

constexpr double silent = -HUGE_VAL;

const AdviceCase adviceCases[] = {
    {"brass mix, first master", {-18.87, 3.42, -4.98, -5.0}, {-13.33, 2.52, -1.55, -1.6}, {}},
    {"drum mix, first master", {-22.57, 2.58, -3.46, -3.5}, {-16.93, 2.38, -1.35, -1.4}, {}},
    {"reggae mix, first master", {-17.13, 2.22, -1.39, -1.5}, {-12.21, 1.79, -1.27, -1.3}, {}},
    // A quiet first master keeps its peaks: mastering it again is no harm worth a warning.
    {"drum master, mastered again", {-16.93, 2.38, -1.35, -1.4}, {-12.70, 2.38, -1.31, -1.4}, {}},
    {"brass master, mastered again",
     {-13.33, 2.52, -1.55, -1.6},
     {-9.05, 1.61, -1.35, -1.4},
     {"loud and dense (-13.3 LUFS", "4.3 LU louder", "4.1 dB denser"}},
    {"reggae master, mastered again",
     {-12.21, 1.79, -1.27, -1.3},
     {-8.61, 1.19, -1.26, -1.3},
     {"loud and dense (-12.2 LUFS", "3.6 LU louder", "loudness range 1.8 -> 1.2 LU"}},
    {"reggae master, third pass",
     {-8.61, 1.19, -1.26, -1.3},
     {-6.29, 0.98, -1.18, -1.2},
     {"loud and dense (-8.6 LUFS", "2.3 LU louder", "peak-to-loudness 7.3 -> 5.1 dB"}},
    {"drum master, third pass",
     {-12.70, 2.38, -1.31, -1.4},
     {-9.60, 2.18, -1.22, -1.3},
     {"already loud and dense", "3.1 LU louder", "3.0 dB denser"}},
    {"hot mix with its peaks", {-12.5, 6.0, -0.5, -0.5}, {-9.5, 4.0, -1.2, -1.3}, {"already loud (", "3.0 LU louder"}},
    {"limited quiet mix", {-16.0, 3.0, -5.0, -5.0}, {-12.0, 2.5, -3.5, -3.6}, {"already dense (", "4.0 LU louder", "2.5 dB denser"}},
    {"dense synth mix only raised", {-21.3, 0.7, -11.0, -11.0}, {-15.3, 0.6, -4.4, -4.5}, {}},
    {"loud master turned down", {-9.0, 2.0, -1.0, -1.0}, {-9.5, 2.0, -1.5, -1.5}, {}},
    {"loud master raised a little", {-9.0, 2.0, -1.0, -1.0}, {-8.2, 1.8, -1.0, -1.0}, {}},
    {"silence", {silent, 0.0, silent, silent}, {silent, 0.0, silent, silent}, {}},
    {"loud master raised, peaks kept",
     {-10.0, NAN, -1.0, -1.0},
     {-7.0, NAN, 2.0, 2.0},
     {"3.0 LU louder (peak-to-loudness 9.0 -> 9.0 dB);"}},
};

TEST(LoudInputAdviceTest, WarnsOnlyWhenALoudOrDenseInputComesOutLouder)
{
    for (const AdviceCase& c : adviceCases)
    {
        SCOPED_TRACE(c.name);
        const auto warning = LoudInputAdvice::warningFor(c.input, c.output);
        if (c.expected[0] == nullptr)
        {
            EXPECT_FALSE(warning.has_value()) << *warning;
            continue;
        }
        ASSERT_TRUE(warning.has_value());
        for (const char* words : c.expected)
        {
            if (words == nullptr)
                break;
            EXPECT_NE(warning->find(words), std::string::npos) << "missing '" << words << "' in: " << *warning;
        }
        EXPECT_NE(warning->find("--target streaming"), std::string::npos) << *warning;
        EXPECT_EQ(warning->find("nan"), std::string::npos) << *warning;
    }
}
} // namespace
