#include "RealFFT.h"

#include "QVAssert.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace QVLibrary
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
    QV_ASSERT(values != nullptr, "Out of memory for an FFT buffer of " << count << " values");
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
}

void RealFFT::destroyPlans()
{
    std::lock_guard<std::mutex> lock(plannerMutex());
    if (forwardPlan != nullptr)
        fftw_destroy_plan(forwardPlan);
    if (inversePlan != nullptr)
        fftw_destroy_plan(inversePlan);
    forwardPlan = nullptr;
    inversePlan = nullptr;
}

void RealFFT::init(int n, Planning planning)
{
    QV_ASSERT(n >= 1, "Invalid FFT size: " << n);
    destroyPlans();
    size = 0;

    const int stride = splitStride(n);
    time = Buffer(static_cast<std::size_t>(n));
    spectrum = Buffer(2 * static_cast<std::size_t>(stride));
    double* re = spectrum.data();
    double* im = re + stride;

    // Measuring overwrites the arrays it plans on; these are our own staging arrays, so nothing of
    // the caller's is lost.
    const unsigned effort = planning == Planning::measure ? FFTW_MEASURE : FFTW_ESTIMATE;
    fftw_iodim dim {n, 1, 1};
    {
        std::lock_guard<std::mutex> lock(plannerMutex());
        forwardPlan =
            fftw_plan_guru_split_dft_r2c(1, &dim, 0, nullptr, time.data(), re, im, effort | FFTW_PRESERVE_INPUT);
        // A complex-to-real transform may use its input as scratch; inverse stages it first.
        inversePlan =
            fftw_plan_guru_split_dft_c2r(1, &dim, 0, nullptr, re, im, time.data(), effort | FFTW_DESTROY_INPUT);
    }
    QV_ASSERT(forwardPlan != nullptr && inversePlan != nullptr, "FFTW could not plan a transform of size " << n);
    time.clear();
    spectrum.clear();
    size = n;
}

bool RealFFT::canTransformInPlace(const double* re, const double* im) const noexcept
{
    return im == re + splitStride(size) && isAlignedForPlans(re);
}

void RealFFT::forward(const double* input, double* re, double* im)
{
    // The forward plan preserves its input, so the cast only satisfies FFTW's signature.
    const bool inputFits = isAlignedForPlans(input);
    if (inputFits && canTransformInPlace(re, im))
    {
        fftw_execute_split_dft_r2c(forwardPlan, const_cast<double*>(input), re, im);
        return;
    }
    if (!inputFits)
        std::copy(input, input + size, time.data());
    double* stagedRe = spectrum.data();
    double* stagedIm = stagedRe + splitStride(size);
    fftw_execute_split_dft_r2c(forwardPlan, inputFits ? const_cast<double*>(input) : time.data(), stagedRe, stagedIm);
    const int bins = getNumBins();
    std::copy(stagedRe, stagedRe + bins, re);
    std::copy(stagedIm, stagedIm + bins, im);
}

void RealFFT::inverseUnscaled(const double* re, const double* im, double* output)
{
    // The complex-to-real plan overwrites its input, so the caller's spectrum is always staged.
    const int bins = getNumBins();
    double* stagedRe = spectrum.data();
    double* stagedIm = stagedRe + splitStride(size);
    std::copy(re, re + bins, stagedRe);
    std::copy(im, im + bins, stagedIm);
    if (isAlignedForPlans(output))
    {
        fftw_execute_split_dft_c2r(inversePlan, stagedRe, stagedIm, output);
        return;
    }
    fftw_execute_split_dft_c2r(inversePlan, stagedRe, stagedIm, time.data());
    std::copy(time.data(), time.data() + size, output);
}

void RealFFT::inverse(const double* re, const double* im, double* output)
{
    inverseUnscaled(re, im, output);
    const double scale = 1.0 / size;
    for (int i = 0; i < size; ++i)
        output[i] *= scale;
}

} // namespace QVLibrary
