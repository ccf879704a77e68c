/*
 * Base that holds one IIR design per channel count and runs the one matching the processor's
 * channels between preProcess and postProcess.
 */
#include "DSPFilterProcessor.h"

#include "PlexonAssert.h"

namespace plexon
{

DSPFilterProcessor::DSPFilterProcessor(int numChannels, int numParameters) : Processor(numChannels, numParameters)
{
    PLEXON_ASSERT(numChannels <= maxChannels, "Invalid number of channels: " << numChannels << ", must be at most "
                                                                          << maxChannels);
}

const IIRFilterDesign& DSPFilterProcessor::getFilter(int numChannels) const
{
    PLEXON_ASSERT(numChannels >= 1 && numChannels <= maxChannels && filters[static_cast<size_t>(numChannels)],
              "No filter for " << numChannels << " channels");
    return *filters[static_cast<size_t>(numChannels)];
}

void DSPFilterProcessor::prepare()
{
    // Without a sample rate, the designs keep the rate they were set to before.
    if (getSampleRate() == 0.0)
        return;
    for (int n = 1; n <= maxChannels; ++n)
    {
        auto& filter = filters[static_cast<size_t>(n)];
        filter->setParam(sampleRateParam, getSampleRate());
        filter->apply();
        // Clears history built up under the old coefficients.
        filter->reset();
    }
}

void DSPFilterProcessor::process(double** channels, int numFrames)
{
    preProcess(channels, numFrames);
    // The slot index equals the channel count, so a stereo processor uses filters[2]; the
    // constructor's assert keeps this within 8.
    filters[static_cast<size_t>(getNumOfChannels())]->process(numFrames, channels);
    postProcess(channels, numFrames);
}

} // namespace plexon
