#pragma once

#include "IIRFilterDesign.h"

#include <array>

namespace plexon
{

// Chebyshev type II (inverse Chebyshev) low-pass: maximally flat passband with unit gain at DC,
// equiripple stopband whose peaks lie exactly `stopband dB` below the passband. The cutoff is the
// stopband edge: from it up to Nyquist the attenuation is at least the stopband figure (the -3 dB
// point lies far lower: about 60 times lower at order 4 and 160 dB).
//
// Design: analog prototype with stopband edge 1 rad/s (poles the reciprocals of the Chebyshev I
// poles for ripple factor eps = 1/sqrt(10^(dB/10) - 1), zeros at +-j/cos(theta_k)), scaled to the
// prewarped cutoff tan(pi fc / fs) and mapped by the bilinear transform z = (1 + s) / (1 - s).
// Each conjugate pole pair is grouped with the zero pair of the same index (the nearest in
// frequency) into a second-order section scaled to unit gain at DC; an odd order adds a
// first-order section with its zero at Nyquist. Sections are ordered from the least to the most
// resonant pole pair.
//
// Parameters: 0 "Sample Rate" (Hz), 1 "Order" (1 .. 16), 2 "Cutoff Frequency" (Hz),
// 3 "Stopband dB". Values outside what the mathematics allows are limited when designing:
// order to 1 .. 16, cutoff to (0, 0.499 fs], attenuation to at least 0.01 dB.
class ChebyshevIILowPassDesign : public IIRFilterDesign
{
public:
    static constexpr int maxOrder = 2 * BiquadCascade::maxSections;
    static constexpr int numParams = 4;

    // numChannels: 1 .. BiquadCascade::maxChannels. Starts with the default parameters applied.
    explicit ChebyshevIILowPassDesign(int numChannels);

    std::string getName() const override { return "Chebyshev II Low Pass"; }
    Kind getKind() const override { return Kind::lowPass; }

    int getNumParams() const override { return numParams; }
    ParamInfo getParamInfo(int index) const override;
    double getParam(int index) const override;
    void setParam(int index, double value) override;

    void apply() override;

    const BiquadCascade& getCascade() const override { return cascade; }
    void reset() override { cascade.reset(); }
    void process(int numFrames, double* const* channels) override { cascade.process(numFrames, channels); }

    // The sections for the given figures (limited as above); returns their count.
    static int designSections(double sampleRate, int order, double cutoffHz, double stopbandDb,
                              BiquadCascade::Section* sections);

private:
    void checkIndex(int index) const;

    std::array<double, numParams> params;
    BiquadCascade cascade;
};

} // namespace plexon
