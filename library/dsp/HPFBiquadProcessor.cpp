#include "HPFBiquadProcessor.h"

#include "DesignFrequency.h"

#include <cmath>

namespace plexon
{

HPFBiquadProcessor::HPFBiquadProcessor(int numChannels) : BiquadProcessor(numChannels, 5.0, 0.0, 0.0, 0.0) {}

void HPFBiquadProcessor::computeCoefficients()
{
    const double fs = getSampleRate();
    if (fs <= 0.0)
        return;

    const double w0 = 6.283185307179586 * limitDesignFrequency(frequency, fs) / fs;
    const double cosW0 = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * q);

    b0 = (1.0 + cosW0) / 2.0;
    b1 = -(1.0 + cosW0);
    b2 = (1.0 + cosW0) / 2.0;
    a0 = 1.0 + alpha;
    a1 = -2.0 * cosW0;
    a2 = 1.0 - alpha;
}

} // namespace plexon
