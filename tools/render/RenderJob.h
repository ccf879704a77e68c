#pragma once

#include "AudioFileFormat.h"
#include "EngineSettings.h"
#include "OfflineRenderer.h"
#include "RenderReport.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Builds an engine prepared at a sample rate with the settings applied (the mastering engine in the
// program, simple processors in tests).
using EngineMaker = std::function<std::unique_ptr<plexon::Processor>(double sampleRate, const EngineSettings&)>;

// The engine maker of the program: createMasteringEngine.
EngineMaker makeMasteringEngineMaker();

struct RenderRequest
{
    std::filesystem::path input;
    // A file (or a symbolic link to one), a FIFO, a character device or "-" for standard output; see
    // OutputDestination.
    std::filesystem::path output;
    std::optional<OutputContainer> container; // empty: the output's extension chooses the format
    EngineSettings settings;
    std::optional<BitDepth> bitDepth; // empty: keep the input's resolution
    mode_t umaskBits = 022;           // permissions of the finished output: 0666 & ~umaskBits
    // Set from a signal handler: a wait for input (a stalled pipe, a FIFO nobody writes yet) ends
    // with RenderCancelled soon after it turns true. May be null.
    const std::atomic<bool>* cancelRequested = nullptr;
    // Gather the input's and the output's curves for a report page (RenderReport::inputCurves).
    bool collectCurves = false;
};

// Called on the render's thread after every segment with the input frames consumed so far and the
// input's sample rate; returning false cancels.
using RenderProgress = std::function<bool(int64_t framesDone, double sampleRate)>;

// The checks of a request that need no decoding (the output's format, an output that is the input,
// a folder or a file that must not be written, a missing input), which renderFile makes first;
// returns the output's container. Throws std::runtime_error as renderFile does.
OutputContainer checkRenderRequest(const RenderRequest& request);

// Masters one file: checks it, builds an engine for its sample rate, renders it through a
// temporary file and measures the input and output. Throws std::runtime_error with a one-line
// reason that reads after the input's name ("does not exist"; RenderCancelled when progress says
// stop); a failed render leaves no output file behind (a streamed output sees its stream end early)
// and never touches the input.
//
// Three threads share the work so that the engine's thread does nothing but run the engine: one
// reads and measures the input ahead of it, one measures, quantises and writes the output behind
// it. Both hand audio over through bounded queues, so memory stays the same for any length.
RenderReport renderFile(const RenderRequest& request, const EngineMaker& makeEngine,
                        const RenderProgress& progress = {});

// An analysis pass: masters `input` with `settings` as renderFile does, writing nothing and
// measuring only the output's integrated loudness. The input is read afresh on every call, so
// memory stays bounded for any length; it must therefore be a file, not a pipe. Throws as
// renderFile does, and NoProgramme when the input holds nothing a loudness target could raise
// (see ProgrammeContent).
std::unique_ptr<LoudnessMeter> analyseOutputLoudness(const std::filesystem::path& input, const EngineSettings& settings,
                                                     const EngineMaker& makeEngine,
                                                     const RenderProgress& progress = {},
                                                     const std::atomic<bool>* cancelRequested = nullptr);

// The integrated loudness of a file as it is (LUFS), read once. Throws RenderCancelled when a wait
// for input is cancelled.
double measureInputLoudness(const std::filesystem::path& input, const std::atomic<bool>* cancelRequested = nullptr);

// Inputs that a target or an album reads more than once must be regular files: a pipe, FIFO,
// terminal or device is refused before anything is read. Returns the reason, or empty (also for a
// missing input, which its render reports).
std::optional<std::string> whyNotRereadable(const std::filesystem::path& input);

// The length a regular file's header tells, without decoding; zeros for a pipe (reading its header
// would take it away from the render) or a file that cannot be read (its render says why).
struct HeaderLength
{
    int64_t frames = 0;
    double sampleRate = 0.0;

    double seconds() const { return sampleRate > 0.0 ? static_cast<double>(frames) / sampleRate : 0.0; }
};
HeaderLength readHeaderLength(const std::filesystem::path& input);
