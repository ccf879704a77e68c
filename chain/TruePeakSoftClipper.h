#pragma once

#include "LinearRamp.h"
#include "Processor.h"
#include "TruePeakDetector.h"
#include "ValueListener.h"

#include <vector>

namespace plexon
{

// True-peak soft clipper with the product's output gain. For each output sample the true peak
// around it (the sample and the 4x upsampled signal five input samples either side, with the
// detector's full-band table and refined peaks at every rate) goes through a three-segment
// quadratic soft-clip curve whose ceiling is the threshold (less a margin below 88.2 kHz), giving
// a gain. The sample is scaled by these gains smoothed over gainSmoothingRadius samples either
// side (a triangular window), and by the output gain. A gain that stepped from one sample to the
// next would itself make new peaks between the samples, over the ceiling; every gain in the window
// already holds for the peak at its centre (each covers five samples either side), so the
// smoothed gain still brings that peak to the curve. Below a third of the curve's range the gain
// is a constant 2 * 10^(-6/20) (+0.0206 dB); above two thirds the true peak lands on the ceiling.
// With the threshold above 20 dB the stage is inactive and passes everything untouched, output
// gain included. With a ramp time set, a new output gain is reached by a straight line in the
// linear factor over that time instead of a step; the held gain is exact.
// Latency: 0 inactive; the true-peak detector's 17 samples plus the smoothing's 4 when active.
// Threads: setParameter and process on the audio thread; prepare with audio stopped.
//
// Parameters: 0 threshold (dB, -30..20.001; above 20 inactive), 1 output gain (dB, -30..30).
class TruePeakSoftClipper : public Processor
{
public:
    struct Parameter
    {
        enum : int
        {
            threshold = 0,  // dB; above 20 inactive
            outputGain = 1, // dB
        };
    };

    explicit TruePeakSoftClipper(int numChannels);

    // Receives (channel, gain reduction in dB of the block's last sample) after every block.
    void addGainReductionListener(ValueListener listener);

    // Time an output gain change takes (seconds, >= 0; 0, the default, jumps).
    void setOutputGainRampSeconds(double seconds);
    // Ends a running output gain ramp at its target; the next gain is taken at once.
    void settleOutputGainRamp() noexcept { outputGainRamp.settle(); }

    void setParameter(int index, double value) override;
    double getParameter(int index) override;

    int getLatency() override;
    void process(double** channels, int numFrames) override;
    int getProcessorID() const override { return 10500; }
    bool isAtRest() const override;

    bool isActive() const noexcept { return threshold <= maxThreshold; }

    // Samples either side of a gain that the smoothing reaches (also its added latency).
    static constexpr int gainSmoothingRadius = 4;
    // Below 88.2 kHz music reaches close to the Nyquist frequency, where no 4x interpolation of
    // affordable latency resolves the peaks between samples and BS.1770 meters disagree among
    // themselves: on hot material with content above 20 kHz the detector reads up to about
    // 0.25 dB under a 16x reference, and a 49-tap meter reads up to 0.1 dB over it. The curve's
    // ceiling sits this far under the threshold there (dB).
    static constexpr double lowRateCeilingMarginDb = 0.35;

protected:
    void prepare() override;

private:
    void resetSmoothing();

private:
    std::vector<ValueListener> gainReductionListeners;
    double maxThreshold = 20.0; // dB
    double threshold = 20.001;  // dB
    double outputGain = 0.0;    // dB
    TruePeakDetector detector;
    double outputGainFactor = 1.0;
    double thresholdFactor = 1.0;
    double ceilingMarginFactor = 1.0; // 10^(-margin/20) below 88.2 kHz
    double kneeFactor = 0.5011872336272722; // 10^(-6/20): the curve's input scale
    double outputGainRampSeconds = 0.0;
    LinearRamp outputGainRamp;
    std::vector<double> rampFactors; // one block of output gain factors while ramping
    // Per channel: the last 2 * radius raw gains of the previous block, then this block's.
    std::vector<double> rawGains[2];
    DelayLine smoothingDelay[2]; // gainSmoothingRadius samples, after the detector's delay
};

} // namespace plexon
