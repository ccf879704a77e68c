#pragma once

#include "Processor.h"

namespace plexon
{

// Second-order IIR filter in direct form I for one or two channels. The shape is the subclass's
// computeCoefficients; the filter runs on a copy divided by a0 once per design, so the recurrence
// has no division.
// Until a design has been computed at a positive sample rate all coefficients are 0 and the
// filter passes its input unchanged. A parameter write recomputes the design at once and keeps
// the filter state; prepare recomputes and clears it.
// Latency: 0. Threads: setParameter and process on the audio thread or under the owner's lock.
//
// Parameters: 0 frequency in Hz, 1 gain in dB (range set by the shape), 2 Q.
class BiquadProcessor : public Processor
{
public:
    static constexpr int maxChannels = 2;

    double getParameter(int index) override;
    void setParameter(int index, double value) override;

    void process(double** channels, int numFrames) override;

    bool isAtRest() const override;

    // Designs a0..b2 from frequency, gain, q and the sample rate; does nothing while the rate is
    // not positive.
    virtual void computeCoefficients() = 0;

protected:
    // The shape fixes the parameter ranges: frequency [minFrequencyHz, 20000], gain [minGainDb,
    // maxGainDb] with step gainGranularity, Q [0.01, 10].
    BiquadProcessor(int numChannels, double minFrequencyHz, double minGainDb, double maxGainDb,
                    double gainGranularity);

    void prepare() override;

    double frequency = 1000.0; // Hz
    double gain = 0.0;         // dB
    double q = 0.7071;

    double a0 = 0.0, a1 = 0.0, a2 = 0.0;
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;

private:
    // The design and its copy divided by a0 (a0 then reads 1; all 0 until designed).
    void designAndNormalise();

    struct Normalised
    {
        double a0 = 0.0, a1 = 0.0, a2 = 0.0;
        double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    } normalised;

    double x1[maxChannels] = {};
    double x2[maxChannels] = {};
    double y1[maxChannels] = {};
    double y2[maxChannels] = {};
};

} // namespace plexon
