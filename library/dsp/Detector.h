#pragma once

#include <memory>
#include <string>

namespace plexon
{

// A per-sample level detector (envelope follower) embedded in a processor. The owner feeds it one
// non-negative level per channel and sample and uses the returned envelope as a control signal.
// Detectors hold no buffers; the sample rate comes from the processor they are attached to.
class Detector
{
public:
    virtual ~Detector() = default;

    // Recomputes the coefficients from the owner's current sample rate.
    virtual void updateCoefficients() = 0;
    // Clears the per-channel state, keeping the coefficients.
    virtual void reset() = 0;
    // Advances one channel by one sample and returns its envelope.
    virtual double processSample(int channel, double x) = 0;
    virtual std::string getName() const = 0;
    virtual void setParameter(int index, double value) = 0;
    virtual double getParameter(int index) const = 0;
    // A detector with the same settings, unattached and cleared; the caller owns it.
    virtual std::unique_ptr<Detector> clone() const = 0;
    // True when all per-channel state is zero.
    virtual bool isAtRest() const = 0;
};

} // namespace plexon
