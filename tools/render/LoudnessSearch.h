#pragma once

#include "PlexonParameters.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// One analysis pass of a loudness search: the engine's input gain tried and the integrated
// loudness of the mastered programme it gave.
struct LoudnessPass
{
    double inputGainDb = 0.0;
    double integratedLufs = 0.0;
};

struct LoudnessSearchResult
{
    double targetLufs = 0.0;
    double inputGainDb = 0.0; // the gain to master with: on target, or the closest admissible pass
    double integratedLufs = 0.0; // what that gain gave in its pass
    std::vector<LoudnessPass> passes;
    bool reached = false;
    std::string unreachableReason; // one sentence when not reached, empty otherwise
};

// Thrown by a search's measurement when the audio holds nothing a target could raise (too short,
// silent, no audible sound); what() is the reason, one sentence.
class NoProgramme : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Finds the engine's input gain (within minGainDb..maxGainDb) for which the mastered programme's integrated
// loudness is within toleranceLu of the target, by a few passes of measure(inputGainDb).
//
// Loudness rises with the input gain, one dB for one dB while the engine is linear and ever less
// once its compression and its true-peak ceiling take the added gain off. The first pass is at
// startGainDb; each next gain is a secant step from the two passes that bracket the target (or
// the last two while it is not bracketed; one dB per dB after the first pass), kept strictly
// inside the bracket by bisecting when the step would leave it.
//
// Not every target can be met. The gain range may end first, or pushing further would have the
// engine take off more than maxLimitingDb of the gain added since the first pass (the loudness
// gained falls that far behind the gain added): the master would only get denser, not much
// louder. Then the result is the admissible pass closest to the target and says why.
// A measurement that throws NoProgramme ends the search at once, not reached, for its reason; the
// pass counts with a loudness of -infinity.
// onPass (may be empty) is called after every pass with the pass and its number, from 1.
class LoudnessSearch
{
public:
    static constexpr double toleranceLu = 0.2; // inside the ±0.3 LU delivery tolerance, with room for dither
    static constexpr double maxLimitingDb = 6.0;
    static constexpr int maxPasses = 12;
    static constexpr double minGainDb = plexon::PlexonParameters::minGainDb;
    static constexpr double maxGainDb = plexon::PlexonParameters::maxGainDb;

    static LoudnessSearchResult run(double targetLufs, double startGainDb,
                                    const std::function<double(double inputGainDb)>& measure,
                                    const std::function<void(const LoudnessPass&, int number)>& onPass = {});
};
