#pragma once

#include <cstdint>

#include <ebur128.h>

// Loudness figures of a whole program, in the units a mastering engineer reads them.
// Silence and programs shorter than one 400 ms gating block give -infinity (loudness, peaks) and 0 LU.
struct LoudnessFigures
{
    double integratedLufs = 0.0;
    double loudnessRangeLu = 0.0;
    double truePeakDbtp = 0.0;  // 4x oversampled below 96 kHz, highest channel
    double samplePeakDbfs = 0.0; // highest channel
};

// EBU R128 / ITU-R BS.1770 measurement of interleaved audio through libebur128.
class LoudnessMeter
{
public:
    // Throws std::runtime_error when libebur128 refuses the channel count or rate.
    LoudnessMeter(int numChannels, int sampleRate);
    ~LoudnessMeter();

    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    void add(const double* interleaved, int numFrames);
    LoudnessFigures getFigures() const;

private:
    int numChannels;
    ebur128_state* state = nullptr;
};
