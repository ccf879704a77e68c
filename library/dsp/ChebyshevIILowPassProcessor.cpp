/*
 * Runs a Chebyshev type II low-pass through eight channel-count slots that all hold the same
 * figures. The processor's parameter indices 0, 3 and 4 map to the design's kit indices 2, 1 and
 * 3. Each change is written into every slot and redesigned at once, and reads come from slot 1.
 */
#include "ChebyshevIILowPassProcessor.h"

#include "ChebyshevIILowPassDesign.h"

namespace plexon
{

ChebyshevIILowPassProcessor::ChebyshevIILowPassProcessor(int numChannels) : DSPFilterProcessor(numChannels, 5)
{
    // One design per channel count, each applied so that every slot is usable before prepare sets
    // the real sample rate.
    for (int n = 1; n <= maxChannels; ++n)
    {
        auto design = std::make_unique<ChebyshevIILowPassDesign>(n);
        design->setParam(sampleRateParam, 44100.0);
        design->setParam(orderParam, 8.0);
        design->setParam(cutoffParam, 1000.0);
        design->setParam(stopbandParam, 160.0);
        design->apply();
        filters[static_cast<size_t>(n)] = std::move(design);
    }

    const auto always = [](const ParameterProperties&, Controllable*) { return true; };
    // Entries follow the processor indices: 0 cutoff, 1 and 2 unused, 3 order (2 to 8 in steps of
    // 1), 4 stopband fixed at 160 dB.
    setParameterProperties({
        ParameterProperties("", "", "Hz", always, {}, 20.0, 20000.0, 0.1, 0.3),
        ParameterProperties("", "", "dB", always, {}, 0.0, 0.0, 0.0, 1.0),
        ParameterProperties("", "", "", always, {}, 0.0, 0.0, 0.0, 1.0),
        ParameterProperties("", "", "", always, {}, 2.0, 8.0, 1.0, 1.0),
        ParameterProperties("", "", "dB", always, {}, 160.0, 160.0, 0.0, 1.0),
    });
}

void ChebyshevIILowPassProcessor::setOnAllDesigns(int kitIndex, double value)
{
    for (int n = 1; n <= maxChannels; ++n)
    {
        auto& filter = *filters[static_cast<size_t>(n)];
        filter.setParam(kitIndex, value);
        // Redesigns every slot at once, so any one of them can be the one process picks.
        filter.apply();
    }
}

void ChebyshevIILowPassProcessor::setParameter(int index, double value)
{
    switch (index)
    {
        case Parameter::cutoff:
            setOnAllDesigns(cutoffParam, value);
            break;
        case Parameter::order:
            // The cast truncates, so 5.9 gives order 5. The order sets how many sections the
            // design has, so the old filter state is cleared on every slot.
            setOnAllDesigns(orderParam, static_cast<double>(static_cast<int>(value)));
            for (int n = 1; n <= maxChannels; ++n)
                filters[static_cast<size_t>(n)]->reset();
            break;
        case Parameter::stopbandAttenuation:
            setOnAllDesigns(stopbandParam, value);
            break;
        default:
            break;
    }
}

double ChebyshevIILowPassProcessor::getParameter(int index)
{
    // Slot 1 can answer for all, since every write goes to all eight slots alike; unused indices
    // read 0.
    const auto& design = *filters[1];
    switch (index)
    {
        case Parameter::cutoff:
            return design.getParam(cutoffParam);
        case Parameter::order:
            return design.getParam(orderParam);
        case Parameter::stopbandAttenuation:
            return design.getParam(stopbandParam);
        default:
            return 0.0;
    }
}

} // namespace plexon
