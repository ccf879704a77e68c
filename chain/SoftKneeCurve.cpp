/*
 * Holds a soft-knee gain computer's curve parameters and keeps its slope in step with the ratio:
 * the constructor and every ratio write recompute it. Attack and release are not stored here. They
 * are forwarded to, and read back from, a peak detector that the caller passes in, so that
 * detector holds them. getCurve hands the current slope, knee and range to SoftKneeCurve.
 */
#include "SoftKneeCurve.h"

#include "DecoupledPeakDetector.h"

namespace plexon
{

SoftKneeGainComputer::SoftKneeGainComputer(double maxRatioValue) : maxRatio(maxRatioValue)
{
    // With the default ratio 1.0, the slope is 0 when maxRatio is above 1, but -1 when maxRatio is
    // 1.
    setSlopeFor(ratioValue);
}

std::vector<Controllable::ParameterProperties> SoftKneeGainComputer::parameterProperties() const
{
    auto make = [](const char* unit, double minValue, double maxValue, double granularity) {
        return Controllable::ParameterProperties("", "", unit, {}, {}, minValue, maxValue, granularity, 1.0);
    };
    // The properties follow the Parameter enumeration's order, and the ratio's top is maxRatio.
    return {make("dB", -80, 10, 0.001),      make(":1", 0.1, maxRatio, 0.001), make("dB", -10, 20, 0.001),
            make("dB", 0, 80, 0.001),        make("dB", 0, 100, 0.001),        make("s", 0.0001, 1, 0.0001),
            make("s", 0.001, 3, 0.001)};
}

void SoftKneeGainComputer::setParameter(int index, double value, DecoupledPeakDetector& detector)
{
    switch (index)
    {
        case threshold: thresholdDb = value; break;
        case ratio:
            ratioValue = value;
            setSlopeFor(value);
            break;
        case makeupGain: makeupGainDb = value; break;
        case kneeWidth: kneeWidthDb = value; break;
        case range: rangeDb = value; break;
        case attack: detector.setParameter(DecoupledPeakDetector::Parameter::attack, value); break;
        case release: detector.setParameter(DecoupledPeakDetector::Parameter::release, value); break;
        default: break;
    }
}

double SoftKneeGainComputer::getParameter(int index, const DecoupledPeakDetector& detector) const
{
    switch (index)
    {
        case threshold: return thresholdDb;
        case ratio: return ratioValue;
        case makeupGain: return makeupGainDb;
        case kneeWidth: return kneeWidthDb;
        case range: return rangeDb;
        case attack: return detector.getParameter(DecoupledPeakDetector::Parameter::attack);
        case release: return detector.getParameter(DecoupledPeakDetector::Parameter::release);
        default: return 0.0;
    }
}

void SoftKneeGainComputer::setSlopeFor(double ratioToSet) noexcept
{
    // Ratio 1.6 gives 1/1.6 - 1 = -0.375, a cut above the threshold. Ratio 0.9 gives about +0.111,
    // a lift. Any ratio at or above maxRatio gives -1.
    slope = ratioToSet < maxRatio ? 1.0 / ratioToSet - 1.0 : -1.0;
}

} // namespace plexon
