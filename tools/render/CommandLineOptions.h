#pragma once

#include "AudioFileFormat.h"
#include "EngineSettings.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A command line that cannot be run as given; what() is one line for stderr.
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The parsed command line of the renderer.
struct CommandLineOptions
{
    enum class Mode
    {
        single,  // INPUT OUTPUT
        batch,   // --batch OUTDIR INPUT...
        manifest, // --manifest FILE --records DIR: the manifest's tracks (or one part of them)
        summary,  // --manifest FILE --records DIR --summary: what the records say of the manifest
        help,
        version,
    };
    enum class ReportFormat
    {
        text,
        json,
    };

    Mode mode = Mode::single;
    std::vector<std::filesystem::path> inputs;
    std::filesystem::path output; // the output file, or the output folder in batch mode
    EngineSettings settings;
    std::optional<BitDepth> bitDepth;
    std::string batchExtension; // batch only: ".flac" etc. replacing each input's extension; empty keeps it
    // Single output only: the --format container, which an output without an extension ("-", a
    // device) needs.
    std::optional<OutputContainer> outputContainer;
    ReportFormat report = ReportFormat::text;
    // Single file and batch: a self-contained HTML page of the report; in a batch, the index page,
    // with one page per file beside it.
    std::filesystem::path html;
    int jobs = 0; // batch only: files rendered at once; 0 = one per core
    std::optional<double> targetLufs; // master to this integrated loudness by searching the input gain
    bool album = false; // batch only: one input gain for all files, measured as one programme
    std::filesystem::path manifest; // manifest and summary modes
    std::filesystem::path records;  // manifest and summary modes: one record per finished track

    // A part of a manifest: the index-th of count, 0-based.
    struct Shard
    {
        int index = 0;
        int count = 1;
    };
    std::optional<Shard> shard;      // --shard K/N
    std::optional<int> shardCount;   // --shards N: the count when the index comes from a scheduler

    // The named delivery targets of --target, in the order --help lists them.
    struct NamedTarget
    {
        const char* name;
        double lufs;
    };
    static constexpr NamedTarget namedTargets[] = {
        {"streaming", -14.0}, // what streaming services normalise to
        {"podcast", -16.0},
        {"broadcast", -23.0}, // EBU R 128
        {"loud", -9.0},       // club and loudness-competitive masters
    };

    // args excludes the program name. Throws UsageError naming the offending argument.
    static CommandLineOptions parse(const std::vector<std::string>& args);

    // Where batch mode writes `input`: the output folder, the input's file name, and the
    // --format extension when one was given.
    std::filesystem::path batchOutputFor(const std::filesystem::path& input) const;
};

// The --help text.
std::string usageText();
