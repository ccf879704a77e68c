#pragma once

#include "RealFFT.h"

#include <cstddef>
#include <utility>
#include <vector>

// The curves behind a report page, gathered from the audio as it streams past a loudness meter:
// the sample peak of every 100 ms segment, a min/max overview of the waveform and the long-term
// third-octave spectrum. Momentary and short-term loudness follow from the meter's segment
// energies (LoudnessMeter::keepSegmentEnergies), handed over when the audio has ended, so the
// audio is K-weighted once.
//
// Memory stays small for any length: 8 bytes per 100 ms segment, an overview of at most
// maxOverviewBuckets buckets (the bucket doubles in length whenever it is full) and one sum per
// band. Everything is allocated up front except the per-segment lists, which grow geometrically.
class ReportCurves
{
public:
    // The true-peak ceiling drawn on the waveform; a sample above it is marked.
    static constexpr double ceilingDbtp = -1.0;
    static constexpr int maxOverviewBuckets = 2048;
    static constexpr int spectrumFrameLength = 4096;
    // One frame in four is analysed: a long-term average needs no more, and the transforms would
    // otherwise cost more than everything else here.
    static constexpr int spectrumHop = 4 * spectrumFrameLength;

    struct OverviewBucket
    {
        float low = 0.0f;  // lowest sample of any channel
        float high = 0.0f; // highest
        bool over = false; // a sample's magnitude above the ceiling
    };

    ReportCurves(int numChannels, int sampleRate);

    void add(const double* interleaved, int numFrames);

    // The K-weighted mean square of every 100 ms segment, from the meter that saw the same audio.
    void setSegmentEnergies(std::vector<float> energies) { segmentEnergies = std::move(energies); }

    int getSampleRate() const { return sampleRate; }
    double getSegmentSeconds() const { return static_cast<double>(segmentLength) / sampleRate; }

    // Loudness (LUFS, -infinity for silence) at the end of every complete 100 ms segment, over the
    // last `segments` segments (4: momentary, 30: short-term); the time before the start counts as
    // silence, as on a meter that starts with the programme.
    std::vector<double> loudnessCurve(int segments) const;

    // The highest sample magnitude of every complete segment, in dBFS (-infinity for silence).
    std::vector<double> segmentPeaksDb() const;

    // The waveform overview in at most `columns` columns of equal length, covering the whole audio.
    std::vector<OverviewBucket> overview(int columns) const;

    // Third-octave bands from 25 Hz to 20 kHz (below Nyquist): centre frequencies and the mean
    // power of each band (unweighted; 0 dB is a full-scale sine), -infinity where nothing was heard.
    // Empty before one full frame.
    std::vector<double> bandCentresHz() const;
    std::vector<double> bandLevelsDb() const;

private:
    void finishSegment();
    // A run of frames that ends no later than the current bucket.
    void addToOverview(float low, float high, int frames);
    void analyseSpectrumFrame();

    int numChannels;
    int sampleRate;
    int segmentLength;
    int segmentFill = 0;
    double segmentPeak = 0.0;
    std::vector<float> segmentEnergies; // mean square, all channels summed
    std::vector<float> segmentPeaks;

    std::vector<OverviewBucket> buckets;
    long long bucketLength = 16; // frames

    long long bucketFill = 0;
    OverviewBucket current;
    float ceiling;

    plexon::RealFFT fft;
    plexon::RealFFT::Buffer window, frame, re, im;
    std::vector<plexon::RealFFT::Buffer> frameChannels;
    int frameFill = 0; // frames into the hop; the first spectrumFrameLength are transformed
    std::vector<int> bandFirstBin, bandEndBin;
    std::vector<double> bandSums;
    long long spectrumFrames = 0;
    double windowPowerScale = 0.0;
};
