#pragma once

#include <vector>

// The sample and true peaks of interleaved audio, per channel, for a meter's report. True peak
// follows BS.1770 Annex 2 as EBU meters read it: oversampled 4x below 96 kHz, 2x below 192 kHz
// and not at all from there, through a 49-tap Hann-windowed sinc interpolator; a true peak is
// never less than the sample peak.
//
// A stretch of audio is interpolated only when its largest sample could lead to a higher peak
// than the channel's highest so far (the interpolator's gain is bounded by the sum of its
// coefficients' magnitudes), so a programme pays the full price only while its peak is rising.
class TruePeakMeter
{
public:
    TruePeakMeter(int numChannels, int sampleRate);

    void add(const double* interleaved, int numFrames);

    // Linear peaks (1.0 is full scale), the highest channel's; 0 before any audio.
    double getSamplePeak() const;
    double getTruePeak() const;

    // 4, 2 or 1.
    static int oversamplingFactor(int sampleRate);

private:
    // Interpolates the channel's line (history, then `numFrames` new samples) and raises its peak.
    void interpolate(int channel, int numFrames);

    int numChannels;
    int factor;
    int phaseLength; // taps of each phase of the interpolator
    std::vector<std::vector<float>> phases; // the phases that interpolate, not the one at the samples
    float gainBound = 1.0f;                 // the largest sum of coefficient magnitudes of a phase
    std::vector<std::vector<float>> lines;  // per channel: phaseLength - 1 samples of history, then a chunk
    std::vector<double> samplePeaks, truePeaks;
};
