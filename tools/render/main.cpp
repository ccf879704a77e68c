#include "FftwWisdomCache.h"
#include "RenderCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iostream>
#include <thread>

namespace
{
std::atomic<bool> cancelRequested{false};

extern "C" void requestCancel(int)
{
    cancelRequested = true;
}
} // namespace

int main(int argc, char** argv)
{
    // Ctrl-C, termination, a closed terminal or ssh session and quit (Ctrl-\) let the renders stop at
    // the next segment and remove their temporary files instead of leaving them behind.
    struct sigaction action{};
    action.sa_handler = requestCancel;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(signal, &action, nullptr);
    // A reader that goes away (`| head`) makes the report's write fail, which the command reports,
    // instead of killing the program after its output was committed.
    signal(SIGPIPE, SIG_IGN);

    // The umask is process-wide and can only be read by setting it: read it once, before any
    // thread starts.
    const mode_t umaskBits = umask(022);
    umask(umaskBits);

    RenderEnvironment environment;
    environment.makeEngine = makeMasteringEngineMaker();
    environment.interactive = isatty(STDERR_FILENO) == 1;
    environment.cancelRequested = &cancelRequested;
    environment.umaskBits = umaskBits;
    environment.hardwareThreads = std::max(1u, std::thread::hardware_concurrency());

    // Before any engine is built, and saved after every render thread has ended.
    FftwWisdomCache wisdom(FftwWisdomCache::defaultFile());
    wisdom.load();
    const int exitCode =
        runRenderCommand(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr, environment);
    wisdom.saveIfChanged();
    return exitCode;
}
