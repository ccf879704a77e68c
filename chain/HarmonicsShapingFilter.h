#pragma once

#include "Processor.h"

namespace plexon
{

// Spectral shaper of the harmonic stages: a peaking (bell) band followed by a second-order
// low-pass, both on every channel, in direct form I. The coefficients are divided by a0 when
// designed, so the recurrence has no division. Parameter writes recompute the coefficients at once and keep the filter state.
// Until prepared at a positive rate the coefficients are 0 and the signal passes unchanged.
// Latency: 0. Threads: setParameter and process on the audio thread or under the owner's lock.
//
// Parameters: 0 bell frequency (Hz), 1 bell gain (dB), 2 bell Q, 3 low-pass frequency (Hz),
//             4 low-pass Q.
class HarmonicsShapingFilter : public Processor
{
public:
    static constexpr int maxChannels = 2;

    explicit HarmonicsShapingFilter(int numChannels);

    double getParameter(int index) override;
    void setParameter(int index, double value) override;

    void process(double** channels, int numFrames) override;

    int getProcessorID() const override { return 10900; }
    bool isAtRest() const override;

    // Designs both sections from the parameters; does nothing while the rate is not positive.
    void updateCoefficients();

protected:
    void prepare() override;

private:
    struct Coefficients
    {
        double a0 = 0.0, a1 = 0.0, a2 = 0.0;
        double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    };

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

    double bellFreq = 1000.0; // Hz
    double bellGain = 0.0;    // dB
    double bellQ = 0.7071;
    double lowpassFreq = 20000.0; // Hz
    double lowpassQ = 0.7071;
    Coefficients bell;
    Coefficients lowpass;
    // Per channel: bell x1, x2, y1, y2, then low-pass x1, x2, y1, y2.
    double state[maxChannels][8] = {};
};

} // namespace plexon
