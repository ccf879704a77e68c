/*
 * Adds generated harmonics to a dry signal. Each block is copied as dry and delayed by the latency
 * of the child processors, so it lines up with the wet path. The wet path runs in place: the
 * optional dynamics processor, then a Chebyshev waveshaper that makes 2nd, 4th and 5th harmonics,
 * then the optional filter chain. The wet result is scaled by mixFactor and added to the dry copy.
 * updateGains turns the four dB parameters into shaper weights and this mix factor.
 */
#include "HarmonicsProcessor.h"

#include "PlexonAssert.h"
#include "VectorClones.h"

#include <algorithm>
#include <cmath>

namespace plexon
{

namespace
{
double weightFromDb(double db)
{
    // Anything below -100 dB counts as off, so the parameter minimum of -100.1 mutes a harmonic
    // completely.
    return db < -100.0 ? 0.0 : std::pow(10.0, db / 20.0);
}

// The waveshaper: c2 T2(x) + c4 T4(x) + c5 T5(x) through the Chebyshev recurrence
// T(n+1) = 2 x T(n) - T(n-1).
PLEXON_VECTOR_CLONES void shape(double* __restrict samples, double c2, double c4, double c5, int numFrames)
{
    for (int n = 0; n < numFrames; ++n)
    {
        const double x = samples[n];
        const double t2 = 2.0 * x * x - 1.0;
        const double t3 = 2.0 * x * t2 - x;
        const double t4 = 2.0 * x * t3 - t2;
        const double t5 = 2.0 * x * t4 - t3;
        // Since T_n(cos θ) = cos nθ, a full-scale sine yields those harmonics; at x = 1 every T is
        // 1, so the output is c2 + c4 + c5.
        samples[n] = c5 * t5 + (c4 * t4 + (c2 * t2 + 0.0));
    }
}

PLEXON_VECTOR_CLONES void mix(double* __restrict samples, const double* __restrict dry, double mixFactor, int numFrames)
{
    // The dry signal is added at unit gain; only the wet part is scaled.
    for (int n = 0; n < numFrames; ++n)
        samples[n] = mixFactor * samples[n] + dry[n];
}
} // namespace

HarmonicsProcessor::HarmonicsProcessor(int numChannels, std::unique_ptr<Processor> chain,
                                                   std::unique_ptr<DynamicsProcessor> wetDynamics)
    : HierarchicalProcessor(numChannels, 4, 2), filterChain(chain.get()), dynamics(wetDynamics.get())
{
    setChild(0, std::move(chain));
    setChild(1, std::unique_ptr<Processor>(std::move(wetDynamics)));
    using Props = ParameterProperties;
    std::vector<Props> props;
    // Level and the three weights share one range, -100.1..0 dB in steps of 0.001.
    for (int i = 0; i < 4; ++i)
        props.emplace_back("", "", "dB", Props::Predicate {}, Props::Predicate {}, -100.1, 0.0, 0.001, 1.0);
    setParameterProperties(std::move(props));
}

void HarmonicsProcessor::setParameter(int index, double value)
{
    switch (index)
    {
        case Parameter::level: level = value; break;
        case Parameter::weightT2: weight2 = value; break;
        case Parameter::weightT4: weight4 = value; break;
        case Parameter::weightT5: weight5 = value; break;
        default: break;
    }
    // Every call recomputes the gains, even for an unknown index.
    updateGains();
}

double HarmonicsProcessor::getParameter(int index)
{
    switch (index)
    {
        case Parameter::level: return level;
        case Parameter::weightT2: return weight2;
        case Parameter::weightT4: return weight4;
        case Parameter::weightT5: return weight5;
        default: return 0.0;
    }
}

void HarmonicsProcessor::updateGains()
{
    c2 = weightFromDb(weight2);
    c4 = weightFromDb(weight4);
    c5 = weightFromDb(weight5);
    const double sum = c2 + c4 + c5;
    // Normalising by the shaper's output at x = 1 makes the wet peak sit at level. Example: all
    // weights 0 dB gives sum 3, normDb ≈ 9.54, and level -6 gives mixFactor = 10^(-15.54/20) ≈
    // 0.167.
    normDb = sum != 0.0 ? 20.0 * std::log10(std::abs(sum)) : 1e-15;
    mixFactor = weightFromDb(level - normDb);
}

int HarmonicsProcessor::getLatency()
{
    // The two children run in series, so their latencies add.
    return (dynamics != nullptr ? dynamics->getLatency() : 0) + (filterChain != nullptr ? filterChain->getLatency() : 0);
}

bool HarmonicsProcessor::isAtRest() const
{
    if ((dynamics != nullptr && !dynamics->isAtRest()) || (filterChain != nullptr && !filterChain->isAtRest()))
        return false;
    for (int c = 0; c < std::min(getNumOfChannels(), maxChannels); ++c)
        if (!filterDelay[c].isSilent() || !dry[c].holdsOnlyFillValue())
            return false;
    return true;
}

void HarmonicsProcessor::prepare()
{
    // The wet path is re-initialized also at an unchanged rate: a re-prepare must clear its state
    // and apply a realisation that changed meanwhile (an FIR waiting to be designed).
    for (Processor* child : {filterChain, static_cast<Processor*>(dynamics)})
    {
        if (child == nullptr)
            continue;
        storeChildSampleRate(*child, getSampleRate());
        initializeChild(*child);
    }
    // The latency is read only after the children have been initialized, since initialization can
    // change it.
    const int lat = getLatency();
    for (int c = 0; c < std::min(getNumOfChannels(), maxChannels); ++c)
    {
        filterDelay[c].setSize(lat, true);
        dry[c].resize(maxBlockFrames);
        dry[c].clear(maxBlockFrames);
    }
}

void HarmonicsProcessor::process(double** channels, int numFrames)
{
    preProcess(channels, numFrames);
    const int numChannels = std::min(getNumOfChannels(), maxChannels);
    const int lat = getLatency();

    for (int c = 0; c < numChannels; ++c)
    {
        dry[c].resize(numFrames);
        double* dryData = dry[c].getData();
        // With no latency the dry copy is used as is; otherwise it passes through the delay sized
        // in prepare.
        if (lat < 1)
        {
            std::copy(channels[c], channels[c] + numFrames, dryData);
        }
        else
        {
            PLEXON_ASSERT(filterDelay[c].getSize() == lat,
                      "Filter delay not set up properly in Processor ID " << getProcessorID());
            std::copy(channels[c], channels[c] + numFrames, dryData);
            filterDelay[c].process(dryData, numFrames);
        }
    }

    // Dynamics act on the signal before shaping, so they set the level the waveshaper sees.
    if (dynamics != nullptr)
        dynamics->process(channels, numFrames);

    for (int c = 0; c < numChannels; ++c)
        shape(channels[c], c2, c4, c5, numFrames);

    if (filterChain != nullptr)
        filterChain->process(channels, numFrames);

    for (int c = 0; c < numChannels; ++c)
        mix(channels[c], dry[c].getData(), mixFactor, numFrames);

    postProcess(channels, numFrames);
}

} // namespace plexon
