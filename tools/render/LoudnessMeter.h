#pragma once

#include "GatingBlocks.h"
#include "KWeightingFilter.h"
#include "TruePeakMeter.h"

#include <memory>
#include <vector>

// Loudness figures of a whole program, in the units a mastering engineer reads them.
// Silence and programs shorter than one 400 ms gating block give -infinity (loudness, peaks) and 0 LU.
struct LoudnessFigures
{
    double integratedLufs = 0.0;
    double loudnessRangeLu = 0.0;
    double truePeakDbtp = 0.0;  // 4x oversampled below 96 kHz, highest channel
    double samplePeakDbfs = 0.0; // highest channel
};

// EBU R128 / ITU-R BS.1770 measurement of interleaved mono or stereo audio (each channel weighted
// 1): integrated loudness from 400 ms gating blocks every 100 ms, loudness range (EBU Tech 3342)
// from 3 s short-term blocks every second, sample and true peak. The audio is K-weighted and
// summed per 100 ms segment, and only the segments of the last 3 s are kept, so the meter's size
// does not depend on the rate; the blocks themselves are kept (8 bytes each) for the figures.
class LoudnessMeter
{
public:
    enum class Scope
    {
        full,           // every figure of LoudnessFigures
        integratedOnly, // integrated loudness alone: no peaks, no range
    };

    // Throws std::runtime_error for other than one or two channels or a rate outside 8 to 768 kHz.
    LoudnessMeter(int numChannels, int sampleRate, Scope scope = Scope::full);

    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    void add(const double* interleaved, int numFrames);
    LoudnessFigures getFigures() const;
    double getIntegratedLufs() const;

    // Keeps the K-weighted mean square of every 100 ms segment from now on (4 bytes each), for a
    // loudness curve over time.
    void keepSegmentEnergies() { keepSegments = true; }
    const std::vector<float>& getSegmentEnergies() const { return segmentEnergies; }

    // The gating blocks so far, to measure this programme with others after the meter is gone.
    const GatingBlocks& getGatingBlocks() const { return blocks; }

    // The integrated loudness of several programmes measured as one, as their gating blocks pooled
    // (an album from its tracks); -infinity for silence or no meters.
    static double combinedIntegratedLufs(const std::vector<const LoudnessMeter*>& meters);

private:
    void finishSegment();
    double getLoudnessRangeLu() const;

    static constexpr int blockSegments = 4;      // 400 ms
    static constexpr int shortTermSegments = 30; // 3 s
    static constexpr int shortTermHopSegments = 10;

    int numChannels;
    Scope scope;
    std::vector<plexon::KWeightingFilter> filters; // per channel
    int segmentLength;                             // frames in 100 ms
    int segmentFill = 0;                           // frames of the current segment so far
    double segmentSum = 0.0;                       // K-weighted squares of the current segment, all channels
    std::vector<double> recentSegments;            // the last shortTermSegments sums, a ring
    long long segmentsDone = 0;
    GatingBlocks blocks;
    std::vector<double> shortTermEnergies; // mean squares of the short-term blocks above the absolute gate
    std::unique_ptr<TruePeakMeter> peaks;  // full scope only
    bool keepSegments = false;
    std::vector<float> segmentEnergies;
};
