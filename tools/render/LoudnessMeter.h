#pragma once

#include <cstdint>
#include <vector>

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
    enum class Scope
    {
        full,           // every figure of LoudnessFigures
        integratedOnly, // integrated loudness alone: no true-peak oversampling, no range histogram
    };

    // Throws std::runtime_error when libebur128 refuses the channel count or rate.
    LoudnessMeter(int numChannels, int sampleRate, Scope scope = Scope::full);
    ~LoudnessMeter();

    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    void add(const double* interleaved, int numFrames);
    LoudnessFigures getFigures() const;
    double getIntegratedLufs() const;

    // The integrated loudness of several programmes measured as one, as their gating blocks pooled
    // (an album from its tracks); -infinity for silence or no meters.
    static double combinedIntegratedLufs(const std::vector<const LoudnessMeter*>& meters);

private:
    int numChannels;
    ebur128_state* state = nullptr;
};
