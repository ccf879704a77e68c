#pragma once

#include "RealFFT.h"

#include <vector>

namespace plexon
{

// Partitioned FFT convolution of one channel with a fixed response whose cost per sample does not
// depend on how the input is cut into calls, and whose output equals the linear convolution of
// the input stream with the response (delayed by getLatency() samples) for any sequence of call
// lengths.
//
// Without latency the response is split non-uniformly ("head and tail"):
//   taps [0, 1024)      in partitions of 128, convolved at once on every call (per call a 256-point
//                        transform pair of the partly filled current 128-sample block, and once per
//                        block a pass over the older partitions);
//   taps [1024, end)    in partitions of 1024, computed once per 1024 input samples.
// A partition of size N that starts at tap N or later needs only input that is at least N samples
// old, so the tail's whole block of output is ready when its input block completes, and calls in
// between only copy. A short call thus pays a small transform, never a full 2048-point pair.
// (Measured on the engine, a head of 128 beats both 64 and a further level of 256-tap partitions:
// the head's transforms cost more than its multiply-accumulate.)
// When the owner can absorb latency (it delays the output anyway), the whole response runs in
// uniform partitions, delayed: the input is gathered for a batch of up to eight whole blocks, and
// when the batch completes, every block's transform is taken and the sums over the partitions are
// formed for all of them together, a slice of bins at a time, before each is transformed back;
// calls in between only copy. The output then lags by the batch. Block by block, every block's
// sum would read all the partitions' spectra and as many input spectra again; in a chain whose
// stages together outgrow the second-level cache those reads come from further out, once per
// block, where a batch reads each of them once. (Measured on the engine in high resolution, the
// delayed stages of the equaliser and a harmonics shaper cost two to three times as much in the
// chain as on their own, block by block; batches of eight took 12 to 16 % off the whole engine's
// time on a two-minute mix, and batches of sixteen nothing more.) The block (128 .. 1024 samples, at most the latency allowed) is the one
// with the least estimated cost for the response's length: larger blocks make fewer partitions to
// sum, smaller ones cheaper transforms per sample and less memory; the batch is as many blocks as
// the latency allowed holds, up to eight.
//
// A response of at most directMaxLength taps is convolved directly in the time domain, without
// latency: up to that length the sum over the taps costs less than even the head's transforms
// (measured: about 3.6 ns a sample for 64 taps against 4.5 for a one-partition head; the two
// meet near 80 taps for calls of a block or more), and its cost does not grow for short calls.
//
// Two channels with the same response run as one: packed as the real and imaginary parts of one
// complex signal, both go through one complex transform pair per block, which costs less than a
// real pair per channel; since the response is real, the product of the packed spectrum with its
// spectrum is the packed spectrum of both outputs.
//
// Threads: init and reset prepare (they allocate); process runs on the audio thread and neither
// allocates nor locks.
class PartitionedConvolver
{
public:
    static constexpr int headBlockSize = 128;
    static constexpr int tailBlockSize = 1024;
    static constexpr int directMaxLength = 64;
    static constexpr int maxChannels = 2;
    // Whole blocks transformed and summed together: by an immediate stage in one call, by a delayed
    // one per batch.
    static constexpr int maxBatchBlocks = tailBlockSize / headBlockSize;

    PartitionedConvolver();

    // Loads length taps (length 0 gives a convolver that outputs zeros) and clears the history.
    // latencyAllowed: the delay the caller accepts; for a response longer than directMaxLength, at
    // least headBlockSize selects the delayed realisation (latency: delayedBlockSize() times as
    // many of those blocks as latencyAllowed holds, at most maxBatchBlocks), anything less the one
    // without latency. numChannels (1 or maxChannels) channels share the response.
    void init(const double* response, int length, int latencyAllowed = 0, int numChannels = 1);
    // The block, and so the latency, of the delayed realisation of a response of length taps
    // (longer than directMaxLength) on numChannels channels: a power of two from headBlockSize to
    // tailBlockSize, at most latencyAllowed; 0 when latencyAllowed is below headBlockSize.
    static int delayedBlockSize(int length, int latencyAllowed, int numChannels);
    // Clears the history, keeping the response.
    void reset();

    // For one channel. input and output may be the same array.
    void process(const double* input, double* output, int numFrames);
    // For getNumChannels() channels. Each output may be the same array as its own input, and must
    // not overlap any other channel's input.
    void process(const double* const* inputs, double* const* outputs, int numFrames);

    int getResponseLength() const noexcept { return responseLength; }
    int getNumChannels() const noexcept { return numChannels; }
    // Samples by which the output lags the plain convolution: 0 or the delayed realisation's batch.
    int getLatency() const noexcept { return latency; }

private:
    // One uniformly partitioned overlap-add convolver with partitions of blockSize taps held as the
    // spectra of 2 * blockSize-point transforms.
    // Immediate: every call convolves the partly filled current block at once (no delay); once per
    // full block the products of all older input blocks with partitions 1 .. P-1 are summed, since
    // they do not change within a block.
    // Delayed: the output lags by a batch of batchBlocks blocks; each batch's output is computed
    // once, when its input completes, and calls copy it out while the next batch's input gathers.
    class Stage
    {
    public:
        // lanes: 1, or 2 for two channels packed into one complex signal. batchBlocks (1 ..
        // maxBatchBlocks): the delayed stage's batch; an immediate stage takes 1.
        void init(int newBlockSize, bool immediate, const double* response, int length, int lanes,
                  int batchBlocks = 1);
        void reset();
        bool isActive() const noexcept { return numPartitions > 0; }
        // Writes (overwrite) or adds the stage's output for each lane. An output may be its own
        // lane's input (each stretch of input is taken before that stretch's output is written);
        // otherwise inputs and outputs must not overlap.
        void process(const double* const* inputs, double* const* outputs, int numFrames, bool overwrite);

    private:
        // Whole blocks an immediate stage transforms and sums together: each response spectrum is
        // then read once for all of them. (With the tail's block, a call of tailBlockSize samples
        // is one batch.)
        static constexpr int maxBatch = maxBatchBlocks;
        // Bins summed per pass over a batch: a multiple of eight, small enough that the slices of
        // the batch's sums and of the spectra they meet fit the first-level cache (for eight
        // partitions and blocks, 8 + 8 + 15 slices of 1 KB).
        static constexpr int binSlice = 64;

        double* inputSpectrum(int partition) noexcept { return inputSpectra.data() + partition * spectrumStride; }
        const double* responseSpectrum(int partition) const noexcept
        {
            return responseSpectra.data() + partition * spectrumStride;
        }
        // acc = sum of partitions first .. P-1 against the blocks first .. P-1 older than current.
        void sumPartitions(double* accRe, double* accIm, int first);
        // blocks (1 .. maxBatch) whole blocks from offset on, the current block empty: an immediate
        // stage's in one call, or a delayed stage's batch.
        void processWholeBlocks(const double* const* inputs, double* const* outputs, int offset, int blocks,
                                bool overwrite);
        void processDelayed(const double* const* inputs, double* const* outputs, int numFrames, bool overwrite);
        // The transforms of the stage's lanes, unscaled.
        void forward(const double* input, double* re, double* im);
        void inverse(const double* re, const double* im, double* output);
        // outputs[lane][offset + i] = (or +=) from[lanes * i + lane] + pending[lanes * i + lane] for
        // i < count; pending may be null.
        void emit(const double* from, const double* pending, double* const* outputs, int offset, int count,
                  bool overwrite) const;

        RealFFT fft;        // one lane
        ComplexFFT pairFft; // two lanes
        int blockSize = 0;
        int fftSize = 0;
        int lanes = 1;
        int numBins = 0;
        // Bins the multiply-accumulates run over: numBins rounded up to whole vectors of any width up
        // to eight doubles (the bins beyond numBins stay zero).
        int binCount = 0;
        // Doubles from one spectrum array to the next: binCount and a cache line. One spectrum is
        // re[binStride] then im[binStride].
        int binStride = 0;
        int spectrumStride = 0;
        int numPartitions = 0;
        int ringSize = 0;
        bool immediate = true;
        int batchBlocks = 1;

        RealFFT::Buffer responseSpectra; // partition spectra, already scaled by 1/fftSize
        RealFFT::Buffer inputSpectra;    // ring of ringSize input-block spectra; `current` is the newest
        RealFFT::Buffer batchSums;       // the sums of a batch's whole blocks: maxBatch (immediate) or
                                         // batchBlocks (delayed) spectra
        std::vector<int> ringSlots;      // ringSize: a batch's ring slots, newest first
        // The time signals below hold their lanes interleaved, lanes values a sample.
        RealFFT::Buffer blockInput;      // fftSize: the current block in the first half, zeros after
        RealFFT::Buffer olderSum;        // one spectrum: partitions 1 .. P-1 against older blocks
        RealFFT::Buffer blockSum;        // one spectrum: the sum to transform back
        RealFFT::Buffer blockOutput;     // fftSize: inverse transform of blockSum
        RealFFT::Buffer overlap;         // blockSize: tail of the last full block's transform
        // Delayed, one lane after the other (batchBlocks * blockSize values each): the input of the
        // batch gathering, and the output of the one before it.
        RealFFT::Buffer batchInput;
        RealFFT::Buffer ready;
        int fill = 0;                    // samples received of the current block (immediate) or
                                         // batch (delayed)
        int current = 0;                 // ring index of the current block's spectrum
        bool walkBackwards = false;      // direction of the next walk over the older partitions
    };

    void processDirect(const double* const* inputs, double* const* outputs, int numFrames);
    double* channelScratch(int channel) noexcept { return scratch.data() + channel * scratchStride; }
    double* channelHistory(int channel) noexcept { return directHistory.data() + channel * historyStride; }

    static constexpr int scratchStride = tailBlockSize + 32; // room for the direct kernel's last group

    Stage head;
    Stage tail;
    // Per channel, scratchStride: a copy of the input, which the output may overwrite, or the
    // direct convolution's output
    RealFFT::Buffer scratch;
    int numChannels = 1;
    int historyStride = 0;
    int directLength = 0;          // taps convolved directly; 0 when the stages run
    RealFFT::Buffer directTaps;    // the response reversed
    RealFFT::Buffer directHistory; // per channel, historyStride: directLength - 1 older input samples,
                                   // then the current call's
    int responseLength = 0;
    int latency = 0;
};

} // namespace plexon
