#pragma once

#include "BiquadDesign.h"
#include "DirectFormI.h"
#include "Processor.h"

namespace plexon
{

// Two cookbook second-order sections in series, in direct form I, for one or two channels. The
// first section filters every channel; the second every channel too, or only the odd ones (with
// mid/side input: the side alone). Each section has a frequency (Hz), a gain (dB) and a Q; a
// shape without a gain (low-pass) holds its gain at 0 dB.
// Parameter writes redesign at once and keep the filter state, so a change does not click;
// prepare redesigns and clears it. Until prepared at a positive rate the signal passes unchanged.
// Latency: 0. Threads: setParameter and process on the audio thread or under the owner's lock.
class TwoSectionBiquadFilter : public Processor
{
public:
    static constexpr int maxChannels = 2;

    enum class Shape
    {
        peaking,
        lowPass
    };

    struct Layout
    {
        int processorID;
        Shape first;
        Shape second;
        bool secondOnOddChannelsOnly;
    };

    enum Parameter
    {
        firstFrequency, // Hz
        firstGain,      // dB
        firstQ,
        secondFrequency, // Hz
        secondGain,      // dB
        secondQ,
        numParameters
    };

    TwoSectionBiquadFilter(int numChannels, const Layout& layout);

    double getParameter(int index) override;
    void setParameter(int index, double value) override;

    void process(double** channels, int numFrames) override;

    int getProcessorID() const override { return layout.processorID; }
    bool isAtRest() const override;

protected:
    void prepare() override;

private:
    struct Section
    {
        Shape shape;
        double frequency = 1000.0; // Hz
        double gain = 0.0;         // dB
        double q = 0.7071;
        BiquadCoefficients coefficients;
    };

    // Designs both sections; does nothing while the rate is not positive.
    void design();
    static BiquadCoefficients designSection(const Section& section, double sampleRate);

    const Layout layout;
    Section sections[2];
    bool designed = false;
    // [section][channel]
    DirectFormIState<double> state[2][maxChannels];
};

} // namespace plexon
