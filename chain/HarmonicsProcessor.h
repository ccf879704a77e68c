#pragma once

#include "BlockSize.h"
#include "DelayLine.h"
#include "DynamicsProcessor.h"
#include "HierarchicalProcessor.h"
#include "SampleVector.h"
#include "Updatable.h"

#include <memory>

namespace plexon
{

// Parallel harmonic saturation: the wet path runs through the dynamics, a waveshaper made of the
// Chebyshev polynomials T2, T4 and T5 (the fundamental is not passed) and the filter chain; the
// wet signal, scaled by level over the sum of the polynomial weights, is added to the dry signal
// delayed by the wet path's latency.
// Latency: dynamics latency plus filter chain latency.
// Threads: setParameter and process on the audio thread or under the owner's lock.
//
// Parameters (dB, -100.1..0; below -100 means off): 0 level, 1 weight of T2, 2 of T4, 3 of T5.
class HarmonicsProcessor : public HierarchicalProcessor, public Updatable
{
public:
    struct Parameter
    {
        enum : int
        {
            level = 0,    // dB
            weightT2 = 1, // dB
            weightT4 = 2, // dB
            weightT5 = 3, // dB
        };
    };

    HarmonicsProcessor(int numChannels, std::unique_ptr<Processor> filterChain,
                             std::unique_ptr<DynamicsProcessor> dynamics);

    void setParameter(int index, double value) override;
    double getParameter(int index) override;
    // Recomputes the linear weights and the normalised mix factor from the dB parameters.
    virtual void updateGains();

    int getLatency() override;
    void process(double** channels, int numFrames) override;
    int getProcessorID() const override { return 10100; }
    bool isAtRest() const override;

    void update() override { reinitialize(); }

    double getMixFactor() const noexcept { return mixFactor; }

    static constexpr int maxChannels = 2;

protected:
    void prepare() override;

private:
    double level = -100.1;   // dB
    double weight2 = -100.1; // dB
    double weight4 = -100.1; // dB
    double weight5 = -100.1; // dB
    double normDb = 0.0;
    Processor* filterChain;   // owned by child slot 0
    DynamicsProcessor* dynamics;   // owned by child slot 1
    DelayLine filterDelay[maxChannels];
    SampleVector dry[maxChannels];
    double mixFactor = 0.0;
    double c2 = 0.0, c4 = 0.0, c5 = 0.0;
};

} // namespace plexon
