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

LoudnessMeter::LoudnessMeter(int channels, int sampleRate, Scope scope) : numChannels(channels)
{
    const int mode = scope == Scope::integratedOnly
                         ? EBUR128_MODE_I
                         : EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_SAMPLE_PEAK;
    state = ebur128_init(static_cast<unsigned>(numChannels), static_cast<unsigned long>(sampleRate), mode);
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

double LoudnessMeter::getIntegratedLufs() const
{
    return combinedIntegratedLufs({this});
}

double LoudnessMeter::combinedIntegratedLufs(const std::vector<const LoudnessMeter*>& meters)
{
    std::vector<ebur128_state*> states;
    for (const LoudnessMeter* meter : meters)
        states.push_back(meter->state);
    double loudness = -HUGE_VAL;
    if (states.empty() || ebur128_loudness_global_multiple(states.data(), states.size(), &loudness) != EBUR128_SUCCESS)
        loudness = -HUGE_VAL;
    return loudness;
}

LoudnessFigures LoudnessMeter::getFigures() const
{
    LoudnessFigures figures;
    figures.integratedLufs = getIntegratedLufs();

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
