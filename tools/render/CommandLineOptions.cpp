#include "CommandLineOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace
{
double parseGainDb(const std::string& option, const std::string& text)
{
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !std::isfinite(value))
        throw UsageError(option + " needs a number of dB, got '" + text + "'");
    if (value < EngineSettings::minGainDb || value > EngineSettings::maxGainDb)
        throw UsageError(option + " must be between -24 and +24 dB, got " + text);
    return value;
}

int parseJobs(const std::string& text)
{
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || value < 1 || value > 1024)
        throw UsageError("--jobs needs a whole number from 1 up, got '" + text + "'");
    return static_cast<int>(value);
}
} // namespace

CommandLineOptions CommandLineOptions::parse(const std::vector<std::string>& args)
{
    CommandLineOptions options;
    std::vector<std::filesystem::path> positional;
    bool batch = false;
    bool jobsGiven = false;
    bool optionsEnded = false;

    for (size_t i = 0; i < args.size(); ++i)
    {
        std::string arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-')
        {
            positional.emplace_back(arg);
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        // "--name=value" and "--name value" both work; flags take no value.
        std::optional<std::string> attached;
        if (const auto equals = arg.find('='); arg.rfind("--", 0) == 0 && equals != std::string::npos)
        {
            attached = arg.substr(equals + 1);
            arg.erase(equals);
        }
        const auto value = [&]() -> std::string {
            if (attached)
                return *attached;
            if (i + 1 >= args.size())
                throw UsageError(arg + " needs a value (see --help)");
            return args[++i];
        };
        const auto flag = [&]() {
            if (attached)
                throw UsageError(arg + " takes no value");
        };

        if (arg == "-h" || arg == "--help")
        {
            flag();
            options.mode = Mode::help;
            return options;
        }
        else if (arg == "--version")
        {
            flag();
            options.mode = Mode::version;
            return options;
        }
        else if (arg == "--input-gain")
            options.settings.inputGainDb = parseGainDb(arg, value());
        else if (arg == "--output-gain")
            options.settings.outputGainDb = parseGainDb(arg, value());
        else if (arg == "--high-resolution")
        {
            flag();
            options.settings.highResolution = true;
        }
        else if (arg == "--bypass")
        {
            flag();
            options.settings.processingEnabled = false;
        }
        else if (arg == "--bits")
        {
            const std::string text = value();
            options.bitDepth = parseBitDepth(text);
            if (!options.bitDepth)
                throw UsageError("--bits must be 16, 24 or 32f, got '" + text + "'");
        }
        else if (arg == "--report")
        {
            const std::string text = value();
            if (text == "text")
                options.report = ReportFormat::text;
            else if (text == "json")
                options.report = ReportFormat::json;
            else
                throw UsageError("--report must be text or json, got '" + text + "'");
        }
        else if (arg == "--batch")
        {
            batch = true;
            options.output = value();
            if (options.output.empty())
                throw UsageError("--batch needs an output folder");
        }
        else if (arg == "--format")
        {
            const std::string text = value();
            if (!containerFromExtension("x." + text))
                throw UsageError("--format must be wav, aiff, flac or ogg, got '" + text + "'");
            options.batchExtension = "." + text;
        }
        else if (arg == "--jobs")
        {
            options.jobs = parseJobs(value());
            jobsGiven = true;
        }
        else
            throw UsageError("unknown option '" + args[i] + "' (see --help)");
    }

    if (batch)
    {
        options.mode = Mode::batch;
        if (positional.empty())
            throw UsageError("--batch needs at least one input file");
        options.inputs = positional;
    }
    else
    {
        if (!options.batchExtension.empty())
            throw UsageError("--format applies to --batch only; a single output's extension chooses its format");
        if (jobsGiven)
            throw UsageError("--jobs applies to --batch only");
        if (positional.size() != 2)
            throw UsageError(positional.size() < 2 ? "needs an input and an output file (see --help)"
                                                   : "too many arguments; several inputs need --batch OUTDIR");
        options.inputs = {positional[0]};
        options.output = positional[1];
    }
    return options;
}

std::filesystem::path CommandLineOptions::batchOutputFor(const std::filesystem::path& input) const
{
    std::filesystem::path name = input.filename();
    if (!batchExtension.empty())
        name.replace_extension(batchExtension);
    return output / name;
}

std::string usageText()
{
    return R"(Usage:
  plexon-render [OPTIONS] INPUT OUTPUT
  plexon-render [OPTIONS] --batch OUTDIR INPUT...

Masters audio files with the Plexon engine, offline. The output has the input's length and
timing (the engine's latency is compensated) and its sample rate; mono stays mono.

The output's extension chooses its format: .wav, .aif/.aiff, .flac or .ogg (Ogg Vorbis).
Batch mode writes each input under its own file name into OUTDIR (created if missing), several
files at once. Inputs are never overwritten; outputs appear only when complete.

Options:
  --input-gain DB       gain into the engine, -24 to +24 dB (default 0)
  --output-gain DB      gain out of the engine, -24 to +24 dB (default 0)
  --high-resolution     linear-phase filters (more latency, compensated here)
  --bypass              processing off: the engine passes the audio through
  --bits 16|24|32f      output sample format; integer output gets TPDF dither,
                        reproducible per input file. Default: the input's
                        resolution (float input: 32f; FLAC: at most 24)
  --report text|json    report on stdout as text (default) or as one JSON object
  --format wav|aiff|flac|ogg
                        batch only: output format instead of each input's own
  --jobs N              batch only: files rendered at once (default and upper
                        limit: one per core)
  -h, --help            this text
  --version             the program version

The report gives each file's integrated loudness (LUFS), loudness range (LU), true
peak (dBTP) and sample peak (dBFS) before and after, the latency and the speed.
Exit status: 0 done, 1 a file failed, 2 bad command line, 130 interrupted.
)";
}
