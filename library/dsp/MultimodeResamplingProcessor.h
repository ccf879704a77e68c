#pragma once

#include "AdaptiveResampler.h"
#include "BlockSize.h"
#include "FixedResampler.h"
#include "ResamplingProcessor.h"

namespace plexon
{

// A resampling processor with two filter pairs: fixed 127-tap filters (modes 0 "Off" and
// 1 "Fixed") or filters chosen by the sample rate (mode 2 "Adaptive"). Switching the pair hands
// the current factor to the new pair; like a factor change it takes effect at the next
// initializeIfNeeded.
// Parameters: 0 oversampling exponent (as the base), 1 mode 0 .. 2.
class MultimodeResamplingProcessor : public ResamplingProcessor
{
public:
    struct Parameter
    {
        enum : int
        {
            exponent = 0, // factor 2^exponent
            mode = 1,     // 0 off, 1 fixed, 2 adaptive
        };
    };

    MultimodeResamplingProcessor(int numChannels, std::unique_ptr<Processor> child, int maxChildBlock = maxBlockFrames);

    double getParameter(int index) override;
    void setParameter(int index, double value) override;

    int getProcessorID() const override { return 14; }

    int getMode() const noexcept { return mode; }

private:
    int mode = 0;
    FixedResampler fixedUpsampler;
    FixedResampler fixedDownsampler;
    AdaptiveResampler adaptiveUpsampler;   // owner: this processor
    AdaptiveResampler adaptiveDownsampler; // owner: this processor
};

} // namespace plexon
