/*
 * Switches one filter between running as itself and being replaced by a linear-phase FIR copy that
 * the embedded FIR processor designs. The FIR processor owns the filter as its child. selectMode
 * points current at the filter or at the FIR and sets the FIR length, and process and getLatency
 * go through current. The filter reports its parameter changes to the FIR and the FIR reports them
 * to this processor. The redesign hook answers, from the mode, whether a change needs a new
 * design.
 */
#include "IirOrLinearPhaseFilter.h"

#include "PlexonAssert.h"

#include <algorithm>

namespace plexon
{

namespace
{
std::string modeText(const Controllable::ParameterProperties&, double value)
{
    // Indexed by mode. The value must equal an index exactly, so 2.5 or 12 gives an empty string.
    static const char* const names[] = {"IIR",      "FIR 256",  "FIR 512",   "FIR 1024",  "FIR 2048",
                                        "FIR 4096", "FIR 8192", "FIR 16384", "FIR 32768", "FIR 65536"};
    for (int i = 0; i < IirOrLinearPhaseFilter::numModes; ++i)
        if (value == i)
            return names[i];
    return {};
}

std::string onOffText(const Controllable::ParameterProperties&, double value)
{
    return value == 0.0 ? "Off" : "On";
}
} // namespace

// filter keeps a raw pointer to the processor before wrapped is moved into the FIR's child slot.
// The pointer stays valid because the FIR owns the processor for as long as this object lives.
IirOrLinearPhaseFilter::IirOrLinearPhaseFilter(int numChannels, std::unique_ptr<Processor> wrapped)
    : HierarchicalProcessor(numChannels, 2, 1), fir(numChannels), filter(wrapped.get())
{
    PLEXON_ASSERT(filter != nullptr, "A multi-filter needs a filter to wrap");
    setChild(0, &fir);
    fir.setChild(0, std::move(wrapped));
    fir.setLeadingZeros(0);
    fir.setNeedsRedesign([this] { return handleParameterChange(nullptr, 0, 0.0); });
    // Parameter changes of the filter reach the FIR designer, which marks itself (and, passing the
    // change on, this processor) for redesign when the hook says so.
    filter->addParameterChangeListener(&fir);
    fir.addParameterChangeListener(this);

    setParameterProperties({
        ParameterProperties("", "", "", {}, {}, 0.0, 9.0, 1.0, 1.0, modeText),
        ParameterProperties("", "", "", {}, {}, 0.0, 1.0, 1.0, 1.0, onOffText),
    });
    // appliedMode starts at noMode, so this call always takes effect: with mode 0 it makes current
    // the filter, and process never sees a null current.
    selectMode();
}

double IirOrLinearPhaseFilter::getParameter(int index)
{
    switch (index)
    {
        case Parameter::mode:
            return mode;
        case Parameter::trimFirTail:
            return fir.getParameter(FIRFilterProcessor::Parameter::trimTail);
        default:
            return 0.0;
    }
}

void IirOrLinearPhaseFilter::setParameter(int index, double value)
{
    switch (index)
    {
        case Parameter::mode:
            // Truncates the value, so 3.7 becomes mode 3. An out-of-range value such as 12 is
            // stored, but selectMode leaves the active processor as it is.
            mode = static_cast<int>(value);
            selectMode();
            break;
        case Parameter::trimFirTail:
        {
            const auto& range = fir.getParameterProperties(FIRFilterProcessor::Parameter::trimTail);
            // The value is clamped to the trim parameter's own range. The FIR uses it after the
            // next prepare, which markNeedsInitialization requests.
            fir.setParameter(FIRFilterProcessor::Parameter::trimTail, std::clamp(value, range.minValue, range.maxValue));
            markNeedsInitialization();
            break;
        }
        default:
            break;
    }
}

void IirOrLinearPhaseFilter::selectMode()
{
    // Leaving early on an unchanged mode avoids resetting the FIR length on every repeated set.
    if (mode == appliedMode)
        return;
    appliedMode = mode;
    if (mode == 0)
    {
        current = filter;
    }
    else if (mode >= 1 && mode < numModes)
    {
        // Mode 3 gives 1 << 10 = 1024 taps.
        fir.setLength(firLengthForMode(mode));
        current = &fir;
    }
    // Any other value leaves the active processor as it is.
}

void IirOrLinearPhaseFilter::applyMode()
{
    // Clearing appliedMode defeats the early return in selectMode, so the same mode is applied
    // again.
    appliedMode = noMode;
    selectMode();
}

bool IirOrLinearPhaseFilter::handleParameterChange(Controllable*, int, double)
{
    // False in IIR mode, so filter changes then mark nothing for redesign.
    return mode != 0;
}

void IirOrLinearPhaseFilter::prepare()
{
    const double rate = getSampleRate();
    // The FIR gets the rate and is initialised in every mode, so that a later switch to a FIR mode
    // finds a design ready. A rate of 0 or less skips the initialisation.
    storeChildSampleRate(fir, rate);
    if (rate > 0.0)
        initializeChild(fir);
    if (current == filter)
    {
        storeChildSampleRate(*filter, rate);
        if (rate > 0.0)
            initializeChild(*filter);
    }
    // Runs after both children are prepared, so the reported latencies match the new designs.
    refreshChildLatencies();
}

void IirOrLinearPhaseFilter::process(double** channels, int numFrames)
{
    preProcess(channels, numFrames);
    current->process(channels, numFrames);
    postProcess(channels, numFrames);
}

int IirOrLinearPhaseFilter::getLatency()
{
    return current->getLatency();
}

bool IirOrLinearPhaseFilter::isAtRest() const
{
    return fir.isAtRest();
}

} // namespace plexon
