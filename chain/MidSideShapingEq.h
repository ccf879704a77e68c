#pragma once

#include "Processor.h"

namespace plexon
{

// Mid/side shaping equaliser: two peaking (bell) bands in direct form I. Band 1 acts on every
// channel, band 2 only on odd channels, so with mid/side input the mid gets band 1 and the side
// band 1 followed by band 2. The coefficients are divided by a0 when designed, so the recurrence has no division.
// Parameter writes recompute the coefficients at once and keep the filter state.
// Until prepared at a positive rate the coefficients are 0 and the signal passes unchanged.
// Latency: 0. Threads: setParameter and process on the audio thread or under the owner's lock.
//
// Parameters: 0 band-1 frequency (Hz), 1 band-1 gain (dB), 2 band-1 Q,
//             3 band-2 frequency (Hz), 4 band-2 gain (dB), 5 band-2 Q.
class MidSideShapingEq : public Processor
{
public:
    static constexpr int maxChannels = 2;

    explicit MidSideShapingEq(int numChannels);

    double getParameter(int index) override;
    void setParameter(int index, double value) override;

    void process(double** channels, int numFrames) override;

    int getProcessorID() const override { return 10400; }
    bool isAtRest() const override;

    // Designs both bands from the parameters; does nothing while the rate is not positive.
    void updateCoefficients();

protected:
    void prepare() override;

private:
    struct Coefficients
    {
        double a0 = 0.0, a1 = 0.0, a2 = 0.0;
        double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    };

    // Cookbook peaking band: gainDb at frequency Hz, bandwidth set by q.
    static Coefficients designPeaking(double frequency, double gainDb, double q, double sampleRate);
    // One direct-form-I step; s holds x1, x2, y1, y2.
    static double tickSection(double x, double* s, const Coefficients& k)
    {
        const double y = k.b2 * s[1] + (k.b0 * x + k.b1 * s[0]) - k.a1 * s[2] - k.a2 * s[3];
        s[1] = s[0];
        s[0] = x;
        s[3] = s[2];
        s[2] = y;
        return y;
    }

    double freq1 = 1000.0; // Hz
    double gain1 = 0.0;    // dB
    double q1 = 0.7071;
    double freq2 = 1000.0; // Hz
    double gain2 = 0.0;    // dB
    double q2 = 0.7071;
    Coefficients band1;
    Coefficients band2;
    // Per channel: band-1 x1, x2, y1, y2, then band-2 x1, x2, y1, y2.
    double state[maxChannels][8] = {};
};

} // namespace plexon
