#pragma once

#include <cstddef>

#include <fftw3.h>

namespace plexon
{

// Real-input discrete Fourier transform of one fixed size n on FFTW3 (double precision).
// Callers see the spectrum in split form: real parts and imaginary parts of bins 0 .. n/2 in two
// arrays of getNumBins() elements, the layout a complex multiply-accumulate vectorises best on.
//
// forward is the unnormalised DFT X[k] = sum x[i] e^(-2 pi j i k / n); inverse is its exact inverse
// (scaled by 1/n), inverseUnscaled omits the 1/n for callers that fold it into their data.
//
// Plans are made in init only, never while transforming. Threads: init and destruction take a
// process-wide lock because FFTW's planner is not thread-safe; the transforms themselves run
// lock-free and allocation-free on the audio thread (one object per thread at a time).
class RealFFT
{
public:
    // Planning effort. Measure times candidate algorithms in init (a few hundred milliseconds the
    // first time a size is seen in a process, instant afterwards because FFTW keeps what it learned) and
    // gives the fastest transform: for transforms run on every audio block. Estimate plans at once
    // from a heuristic: for transforms run once per preparation, where planning would cost more
    // than it saves.
    enum class Planning
    {
        estimate,
        measure
    };

    // An owned array of doubles with the alignment FFTW's vector code expects, zero-filled.
    // Time signals in arrays from here are transformed without an internal copy.
    class Buffer
    {
    public:
        Buffer() = default;
        explicit Buffer(std::size_t size);
        ~Buffer();
        Buffer(Buffer&& other) noexcept;
        Buffer& operator=(Buffer&& other) noexcept;
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;

        double* data() noexcept { return values; }
        const double* data() const noexcept { return values; }
        std::size_t size() const noexcept { return count; }
        void clear() noexcept;

    private:
        double* values = nullptr;
        std::size_t count = 0;
    };

    RealFFT() = default;
    RealFFT(int size, Planning planning);
    ~RealFFT();
    RealFFT(const RealFFT&) = delete;
    RealFFT& operator=(const RealFFT&) = delete;

    // Allocates and plans for n-point transforms (n >= 1); not for the audio thread.
    void init(int size, Planning planning);

    int getSize() const noexcept { return size; }
    int getNumBins() const noexcept { return size / 2 + 1; }

    // input: n samples (left unchanged); re, im: getNumBins() values each.
    void forward(const double* input, double* re, double* im);
    // re, im: getNumBins() values each (left unchanged); output: n samples. The imaginary parts of
    // bin 0 and, for even n, bin n/2 are ignored as for any real signal.
    void inverse(const double* re, const double* im, double* output);
    void inverseUnscaled(const double* re, const double* im, double* output);

private:
    void destroyPlans();

    int size = 0;
    fftw_plan forwardPlan = nullptr;
    fftw_plan inversePlan = nullptr;
    // The arrays the plans were made on. FFTW transforms interleaved complex data about twice as
    // fast as split data, so the spectrum is interleaved here and split while copying out (a
    // linear pass, small beside the transform). time also stages callers' arrays whose alignment
    // differs from the plans'.
    Buffer time;
    fftw_complex* spectrum = nullptr;
};

// Complex discrete Fourier transform of one fixed size n on FFTW3 (double precision), for two real
// signals at once: packed as the real and imaginary parts of one sequence, they cost one complex
// transform where two real ones cost more (FFTW computes a real transform of size n as a complex
// one of n/2 plus a pass of its own, twice per pair). The time signal is interleaved (re, im
// pairs); the spectrum is split as in RealFFT, all n bins.
// Planning, threads and scaling as in RealFFT.
class ComplexFFT
{
public:
    ComplexFFT() = default;
    ~ComplexFFT();
    ComplexFFT(const ComplexFFT&) = delete;
    ComplexFFT& operator=(const ComplexFFT&) = delete;

    // Allocates and plans for n-point transforms (n >= 1); not for the audio thread.
    void init(int size, RealFFT::Planning planning);

    int getSize() const noexcept { return size; }

    // input: 2n values, n interleaved complex samples (left unchanged); re, im: n values each.
    void forward(const double* input, double* re, double* im);
    // re, im: n values each (left unchanged); output: 2n values, n times the inverse transform.
    void inverseUnscaled(const double* re, const double* im, double* output);

private:
    void destroyPlans();

    int size = 0;
    fftw_plan forwardPlan = nullptr;
    fftw_plan inversePlan = nullptr;
    RealFFT::Buffer time;     // 2n: the plans' time array, and staging for unaligned callers' arrays
    RealFFT::Buffer spectrum; // 2n: interleaved
};

} // namespace plexon
