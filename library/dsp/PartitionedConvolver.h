#pragma once

#include "RealFFT.h"

namespace QVLibrary
{

// Uniformly partitioned overlap-add convolution of one channel with a fixed response, without
// added delay: every call convolves the partly filled current block at once, so each output sample
// leaves in the same call as its input sample, and the output equals the linear convolution of the
// input stream with the response for any sequence of call lengths.
//
// The response is cut into partitions of blockSize taps, each held as the spectrum of a
// fftSize-point transform (numBins complex bins). Per call: one forward transform of the current
// block, the product with partition 0, one inverse transform. Once per full block the products of
// all older input blocks with partitions 1 .. P-1 are summed, since they do not change within a
// block; this multiply-accumulate dominates the cost for long responses.
//
// Threads: init and reset prepare (they allocate only when the partition count grows); process
// runs on the audio thread and neither allocates nor locks.
class PartitionedConvolver
{
public:
    static constexpr int blockSize = 1024;
    static constexpr int fftSize = 2 * blockSize;
    static constexpr int numBins = fftSize / 2 + 1;

    PartitionedConvolver();

    // Loads length taps (length 0 gives a convolver that outputs zeros) and clears the history.
    void init(const double* response, int length);
    // Clears the history (input blocks and pending overlap), keeping the response.
    void reset();

    // input and output may be the same array.
    void process(const double* input, double* output, int numFrames);

    int getResponseLength() const noexcept { return responseLength; }
    int getNumPartitions() const noexcept { return numPartitions; }

private:
    // Bins per spectrum array, padded so every vector loop runs over whole vectors of any width up
    // to eight doubles (the padding bins stay zero). One spectrum is re[binStride] then im[binStride].
    static constexpr int binStride = (numBins + 7) / 8 * 8;
    static constexpr int spectrumStride = 2 * binStride;

    double* inputSpectrum(int partition) noexcept { return inputSpectra.data() + partition * spectrumStride; }
    double* responseSpectrum(int partition) noexcept { return responseSpectra.data() + partition * spectrumStride; }
    void sumOlderPartitions();

    // Multiply-accumulate kernels for the instruction set this processor supports.
    void (*multiplyAdd)(double*, double*, const double*, const double*, const double*, const double*, const double*,
                        const double*, int);
    void (*multiplyAccumulate2)(double*, double*, const double*, const double*, const double*, const double*,
                                const double*, const double*, const double*, const double*, int);
    void (*multiplyAccumulate)(double*, double*, const double*, const double*, const double*, const double*, int);

    RealFFT fft;
    int responseLength = 0;
    int numPartitions = 0;
    int capacityPartitions = 0;

    RealFFT::Buffer responseSpectra; // partition spectra, already scaled by 1/fftSize
    RealFFT::Buffer inputSpectra;    // ring of input-block spectra; `current` is the newest
    RealFFT::Buffer blockInput;      // fftSize: the current block in the first half, zeros after
    RealFFT::Buffer olderSum;        // one spectrum: partitions 1 .. P-1 against older blocks
    RealFFT::Buffer blockSum;        // one spectrum: olderSum plus the current block's product
    RealFFT::Buffer blockOutput;     // fftSize: inverse transform of blockSum
    RealFFT::Buffer overlap;         // blockSize: tail of the last full block's transform
    int fill = 0;                    // samples of the current block received, 0 .. blockSize-1
    int current = 0;                 // ring index of the current block's spectrum
    bool walkBackwards = false;      // direction of the next walk over the older partitions
};

} // namespace QVLibrary
