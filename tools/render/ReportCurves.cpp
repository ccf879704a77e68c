/*
 * Gathers report curves from interleaved audio in a single pass. add() cuts each block into runs
 * that end at a 100 ms segment boundary, an overview bucket boundary and a spectrum frame or hop
 * boundary, so each run feeds the segment peak, the min/max overview and the per-channel frame
 * copies together. Finished segments append a peak. Full buckets join a list, and once that list
 * holds maxOverviewBuckets it merges pairs and doubles the bucket length. The first
 * spectrumFrameLength frames of every hop are windowed, transformed and added into per-band power
 * sums, which the query methods turn into dB values alongside the handed-in segment energies.
 */
#include "ReportCurves.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace
{
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

double powerToDb(double power)
{
    // Zero or negative power gives -infinity rather than calling log10 on zero.
    return power > 0.0 ? 10.0 * std::log10(power) : minusInfinity;
}

// Third-octave centres as ANSI S1.11 numbers them (base 2, 1 kHz at index 0), 25 Hz to 20 kHz.
constexpr int firstBandIndex = -16;
constexpr int lastBandIndex = 13;

// The index is divided as a double, so index -16 gives about 24.8 Hz, 0 gives 1000 Hz and 13 gives
// about 20159 Hz.
double bandCentre(int index)
{
    return 1000.0 * std::pow(2.0, index / 3.0);
}
} // namespace

// segmentLength rounds rate/10 to the nearest frame: 44100 gives 4410 and 44105 gives 4411. A
// ceiling of -1 dB becomes about 0.891 linear.
ReportCurves::ReportCurves(int channels, int rate)
    : numChannels(channels), sampleRate(rate), segmentLength((rate + 5) / 10),
      ceiling(static_cast<float>(std::pow(10.0, ceilingDbtp / 20.0)))
{
    buckets.reserve(maxOverviewBuckets);
    // Starting at the extremes lets the first min/max in addToOverview replace both values.
    current.low = std::numeric_limits<float>::max();
    current.high = std::numeric_limits<float>::lowest();

    fft.init(spectrumFrameLength, plexon::RealFFT::Planning::estimate);
    window = plexon::RealFFT::Buffer(spectrumFrameLength);
    frame = plexon::RealFFT::Buffer(spectrumFrameLength);
    re = plexon::RealFFT::Buffer(static_cast<size_t>(fft.getNumBins()));
    im = plexon::RealFFT::Buffer(static_cast<size_t>(fft.getNumBins()));
    for (int c = 0; c < numChannels; ++c)
        frameChannels.emplace_back(spectrumFrameLength);
    double sumOfSquares = 0.0;
    for (int i = 0; i < spectrumFrameLength; ++i)
    {
        // Periodic Hann window; it divides by N, not N-1.
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / spectrumFrameLength);
        window.data()[i] = w;
        sumOfSquares += w * w;
    }
    // Summed over a band's bins, |X|^2 * scale is the band's power, a full-scale sine reading 1.
    windowPowerScale = 4.0 / (spectrumFrameLength * sumOfSquares);

    // At 48 kHz each bin spans about 11.72 Hz.
    const double binHz = static_cast<double>(sampleRate) / spectrumFrameLength;
    for (int index = firstBandIndex; index <= lastBandIndex; ++index)
    {
        const double centre = bandCentre(index);
        const double high = centre * std::pow(2.0, 1.0 / 6.0);
        // Kept bands form a prefix starting at firstBandIndex, which bandCentresHz relies on. At
        // 44.1 kHz the 20 kHz band's upper edge (about 22.6 kHz) passes Nyquist, so the list ends
        // at 16 kHz.
        if (high >= sampleRate / 2.0)
            break;
        // A band takes the bins whose frequencies lie in [lower edge, upper edge).
        int first = static_cast<int>(std::ceil(centre * std::pow(2.0, -1.0 / 6.0) / binHz));
        int end = static_cast<int>(std::ceil(high / binHz));
        if (end <= first) // a low band narrower than a bin: its nearest bin
        {
            // At 48 kHz the 31.25 Hz band spans 27.8 to 35.1 Hz, both ceilings give 3, so it takes
            // bin round(2.67) = 3 alone.
            first = static_cast<int>(std::lround(centre / binHz));
            end = first + 1;
        }
        bandFirstBin.push_back(first);
        bandEndBin.push_back(std::min(end, fft.getNumBins()));
    }
    bandSums.assign(bandFirstBin.size(), 0.0);
}

void ReportCurves::add(const double* interleaved, int numFrames)
{
    for (int done = 0; done < numFrames;)
    {
        // count stops at the end of the current 100 ms segment, so finishSegment runs exactly on
        // its boundary.
        const int count = std::min(numFrames - done, segmentLength - segmentFill);
        const double* piece = interleaved + static_cast<size_t>(done) * static_cast<size_t>(numChannels);
        for (int i = 0; i < count;)
        {
            // A run that ends no later than the overview's bucket and the spectrum's frame.
            const bool inFrame = frameFill < spectrumFrameLength;
            // Inside the frame, the limit is the frame's end; after it, the limit is the rest of
            // the hop. With 4096 and 16384, frames 0 to 4095 are copied, and the next 12288 are
            // only counted.
            const int run = static_cast<int>(std::min<long long>(
                {count - i, bucketLength - bucketFill, (inFrame ? spectrumFrameLength : spectrumHop) - frameFill}));
            const double* samples = piece + static_cast<size_t>(i) * static_cast<size_t>(numChannels);
            const size_t values = static_cast<size_t>(run) * static_cast<size_t>(numChannels);
            // run is at least 1, since every term of the min is positive, so samples[0] belongs to
            // this run; low and high span all channels.
            double low = samples[0], high = samples[0];
            for (size_t v = 1; v < values; ++v)
            {
                low = samples[v] < low ? samples[v] : low;
                high = samples[v] > high ? samples[v] : high;
            }
            // Samples are deinterleaved into per-channel lines only while the frame is still
            // filling.
            for (int c = 0; c < numChannels && inFrame; ++c)
            {
                double* line = frameChannels[static_cast<size_t>(c)].data() + frameFill;
                for (int n = 0; n < run; ++n)
                    line[n] = samples[static_cast<size_t>(n * numChannels + c)];
            }
            // The peak is the largest magnitude, taken as the larger of high and -low.
            segmentPeak = std::max({segmentPeak, high, -low});
            addToOverview(static_cast<float>(low), static_cast<float>(high), run);
            frameFill += run;
            // frameFill is not reset after analysis; it keeps counting through the skipped part of
            // the hop and returns to 0 only at the hop's end.
            if (frameFill == spectrumFrameLength)
                analyseSpectrumFrame();
            else if (frameFill == spectrumHop)
                frameFill = 0;
            i += run;
        }
        segmentFill += count;
        done += count;
        if (segmentFill == segmentLength)
            finishSegment();
    }
}

void ReportCurves::finishSegment()
{
    segmentPeaks.push_back(static_cast<float>(segmentPeak));
    segmentPeak = 0.0;
    segmentFill = 0;
}

void ReportCurves::addToOverview(float low, float high, int frames)
{
    current.low = std::min(current.low, low);
    current.high = std::max(current.high, high);
    // Compares the sample values themselves against the ceiling.
    current.over = current.over || high > ceiling || -low > ceiling;
    bucketFill += frames;
    if (bucketFill < bucketLength)
        return;
    // For example, 2048 buckets of 16 frames become 1024 of 32, and current keeps its 16 frames
    // toward the new 32.
    if (buckets.size() == static_cast<size_t>(maxOverviewBuckets))
    {
        // The current bucket grows to the new length before it joins them.
        // Full: every pair becomes one bucket of twice the length.
        for (size_t i = 0; i < buckets.size() / 2; ++i)
        {
            const OverviewBucket& a = buckets[2 * i];
            const OverviewBucket& b = buckets[2 * i + 1];
            buckets[i] = {std::min(a.low, b.low), std::max(a.high, b.high), a.over || b.over};
        }
        buckets.resize(buckets.size() / 2);
        bucketLength *= 2;
        return;
    }
    buckets.push_back(current);
    // Reset to the extremes so the next run's min/max replaces them.
    current = {std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(), false};
    bucketFill = 0;
}

void ReportCurves::analyseSpectrumFrame()
{
    for (auto& samples : frameChannels)
    {
        for (int i = 0; i < spectrumFrameLength; ++i)
            frame.data()[i] = samples.data()[i] * window.data()[i];
        fft.forward(frame.data(), re.data(), im.data());
        for (size_t band = 0; band < bandSums.size(); ++band)
        {
            double power = 0.0;
            for (int bin = bandFirstBin[band]; bin < bandEndBin[band]; ++bin)
                power += re.data()[bin] * re.data()[bin] + im.data()[bin] * im.data()[bin];
            // Dividing by numChannels makes each frame add the mean band power across channels.
            bandSums[band] += power * windowPowerScale / numChannels;
        }
    }
    // Counts analysed frames, the divisor in bandLevelsDb.
    ++spectrumFrames;
}

std::vector<double> ReportCurves::loudnessCurve(int segments) const
{
    std::vector<double> curve;
    curve.reserve(segmentEnergies.size());
    double sum = 0.0;
    for (size_t i = 0; i < segmentEnergies.size(); ++i)
    {
        sum += segmentEnergies[i];
        // The sum is a sliding window over the last `segments` energies; it always divides by
        // `segments`, so early points average in zeros. With 4, the first point is e0/4.
        if (i >= static_cast<size_t>(segments))
            sum -= segmentEnergies[i - static_cast<size_t>(segments)];
        // max(0, ...) keeps rounding left by the subtraction from going negative; -0.691 is the
        // loudness formula's fixed offset.
        const double mean = std::max(0.0, sum / segments);
        curve.push_back(mean > 1e-15 ? -0.691 + 10.0 * std::log10(mean) : minusInfinity);
    }
    return curve;
}

std::vector<double> ReportCurves::segmentPeaksDb() const
{
    std::vector<double> peaks;
    peaks.reserve(segmentPeaks.size());
    for (const float peak : segmentPeaks)
        peaks.push_back(peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : minusInfinity);
    return peaks;
}

std::vector<ReportCurves::OverviewBucket> ReportCurves::overview(int columns) const
{
    std::vector<OverviewBucket> all = buckets;
    // A partly filled bucket is included so the overview reaches the last frame.
    if (bucketFill > 0)
        all.push_back(current);
    if (all.empty() || columns < 1)
        return {};
    const size_t count = std::min(all.size(), static_cast<size_t>(columns));
    std::vector<OverviewBucket> result(count);
    for (size_t column = 0; column < count; ++column)
    {
        // Columns split the buckets in proportion, each taking at least one; 5 buckets in 2
        // columns give indices 0 to 1 and 2 to 4.
        const size_t first = column * all.size() / count;
        const size_t end = (column + 1) * all.size() / count;
        OverviewBucket merged = all[first];
        for (size_t i = first + 1; i < end; ++i)
            merged = {std::min(merged.low, all[i].low), std::max(merged.high, all[i].high), merged.over || all[i].over};
        result[column] = merged;
    }
    return result;
}

std::vector<double> ReportCurves::bandCentresHz() const
{
    std::vector<double> centres;
    for (size_t band = 0; band < bandSums.size(); ++band)
        centres.push_back(bandCentre(firstBandIndex + static_cast<int>(band)));
    return centres;
}

std::vector<double> ReportCurves::bandLevelsDb() const
{
    std::vector<double> levels;
    if (spectrumFrames == 0)
        return levels;
    for (const double sum : bandSums)
        levels.push_back(powerToDb(sum / static_cast<double>(spectrumFrames)));
    return levels;
}
