#include "LoudnessMeter.h"


#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace
{
double gainToDb(double gain)
{
    return gain > 0.0 ? 20.0 * std::log10(gain) : -std::numeric_limits<double>::infinity();
}
} // namespace

LoudnessMeter::LoudnessMeter(int channels, int sampleRate) : numChannels(channels)
{
    state = ebur128_init(static_cast<unsigned>(numChannels), static_cast<unsigned long>(sampleRate),
                         EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_SAMPLE_PEAK);
    if (state == nullptr)
        throw std::runtime_error("cannot measure loudness of " + std::to_string(numChannels) + " channel(s) at "
                                 + std::to_string(sampleRate) + " Hz");
}

LoudnessMeter::~LoudnessMeter()
{
    ebur128_destroy(&state);
}

void LoudnessMeter::add(const double* interleaved, int numFrames)
{
    if (ebur128_add_frames_double(state, interleaved, static_cast<size_t>(numFrames)) != EBUR128_SUCCESS)
        throw std::runtime_error("loudness measurement failed");
}

LoudnessFigures LoudnessMeter::getFigures() const
{
    LoudnessFigures figures;
    double loudness = -HUGE_VAL;
    if (ebur128_loudness_global(state, &loudness) != EBUR128_SUCCESS)
        loudness = -HUGE_VAL;
    figures.integratedLufs = loudness;

    double range = 0.0;
    if (ebur128_loudness_range(state, &range) != EBUR128_SUCCESS || !std::isfinite(range))
        range = 0.0;
    figures.loudnessRangeLu = range;

    double truePeak = 0.0, samplePeak = 0.0;
    for (int c = 0; c < numChannels; ++c)
    {
        double value = 0.0;
        if (ebur128_true_peak(state, static_cast<unsigned>(c), &value) == EBUR128_SUCCESS)
            truePeak = std::max(truePeak, value);
        if (ebur128_sample_peak(state, static_cast<unsigned>(c), &value) == EBUR128_SUCCESS)
            samplePeak = std::max(samplePeak, value);
    }
    figures.truePeakDbtp = gainToDb(truePeak);
    figures.samplePeakDbfs = gainToDb(samplePeak);
    return figures;
}
