#include "RealFFT.h"

#include "PlexonAssert.h"
#include "VectorClones.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace plexon
{

namespace
{
// FFTW's planner (plan creation and destruction) shares global state; only execution is
// thread-safe. Planning happens while preparing, never on the audio thread, so a lock is fine.
std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The copies between FFTW's interleaved spectrum and the callers' split one, as restrict-qualified
// loops the compiler vectorises (pure moves: every variant gives the same values).
PLEXON_VECTOR_CLONES void split(const double* __restrict interleaved, double* __restrict re, double* __restrict im,
                                int bins)
{
    for (int k = 0; k < bins; ++k)
    {
        re[k] = interleaved[2 * k];
        im[k] = interleaved[2 * k + 1];
    }
}

PLEXON_VECTOR_CLONES void interleave(const double* __restrict re, const double* __restrict im,
                                     double* __restrict interleaved, int bins)
{
    for (int k = 0; k < bins; ++k)
    {
        interleaved[2 * k] = re[k];
        interleaved[2 * k + 1] = im[k];
    }
}

void destroyPlanPair(fftw_plan& forwardPlan, fftw_plan& inversePlan)
{
    std::lock_guard<std::mutex> lock(plannerMutex());
    if (forwardPlan != nullptr)
        fftw_destroy_plan(forwardPlan);
    if (inversePlan != nullptr)
        fftw_destroy_plan(inversePlan);
    forwardPlan = nullptr;
    inversePlan = nullptr;
}

bool isAlignedForPlans(const double* p)
{
    // Plans were made on fftw_malloc arrays (offset 0); new-array execution needs the same offset.
    return fftw_alignment_of(const_cast<double*>(p)) == 0;
}
} // namespace

RealFFT::Buffer::Buffer(std::size_t n) : count(n)
{
    if (count == 0)
        return;
    values = fftw_alloc_real(count);
    PLEXON_ASSERT(values != nullptr, "Out of memory for an FFT buffer of " << count << " values");
    clear();
}

RealFFT::Buffer::~Buffer()
{
    fftw_free(values);
}

RealFFT::Buffer::Buffer(Buffer&& other) noexcept
    : values(std::exchange(other.values, nullptr)), count(std::exchange(other.count, 0))
{
}

RealFFT::Buffer& RealFFT::Buffer::operator=(Buffer&& other) noexcept
{
    std::swap(values, other.values);
    std::swap(count, other.count);
    return *this;
}

void RealFFT::Buffer::clear() noexcept
{
    std::fill(values, values + count, 0.0);
}

RealFFT::RealFFT(int n, Planning planning)
{
    init(n, planning);
}

RealFFT::~RealFFT()
{
    destroyPlans();
    fftw_free(spectrum);
}

void RealFFT::destroyPlans()
{
    destroyPlanPair(forwardPlan, inversePlan);
}

void RealFFT::init(int n, Planning planning)
{
    PLEXON_ASSERT(n >= 1, "Invalid FFT size: " << n);
    destroyPlans();
    size = 0;

    const int bins = n / 2 + 1;
    time = Buffer(static_cast<std::size_t>(n));
    fftw_free(spectrum);
    spectrum = fftw_alloc_complex(static_cast<std::size_t>(bins));
    PLEXON_ASSERT(spectrum != nullptr, "Out of memory for an FFT spectrum of " << bins << " bins");

    // Measuring runs trial transforms on the arrays it plans on, overwriting them; these are our
    // own staging arrays, so nothing of the caller's is lost.
    const unsigned effort = planning == Planning::measure ? FFTW_MEASURE : FFTW_ESTIMATE;
    {
        std::lock_guard<std::mutex> lock(plannerMutex());
        forwardPlan = fftw_plan_dft_r2c_1d(n, time.data(), spectrum, effort | FFTW_PRESERVE_INPUT);
        // A complex-to-real transform may use its input as scratch; inverse always stages it.
        inversePlan = fftw_plan_dft_c2r_1d(n, spectrum, time.data(), effort | FFTW_DESTROY_INPUT);
    }
    PLEXON_ASSERT(forwardPlan != nullptr && inversePlan != nullptr, "FFTW could not plan a transform of size " << n);
    time.clear();
    std::fill(&spectrum[0][0], &spectrum[0][0] + 2 * bins, 0.0);
    size = n;
}

void RealFFT::forward(const double* input, double* re, double* im)
{
    // The forward plan preserves its input, so the cast only satisfies FFTW's signature.
    const double* source = input;
    if (!isAlignedForPlans(input))
    {
        std::copy(input, input + size, time.data());
        source = time.data();
    }
    fftw_execute_dft_r2c(forwardPlan, const_cast<double*>(source), spectrum);

    split(&spectrum[0][0], re, im, getNumBins());
}

void RealFFT::inverseUnscaled(const double* re, const double* im, double* output)
{
    interleave(re, im, &spectrum[0][0], getNumBins());
    if (isAlignedForPlans(output))
    {
        fftw_execute_dft_c2r(inversePlan, spectrum, output);
        return;
    }
    fftw_execute_dft_c2r(inversePlan, spectrum, time.data());
    std::copy(time.data(), time.data() + size, output);
}

void RealFFT::inverse(const double* re, const double* im, double* output)
{
    inverseUnscaled(re, im, output);
    const double scale = 1.0 / size;
    for (int i = 0; i < size; ++i)
        output[i] *= scale;
}

ComplexFFT::~ComplexFFT()
{
    destroyPlans();
}

void ComplexFFT::destroyPlans()
{
    destroyPlanPair(forwardPlan, inversePlan);
}

void ComplexFFT::init(int n, RealFFT::Planning planning)
{
    PLEXON_ASSERT(n >= 1, "Invalid FFT size: " << n);
    destroyPlans();
    size = 0;
    time = RealFFT::Buffer(2 * static_cast<std::size_t>(n));
    spectrum = RealFFT::Buffer(2 * static_cast<std::size_t>(n));
    auto* timeData = reinterpret_cast<fftw_complex*>(time.data());
    auto* spectrumData = reinterpret_cast<fftw_complex*>(spectrum.data());
    const unsigned effort = planning == RealFFT::Planning::measure ? FFTW_MEASURE : FFTW_ESTIMATE;
    {
        std::lock_guard<std::mutex> lock(plannerMutex());
        forwardPlan = fftw_plan_dft_1d(n, timeData, spectrumData, FFTW_FORWARD, effort | FFTW_PRESERVE_INPUT);
        inversePlan = fftw_plan_dft_1d(n, spectrumData, timeData, FFTW_BACKWARD, effort | FFTW_DESTROY_INPUT);
    }
    PLEXON_ASSERT(forwardPlan != nullptr && inversePlan != nullptr, "FFTW could not plan a transform of size " << n);
    time.clear();
    spectrum.clear();
    size = n;
}

void ComplexFFT::forward(const double* input, double* re, double* im)
{
    const double* source = input;
    if (!isAlignedForPlans(input))
    {
        std::copy(input, input + 2 * size, time.data());
        source = time.data();
    }
    // The forward plan preserves its input, so the cast only satisfies FFTW's signature.
    fftw_execute_dft(forwardPlan, reinterpret_cast<fftw_complex*>(const_cast<double*>(source)),
                     reinterpret_cast<fftw_complex*>(spectrum.data()));
    split(spectrum.data(), re, im, size);
}

void ComplexFFT::inverseUnscaled(const double* re, const double* im, double* output)
{
    interleave(re, im, spectrum.data(), size);
    auto* in = reinterpret_cast<fftw_complex*>(spectrum.data());
    if (isAlignedForPlans(output))
    {
        fftw_execute_dft(inversePlan, in, reinterpret_cast<fftw_complex*>(output));
        return;
    }
    fftw_execute_dft(inversePlan, in, reinterpret_cast<fftw_complex*>(time.data()));
    std::copy(time.data(), time.data() + 2 * size, output);
}

} // namespace plexon

