/*
 * Adds a mode parameter to the resampling processor that picks between a fixed and an adaptive
 * pair of polyphase resamplers. Writing the mode swaps the pair the base class uses, carrying the
 * current factor over, and marks the processor for reinitialization. Other parameter indices go to
 * the base class.
 */
#include "MultimodeResamplingProcessor.h"

#include "PolyPhaseDownsampler.h"
#include "PolyPhaseUpsampler.h"

namespace plexon
{

MultimodeResamplingProcessor::MultimodeResamplingProcessor(int numChannels, std::unique_ptr<Processor> child,
                                                           int maxChildBlock)
    : ResamplingProcessor(numChannels, 2, std::move(child), maxChildBlock),
      fixedUpsampler(std::make_unique<PolyPhaseUpsampler>(numChannels)),
      fixedDownsampler(std::make_unique<PolyPhaseDownsampler>(numChannels)),
      adaptiveUpsampler(std::make_unique<PolyPhaseUpsampler>(numChannels), *this),
      adaptiveDownsampler(std::make_unique<PolyPhaseDownsampler>(numChannels), *this)
{
    // Parameter 0 is the base class's factor parameter. Parameter 1 is the mode, from 0 to 2,
    // labelled only at 0, 1 and 2; any other value gets an empty label.
    setParameterProperties({makeFactorParameter(),
                            ParameterProperties("", "", "", {}, {}, 0.0, 2.0, 1.0, 1.0,
                                                [](const ParameterProperties&, double value) -> std::string {
                                                    if (value == 0.0)
                                                        return "Off";
                                                    if (value == 1.0)
                                                        return "Fixed";
                                                    if (value == 2.0)
                                                        return "Adaptive";
                                                    return {};
                                                })});
    setResamplers(&fixedUpsampler, &fixedDownsampler);
}

double MultimodeResamplingProcessor::getParameter(int index)
{
    if (index == 1)
        return mode;
    return ResamplingProcessor::getParameter(index);
}

void MultimodeResamplingProcessor::setParameter(int index, double value)
{
    if (index != 1)
    {
        ResamplingProcessor::setParameter(index, value);
        return;
    }
    mode = static_cast<int>(value);
    // The value is truncated, so 1.7 acts as 1. Modes 0 and 1 share the fixed pair; only 2 selects
    // the adaptive one.
    ResamplerBase& up = mode == 2 ? static_cast<ResamplerBase&>(adaptiveUpsampler) : fixedUpsampler;
    ResamplerBase& down = mode == 2 ? static_cast<ResamplerBase&>(adaptiveDownsampler) : fixedDownsampler;
    // Only a real change of pair hands the current factor to the new pair before it replaces the
    // old one.
    if (getUpsampler() != &up)
    {
        const int factor = getFactor();
        up.setFactor(factor);
        down.setFactor(factor);
        setResamplers(&up, &down);
    }
    // Runs even when the pair stays the same, so a write from 0 to 1 still requests
    // reinitialization.
    markNeedsInitialization();
}

} // namespace plexon
