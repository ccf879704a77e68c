#pragma once

#include "RenderJob.h"

#include <sys/types.h>

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

// What the command needs from its surroundings, so that tests can run it in-process.
struct RenderEnvironment
{
    EngineMaker makeEngine;
    bool interactive = false;                           // stderr is a terminal: draw progress
    const std::atomic<bool>* cancelRequested = nullptr; // set from a signal handler; may be null
    mode_t umaskBits = 022;
    unsigned hardwareThreads = 1;
};

namespace RenderExit
{
constexpr int success = 0;
constexpr int failed = 1;       // at least one file was not mastered
constexpr int usage = 2;        // the command line was wrong; nothing was done
constexpr int interrupted = 130;
} // namespace RenderExit

// Runs the renderer's command line (args without the program name): reports on `out`, errors,
// warnings and progress on `err`. Files are rendered one engine each, several at once in batch
// mode (at most hardwareThreads), reported in the order given. Returns a RenderExit code.
int runRenderCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                     const RenderEnvironment& environment);
