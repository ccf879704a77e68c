// The reader on what an input can be: a file, a pipe or a FIFO, fed by a thread here, with headers
// that give their length, give a placeholder for it, or claim more than arrives.

#include "SoundFileReader.h"

#include "ToolTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto waitTimeout = 60s; // for a feeder or a reader on a loaded machine

enum class Delivery
{
    file,
    pipe,
    fifo
};

const char* describe(Delivery delivery)
{
    switch (delivery)
    {
        case Delivery::file: return "file";
        case Delivery::pipe: return "pipe";
        case Delivery::fifo: return "FIFO";
    }
    return "";
}

AudioData makeTone(int frames, int format)
{
    AudioData audio;
    audio.format = format;
    audio.samples.resize(2 * static_cast<size_t>(frames));
    for (size_t n = 0; n < audio.samples.size(); ++n)
        audio.samples[n] = 0.4 * std::sin(0.0123 * static_cast<double>(n / 2) + 0.7 * static_cast<double>(n % 2));
    return audio;
}

std::string fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void putLittleEndian(std::string& bytes, size_t at, uint64_t value, int count)
{
    for (int i = 0; i < count; ++i, value >>= 8)
        bytes[at + static_cast<size_t>(i)] = static_cast<char>(value & 0xff);
}

size_t chunkAt(const std::string& bytes, const char* id)
{
    const size_t at = bytes.find(id);
    EXPECT_NE(at, std::string::npos) << id;
    return at;
}

// Whether this process has `target` open (as /proc shows its descriptors' links).
bool isOpenHere(const std::string& target)
{
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
    {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error).string() == target)
            return true;
    }
    return false;
}

// Offers bytes to a reader as a regular file, or through an anonymous pipe (named /dev/fd/N) or a
// FIFO, written from a thread in small pieces and closed at the end.
class Feed
{
public:
    Feed(Delivery delivery, const std::string& data, const fs::path& folder) : bytes(data)
    {
        if (delivery == Delivery::file)
        {
            path = folder / "input";
            writeBytes(path, bytes);
            return;
        }
        if (delivery == Delivery::pipe)
        {
            int ends[2];
            EXPECT_EQ(pipe(ends), 0);
            readEnd = ends[0];
            path = "/dev/fd/" + std::to_string(readEnd);
            writer = std::thread([this, fd = ends[1]] { feed(fd); });
            return;
        }
        path = folder / "fifo";
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        writer = std::thread([this] {
            // Opening for writing succeeds once the reader has the FIFO open.
            int fd = -1;
            const auto deadline = std::chrono::steady_clock::now() + waitTimeout;
            while (fd < 0 && std::chrono::steady_clock::now() < deadline)
            {
                fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0)
                    std::this_thread::sleep_for(5ms);
            }
            if (fd >= 0)
            {
                fcntl(fd, F_SETFL, 0);
                feed(fd);
            }
        });
    }

    ~Feed()
    {
        if (readEnd >= 0)
            close(readEnd); // a writer still blocked gets EPIPE
        if (writer.joinable())
            writer.join();
    }

    fs::path path;

private:
    void feed(int fd)
    {
        constexpr size_t piece = 3001; // odd, so reads see partial frames and headers
        for (size_t offset = 0; offset < bytes.size(); offset += piece)
            if (write(fd, bytes.data() + offset, std::min(piece, bytes.size() - offset)) < 0)
                break;
        close(fd);
    }

    std::string bytes;
    int readEnd = -1;
    std::thread writer;
};

struct Reading
{
    std::vector<double> samples;
    std::optional<std::string> damage;
    std::optional<int64_t> knownLength;
};

Reading readAll(const fs::path& path, const std::atomic<bool>* cancelRequested = nullptr)
{
    SoundFileReader reader(path, cancelRequested);
    Reading reading;
    reading.knownLength = reader.getKnownLength();
    std::vector<double> block(2 * 1000);
    for (int frames; (frames = reader.read(block.data(), 1000)) > 0;)
        reading.samples.insert(reading.samples.end(), block.begin(), block.begin() + 2 * frames);
    reading.damage = reader.getDamage();
    return reading;
}

class SoundFileReaderTest : public testing::Test
{
protected:
    void SetUp() override { previousPipeHandler = signal(SIGPIPE, SIG_IGN); }
    void TearDown() override { signal(SIGPIPE, previousPipeHandler); }

    TemporaryFolder folder;
    sighandler_t previousPipeHandler = SIG_DFL;
};
} // namespace

// Every case reads the same through a file, a pipe and a FIFO: an intact stream to its end with the
// decoder's samples, a length given as a placeholder to the end of the data without a warning, and
// a stream that stops before its header's length up to where it stops, with a warning.
TEST_F(SoundFileReaderTest, ReadsFilesPipesAndFifosToTheEndAndWarnsWhenAHeaderClaimsMore)
{
    constexpr int frames = 20000;
    const auto cutInHalf = [](std::string& bytes) { bytes.resize(bytes.size() / 2); };
    struct Case
    {
        const char* name;
        int format;
        std::function<void(std::string&)> change; // of the written file's bytes
        bool cut = false;                         // expect a warning and part of the audio
        int length = frames;
    };
    const std::vector<Case> cases = {
        {"WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16, {}},
        {"FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, {}},
        {"Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, {}},
        {"WAV whose header says it holds no audio", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         [](std::string& b) { putLittleEndian(b, chunkAt(b, "data") + 4, 0, 4); }},
        {"WAV streamed with 0xFFFFFFFF sizes", SF_FORMAT_WAV | SF_FORMAT_FLOAT,
         [](std::string& b) {
             putLittleEndian(b, 4, 0xFFFFFFFF, 4);
             putLittleEndian(b, chunkAt(b, "data") + 4, 0xFFFFFFFF, 4);
         }},
        {"RF64 streamed with its sizes left 0", SF_FORMAT_RF64 | SF_FORMAT_PCM_24,
         [](std::string& b) {
             const size_t ds64 = chunkAt(b, "ds64");
             putLittleEndian(b, ds64 + 8, 0, 8);  // RIFF size
             putLittleEndian(b, ds64 + 16, 0, 8); // data size
             putLittleEndian(b, ds64 + 24, 0, 8); // sample count
             putLittleEndian(b, chunkAt(b, "data") + 4, 0xFFFFFFFF, 4);
         }},
        {"WAV with a long chunk before its audio", SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         [](std::string& b) {
             std::string chunk = "junk" + std::string(4, '\0') + std::string(300000, 'x');
             putLittleEndian(chunk, 4, 300000, 4);
             b.insert(chunkAt(b, "data"), chunk);
             putLittleEndian(b, 4, b.size() - 8, 4);
         }},
        // Longer than a pipe's window: read on in order after the window is let go.
        {"WAV longer than the window kept of a pipe", SF_FORMAT_WAV | SF_FORMAT_PCM_32, {}, false, 2200000},
        {"WAV cut in half", SF_FORMAT_WAV | SF_FORMAT_PCM_16, cutInHalf, true},
        {"AIFF cut in half", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, cutInHalf, true},
        {"AU cut in half", SF_FORMAT_AU | SF_FORMAT_PCM_16, cutInHalf, true},
        {"W64 cut in half", SF_FORMAT_W64 | SF_FORMAT_PCM_16, cutInHalf, true},
        {"RF64 cut in half", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, cutInHalf, true},
        {"CAF cut in half", SF_FORMAT_CAF | SF_FORMAT_PCM_16, cutInHalf, true},
        {"FLAC cut in half", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, cutInHalf, true},
    };
    for (const Case& c : cases)
    {
        writeAudio(folder / "written", makeTone(c.length, c.format));
        const std::vector<double> decoded = readAudio(folder / "written").samples;
        std::string bytes = fileBytes(folder / "written");
        if (c.change)
            c.change(bytes);
        for (const Delivery delivery : {Delivery::file, Delivery::pipe, Delivery::fifo})
        {
            SCOPED_TRACE(std::string(c.name) + " through a " + describe(delivery));
            Reading reading;
            {
                Feed feed(delivery, bytes, folder.path);
                ASSERT_NO_THROW(reading = readAll(feed.path));
            }
            fs::remove(folder / "input");
            fs::remove(folder / "fifo");

            const size_t framesRead = reading.samples.size() / 2;
            if (c.cut)
            {
                ASSERT_TRUE(reading.damage);
                EXPECT_NE(reading.damage->find(": " + std::to_string(c.length) + " frames expected, "
                                               + std::to_string(framesRead) + " read"),
                          std::string::npos)
                    << *reading.damage;
                EXPECT_GT(framesRead, 0u);
                EXPECT_LT(framesRead, static_cast<size_t>(c.length));
            }
            else
            {
                EXPECT_FALSE(reading.damage) << *reading.damage;
                EXPECT_EQ(framesRead, static_cast<size_t>(c.length));
                if (delivery == Delivery::file)
                    EXPECT_EQ(reading.knownLength, c.length);
                else
                    EXPECT_FALSE(reading.knownLength);
            }
            ASSERT_LE(reading.samples.size(), decoded.size());
            EXPECT_TRUE(std::equal(reading.samples.begin(), reading.samples.end(), decoded.begin()))
                << "the samples differ from the decoder's";
        }
    }
}

// A wait for input ends with RenderCancelled once cancellation is requested: for a FIFO nobody
// has opened for writing yet, and for a pipe that stalls after its header and some audio. A
// terminal is refused before any wait.
TEST_F(SoundFileReaderTest, EndsEveryWaitForInputWhenCancelled)
{
    writeAudio(folder / "written", makeTone(5000, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const std::string bytes = fileBytes(folder / "written");

    // A FIFO nobody opens for writing; the reader waits once it has the FIFO open.
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A pipe whose writer sends half the file and stays; the reader waits once it has taken that.
    int stalled[2];
    ASSERT_EQ(pipe(stalled), 0);
    ASSERT_EQ(write(stalled[1], bytes.data(), bytes.size() / 2), static_cast<ssize_t>(bytes.size() / 2));

    struct Case
    {
        const char* name;
        fs::path path;
        std::function<bool()> waiting;
        std::function<void()> release; // ends the wait another way should cancelling fail
    };
    const std::vector<Case> cases = {
        {"a FIFO without a writer", fifo, [&] { return isOpenHere(fifo.string()); },
         [&] { close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK)); }},
        {"a pipe that stalls part-way", "/dev/fd/" + std::to_string(stalled[0]),
         [&] {
             int unread = 0;
             return ioctl(stalled[0], FIONREAD, &unread) == 0 && unread == 0;
         },
         [&] { close(stalled[1]); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::atomic<bool> cancelRequested{false};
        auto reading = std::async(std::launch::async, [&] { return readAll(c.path, &cancelRequested); });
        const auto deadline = std::chrono::steady_clock::now() + waitTimeout;
        while (!c.waiting() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        cancelRequested = true;
        if (reading.wait_until(deadline) != std::future_status::ready)
        {
            c.release();
            ADD_FAILURE() << "the wait did not end on cancellation";
        }
        EXPECT_THROW(reading.get(), RenderCancelled);
    }
    close(stalled[0]);
    close(stalled[1]);

    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    try
    {
        SoundFileReader reader(ptsname(terminal));
        ADD_FAILURE() << "a terminal was opened as an input";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "is a terminal; pipe or name an audio file");
    }
    close(terminal);
}
