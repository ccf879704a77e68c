#pragma once

#include "BiquadDesign.h"
#include "DirectFormI.h"
#include "LoudnessMeter.h"

#include <string>
#include <vector>

// What an input holds for a loudness target: a programme the target can raise, or why not. A
// programme's loudness has to come from what is heard: a constant (DC) offset contributes only
// the step at its start, and content below 20 Hz only what the K-weighting lets through, and a
// target met by raising either would master a file of no audible sound to full loudness.
//
// The audio is measured twice (integrated, K-weighted): as it is, and through a fourth-order
// high-pass at audibleFromHz. A signal that starts at once (a constant, a rumble at full level)
// would ring the high-pass with a click that gating alone would count as programme, so the second
// measurement fades its input in over fadeInSeconds: a raised cosine that slow puts nothing above
// audibleFromHz. The input is a programme when the second is within audibleShareLu of the first.
class ProgrammeContent
{
public:
    enum class Verdict
    {
        programme,
        tooShort,   // shorter than one 400 ms gating block
        silent,     // nothing above the absolute gate
        dcOnly,     // every channel a constant
        subAudible, // nothing heard above audibleFromHz
    };

    static constexpr double audibleFromHz = 20.0;
    static constexpr double audibleShareLu = 20.0;
    static constexpr double fadeInSeconds = 0.2;

    ProgrammeContent(int numChannels, int sampleRate);

    void add(const double* interleaved, int numFrames);
    Verdict getVerdict() const;

    // Why a target cannot be met, one sentence in the style of the search's reasons; empty for a programme.
    static std::string explain(Verdict verdict);

private:
    int numChannels;
    long long minFrames; // one gating block
    long long fadeInFrames;
    long long frames = 0;
    std::vector<double> firstSamples; // per channel
    bool allConstant = true;
    bool allZero = true;
    LoudnessMeter whole, audible;
    std::vector<plexon::BiquadCoefficients> highPass; // cascaded sections, the same for every channel
    std::vector<plexon::DirectFormIState<double>> states; // per channel, per section
    std::vector<double> filtered;
};
