// The renderer as a program: what only a separate process shows (signals, a closed or full
// standard output, a terminal). Each run polls with a timeout; none relies on a fixed sleep.

#include "ToolTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto runTimeout = 120s; // a render of a few seconds of audio on a loaded machine

// Starts `args` with stdout and stderr on the given descriptors, standard input on `stdinFd` (or
// /dev/null) and FFTW's cache in `cacheFolder`.
pid_t start(const std::vector<std::string>& args, int stdoutFd, int stderrFd, const fs::path& cacheFolder,
            int stdinFd = -1)
{
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2(stdoutFd, STDOUT_FILENO);
        dup2(stderrFd, STDERR_FILENO);
        dup2(stdinFd >= 0 ? stdinFd : open("/dev/null", O_RDONLY), STDIN_FILENO);
        setenv("XDG_CACHE_HOME", cacheFolder.c_str(), 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// The wait status, or -1 after killing a child that outlived the timeout.
int waitFor(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + runTimeout;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return status;
}

// Whether process `pid` runs `program` and has a descriptor other than its standard ones on
// `target` (a path, or a pipe as /proc names it: "pipe:[inode]").
bool hasOpen(pid_t pid, const std::string& program, const std::string& target)
{
    const std::string folder = "/proc/" + std::to_string(pid);
    std::error_code error;
    if (fs::read_symlink(folder + "/exe", error) != fs::canonical(program, error))
        return false; // not yet: a forked child has its parent's descriptors until it executes
    for (const auto& entry : fs::directory_iterator(folder + "/fd", error))
        if (std::stoi(entry.path().filename().string()) > STDERR_FILENO
            && fs::read_symlink(entry.path(), error).string() == target)
            return true;
    return false;
}

std::string readText(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

AudioData makeStereo(int frames)
{
    AudioData audio;
    audio.samples.resize(2 * static_cast<size_t>(frames));
    for (int n = 0; n < frames; ++n)
    {
        audio.samples[2 * static_cast<size_t>(n)] = 0.25 * std::sin(0.031 * n);
        audio.samples[2 * static_cast<size_t>(n) + 1] = 0.2 * std::sin(0.047 * n);
    }
    return audio;
}

class RenderProgramTest : public testing::Test
{
protected:
    std::string path(const std::string& name) const { return (folder / name).string(); }

    TemporaryFolder folder;
    TemporaryFolder cache;
    const std::string program = PLEXON_RENDER_PROGRAM;
};
} // namespace

// Every signal that ends a session (Ctrl-C, kill, a closed terminal or ssh session, quit) stops the
// render and removes its temporary file. The input is a FIFO held open, so the render is certainly
// under way when the signal comes.
TEST_F(RenderProgramTest, RemovesItsTemporaryFileOnEverySignalThatEndsIt)
{
    writeAudio(path("source.wav"), makeStereo(44100));
    const std::string bytes = readText(path("source.wav"));
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    // A write to the pipe after the render has ended fails instead of ending this test.
    const auto previousPipeHandler = signal(SIGPIPE, SIG_IGN);
    const size_t segmentBytes = 1024 * 2 * sizeof(float); // one segment of 32-bit stereo

    for (const int signal : {SIGHUP, SIGQUIT, SIGINT, SIGTERM})
    {
        SCOPED_TRACE(strsignal(signal));
        const int errFd = open(path("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const pid_t pid = start({program, path("pipe"), path("out.wav")}, errFd, errFd, cache.path);
        close(errFd);
        // Opening blocks until the renderer opens its end.
        const int fifo = open(path("pipe").c_str(), O_WRONLY);
        ASSERT_GE(fifo, 0);
        ASSERT_EQ(write(fifo, bytes.data(), bytes.size() / 2), static_cast<ssize_t>(bytes.size() / 2));

        const auto isTemporary = [](const std::string& name) { return name.rfind(".plexon-render.", 0) == 0; };
        const auto deadline = std::chrono::steady_clock::now() + runTimeout;
        bool rendering = false;
        while (!rendering && std::chrono::steady_clock::now() < deadline)
        {
            const auto names = folder.list();
            rendering = std::any_of(names.begin(), names.end(), isTemporary);
            if (!rendering)
                std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(rendering) << "no temporary file appeared";
        kill(pid, signal);
        // A signal reaches a process asynchronously: the thread that runs the handler may be
        // scheduled after the render has taken the last input. Keep the render fed a segment at a
        // time until it ends, so that it cannot finish the input before it has seen the signal;
        // the end of the input only comes if it is still running once all of it has gone in.
        int status = 0;
        bool ended = false;
        for (size_t offset = bytes.size() / 2; offset < bytes.size(); offset += segmentBytes)
        {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (ended)
                break;
            const size_t count = std::min(segmentBytes, bytes.size() - offset);
            if (write(fifo, bytes.data() + offset, count) != static_cast<ssize_t>(count))
                break; // the render has closed its end
            std::this_thread::sleep_for(10ms);
        }
        close(fifo);
        if (!ended)
            status = waitFor(pid);

        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 130) << readText(path("err.txt"));
        const auto names = folder.list();
        EXPECT_EQ(std::count_if(names.begin(), names.end(), isTemporary), 0);
        EXPECT_FALSE(fs::exists(path("out.wav")));
    }
    signal(SIGPIPE, previousPipeHandler);
}

// Every wait for input ends on every signal that ends a session, with exit 130 and nothing left
// behind: a FIFO nobody has opened for writing, a pipe whose writer sends nothing, and a pipe that
// stalls part-way, once the render (and its temporary file) is under way.
TEST_F(RenderProgramTest, EndsEveryWaitForInputOnEverySignalThatEndsIt)
{
    writeAudio(path("source.wav"), makeStereo(4000)); // half of it fits in a pipe's buffer
    const std::string bytes = readText(path("source.wav"));
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    const auto isTemporary = [](const std::string& name) { return name.rfind(".plexon-render.", 0) == 0; };

    enum class Wait
    {
        fifoWithoutWriter,
        silentPipe,
        stalledPipe
    };
    for (const Wait wait : {Wait::fifoWithoutWriter, Wait::silentPipe, Wait::stalledPipe})
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        {
            SCOPED_TRACE(std::string(wait == Wait::fifoWithoutWriter ? "FIFO without a writer"
                                     : wait == Wait::silentPipe      ? "silent pipe"
                                                                     : "stalled pipe")
                         + ", " + strsignal(signal));
            int input[2];
            ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
            if (wait == Wait::stalledPipe)
            {
                ASSERT_EQ(write(input[1], bytes.data(), bytes.size() / 2), static_cast<ssize_t>(bytes.size() / 2));
            }
            const std::string inputPath = wait == Wait::fifoWithoutWriter ? path("fifo") : "/dev/stdin";
            const std::string waitedOn =
                wait == Wait::fifoWithoutWriter ? path("fifo") : fs::read_symlink("/proc/self/fd/" + std::to_string(input[0])).string();
            const int errFd = open(path("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const pid_t pid = start({program, inputPath, path("out.wav")}, errFd, errFd, cache.path, input[0]);
            close(errFd);
            close(input[0]);

            // The render waits once it has the input open; a stalled one once its temporary file is there.
            const auto waiting = [&] {
                if (wait != Wait::stalledPipe)
                    return hasOpen(pid, program, waitedOn);
                const auto names = folder.list();
                return std::any_of(names.begin(), names.end(), isTemporary);
            };
            const auto deadline = std::chrono::steady_clock::now() + runTimeout;
            while (!waiting() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
            ASSERT_TRUE(waiting()) << readText(path("err.txt"));
            kill(pid, signal);
            const int status = waitFor(pid);
            close(input[1]);

            ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
            EXPECT_EQ(WEXITSTATUS(status), 130) << readText(path("err.txt"));
            const auto names = folder.list();
            EXPECT_EQ(std::count_if(names.begin(), names.end(), isTemporary), 0);
            EXPECT_FALSE(fs::exists(path("out.wav")));
        }
}

// A report that cannot be written is an error, not a crash: exit 1 with the reason, and the
// mastered file stays, since it was complete.
TEST_F(RenderProgramTest, FailsWhenTheReportCannotBeWrittenButKeepsTheOutput)
{
    writeAudio(path("in.wav"), makeStereo(4410));
    int closedPipe[2];
    ASSERT_EQ(pipe(closedPipe), 0);
    close(closedPipe[0]);
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);

    struct Case
    {
        const char* name;
        int fd;
        const char* reason;
    };
    for (const Case& c : {Case{"a full device", full, "No space left on device"},
                          Case{"a closed pipe", closedPipe[1], "Broken pipe"}})
    {
        SCOPED_TRACE(c.name);
        fs::remove(path("out.wav"));
        const int errFd = open(path("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int status = waitFor(start({program, path("in.wav"), path("out.wav")}, c.fd, errFd, cache.path));
        close(errFd);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(readText(path("err.txt")), std::string("plexon-render: error: cannot write the report to standard "
                                                         "output (")
                                                 + c.reason + "); the mastered file was written all the same\n");
        EXPECT_EQ(readAudio(path("out.wav")).frames(), 4410u);
    }
    close(full);
    close(closedPipe[1]);
}

// Piped input with stderr on a terminal, where the progress display is drawn: the header stays
// with the render, which masters the whole stream.
TEST_F(RenderProgramTest, MastersPipedInputUnderATerminal)
{
    if (access("/usr/bin/script", X_OK) != 0)
        GTEST_SKIP() << "needs script(1) for a pseudo-terminal";
    writeAudio(path("in.wav"), makeStereo(30000));
    const std::string command = "cat '" + path("in.wav") + "' | '" + program + "' /dev/stdin '" + path("out.wav") + "'";
    const int log = open(path("terminal.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int status = waitFor(start({"/usr/bin/script", "-qec", command, "/dev/null"}, log, log, cache.path));
    close(log);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << readText(path("terminal.txt"));
    EXPECT_EQ(readAudio(path("out.wav")).frames(), 30000u);
}

// Standard output as the output: it carries the audio and nothing else (the report goes to
// stderr), and the audio is the same as a stored render's.
TEST_F(RenderProgramTest, StreamsToStandardOutputWithTheReportOnStandardError)
{
    writeAudio(path("in.wav"), makeStereo(30000));
    const auto runToFile = [&](const std::vector<std::string>& args, const std::string& outName) {
        const int outFd = open(path(outName).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = open(path(outName + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const pid_t pid = start(args, outFd, errFd, cache.path);
        close(outFd);
        close(errFd);
        return waitFor(pid);
    };
    // A pipe, not a file, so that the program sees a stream: the test drains it on a thread.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    std::string streamed;
    std::thread reader([&] {
        char buffer[65536];
        for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof(buffer))) > 0;)
            streamed.append(buffer, static_cast<size_t>(n));
    });
    const int errFd = open(path("stream.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = start({program, path("in.wav"), "-", "--format", "flac", "--report", "json"}, pipeFds[1], errFd,
                            cache.path);
    close(pipeFds[1]);
    close(errFd);
    const int status = waitFor(pid);
    reader.join();
    close(pipeFds[0]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readText(path("stream.err"));
    ASSERT_GE(streamed.size(), 4u);
    EXPECT_EQ(streamed.substr(0, 4), "fLaC");
    EXPECT_EQ(streamed.find("outputFile"), std::string::npos);
    EXPECT_NE(readText(path("stream.err")).find("\"outputFile\":\"-\""), std::string::npos);

    ASSERT_EQ(runToFile({program, path("in.wav"), path("stored.flac")}, "stored.out"), 0);
    std::ofstream(path("streamed.flac"), std::ios::binary) << streamed;
    // A streamed FLAC cannot say its length in its header: read it to its end.
    const auto readToEnd = [](const std::string& file) {
        SF_INFO info{};
        SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
        std::vector<double> samples;
        if (sound == nullptr)
            return samples;
        std::vector<double> block(4096 * static_cast<size_t>(info.channels));
        for (sf_count_t n; (n = sf_readf_double(sound, block.data(), 4096)) > 0;)
            samples.insert(samples.end(), block.begin(), block.begin() + n * info.channels);
        sf_close(sound);
        return samples;
    };
    const std::vector<double> stored = readToEnd(path("stored.flac"));
    EXPECT_EQ(stored.size(), 60000u);
    EXPECT_TRUE(readToEnd(path("streamed.flac")) == stored);
}
