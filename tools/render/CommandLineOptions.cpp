/*
 * Turns the renderer's argument list into a CommandLineOptions and builds its help text. A Parser
 * creates one CLI11 App whose options check their values in callbacks and store them in the
 * options object during parsing; helpers such as parseGainDb and parseShard throw UsageError for
 * bad values. CommandLineOptions::parse runs that App and rewords CLI11's own errors. It then
 * settles help and version, rejects unknown options and conflicting combinations, and picks the
 * mode: manifest or summary, batch, or one input and output. batchOutputFor maps a batch input to
 * its output path, and usageText builds a throwaway Parser only to render the help.
 */
#include "CommandLineOptions.h"

#include "PlexonParameters.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

namespace
{
// UsageFormatter returns this fixed text in place of CLI11's usage, with one line per mode.
const char* const usageLines = "Usage:\n"
                               "  plexon-render [OPTIONS] INPUT OUTPUT\n"
                               "  plexon-render [OPTIONS] --format FORMAT INPUT -\n"
                               "  plexon-render [OPTIONS] --batch OUTDIR INPUT...\n"
                               "  plexon-render [OPTIONS] --manifest FILE --records DIR [--shard K/N]\n"
                               "  plexon-render --manifest FILE --records DIR --summary\n";

const char* const description =
    "Masters audio files with the Plexon engine, offline. The output has the input's length and\n"
    "timing (the engine's latency is compensated) and its sample rate; mono stays mono.\n"
    "\n"
    "The output's extension chooses its format: .wav, .aif/.aiff, .flac or .ogg (Ogg Vorbis).\n"
    "OUTPUT - writes to standard output in the --format given; a FIFO or a character device gets the\n"
    "audio as a stream too, and a symbolic link is written through to its target.\n"
    "Batch mode writes each input under its own file name into OUTDIR (created if missing), several\n"
    "files at once. Inputs are never overwritten; outputs appear only when complete. An input may be\n"
    "a pipe (/dev/stdin).\n";

const char* const footer =
    "The report gives each file's integrated loudness (LUFS), loudness range (LU), true\n"
    "peak (dBTP) and sample peak (dBFS) before and after, the latency and the speed.\n"
    "Exit status: 0 done, 1 a file failed, 2 bad command line, 130 interrupted.";

// The usage lines of both forms in place of CLI11's generated one, which cannot show them.
class UsageFormatter : public CLI::Formatter
{
public:
    // Both arguments are ignored, so every App gets the same usage lines.
    std::string make_usage(const CLI::App*, std::string) const override { return usageLines; }
    // The usage lines name the positional arguments already.
    std::string make_positionals(const CLI::App*) const override { return {}; }
};

// A plain decimal number: an optional sign, digits and at most one point. strtod would also take
// hexadecimal, exponents, "inf" and "nan", none of which belongs in a gain.
bool isPlainDecimal(const std::string& text)
{
    // Skips one leading sign; at least one digit must follow, so "", "-" and "." fail. Examples:
    // "-3.5" and "3." pass, while "1e3", "0x1" and "1.2.3" fail.
    size_t i = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
    bool digits = false;
    bool point = false;
    for (; i < text.size(); ++i)
    {
        if (text[i] >= '0' && text[i] <= '9')
            digits = true;
        else if (text[i] == '.' && !point)
            point = true;
        else
            return false;
    }
    return digits;
}

// "-24 to +24 dB": the gain range as the help and the messages write it.
std::string gainRangeText(const char* joiner)
{
    // Each limit is cut to whole dB and positive ones get a plus sign, so a limit of 24.0 is
    // written "+24".
    const auto wholeDb = [](double db) { return (db > 0.0 ? "+" : "") + std::to_string(static_cast<int>(db)); };
    return wholeDb(plexon::PlexonParameters::minGainDb) + joiner + wholeDb(plexon::PlexonParameters::maxGainDb) + " dB";
}

// Only text that passed isPlainDecimal reaches strtod, so the whole string is parsed; both range
// limits are inclusive.
double parseGainDb(const std::string& option, const std::string& text)
{
    if (!isPlainDecimal(text))
        throw UsageError(option + " needs a number of dB such as -3.5, got '" + text + "'");
    const double value = std::strtod(text.c_str(), nullptr);
    if (value < plexon::PlexonParameters::minGainDb || value > plexon::PlexonParameters::maxGainDb)
        throw UsageError(option + " must be between " + gainRangeText(" and ") + ", got " + text);
    return value;
}

// Integrated loudness targets a master can sensibly have (LUFS).
constexpr double minTargetLufs = -40.0;
constexpr double maxTargetLufs = -3.0;

// Follows parseGainDb with inclusive limits; the error message spells out -40 and -3 itself, so it
// must change together with the constants.
double parseTargetLufs(const std::string& text)
{
    if (!isPlainDecimal(text))
        throw UsageError("--target-lufs needs a loudness in LUFS such as -14, got '" + text + "'");
    const double value = std::strtod(text.c_str(), nullptr);
    if (value < minTargetLufs || value > maxTargetLufs)
        throw UsageError("--target-lufs must be between -40 and -3 LUFS, got " + text);
    return value;
}

// An exact, case-sensitive match against namedTargets; the error message lists the names by hand.
double namedTargetLufs(const std::string& name)
{
    for (const auto& target : CommandLineOptions::namedTargets)
        if (name == target.name)
            return target.lufs;
    throw UsageError("--target must be streaming, podcast, broadcast or loud, got '" + name + "'");
}

// "streaming -14, podcast -16, ...": the named targets with their numbers for --help.
std::string namedTargetList()
{
    // Example: entries streaming -14 and podcast -16 give "streaming -14, podcast -16"; each
    // loudness is cut to an int.
    std::string list;
    for (const auto& target : CommandLineOptions::namedTargets)
        list += (list.empty() ? "" : ", ") + std::string(target.name) + " "
                + std::to_string(static_cast<int>(target.lufs));
    return list;
}

// A whole number in [low, high] written as plain digits, or nullopt.
std::optional<int> parseWholeNumber(std::string_view text, int low, int high)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The empty check comes first, so text[0] is never read on empty input. The end must reach the
    // text's end, so "4x" and "4 " fail, and a value beyond int or outside [low, high] fails too.
    if (text.empty() || text[0] == '+' || error != std::errc() || end != text.data() + text.size() || value < low
        || value > high)
        return std::nullopt;
    return value;
}

// Accepts 1 to 1024; when --jobs is absent, options.jobs is not touched here.
int parseJobs(const std::string& text)
{
    const auto value = parseWholeNumber(text, 1, 1024);
    if (!value)
        throw UsageError("--jobs needs a whole number from 1 up, got '" + text + "'");
    return *value;
}

// Upper bound for both --shard and --shards; the index K is limited to one less.
constexpr int maxShards = 1000000;

CommandLineOptions::Shard parseShard(const std::string& text)
{
    // Example: "2/4" splits at the first slash into index 2 and count 4. Without a slash the count
    // is empty and the text fails; "4/4" fails because K must be below N, and "1/2/3" fails
    // because "2/3" is not a whole number.
    const size_t slash = text.find('/');
    const auto index = parseWholeNumber(std::string_view(text).substr(0, slash), 0, maxShards - 1);
    const auto count = slash == std::string::npos ? std::nullopt
                                                  : parseWholeNumber(std::string_view(text).substr(slash + 1), 1, maxShards);
    if (!index || !count || *index >= *count)
        throw UsageError("--shard needs K/N with 0 <= K < N, such as 0/4, got '" + text + "'");
    return {*index, *count};
}

// CLI11's own parse errors in the renderer's words. Its messages name the option first.
UsageError translate(const CLI::ParseError& error, const CLI::App& app)
{
    const std::string message = error.what();
    // The text before the first ':' or space is taken as the option name.
    std::string option = message.substr(0, message.find_first_of(": "));
    if (option.rfind("--", 0) != 0)
        option = "--" + option; // flags are named without their dashes
    // A mismatch on an option that takes no values means a flag was given one; any other mismatch
    // means an option lacks its value.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr)
    {
        const CLI::Option* known = app.get_option_no_throw(option);
        if (known != nullptr && known->get_expected_max() == 0)
            return UsageError(option + " takes no value");
        return UsageError(option + " needs a value (see --help)");
    }
    return UsageError(message + " (see --help)");
}

// The command line's options as CLI11 sees them, writing into `options`. Each group of options is
// added by a function of its own, so that a new group is one more function.
class Parser
{
public:
    // Every option is registered here, so one Parser serves both parse and usageText. The
    // callbacks capture this and write through the options reference, which must outlive the
    // parse.
    explicit Parser(CommandLineOptions& o) : options(o), app(std::make_unique<CLI::App>(description, "plexon-render"))
    {
        app->formatter(std::make_shared<UsageFormatter>());
        app->get_formatter()->column_width(helpColumn);
        app->footer(footer);
        app->set_help_flag(); // an ordinary flag below: the command prints the help itself
        app->allow_extras();  // unknown options are reported after parsing, in the renderer's words

        addEngineOptions();
        addLoudnessOptions();
        addOutputOptions();
        addBatchOptions();
        addManifestOptions();
        app->add_flag("-h,--help", help, "this text")->disable_flag_override();
        app->add_flag("--version", version, "the program version")->disable_flag_override();
        // All positional arguments go into one list; their number and meaning are checked after
        // parsing, once the mode is known.
        app->add_option("files", positional, "INPUT OUTPUT, or the inputs of a batch")->type_name("");

        // A repeated option takes its last value, as usual on command lines.
        for (CLI::Option* option : app->get_options())
            if (!option->get_positional())
                option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }

    CommandLineOptions& options;
    std::unique_ptr<CLI::App> app;
    std::vector<std::string> positional;
    bool help = false;
    bool version = false;
    // These option handles are queried with count() after parsing, to tell which options were
    // given and to reject combinations.
    CLI::Option* batch = nullptr;
    CLI::Option* format = nullptr;
    CLI::Option* jobs = nullptr;
    CLI::Option* targetLufs = nullptr;
    CLI::Option* target = nullptr;
    CLI::Option* album = nullptr;
    CLI::Option* html = nullptr;
    CLI::Option* outputGain = nullptr;
    CLI::Option* bypass = nullptr;
    CLI::Option* manifest = nullptr;
    CLI::Option* records = nullptr;
    CLI::Option* shard = nullptr;
    CLI::Option* shards = nullptr;
    // Set by --summary, which selects the summary mode once the manifest checks pass.
    bool summary = false;

private:
    // Descriptions start in this column; CLI11 indents their lines but does not wrap them, so
    // long ones break by hand.
    static constexpr int helpColumn = 24;

    // An option with one value, handed to `apply` (which throws UsageError for a bad one).
    CLI::Option* addValue(const std::string& name, const std::string& valueName, const std::string& help,
                          std::function<void(const std::string&)> apply)
    {
        // apply runs while the App parses, so a UsageError it throws surfaces from app->parse.
        return app->add_option_function<std::string>(name, std::move(apply), help)->type_name(valueName);
    }

    CLI::Option* addSwitch(const std::string& name, const std::string& help, std::function<void()> apply)
    {
        // disable_flag_override rejects a value such as --album=false instead of reading it as
        // off.
        return app->add_flag_callback(name, std::move(apply), help)->disable_flag_override();
    }

    void addEngineOptions()
    {
        // Each gain is checked against the engine's limits, and the message names the option
        // given.
        addValue("--input-gain", "DB", "gain into the engine, " + gainRangeText(" to ") + " (default 0)",
                 [this](const std::string& text) { options.settings.inputGainDb = parseGainDb("--input-gain", text); });
        outputGain = addValue("--output-gain", "DB",
                              "gain out of the engine, " + gainRangeText(" to ") + " (default 0)",
                 [this](const std::string& text) { options.settings.outputGainDb = parseGainDb("--output-gain", text); });
        addSwitch("--high-resolution", "linear-phase filters (more latency, compensated here)",
                  [this] { options.settings.highResolution = true; });
        bypass = addSwitch("--bypass", "processing off: the engine passes the audio through",
                  [this] { options.settings.processingEnabled = false; });
    }

    void addLoudnessOptions()
    {
        // --target-lufs and --target both write options.targetLufs; parse rejects giving both, so
        // their order never matters.
        targetLufs = addValue("--target-lufs", "LUFS",
                              "master to this integrated loudness (-40 to -3) within\n"
                              "0.3 LU, finding the input gain in a few analysis\n"
                              "passes; the -1 dBTP ceiling holds. --input-gain is\n"
                              "the first pass's gain",
                              [this](const std::string& text) { options.targetLufs = parseTargetLufs(text); });
        target = addValue("--target", "NAME", "a named --target-lufs: " + namedTargetList(),
                          [this](const std::string& text) { options.targetLufs = namedTargetLufs(text); });
        // The switch is not restricted here; parse rejects --album without --batch.
        album = addSwitch("--album", "batch only: one input gain for every file; with a\n"
                                     "target, the files measured as one programme meet\n"
                                     "it, each with an output trim (0 dB or less) so that\n"
                                     "they keep their relative loudness",
                          [this] { options.album = true; });
    }

    void addOutputOptions()
    {
        addValue("--bits", "16|24|32f",
                 "output sample format; integer output gets TPDF dither,\n"
                 "reproducible per input file. Default: the input's\n"
                 "resolution (float input: 32f; FLAC: at most 24)",
                 [this](const std::string& text) {
                     // parseBitDepth returns empty for anything but 16, 24, 32f or 32, and that
                     // becomes the usage error.
                     options.bitDepth = parseBitDepth(text);
                     if (!options.bitDepth)
                         throw UsageError("--bits must be 16, 24 or 32f, got '" + text + "'");
                 });
        addValue("--report", "text|json", "report on stdout as text (default) or as one JSON object",
                 [this](const std::string& text) {
                     if (text == "text")
                         options.report = ReportFormat::text;
                     else if (text == "json")
                         options.report = ReportFormat::json;
                     else
                         throw UsageError("--report must be text or json, got '" + text + "'");
                 });
        html = addValue("--html", "PAGE", "also write the report as a web page with charts and an A/B\n"
                        "player; in a batch, PAGE is the index beside one page per file",
                        [this](const std::string& text) {
                            // Only an empty name is rejected here; clashes with audio files are
                            // checked after parsing.
                            if (text.empty())
                                throw UsageError("--html needs a page file name");
                            options.html = text;
                        });
    }

    void addBatchOptions()
    {
        batch = addValue("--batch", "OUTDIR", "master every INPUT into the folder OUTDIR, several at once",
                         [this](const std::string& text) {
                             if (text.empty())
                                 throw UsageError("--batch needs an output folder");
                             options.output = text;
                         });
        format = addValue("--format", "wav|aiff|flac|ogg",
                          "output format: in a batch instead of each input's own;\n"
                          "for one output, where its name has no extension (-)",
                          [this](const std::string& text) {
                              // Anything containerFromExtension takes is accepted, so wave, aif,
                              // aifc, oga and other letter cases pass too. Example: --format FLAC
                              // stores the extension ".FLAC" and the FLAC container.
                              if (!containerFromExtension("x." + text))
                                  throw UsageError("--format must be wav, aiff, flac or ogg, got '" + text + "'");
                              options.batchExtension = "." + text;
                              options.outputContainer = containerFromExtension("x." + text);
                          });
        // parse allows --jobs with --batch and --manifest but rejects it for a single file.
        jobs = addValue("--jobs", "N", "batch, manifest: files rendered at once (default and upper\n"
                        "limit: one per core)",
                        [this](const std::string& text) { options.jobs = parseJobs(text); });
    }

    void addManifestOptions()
    {
        manifest = addValue("--manifest", "FILE",
                            "master the tracks a JSON Lines file lists, one\n"
                            "{\"input\": ..., \"output\": ...} per line (see README)",
                            [this](const std::string& text) {
                                if (text.empty())
                                    throw UsageError("--manifest needs a file");
                                options.manifest = text;
                            });
        records = addValue("--records", "DIR",
                           "manifest: a record per finished track; tracks whose\n"
                           "record and output match are skipped",
                           [this](const std::string& text) {
                               if (text.empty())
                                   throw UsageError("--records needs a folder");
                               options.records = text;
                           });
        // --shard and --shards exclude each other; parse checks that.
        shard = addValue("--shard", "K/N", "manifest: render only the K-th of N parts (from 0)",
                         [this](const std::string& text) { options.shard = parseShard(text); });
        shards = addValue("--shards", "N",
                          "manifest: N parts, the index taken from SLURM_ARRAY_TASK_ID,\n"
                          "JOB_COMPLETION_INDEX or AWS_BATCH_JOB_ARRAY_INDEX",
                          [this](const std::string& text) {
                              // Only the count is stored; the help says the index then comes from
                              // the environment.
                              const auto count = parseWholeNumber(text, 1, maxShards);
                              if (!count)
                                  throw UsageError("--shards needs a whole number from 1 up, got '" + text + "'");
                              options.shardCount = *count;
                          });
        // A plain bool flag rather than a callback, read after parsing to choose between manifest
        // and summary.
        app->add_flag("--summary", summary, "manifest: print what the records say as one JSON object")
            ->disable_flag_override();
    }

    using ReportFormat = CommandLineOptions::ReportFormat;
};
} // namespace

CommandLineOptions CommandLineOptions::parse(const std::vector<std::string>& args)
{
    CommandLineOptions options;
    // The Parser must live to the end, because its flags, positionals and option handles are read
    // after parsing.
    Parser parser(options);

    // CLI11 takes the arguments in reverse order.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try
    {
        parser.app->parse(reversed);
    }
    catch (const CLI::ParseError& error)
    {
        throw translate(error, *parser.app);
    }
    // Help and version return before the checks below, so they win over combinations that only
    // those checks reject.
    if (parser.help)
    {
        options.mode = Mode::help;
        return options;
    }
    if (parser.version)
    {
        options.mode = Mode::version;
        return options;
    }
    // CLI11 leaves the "--" that ends the options among the unknown arguments.
    for (const std::string& extra : parser.app->remaining())
        if (extra.size() > 1 && extra[0] == '-' && extra != "--")
            throw UsageError("unknown option '" + extra.substr(0, extra.find('=')) + "' (see --help)");

    // These conflicts are checked before the mode is chosen, so they hold in every mode.
    if (parser.targetLufs->count() > 0 && parser.target->count() > 0)
        throw UsageError("--target-lufs and --target both set the loudness; give one");
    // options.targetLufs is set by either --target-lufs or --target, so both conflict with
    // --output-gain and --bypass.
    if (options.targetLufs && parser.outputGain->count() > 0)
        throw UsageError("--output-gain cannot be used with a loudness target, which sets the level");
    if (options.targetLufs && parser.bypass->count() > 0)
        throw UsageError("a loudness target needs the processing on; --bypass passes the audio through");
    // --album is rejected without --batch even alongside --manifest, whose lines name their own
    // albums.
    if (parser.album->count() > 0 && parser.batch->count() == 0)
        throw UsageError("--album applies to --batch only");

    // Any manifest-only option leads into this branch, where --manifest and --records must both be
    // present.
    const bool manifest = parser.manifest->count() > 0;
    if (manifest || parser.records->count() > 0 || parser.shard->count() > 0 || parser.shards->count() > 0
        || parser.summary)
    {
        if (!manifest || parser.records->count() == 0)
            throw UsageError("--records, --shard, --shards and --summary go with --manifest FILE --records DIR");
        if (parser.batch->count() > 0 || !parser.positional.empty())
            throw UsageError("a manifest names its own inputs and outputs; give no files or --batch with it");
        if (parser.shard->count() > 0 && parser.shards->count() > 0)
            throw UsageError("--shard K/N and --shards N both set the parts; give one");
        // The other settings are the defaults of the manifest's lines.
        for (const CLI::Option* setting : {parser.album, parser.format})
            if (setting->count() > 0)
                throw UsageError(setting->get_name() + " cannot be used with --manifest; its lines name albums and outputs");
        if (parser.html->count() > 0)
            throw UsageError("--html applies to a single file or --batch, not to --manifest");
        // Manifest and summary return here, so the batch and single-file checks below, including
        // the --html clash check, never run for them.
        options.mode = parser.summary ? Mode::summary : Mode::manifest;
        return options;
    }
    if (parser.batch->count() > 0)
    {
        options.mode = Mode::batch;
        if (parser.positional.empty())
            throw UsageError("--batch needs at least one input file");
        // options.output holds OUTDIR from the --batch callback; "-" is refused because standard
        // output takes a single file.
        if (options.output == "-")
            throw UsageError("--batch needs an output folder; standard output (-) takes a single file");
        options.inputs.assign(parser.positional.begin(), parser.positional.end());
        // Cleared so that in a batch --format lives only in batchExtension, which batchOutputFor
        // applies to each input.
        options.outputContainer.reset();
    }
    else
    {
        // Reached only for a single file, since manifest modes have already returned.
        if (parser.jobs->count() > 0)
            throw UsageError("--jobs applies to --batch only");
        if (parser.positional.size() != 2)
            throw UsageError(parser.positional.size() < 2 ? "needs an input and an output file (see --help)"
                                                   : "too many arguments; several inputs need --batch OUTDIR");
        options.inputs = {parser.positional[0]};
        options.output = parser.positional[1];
        // Example: "out.wav" with --format flac fails because its extension already chooses; "-"
        // and "out" take --format, and "-" without it fails.
        const bool formatGiven = parser.format->count() > 0;
        if (formatGiven && containerFromExtension(options.output))
            throw UsageError("--format applies to --batch or to an output without an extension such as -; '"
                             + options.output.string() + "' has its format in its extension");
        if (!formatGiven && options.output == "-")
            throw UsageError("standard output (-) needs --format wav, aiff, flac or ogg");
        // Cleared so that batchExtension is empty whenever the mode is not batch.
        options.batchExtension.clear();
    }
    // The page is written over whatever has its name: never an input or the output.
    std::vector<std::filesystem::path> audioFiles = options.inputs;
    // A single render guards its output as well; a batch guards only its inputs.
    if (options.mode == Mode::single)
        audioFiles.push_back(options.output);
    for (const auto& audio : audioFiles)
    {
        std::error_code error;
        // lexically_normal matches spellings of one path such as "a/./b.wav" and "a/b.wav".
        // equivalent matches links to one existing file, and with an error_code it yields false
        // when either path is missing.
        if (!options.html.empty()
            && (audio.lexically_normal() == options.html.lexically_normal() || std::filesystem::equivalent(audio, options.html, error)))
            throw UsageError("--html '" + options.html.string() + "' names an audio file of this command; give the page a name of its own");
    }
    return options;
}

std::filesystem::path CommandLineOptions::batchOutputFor(const std::filesystem::path& input) const
{
    // Example: input "/music/a.flac" with OUTDIR "out" gives "out/a.flac", or "out/a.wav" after
    // --format wav.
    std::filesystem::path name = input.filename();
    if (!batchExtension.empty())
        name.replace_extension(batchExtension);
    return output / name;
}

std::string usageText()
{
    // The Parser is built only for its App's help text; options is discarded afterwards.
    CommandLineOptions options;
    return Parser(options).app->help();
}
