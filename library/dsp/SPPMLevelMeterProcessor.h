#pragma once

#include "LevelDistributorProcessor.h"
#include "SampleVector.h"

namespace plexon
{

// Level meter for one or two channels; the audio passes untouched. Per channel it measures
//  - peak: the sample peak in dB, clamped to +18 dB, falling 60 dB per 3.5 s from the start;
//  - held peak: the highest peak, held for 2 s after it was last raised, then falling 60 dB per 2 s;
//  - RMS over a 0.3 s sliding window, in dB plus 3 dB so that a full-scale sine reads about 0 dB.
// Levels at or below -300 dB stop falling. Exact silence reads as the lowest double.
// Each block's final levels go to the value links (LevelDistributorProcessor).
// Latency: 0. No parameters. Threads: process on the audio thread; prepare with audio stopped.
class SPPMLevelMeterProcessor : public LevelDistributorProcessor
{
public:
    static constexpr int maxChannels = 2;

    explicit SPPMLevelMeterProcessor(int numChannels);

    void process(double** channels, int numFrames) override;

    int getProcessorID() const override { return 100; }
    bool isAtRest() const override;

    // Time for the peak to fall by 60 dB; takes effect with the next block.
    void setPeakReleaseSeconds(double seconds) noexcept { peakReleaseSeconds = seconds; }
    double getPeakReleaseSeconds() const noexcept { return peakReleaseSeconds; }

protected:
    // Resets the levels and sizes the RMS window for the current rate.
    void prepare() override;

private:
    double ceiling = 18.0; // dB
    double floor = -300.0; // dB; release and hold timing stop below it
    double rmsWindowSeconds = 0.3;
    int rmsIndex[maxChannels] = {};
    SampleVector rmsWindow[maxChannels]; // squared samples of the last window
    double sumOfSquares[maxChannels] = {};
    // Squares in the window that are not zero: when none are left the sum is set to exactly 0, so
    // rounding residue of the running sum cannot keep a silent channel above the lowest double.
    int nonZeroSquares[maxChannels] = {};
    double peakReleaseSeconds = 3.5; // for 60 dB
    double peak[maxChannels];        // dB
    double holdSeconds = 2.0;
    double holdReleaseSeconds = 2.0; // for 60 dB
    double heldPeak[maxChannels];    // dB
    double holdTimer[maxChannels] = {}; // s since the held peak was last raised
    int rmsLength = 0; // samples
};

} // namespace plexon
