// Where a render's audio can go: stored files (also through symbolic links), FIFOs, character
// devices and standard output, and the kinds of file that are refused. Every wait on another
// thread or process polls with a timeout.

#include "CommandLineOptions.h"
#include "RenderJob.h"
#include "SoundFileWriter.h"

#include "ToolTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto streamTimeout = 60s;

EngineMaker passThroughEngine()
{
    return [](double sampleRate, const EngineSettings&) {
        auto processor = std::make_unique<DelayProcessor>(0);
        processor->setSampleRate(sampleRate);
        return processor;
    };
}

// Two seconds of stereo, different left and right.
AudioData makeInput()
{
    AudioData audio;
    audio.samples.resize(2 * 88200);
    for (size_t i = 0; i < audio.samples.size(); ++i)
        audio.samples[i] = 0.4 * std::sin(0.0123 * static_cast<double>(i)) * (i % 2 == 0 ? 1.0 : -0.7);
    return audio;
}

// What a reader of the stream decodes from `bytes`, up to their end: a streamed file's header may
// give no length (FLAC) or an open one (WAV, AIFF).
AudioData decodeStream(const fs::path& scratch, const std::string& bytes)
{
    std::ofstream(scratch, std::ios::binary) << bytes;
    SF_INFO info{};
    SNDFILE* file = sf_open(scratch.c_str(), SFM_READ, &info);
    if (file == nullptr)
        throw std::runtime_error("cannot read the stream: " + std::string(sf_strerror(nullptr)));
    AudioData audio;
    audio.channels = info.channels;
    audio.sampleRate = info.samplerate;
    audio.format = info.format;
    std::vector<double> block(4096 * static_cast<size_t>(info.channels));
    for (sf_count_t frames; (frames = sf_readf_double(file, block.data(), 4096)) > 0;)
        audio.samples.insert(audio.samples.end(), block.begin(), block.begin() + frames * info.channels);
    sf_close(file);
    return audio;
}

// Everything a FIFO receives, read on a thread of its own that waits in open() for the writer. The
// thread shares only its own state, so a reader stuck past the timeout is left behind safely.
class FifoReader
{
public:
    explicit FifoReader(const fs::path& fifo) : path(fifo), state(std::make_shared<State>())
    {
        std::thread([path = path, state = state] {
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            char buffer[1 << 16];
            for (ssize_t n = 0; fd >= 0 && (n = read(fd, buffer, sizeof(buffer))) != 0;)
            {
                if (n < 0 && errno != EINTR)
                    break;
                if (n > 0)
                    state->bytes.append(buffer, static_cast<size_t>(n));
            }
            if (fd >= 0)
                close(fd);
            state->done = true;
        }).detach();
    }

    // After the writer is done: lets a reader still waiting for a writer go (a render that failed
    // before opening the FIFO) and returns what arrived.
    std::string finish()
    {
        const auto deadline = std::chrono::steady_clock::now() + streamTimeout;
        while (!state->done && std::chrono::steady_clock::now() < deadline)
        {
            const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                close(fd);
            std::this_thread::sleep_for(10ms);
        }
        if (!state->done)
            throw std::runtime_error("the FIFO's reader did not finish");
        return state->bytes;
    }

private:
    struct State
    {
        std::string bytes;
        std::atomic<bool> done{false};
    };
    fs::path path;
    std::shared_ptr<State> state;
};

// Renders `request` (output "-") in a child process whose standard output is a pipe; returns what
// came through the pipe. The child exits with 3 if it did not see its standard output as the
// destination of /dev/stdout.
std::string renderToStandardOutput(const RenderRequest& request, int& exitStatus)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2(pipeFds[1], STDOUT_FILENO);
        if (!writesToStandardOutput("/dev/stdout") || !isStreamedOutput("/dev/stdout"))
            _exit(3);
        try
        {
            renderFile(request, passThroughEngine());
            _exit(0);
        }
        catch (const std::exception&)
        {
            _exit(1);
        }
    }
    close(pipeFds[1]);
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + streamTimeout;
    char buffer[1 << 16];
    for (bool open = true; open && std::chrono::steady_clock::now() < deadline;)
    {
        pollfd readable{pipeFds[0], POLLIN, 0};
        if (poll(&readable, 1, 100) <= 0)
            continue;
        const ssize_t n = read(pipeFds[0], buffer, sizeof(buffer));
        open = n > 0 || (n < 0 && errno == EINTR);
        if (n > 0)
            bytes.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return bytes;
}

// Leftover temporary files anywhere under `folder`.
std::vector<std::string> temporaryFiles(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().rfind(".plexon-render.", 0) == 0)
            found.push_back(entry.path().string());
    return found;
}

void bindSocket(const fs::path& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.string().copy(address.sun_path, sizeof(address.sun_path) - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        throw std::runtime_error("cannot bind a socket");
    close(fd);
}

class RenderOutputTest : public testing::Test
{
protected:
    RenderOutputTest()
    {
        writeAudio(folder / "in.wav", makeInput());
        request.input = folder / "in.wav";
    }

    // The request rendered into a stored file, read back: what every other kind of output must get.
    AudioData renderReference(const std::string& extension)
    {
        RenderRequest stored = request;
        stored.output = folder / ("reference" + extension);
        renderFile(stored, passThroughEngine());
        return readAudio(stored.output);
    }

    // Renders to `output`, a FIFO the test reads, and returns the audio that arrived.
    AudioData renderThroughFifo(const fs::path& output, const fs::path& fifo)
    {
        FifoReader reader(fifo);
        RenderRequest streamed = request;
        streamed.output = output;
        renderFile(streamed, passThroughEngine());
        return decodeStream(folder / ("received" + output.extension().string()), reader.finish());
    }

    TemporaryFolder folder;
    RenderRequest request;
};

void expectSameAudio(const AudioData& actual, const AudioData& expected)
{
    EXPECT_EQ(actual.channels, expected.channels);
    EXPECT_EQ(actual.sampleRate, expected.sampleRate);
    ASSERT_EQ(actual.samples.size(), expected.samples.size());
    for (size_t i = 0; i < actual.samples.size(); ++i)
        ASSERT_EQ(actual.samples[i], expected.samples[i]) << "sample " << i;
}
} // namespace

// Every kind of output gets the same dithered bits as a plain file. A stored file replaces the
// final target of its links atomically and leaves every link a link; a stream is written as it is
// and stays what it was. No kind leaves a temporary file, and stored files get 0666 & ~umask.
TEST_F(RenderOutputTest, DeliversTheSameBitsToEveryKindOfOutput)
{
    request.bitDepth = BitDepth::int24;
    request.umaskBits = 027;
    const AudioData reference = renderReference(".wav");

    struct Case
    {
        std::string name;
        std::vector<std::pair<std::string, std::string>> links; // link name, target, made in order
        std::string output;
        std::string storedIn; // where the audio lands as a file; empty for a stream
        bool fifo = false;
    };
    const std::vector<Case> cases = {
        {"regular file", {}, "out.wav", "out.wav"},
        {"link", {{"out.wav", "target/t.wav"}}, "out.wav", "target/t.wav"},
        {"link chain", {{"out.wav", "middle.wav"}, {"middle.wav", "target/t.wav"}}, "out.wav", "target/t.wav"},
        {"dangling link", {{"out.wav", "target/new.wav"}}, "out.wav", "target/new.wav"},
        {"FIFO", {}, "out.wav", "", true},
        {"link to a FIFO", {{"out.wav", "target/fifo.wav"}}, "out.wav", "", true},
        {"character device", {{"out.wav", "/dev/null"}}, "out.wav", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path work = folder / "work";
        fs::remove_all(work);
        fs::create_directories(work / "target");
        std::ofstream(work / "target/t.wav") << "the previous take";
        for (const auto& [link, target] : c.links)
            fs::create_symlink(target, work / link);
        const fs::path fifo = c.links.empty() ? work / c.output : work / "target/fifo.wav";
        if (c.fifo)
        {
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        }
        EXPECT_EQ(isStreamedOutput(work / c.output), c.storedIn.empty());

        if (c.fifo)
            expectSameAudio(renderThroughFifo(work / c.output, fifo), reference);
        else
        {
            RenderRequest r = request;
            r.output = work / c.output;
            renderFile(r, passThroughEngine());
        }

        if (!c.storedIn.empty())
        {
            expectSameAudio(readAudio(work / c.storedIn), reference);
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work / c.storedIn)));
            EXPECT_EQ(fs::status(work / c.storedIn).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        }
        for (const auto& [link, target] : c.links)
            EXPECT_EQ(fs::read_symlink(work / link), target) << link;
        if (c.fifo)
        {
            EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
        }
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
        EXPECT_EQ(temporaryFiles(folder.path), std::vector<std::string>{});
    }

    // "-" in a child process whose standard output is a pipe.
    request.output = "-";
    request.container = OutputContainer::wav;
    EXPECT_TRUE(isStreamedOutput("-"));
    int exitStatus = -1;
    const AudioData piped = decodeStream(folder / "piped.wav", renderToStandardOutput(request, exitStatus));
    EXPECT_EQ(exitStatus, 0);
    expectSameAudio(piped, reference);
    EXPECT_EQ(temporaryFiles(folder.path), std::vector<std::string>{});
}

// WAV and AIFF carry their lengths in the header, which a stream cannot seek back to; FLAC and
// Ogg Vorbis are streams by design. Every format and depth arrives through a FIFO as a stored
// file holds it.
TEST_F(RenderOutputTest, StreamsEveryFormatAsAStoredFileHoldsIt)
{
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    const std::vector<std::pair<std::string, std::optional<BitDepth>>> formats = {
        {".wav", BitDepth::int16},  {".wav", BitDepth::int24},   {".wav", BitDepth::float32},
        {".aiff", BitDepth::int16}, {".aiff", BitDepth::int24},  {".aiff", BitDepth::float32},
        {".flac", BitDepth::int16}, {".flac", BitDepth::int24},  {".ogg", std::nullopt},
    };
    for (const auto& [extension, depth] : formats)
    {
        SCOPED_TRACE(extension + (depth ? " " + bitDepthName(*depth) : ""));
        request.bitDepth = depth;
        const AudioData reference = renderReference(extension);
        fs::remove(folder / ("link" + extension));
        fs::create_symlink("fifo", folder / ("link" + extension));
        const AudioData streamed = renderThroughFifo(folder / ("link" + extension), folder / "fifo");
        EXPECT_EQ(streamed.format, reference.format);
        expectSameAudio(streamed, reference);
    }
}

// What must never be renamed over or deleted is refused before any work, with the reason; a
// stream whose render fails or is cancelled is closed early and left in place.
TEST_F(RenderOutputTest, RefusesOutputsThatCannotTakeTheAudioAndNeverRemovesAStream)
{
    bindSocket(folder / "socket.wav");
    fs::create_symlink("loop-b.wav", folder / "loop-a.wav");
    fs::create_symlink("loop-a.wav", folder / "loop-b.wav");
    fs::create_symlink("in.wav", folder / "input-link.wav");
    fs::create_directory(folder / "folder.wav");
    fs::create_symlink("no-such-folder/out.wav", folder / "dangling.wav");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"socket.wav", "the output '" + (folder / "socket.wav").string() + "' is a socket"},
        {"loop-a.wav", "is a loop of symbolic links"},
        {"input-link.wav", "is this input file"},
        {"folder.wav", "is a folder"},
        {"dangling.wav", "cannot create a file in '" + (folder / "no-such-folder").string() + "', where the link"},
        {"-", "standard output (-) needs --format"},
    };
    const std::vector<std::string> before = folder.list();
    for (const auto& [output, message] : cases)
    {
        SCOPED_TRACE(output);
        request.output = output == "-" ? fs::path("-") : folder / output;
        if (output != "-")
        {
            EXPECT_FALSE(isStreamedOutput(request.output));
        }
        try
        {
            renderFile(request, passThroughEngine());
            ADD_FAILURE() << "rendered";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
        EXPECT_EQ(folder.list(), before);
        EXPECT_TRUE(fs::is_socket(fs::symlink_status(folder / "socket.wav")));
    }

    ASSERT_EQ(mkfifo((folder / "fifo.wav").c_str(), 0600), 0);
    FifoReader reader(folder / "fifo.wav");
    request.output = folder / "fifo.wav";
    EngineMaker failing = [](double sampleRate, const EngineSettings&) {
        auto processor = std::make_unique<DelayProcessor>(0);
        processor->setSampleRate(sampleRate);
        processor->throwAfterCalls = 3;
        return processor;
    };
    EXPECT_THROW(renderFile(request, failing), std::runtime_error);
    reader.finish();
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(folder / "fifo.wav")));

    // No reader ever comes: the wait for one ends when the render is cancelled.
    EXPECT_THROW(renderFile(request, passThroughEngine(), [](int64_t, double) { return false; }), RenderCancelled);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(folder / "fifo.wav")));
    EXPECT_EQ(temporaryFiles(folder.path), std::vector<std::string>{});
}

// --format names a single output's format where its name has none (standard output, a device);
// where the extension names one already, or "-" has none, the command line is refused.
TEST(RenderOutputOptions, TakesTheFormatOfAnOutputWithoutExtension)
{
    struct Accepted
    {
        std::vector<std::string> args;
        fs::path output;
        std::optional<OutputContainer> container;
    };
    for (const Accepted& c : std::vector<Accepted>{
             {{"in.wav", "-", "--format", "flac"}, "-", OutputContainer::flac},
             {{"--format=ogg", "in.wav", "-"}, "-", OutputContainer::oggVorbis},
             {{"--format", "aiff", "in.wav", "/dev/null"}, "/dev/null", OutputContainer::aiff},
             {{"in.wav", "out.wav"}, "out.wav", std::nullopt},
         })
    {
        const auto options = CommandLineOptions::parse(c.args);
        EXPECT_EQ(options.output, c.output);
        EXPECT_EQ(options.outputContainer, c.container) << c.output;
    }
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{"in.wav", "-"}, "standard output (-) needs --format wav, aiff, flac or ogg"},
        {{"in.wav", "out.wav", "--format", "flac"}, "'out.wav' has its format in its extension"},
        {{"in.wav", "-", "--format", "mp3"}, "--format must be wav, aiff, flac or ogg"},
    };
    for (const auto& [args, message] : refused)
    {
        try
        {
            CommandLineOptions::parse(args);
            ADD_FAILURE() << "accepted " << args[1];
        }
        catch (const UsageError& e)
        {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}
