#include "FIRFilterProcessor.h"

#include "PlexonAssert.h"
#include "ScopedFlushToZero.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>


namespace plexon
{

namespace
{
// The child is prepared for at most this many frames per call.
constexpr int maxMeasureChunk = 1024;

std::string onOffText(const Controllable::ParameterProperties&, double value)
{
    return value == 0.0 ? "Off" : "On";
}

std::string windowText(const Controllable::ParameterProperties&, double value)
{
    static const char* const names[] = {"Blackman (legacy)", "Blackman", "Hann (legacy)", "Hann", "Squared Hann"};
    for (int i = 0; i < 5; ++i)
        if (value == i)
            return names[i];
    return "Unknown";
}
} // namespace

FIRFilterProcessor::FIRFilterProcessor(int numChannels) : ConvolutionProcessor(numChannels, 3, 1)
{
    impulse.resize(static_cast<size_t>(numChannels));
    output.resize(static_cast<size_t>(numChannels));
    setParameterProperties({
        ParameterProperties("", "", "", {}, {}, 0.0, 1.0, 0.001, 1.0),
        ParameterProperties("", "", "", {}, {}, 0.0, 1.0, 1.0, 1.0, onOffText),
        ParameterProperties("", "", "", {}, {}, 0.0, 4.0, 1.0, 1.0, windowText),
    });
}

double FIRFilterProcessor::getParameter(int index)
{
    switch (index)
    {
        case Parameter::phase:
            return phase;
        case Parameter::trimTail:
            return getTrimTail() ? 1.0 : 0.0;
        case Parameter::window:
            return window;
        default:
            return 0.0;
    }
}

void FIRFilterProcessor::setParameter(int index, double value)
{
    switch (index)
    {
        case Parameter::phase:
            phase = value;
            break;
        case Parameter::trimTail:
            setTrimTail(value > 0.0);
            break;
        case Parameter::window:
            window = static_cast<int>(value);
            break;
        default:
            return;
    }
    markNeedsInitialization();
}

bool FIRFilterProcessor::handleParameterChange(Controllable*, int, double)
{
    return needsRedesign ? needsRedesign() : true;
}

void FIRFilterProcessor::setLength(int numTaps)
{
    if (numTaps != length)
        markNeedsInitialization();
    length = numTaps;
}

void FIRFilterProcessor::setLeadingZeros(int numZeros)
{
    PLEXON_ASSERT(numZeros >= 0, "Invalid number of leading zeros: " << numZeros);
    leadingZeros = numZeros;
}

double FIRFilterProcessor::windowValue(int windowType, int i, int numTaps)
{
    PLEXON_ASSERT(windowType >= blackmanLegacy && windowType <= squaredHann, "Invalid type: " << windowType);
    constexpr double pi = std::numbers::pi;
    const bool legacy = windowType == blackmanLegacy || windowType == hannLegacy;
    // Legacy windows are centred on tap N/2 - 1, the centre of the mirrored response; the others
    // on (N - 1) / 2.
    const int denominator = legacy ? numTaps - 2 : numTaps - 1;
    if (denominator <= 0)
        return 1.0;
    // Evaluating the half nearer to tap 0 and mirroring keeps each window exactly symmetric
    // about its centre, so a symmetric response stays exactly symmetric.
    const int k = std::min(i, denominator - i);
    const double c1 = std::cos(2.0 * pi * k / denominator);
    switch (windowType)
    {
        case blackmanLegacy:
        case blackman:
            // Summed in this order the centre value is exactly 1 (0.42 + 0.08 rounds to 0.5).
            return std::max(0.0, 0.42 + 0.08 * std::cos(4.0 * pi * k / denominator) - 0.5 * c1);
        case hannLegacy:
        case hann:
            return std::max(0.0, 0.5 * (1.0 - c1));
        default:
            return std::sqrt(0.5 * (1.0 - c1));
    }
}

void FIRFilterProcessor::shapePhase(double* realParts, double* imagParts, int numBins)
{
    constexpr double pi = std::numbers::pi;
    for (int k = 0; k < numBins; ++k)
    {
        const double a = realParts[k];
        const double b = imagParts[k];
        const double magnitude = std::sqrt(a * a + b * b);
        if (phase <= 0.0)
        {
            realParts[k] = magnitude;
            imagParts[k] = 0.0;
            continue;
        }
        // Four-quadrant angle of (a, b).
        double angle = std::atan(b / (a == 0.0 ? 1e-100 : a));
        if (a < 0.0 && b >= 0.0)
            angle += pi;
        else if (a < 0.0 && b < 0.0)
            angle -= pi;
        realParts[k] = magnitude * std::cos(phase * angle);
        imagParts[k] = magnitude * std::sin(phase * angle);
    }
}

void FIRFilterProcessor::mirrorResponse(double* time, int numTaps)
{
    if (phase > 0.0)
        return;
    for (int i = numTaps / 2; i < numTaps - 1; ++i)
        time[i] = time[numTaps - 2 - i];
}

void FIRFilterProcessor::measureChild(int numTaps)
{
    const int channels = getNumOfChannels();
    std::vector<double*> pointers(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
    {
        SampleVector& response = impulse[static_cast<size_t>(c)];
        response.resize(numTaps);
        response.clear(numTaps);
        response.set(0, 1.0);
    }

    Processor* child = getChild(0);
    if (child == nullptr)
        return; // nothing to measure: the unit impulse stands for a child that passes audio unchanged

    const double rate = getSampleRate();
    storeChildSampleRate(*child, rate);
    initializeChild(*child);

    // An IIR impulse response decays into the subnormal range within a long measurement, and the
    // design may run on a thread that has not switched them off as the audio thread has.
    const ScopedFlushToZero flushToZero;
    int chunk = numTaps;
    while (chunk > maxMeasureChunk)
        chunk /= 2;
    for (int start = 0; start < numTaps; start += chunk)
    {
        for (int c = 0; c < channels; ++c)
            pointers[static_cast<size_t>(c)] = impulse[static_cast<size_t>(c)].getData() + start;
        child->process(pointers.data(), std::min(chunk, numTaps - start));
    }

    // Measuring must leave no state behind in the child.
    initializeChild(*child);
    refreshChildLatencies();
}

void FIRFilterProcessor::prepare()
{
    const int n = length;
    if (n < 2)
    {
        // No design: keep the loaded response, clear the convolution history.
        ConvolutionProcessor::prepare();
        return;
    }
    windowValue(window, 0, n); // reject an invalid window before any work

    measureChild(n);

    if (fft.getSize() != n)
        fft.init(n, RealFFT::Planning::estimate); // one transform per design: not worth measuring
    const int bins = fft.getNumBins();
    re.resize(n);
    im.resize(n);
    timeSignal.resize(n);
    rotated.resize(n);

    for (int c = 0; c < getNumOfChannels(); ++c)
    {
        fft.forward(impulse[static_cast<size_t>(c)].getData(), re.getData(), im.getData());
        shapePhase(re.getData(), im.getData(), bins);
        fft.inverse(re.getData(), im.getData(), timeSignal.getData());

        // Time 0 goes to tap N/2 - 1.
        const double* t = timeSignal.getData();
        double* r = rotated.getData();
        for (int i = 0; i < n; ++i)
            r[(i + n / 2 - 1) % n] = t[i];
        mirrorResponse(r, n);

        SampleVector& out = output[static_cast<size_t>(c)];
        out.resize(n);
        double* o = out.getData();
        for (int i = 0; i < n - 1; ++i)
            o[i] = r[i] * windowValue(window, i, n);
        o[n - 1] = 0.0;

        loadImpulseResponse(o, n, (n - 2) / 2, leadingZeros, c);
    }
}

} // namespace plexon
