#pragma once

#include "PolyPhaseResampler.h"
#include "ResamplerBase.h"
#include "ResamplerCoefficients.h"

#include <memory>

namespace plexon
{

// A resampler that owns one polyphase resampler and decides which coefficient table it loads for
// each factor; everything else is forwarded. Subclasses choose the table (chooseFilter).
class WrappedResamplerBase : public ResamplerBase
{
public:
    explicit WrappedResamplerBase(std::unique_ptr<PolyPhaseResampler> inner);

    void resample(double** input, double** output, int numSamples) override { inner->resample(input, output, numSamples); }
    // For a factor other than 1, loads the chosen table (latency padded by leading zeros to a
    // multiple of the factor); in every case then prepares the inner resampler.
    void prepareResampler() override;
    int getLatency() override { return inner->getLatency(); }
    int getFactor() const override { return inner->getFactor(); }
    void setFactor(int newFactor) override;
    int getOutputLength(int numSamples, int f) const override { return inner->getOutputLength(numSamples, f); }
    bool isAtRest() const override { return inner->isAtRest(); }
    bool isDownsampler() const override { return downsampler; }

    PolyPhaseResampler& getResampler() noexcept { return *inner; }

protected:
    struct FilterChoice
    {
        const ResamplerCoefficients::Table* table;
        int leadingZeros;
    };

    // The table for factor 2, 4 or 8 (any other factor raises an assertion failure).
    virtual FilterChoice chooseFilter(int factor) = 0;
    // "F<factor>x" followed by suffix.
    std::string composeName(int factor, const char* suffix) const;

private:
    bool downsampler;
    int factor = 1;
    std::unique_ptr<PolyPhaseResampler> inner;
};

} // namespace plexon
