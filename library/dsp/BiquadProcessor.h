#pragma once

#include "BiquadDesign.h"
#include "DirectFormI.h"
#include "Processor.h"

namespace plexon
{

// Second-order IIR filter in direct form I for one or two channels. The shape is the subclass's
// design, one of the cookbook designs.
// Until a design has been computed at a positive sample rate the filter passes its input
// unchanged. A parameter write recomputes the design at once and keeps
// the filter state; prepare recomputes and clears it.
// Latency: 0. Threads: setParameter and process on the audio thread or under the owner's lock.
class BiquadProcessor : public Processor
{
public:
    struct Parameter
    {
        enum : int
        {
            frequency = 0, // Hz
            gain = 1,      // dB, range set by the shape
            q = 2,
        };
    };

    static constexpr int maxChannels = 2;

    double getParameter(int index) override;
    void setParameter(int index, double value) override;

    void process(double** channels, int numFrames) override;

    bool isAtRest() const override;

    // The shape's design from frequency, gain, q and a positive sample rate.
    virtual BiquadCoefficients design(double sampleRate) const = 0;

protected:
    // The shape fixes the parameter ranges: frequency [minFrequencyHz, 20000], gain [minGainDb,
    // maxGainDb] with step gainGranularity, Q [0.01, 10].
    BiquadProcessor(int numChannels, double minFrequencyHz, double minGainDb, double maxGainDb,
                    double gainGranularity);

    void prepare() override;

    double frequency = 1000.0; // Hz
    double gain = 0.0;         // dB
    double q = 0.7071;

private:
    // Designs from the parameters; does nothing while the rate is not positive.
    void redesign();

    BiquadCoefficients coefficients;
    bool designed = false;
    DirectFormIState<double> state[maxChannels];
};

} // namespace plexon
