/*
 * Helpers every renderer command shares for reporting: error lines and JSON error objects,
 * rounding of figures for JSON, an album's text and JSON, the number of files rendered at once,
 * and a report writer that remembers its first failure. ReportStream goes on accepting text after
 * a failed write so the renders can finish, and reportFailureExit then says on the error stream
 * that the files were written all the same. asksForJson reads the raw arguments, so a command line
 * that fails to parse can still get its error as JSON.
 */
#include "CommandReporting.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

using Json = nlohmann::ordered_json;

std::string errorLine(const std::string& message)
{
    return std::string(programName) + ": error: " + message + "\n";
}

Json roundedOrNull(double value, double scale)
{
    // Adding 0.0 turns a rounded negative zero into plain zero, so JSON never prints -0. For
    // example, -0.0004 at scale 1000 rounds to -0 and prints 0. NaN and the infinities have no
    // JSON number, so they become null.
    return std::isfinite(value) ? Json(std::round(value * scale) / scale + 0.0) : Json(nullptr);
}

bool asksForJson(const std::vector<std::string>& args)
{
    bool json = false;
    // The scan stops at "--" so that an argument after it, such as a file named --report=json, is
    // not taken for an option. Each --report overrides the ones before it, and its value is
    // skipped. A bare --report as the last argument is ignored and leaves the earlier choice.
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--")
            break;
        if (args[i] == "--report" && i + 1 < args.size())
            json = args[++i] == "json";
        else if (args[i].rfind("--report=", 0) == 0)
            json = args[i] == "--report=json";
    }
    return json;
}

std::string errorJson(int code, const std::string& message, const std::optional<std::string>& file)
{
    Json error = {{"code", code}, {"message", message}};
    if (file)
        error["file"] = *file;
    return formatJson(Json{{"error", error}}) + "\n";
}

std::string albumText(const AlbumOutcome& album)
{
    // With no file mastered, none of the album's figures are printed, only this line.
    if (album.files == 0)
        return "Album    no file of the album was mastered\n";
    char text[256];
    // %+.1f always prints the gain's sign. Adding 0.0 makes a negative-zero gain print as +0.0
    // instead of -0.0.
    std::snprintf(text, sizeof(text),
                  "Album    %d files as one programme, input gain %+.1f dB: %.1f LUFS in, %.1f LUFS out, "
                  "true peak %.1f dBTP\n",
                  album.files, album.inputGainDb + 0.0, album.inputLufs, album.outputLufs, album.truePeakDbtp);
    std::string result = text;
    if (album.search)
    {
        // formatLoudnessTargetText takes measured figures. Only the integrated loudness and true
        // peak are set from the album; the other fields keep their defaults.
        LoudnessFigures final;
        final.integratedLufs = album.outputLufs;
        final.truePeakDbtp = album.truePeakDbtp;
        result += formatLoudnessTargetText(*album.search, final);
    }
    return result;
}

Json albumJson(const AlbumOutcome& album)
{
    // The gain is rounded to 0.001 dB and the levels to 0.01. A non-finite level, such as the
    // -infinity of silence, becomes null.
    Json json = {{"files", album.files},
                 {"inputGainDb", roundedOrNull(album.inputGainDb, 1000.0)},
                 {"inputIntegratedLufs", roundedOrNull(album.inputLufs, 100.0)},
                 {"outputIntegratedLufs", roundedOrNull(album.outputLufs, 100.0)},
                 {"truePeakDbtp", roundedOrNull(album.truePeakDbtp, 100.0)}};
    if (album.search)
    {
        LoudnessFigures final;
        final.integratedLufs = album.outputLufs;
        final.truePeakDbtp = album.truePeakDbtp;
        json["loudnessTarget"] = loudnessTargetJson(*album.search, final);
    }
    return json;
}

unsigned threadsFor(const CommandLineOptions& options, const RenderEnvironment& environment)
{
    // A hardwareThreads of 0 still gives one thread. --jobs can only lower the count: 8 threads
    // with --jobs 16 gives 8, and with --jobs 2 gives 2.
    unsigned threadCount = std::max(1u, environment.hardwareThreads);
    if (options.jobs > 0)
        threadCount = std::min(threadCount, static_cast<unsigned>(options.jobs));
    return threadCount;
}

void ReportStream::write(const std::string& text)
{
    // Flushing after each piece makes a failed write, such as a closed pipe or a full disk, show
    // in the stream's state right away.
    stream << text;
    stream.flush();
    // Only the first failure is recorded. Once written is false, the reason stays the one taken at
    // that first failure.
    if (written && !stream)
    {
        written = false;
        reason = std::strerror(errno);
    }
}

int reportFailureExit(std::ostream& err, const ReportStream& report, size_t filesWritten)
{
    // The wording follows the count: exactly one file reads in the singular, and any other count
    // is spelt out, so 0 reads "0 mastered files were written all the same".
    err << errorLine("cannot write the report to standard output (" + report.failure() + "); "
                     + (filesWritten == 1 ? "the mastered file was written all the same"
                                          : std::to_string(filesWritten) + " mastered files were written all the same"));
    return RenderExit::failed;
}

// Writes one line per warning and nothing when the report has none.
void warn(std::ostream& err, const std::string& input, const RenderReport& report)
{
    for (const auto& warning : report.warnings)
        err << programName << ": warning: " << input << ": " << warning << "\n";
}
