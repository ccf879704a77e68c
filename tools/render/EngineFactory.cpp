#include "EngineFactory.h"

#include <vector>

namespace
{
// Replaced by the mastering engine once it lands.
// Passes the audio through unchanged with no latency; it takes the engine's first four parameters
// (input gain dB, output gain dB, resolution 0/1, processing 0/1) and ignores them.
class PassThroughEngine : public QVLibrary::Processor
{
public:
    PassThroughEngine() : Processor(2, 4), values(4, 0.0)
    {
        const auto always = [](const ParameterProperties&, Controllable*) { return true; };
        setParameterProperties({
            ParameterProperties("", "", "dB", always, {}, -30.0, 30.0, 0.001, 1.0),
            ParameterProperties("", "", "dB", always, {}, -30.0, 30.0, 0.001, 1.0),
            ParameterProperties("", "", "", always, {}, 0.0, 1.0, 1.0, 1.0),
            ParameterProperties("", "", "", always, {}, 0.0, 1.0, 1.0, 1.0),
        });
        values[3] = 1.0;
    }

    double getParameter(int index) override
    {
        return index >= 0 && index < 4 ? values[static_cast<size_t>(index)] : 0.0;
    }
    void setParameter(int index, double value) override
    {
        if (index >= 0 && index < 4)
            values[static_cast<size_t>(index)] = value;
    }

    void process(double** channels, int numFrames) override
    {
        preProcess(channels, numFrames);
        postProcess(channels, numFrames);
    }
    int getProcessorID() const override { return 0; }
    bool isAtRest() const override { return true; }

protected:
    void prepare() override {}

private:
    std::vector<double> values;
};
} // namespace

std::unique_ptr<QVLibrary::Processor> createMasteringEngine(double sampleRate, bool highResolution,
                                                           double inputGainDb, double outputGainDb,
                                                           bool processingEnabled)
{
    auto engine = std::make_unique<PassThroughEngine>();
    engine->setSampleRate(sampleRate);
    engine->setParameterClamped(2, highResolution ? 1.0 : 0.0);
    engine->setParameterClamped(0, inputGainDb);
    engine->setParameterClamped(1, outputGainDb);
    engine->setParameterClamped(3, processingEnabled ? 1.0 : 0.0);
    return engine;
}
