#pragma once

#include "CommandLineOptions.h"
#include "RenderCommand.h"

#include <ostream>

// One part of a manifest: the tracks not yet done, each recorded in the records folder when it ends.
// Returns a RenderExit code; throws UsageError or std::runtime_error when the command cannot start.
int runManifest(const CommandLineOptions& options, std::ostream& out, std::ostream& err,
                const RenderEnvironment& environment);

// What the records say of a whole manifest, as one JSON object; exit 0 only when every track is done.
int runSummary(const CommandLineOptions& options, std::ostream& out, std::ostream& err);
