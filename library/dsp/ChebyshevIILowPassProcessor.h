#pragma once

#include "DSPFilterProcessor.h"

namespace plexon
{

// Steep Chebyshev type II low-pass (flat passband, 160 dB equiripple stopband) of order 2 to 8,
// used as a crossover filter. The cutoff is the stopband edge (see ChebyshevIILowPassDesign).
// Latency: 0. Cutoff and stopband changes keep the filter state; an order change clears it.
// Slots 1 and 2 are unused (writes ignored, read 0).
class ChebyshevIILowPassProcessor : public DSPFilterProcessor
{
public:
    struct Parameter
    {
        enum : int
        {
            cutoff = 0,              // Hz, 20 .. 20000, the stopband edge
            order = 3,               // 2 .. 8, truncated to an integer
            stopbandAttenuation = 4, // dB, fixed at 160
        };
    };

    // numChannels: 1 .. 8. Designed for 44100 Hz, order 8, cutoff 1000 Hz, 160 dB until prepared.
    explicit ChebyshevIILowPassProcessor(int numChannels);

    double getParameter(int index) override;
    void setParameter(int index, double value) override;

    int getProcessorID() const override { return 257; }

private:
    // Kit parameter indices of the design.
    static constexpr int orderParam = 1;
    static constexpr int cutoffParam = 2;
    static constexpr int stopbandParam = 3;

    void setOnAllDesigns(int kitIndex, double value);
};

} // namespace plexon
