#pragma once

#include "Controllable.h"
#include "VectorClones.h"

#include <vector>

namespace plexon
{

class DecoupledPeakDetector;

// The soft-knee static curve of the dynamics processor and the true-peak de-expander: the gain
// change (dB) for a level x dB past the threshold (above it for the dynamics, below it for the
// de-expander): nothing before the knee, quadratic inside it, slope * x after it, limited to
// +-range. Every segment is computed and one chosen, so that blocks of levels vectorise.
struct SoftKneeCurve
{
    double slope;
    double kneeWidth; // dB, full width
    double range;     // dB
    // slope / (2 kneeWidth), per dB: the knee's quadratic as a product rather than a division per
    // level (not finite for a zero-width knee, whose quadratic segment is never chosen).
    double kneeScale = slope / (2.0 * kneeWidth);

    double gainChange(double x) const noexcept
    {
        const double k = kneeWidth * 0.5;
        const double g = blend(x < -k, 0.0, blend(x < k, kneeScale * ((x + k) * (x + k)), slope * x));
        return blend(g < -range, -range, blend(range < g, range, g)); // std::clamp
    }
};

// The parameter block of a soft-knee gain computer, the first seven parameters of the stages that
// use one: the curve's threshold, ratio, make-up gain, knee and range, then the attack and release
// of the peak detector that smooths the gain change (which holds those two itself).
// A ratio at the top of its range acts as an infinite one (slope -1).
// Threads: as the owning stage's setParameter.
class SoftKneeGainComputer
{
public:
    enum Parameter
    {
        threshold,  // dB
        ratio,      // :1
        makeupGain, // dB
        kneeWidth,  // dB, full width
        range,      // dB, the largest gain change either way
        attack,     // s
        release,    // s
        numParameters
    };

    // maxRatio: the top of the ratio's range (above 1 for a compressor, 1 for an expander).
    explicit SoftKneeGainComputer(double maxRatio);

    // The properties of the seven parameters, in order.
    std::vector<Controllable::ParameterProperties> parameterProperties() const;

    // Indices outside the block are ignored (and read as 0).
    void setParameter(int index, double value, DecoupledPeakDetector& detector);
    double getParameter(int index, const DecoupledPeakDetector& detector) const;

    double getThreshold() const noexcept { return thresholdDb; }
    double getRatio() const noexcept { return ratioValue; }
    double getMakeupGain() const noexcept { return makeupGainDb; }
    SoftKneeCurve getCurve() const noexcept { return {slope, kneeWidthDb, rangeDb}; }

private:
    void setSlopeFor(double ratioToSet) noexcept;

    double maxRatio;
    double thresholdDb = 0.0;
    double ratioValue = 1.0;
    double makeupGainDb = 0.0;
    double kneeWidthDb = 0.0;
    double rangeDb = 0.0;
    double slope = 0.0;
};

} // namespace plexon
