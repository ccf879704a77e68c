#pragma once

#include "CommandLineOptions.h"
#include "RenderCommand.h"
#include "RenderReport.h"
#include "RenderRun.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// What the renderer's commands (files, batch, manifest, summary) share in how they report.

inline constexpr const char* programName = "plexon-render";

// "plexon-render: error: MESSAGE" and a newline.
std::string errorLine(const std::string& message);

// value rounded to 1/scale, or null when not finite.
nlohmann::ordered_json roundedOrNull(double value, double scale);

// Whether the command line asks for a JSON report, read before parsing so that even a command line
// that does not parse gets its JSON error. The last --report wins, as in the parser.
bool asksForJson(const std::vector<std::string>& args);

// The one JSON object of a command that failed as a whole or on its only file, with a newline.
std::string errorJson(int code, const std::string& message, const std::optional<std::string>& file = std::nullopt);

// An album's lines of the text report, and its JSON object.
std::string albumText(const AlbumOutcome& album);
nlohmann::ordered_json albumJson(const AlbumOutcome& album);

// Files rendered at once: one per core, at most --jobs.
unsigned threadsFor(const CommandLineOptions& options, const RenderEnvironment& environment);

// Writes the reports of a run. Once the report cannot be written (a full disk, a closed pipe), the
// renders go on; the failure is said at the end.
class ReportStream
{
public:
    explicit ReportStream(std::ostream& s) : stream(s) {}

    void write(const std::string& text);
    bool ok() const { return written; }
    const std::string& failure() const { return reason; }

private:
    std::ostream& stream;
    bool written = true;
    std::string reason;
};

// Says that the report could not be written while the files were; returns the exit code.
int reportFailureExit(std::ostream& err, const ReportStream& report, size_t filesWritten);

// A report's warnings on `err`, one line each, naming the input.
void warn(std::ostream& err, const std::string& input, const RenderReport& report);
