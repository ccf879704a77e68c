#include "InputStream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace
{
// How long one wait for a pipe lasts before cancellation is looked at again.
constexpr int pollMilliseconds = 50;
} // namespace

InputStream::InputStream(const std::filesystem::path& path, const std::atomic<bool>* cancel)
    : cancelRequested(cancel)
{
    // Not blocking: opening a FIFO that has no writer yet would otherwise wait in open(), where
    // nothing can cancel it.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error(std::string("cannot be opened (") + std::strerror(errno) + ")");
    struct stat status{};
    if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode))
    {
        ::close(fd);
        throw std::runtime_error("is a folder, not an audio file");
    }
    if (isatty(fd) == 1)
    {
        ::close(fd);
        throw std::runtime_error("is a terminal; pipe or name an audio file");
    }
    if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))
    {
        const off_t end = lseek(fd, 0, SEEK_END);
        if (end >= 0)
            fileLength = end;
    }
}

InputStream::~InputStream()
{
    ::close(fd);
}

int64_t InputStream::read(void* buffer, int64_t bytes)
{
    char* out = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < bytes)
    {
        const int64_t wanted = bytes - done;
        if (position < static_cast<int64_t>(window.size()))
        {
            const int64_t count = std::min(wanted, static_cast<int64_t>(window.size()) - position);
            std::memcpy(out + done, window.data() + position, static_cast<size_t>(count));
            position += count;
            done += count;
            continue;
        }
        int64_t got = 0;
        if (!isPipe())
            got = readFile(out + done, wanted);
        else if (position > consumed)
        {
            // A seek went ahead of what was taken from the pipe. Within the header the bytes in
            // between are kept; beyond it, while the window still matters, the stream reads as
            // ended: that is a header parser skipping over the audio to look for more chunks, and it
            // comes back to the audio's start afterwards.
            if (windowKept && position <= jumpLimit)
            {
                if (!growWindow(position - consumed))
                    break;
                continue;
            }
            if (windowKept || !skipTo(position))
                break;
            continue;
        }
        else if (windowKept && keepGrowing && consumed + wanted <= windowLimit)
        {
            if (!growWindow(wanted))
                break;
            continue;
        }
        else
        {
            dropWindow();
            got = readPipe(out + done, wanted);
            consumed += got;
        }
        if (got == 0)
            break;
        position += got;
        done += got;
    }
    return done;
}

int64_t InputStream::seek(int64_t offset, int whence)
{
    int64_t target = offset;
    if (whence == SEEK_CUR)
        target += position;
    else if (whence == SEEK_END)
    {
        if (isPipe())
            return -1;
        target += *fileLength;
    }
    if (target < 0 || (isPipe() && !windowKept && target < consumed))
        return -1;
    position = target;
    return position;
}

std::vector<char>& InputStream::patchHeader(int64_t bytes)
{
    bytes = std::min(bytes, windowLimit);
    if (isPipe())
    {
        while (windowKept && consumed < bytes && growWindow(bytes - consumed))
        {
        }
    }
    else if (static_cast<int64_t>(window.size()) < bytes)
    {
        const size_t kept = window.size();
        window.resize(static_cast<size_t>(bytes));
        const int64_t savedPosition = position;
        position = static_cast<int64_t>(kept);
        const int64_t got = readFile(window.data() + kept, bytes - static_cast<int64_t>(kept));
        position = savedPosition;
        window.resize(kept + static_cast<size_t>(got));
    }
    return window;
}

bool InputStream::growWindow(int64_t bytes)
{
    const size_t kept = window.size();
    window.resize(kept + static_cast<size_t>(bytes));
    const int64_t got = readPipe(window.data() + kept, bytes);
    window.resize(kept + static_cast<size_t>(got));
    consumed += got;
    return got > 0;
}

int64_t InputStream::readPipe(char* buffer, int64_t bytes)
{
    while (!ended)
    {
        if (cancelRequested != nullptr && cancelRequested->load())
        {
            cancelled = true;
            return 0;
        }
        // A FIFO without a writer yet neither has data nor reports a hang-up, so this waits for
        // the first writer; once a writer has come and gone, poll reports the hang-up and the read
        // below finds the end.
        pollfd waiting{fd, POLLIN, 0};
        const int ready = poll(&waiting, 1, pollMilliseconds);
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        const ssize_t got = ::read(fd, buffer, static_cast<size_t>(bytes));
        if (got > 0)
            return got;
        if (got == 0)
            ended = true;
        else if (errno != EAGAIN && errno != EINTR)
        {
            readError = std::strerror(errno);
            ended = true;
        }
    }
    return 0;
}

int64_t InputStream::readFile(char* buffer, int64_t bytes)
{
    int64_t done = 0;
    while (done < bytes)
    {
        const ssize_t got = pread(fd, buffer + done, static_cast<size_t>(bytes - done), position + done);
        if (got == 0)
            break;
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            readError = std::strerror(errno);
            break;
        }
        done += got;
    }
    return done;
}

bool InputStream::skipTo(int64_t target)
{
    char scrap[4096];
    while (consumed < target)
    {
        const int64_t got = readPipe(scrap, std::min<int64_t>(sizeof(scrap), target - consumed));
        if (got == 0)
            return false;
        consumed += got;
    }
    return true;
}

void InputStream::dropWindow()
{
    if (!windowKept)
        return;
    windowKept = false;
    std::vector<char>().swap(window);
}
