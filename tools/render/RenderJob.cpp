/*
 * Masters and measures single files. renderFile reads an input, runs it through an engine built
 * for the input's sample rate, writes the result and fills a RenderReport. analyseOutputLoudness
 * runs the same chain but only meters the output, and measureInputLoudness meters the input alone
 * with no engine. In renderFile, the reader feeds MeteredSource, which meters each block on its
 * way through a ReadAheadSource queue into OfflineRenderer. The renderer's output passes through a
 * WriteBehindSink queue to MeteredSink, which meters it and hands it to the SoundFileWriter. The
 * writer is committed and the meters are read only after the scopes that hold the queues have
 * closed.
 */
#include "RenderJob.h"

#include "EngineFactory.h"
#include "FiniteSamples.h"
#include "LoudnessSearch.h"
#include "LoudnessMeter.h"
#include "OutputDestination.h"
#include "PipelinedStream.h"
#include "PlexonEngineSetup.h"
#include "ProgrammeContent.h"
#include "ReportCurves.h"
#include "SoundFileReader.h"
#include "SoundFileWriter.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <system_error>
#include <vector>

using plexon::PlexonEngineSetup;

namespace
{
// Measures what the renderer reads; the meter gets silence in place of non-finite samples, as the
// renderer does.
template <typename Meter>
class MeteredSource : public OfflineRenderer::Source
{
public:
    // Meter is any type with add(interleaved, frames); here it is CurvedMeter in a render and
    // ProgrammeContent in an analysis pass.
    MeteredSource(OfflineRenderer::Source& s, Meter& m) : source(s), meter(m) {}

    int getNumChannels() const override { return source.getNumChannels(); }
    double getSampleRate() const override { return source.getSampleRate(); }

    // When every sample is finite, the meter gets the buffer as it is. Otherwise it gets a scratch
    // copy in which each NaN or infinity is set to 0, so the renderer still receives the original
    // samples.
    int read(double* interleaved, int maxFrames) override
    {
        const int frames = source.read(interleaved, maxFrames);
        const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(getNumChannels());
        if (plexon::allFinite(interleaved, frames * getNumChannels()))
            meter.add(interleaved, frames);
        else
        {
            scratch.assign(interleaved, interleaved + count);
            for (double& x : scratch)
                if (!std::isfinite(x))
                    x = 0.0;
            meter.add(scratch.data(), frames);
        }
        return frames;
    }

private:
    OfflineRenderer::Source& source;
    Meter& meter;
    // Kept between reads so that its storage is reused.
    std::vector<double> scratch;
};

// A loudness meter and, for a report page, the curve collector beside it, on the same thread.
class CurvedMeter
{
public:
    CurvedMeter(LoudnessMeter& m, ReportCurves* c) : meter(m), curves(c) {}

    void add(const double* interleaved, int numFrames)
    {
        meter.add(interleaved, numFrames);
        // Null unless a report page asked for curves.
        if (curves)
            curves->add(interleaved, numFrames);
    }

private:
    LoudnessMeter& meter;
    ReportCurves* curves;
};

// Measures the output before quantisation, then hands it on.
class MeteredSink : public OfflineRenderer::Sink
{
public:
    MeteredSink(OfflineRenderer::Sink& s, CurvedMeter& m) : sink(s), meter(m) {}

    // The meter sees each block before the writer quantises it, so output loudness reflects the
    // engine's full-precision samples.
    void write(const double* interleaved, int numFrames) override
    {
        meter.add(interleaved, numFrames);
        sink.write(interleaved, numFrames);
    }

private:
    OfflineRenderer::Sink& sink;
    CurvedMeter& meter;
};

// Blocks of OfflineRenderer::maxSegmentFrames each queue may hold: about 3 s of audio at 44.1 kHz,
// 4 MB per stereo queue, which lets the input run ahead through the engine's construction.
constexpr int queueBlocks = 128;

std::string quoted(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

// A sink that only meters, because an analysis pass writes no file.
class MeterSink : public OfflineRenderer::Sink
{
public:
    explicit MeterSink(LoudnessMeter& m) : meter(m) {}
    void write(const double* interleaved, int numFrames) override { meter.add(interleaved, numFrames); }

private:
    LoudnessMeter& meter;
};

// The input's checks shared by a render and an analysis pass; returns the opened reader.
std::unique_ptr<SoundFileReader> openInput(const std::filesystem::path& input,
                                           const std::atomic<bool>* cancelRequested)
{
    namespace fs = std::filesystem;
    // With an error code, status does not throw, and a path that cannot be examined counts as
    // missing.
    std::error_code error;
    const auto inputStatus = fs::status(input, error);
    if (!fs::exists(inputStatus))
        throw std::runtime_error("does not exist");
    if (fs::is_directory(inputStatus))
        throw std::runtime_error("is a folder, not an audio file");
    // The channel and sample-rate checks need the opened reader: at most 2 channels, and a rate
    // inside the engine's range. The message gives the rate truncated to whole hertz.
    auto reader = std::make_unique<SoundFileReader>(input, cancelRequested);
    if (reader->getNumChannels() > 2)
        throw std::runtime_error("has " + std::to_string(reader->getNumChannels())
                                 + " channels; only mono and stereo files can be mastered");
    if (!PlexonEngineSetup::isSupportedSampleRate(reader->getSampleRate()))
        throw std::runtime_error("has a sample rate of " + std::to_string(static_cast<int>(reader->getSampleRate()))
                                 + " Hz; the engine runs at "
                                 + std::to_string(static_cast<int>(PlexonEngineSetup::minSampleRate)) + " to "
                                 + std::to_string(static_cast<int>(PlexonEngineSetup::maxSampleRate)) + " Hz");
    return reader;
}
} // namespace

// Each call of the returned maker builds a new engine from the settings' resolution, input and
// output gains, and processing switch.
EngineMaker makeMasteringEngineMaker()
{
    return [](double sampleRate, const EngineSettings& s) {
        return createMasteringEngine(sampleRate, s.highResolution, s.inputGainDb, s.outputGainDb,
                                     s.processingEnabled);
    };
}

// An explicit container wins over the extension. With neither, the request is refused, with a hint
// that differs for standard output.
OutputContainer checkRenderRequest(const RenderRequest& request)
{
    namespace fs = std::filesystem;
    const auto container = request.container ? request.container : containerFromExtension(request.output);
    if (!container)
        throw std::runtime_error(request.output == "-"
                                     ? "standard output (-) needs --format wav, aiff, flac or ogg"
                                     : "unknown output format " + quoted(request.output)
                                           + " (use .wav, .aif/.aiff, .flac or .ogg)");

    std::error_code error;
    if (!fs::exists(request.input, error))
        throw std::runtime_error("does not exist");
    // Standard output is skipped, and the comparison runs only when the output already exists.
    // equivalent compares the files themselves, so another spelling of the input's path or a link
    // to it is refused as well.
    if (request.output != "-" && fs::exists(request.output, error)
        && fs::equivalent(request.input, request.output, error))
        throw std::runtime_error("the output " + quoted(request.output) + " is this input file; refusing to overwrite it");
    // Called for its checks on the destination; its result is not used here.
    OutputDestination::resolve(request.output);
    return *container;
}

RenderReport renderFile(const RenderRequest& request, const EngineMaker& makeEngine,
                        const RenderProgress& progress)
{
    const auto container = checkRenderRequest(request);
    const auto openedReader = openInput(request.input, request.cancelRequested);
    SoundFileReader& reader = *openedReader;
    // An empty bitDepth keeps the input's resolution; the container and the input's format decide
    // the rest.
    const OutputFormat format = makeOutputFormat(container, request.bitDepth, reader.getFormat());

    RenderReport report;
    report.inputPath = request.input.string();
    report.outputPath = request.output.string();
    report.inputFormat = describeInputFormat(reader.getFormat());
    report.outputFormat = format.describe();
    // Integer outputs are dithered; a floating-point output is not.
    report.dithered = format.isInteger();
    report.sampleRate = static_cast<int>(reader.getSampleRate());
    report.channels = reader.getNumChannels();
    report.settings = request.settings;

    // The timing covers engine construction, rendering and the final commit.
    const auto start = std::chrono::steady_clock::now();
    LoudnessMeter inputMeter(report.channels, report.sampleRate);
    LoudnessMeter outputMeter(report.channels, report.sampleRate);
    std::shared_ptr<ReportCurves> inputCurves, outputCurves;
    if (request.collectCurves)
    {
        inputCurves = std::make_shared<ReportCurves>(report.channels, report.sampleRate);
        outputCurves = std::make_shared<ReportCurves>(report.channels, report.sampleRate);
        // Keeping segment energies lets the curves take them from the meters after the render.
        inputMeter.keepSegmentEnergies();
        outputMeter.keepSegmentEnergies();
    }
    CurvedMeter inputMeasure(inputMeter, inputCurves.get());
    CurvedMeter outputMeasure(outputMeter, outputCurves.get());
    MeteredSource meteredSource(reader, inputMeasure);
    OfflineRenderer::Result result;
    {
        // Reading starts before the engine is built, which takes a while.
        ReadAheadSource source(meteredSource, queueBlocks);
        // Built after ReadAheadSource exists, so reading already runs while the engine is
        // constructed. The writer's callback below asks progress with zero frames as its cancel
        // check.
        const auto engine = makeEngine(reader.getSampleRate(), request.settings);

        // The dither depends on the input's name only, so the same file masters to the same bits
        // wherever it lies and whatever the output is called.
        SoundFileWriter writer(request.output, format, reader.getNumChannels(), report.sampleRate,
                               TpdfDither::seedFromText(request.input.filename().string()), request.umaskBits,
                               [&] { return !progress || progress(0, reader.getSampleRate()); });
        MeteredSink meteredSink(writer, outputMeasure);
        {
            // The inner scope ends with finish, so every queued block has reached the writer
            // before commit. If render or finish throws, commit is never reached.
            WriteBehindSink sink(meteredSink, report.channels, queueBlocks);
            OfflineRenderer renderer(*engine);
            // Progress gets the input frames consumed so far, and returning false cancels.
            result = renderer.render(source, sink, [&](int64_t framesDone) {
                return !progress || progress(framesDone, reader.getSampleRate());
            });
            sink.finish();
        }
        writer.commit();
        report.clippedSamples = writer.getClippedSamples();
    }
    report.processingSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    report.frames = result.frames;
    report.latencySamples = result.latencySamples;
    report.nonFiniteSamples = result.nonFiniteSamples;
    report.inputLevels = inputMeter.getFigures();
    report.outputLevels = outputMeter.getFigures();
    report.inputBlocks = inputMeter.getGatingBlocks();
    report.outputBlocks = outputMeter.getGatingBlocks();
    // The curves take the segment energies only after the meters have seen the whole stream.
    if (inputCurves && outputCurves)
    {
        inputCurves->setSegmentEnergies(inputMeter.getSegmentEnergies());
        outputCurves->setSegmentEnergies(outputMeter.getSegmentEnergies());
    }
    report.inputCurves = inputCurves;
    report.outputCurves = outputCurves;
    if (const auto damage = reader.getDamage())
        report.warnings.push_back(*damage);
    if (report.nonFiniteSamples > 0)
        report.warnings.push_back(std::to_string(report.nonFiniteSamples)
                                  + " non-finite input samples (NaN or infinity) were treated as silence");
    // The writer counts clipping when it quantises to integer bits, and the warning names that
    // depth.
    if (report.clippedSamples > 0)
        report.warnings.push_back(std::to_string(report.clippedSamples) + " output samples were clipped at "
                                  + std::to_string(format.getIntegerBits())
                                  + "-bit full scale (lower the output gain or use --bits 32f)");
    return report;
}

// Non-regular inputs are refused first, because a loudness target or an album reads the same input
// more than once.
std::unique_ptr<LoudnessMeter> analyseOutputLoudness(const std::filesystem::path& input, const EngineSettings& settings,
                                                     const EngineMaker& makeEngine, const RenderProgress& progress,
                                                     const std::atomic<bool>* cancelRequested)
{
    if (const auto reason = whyNotRereadable(input))
        throw std::runtime_error(*reason);
    const auto reader = openInput(input, cancelRequested);
    auto meter = std::make_unique<LoudnessMeter>(reader->getNumChannels(), static_cast<int>(reader->getSampleRate()),
                                                 LoudnessMeter::Scope::integratedOnly);
    // ProgrammeContent meters the input to judge whether anything is there to raise; the output
    // meter keeps only integrated loudness.
    ProgrammeContent content(reader->getNumChannels(), static_cast<int>(reader->getSampleRate()));
    MeteredSource meteredSource(*reader, content);
    {
        ReadAheadSource source(meteredSource, queueBlocks);
        const auto engine = makeEngine(reader->getSampleRate(), settings);
        MeterSink sink(*meter);
        OfflineRenderer(*engine).render(source, sink, [&](int64_t framesDone) {
            return !progress || progress(framesDone, reader->getSampleRate());
        });
    }
    // The verdict comes after the whole input has been read; anything but programme throws
    // NoProgramme, and the measured meter is discarded.
    if (const auto verdict = content.getVerdict(); verdict != ProgrammeContent::Verdict::programme)
        throw NoProgramme(ProgrammeContent::explain(verdict));
    return meter;
}

// Reads on the calling thread with no engine and no queue, one block at a time until read returns
// 0.
double measureInputLoudness(const std::filesystem::path& input, const std::atomic<bool>* cancelRequested)
{
    const auto reader = openInput(input, cancelRequested);
    LoudnessMeter meter(reader->getNumChannels(), static_cast<int>(reader->getSampleRate()),
                        LoudnessMeter::Scope::integratedOnly);
    // One block holds maxSegmentFrames frames of every channel; for stereo that is twice
    // maxSegmentFrames doubles.
    std::vector<double> block(static_cast<size_t>(OfflineRenderer::maxSegmentFrames * reader->getNumChannels()));
    for (int frames; (frames = reader->read(block.data(), OfflineRenderer::maxSegmentFrames)) > 0;)
        meter.add(block.data(), frames);
    return meter.getIntegratedLufs();
}

std::optional<std::string> whyNotRereadable(const std::filesystem::path& input)
{
    struct stat status{};
    // A failed stat, such as a missing input, gives no reason and leaves the render to say "does
    // not exist". stat follows links, so a link to a regular file passes.
    if (stat(input.c_str(), &status) != 0 || S_ISREG(status.st_mode))
        return std::nullopt;
    const char* kind = S_ISFIFO(status.st_mode) ? "a pipe"
                       : S_ISCHR(status.st_mode) ? "a terminal or device"
                       : S_ISDIR(status.st_mode) ? "a folder"
                                                 : "not a regular file";
    return std::string("is ") + kind + "; a loudness target or an album reads its inputs more than once, "
           + "so they must be regular files";
}

HeaderLength readHeaderLength(const std::filesystem::path& input)
{
    std::error_code error;
    // Only regular files are opened, so reading a pipe's header cannot take its data from the
    // render.
    if (!std::filesystem::is_regular_file(input, error))
        return {};
    try
    {
        const SoundFileReader reader(input);
        // An unknown length gives 0 frames, so a shard weighs that file as zero seconds; an
        // exception gives zeros as well.
        return {reader.getKnownLength().value_or(0), reader.getSampleRate()};
    }
    catch (const std::exception&)
    {
        return {};
    }
}
