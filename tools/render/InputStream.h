#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The bytes of an input, a regular file, a pipe or a FIFO, as a seekable stream for a decoder.
//
// A pipe or FIFO is opened without blocking and read in short polled waits, so that waiting for
// data (a writer that stalls, a FIFO nobody has opened for writing yet) ends soon after
// cancellation is requested. Its first bytes are kept in a window of bounded size so that format
// detection and header parsing can seek back over them; once the stream has gone past the window,
// it is read strictly forward and the window is freed. Memory therefore stays bounded for any
// length, and nothing ever reads ahead to find a pipe's length.
//
// The start of the stream can be rewritten before a decoder sees it (patchHeader), which lets a
// header's placeholder length be replaced by one the decoder reads to the end.
class InputStream
{
public:
    // Throws std::runtime_error when the path cannot be opened, or is a terminal (which would wait
    // for typing); the text leaves naming the file to the caller.
    InputStream(const std::filesystem::path& path, const std::atomic<bool>* cancelRequested);
    ~InputStream();

    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    // A regular file's length in bytes; empty for a pipe or FIFO.
    std::optional<int64_t> getFileLength() const { return fileLength; }

    // Fewer bytes than asked only at the end of the input, after a read error or once cancelled.
    int64_t read(void* buffer, int64_t bytes);
    // The new position, or -1 where the stream cannot go: before its start, or back past a pipe's
    // window, or from a pipe's end.
    int64_t seek(int64_t offset, int whence);
    int64_t tell() const { return position; }

    // The first `bytes` bytes (fewer if the input is shorter), waiting for a pipe to deliver them;
    // at most windowLimit. Bytes written here are what later reads return.
    std::vector<char>& patchHeader(int64_t bytes);

    // Where a pipe's audio starts, when the header has been found to say: from there on the stream
    // is read in order, and a jump ahead reads as the end instead of waiting for the audio to arrive
    // (a header parser looking for chunks after the audio comes back to its start afterwards).
    void markAudioStart(int64_t offset) { jumpLimit = std::min(offset, windowLimit); }

    // The decoder has parsed the header and reads on in order: what the window holds is still read,
    // but the window grows no further and is freed once read past, instead of filling up to its limit.
    void stopKeepingHeader() { keepGrowing = false; }

    bool wasCancelled() const { return cancelled; }
    // Why reading failed, or empty when it did not.
    const std::string& getReadError() const { return readError; }

    // How much of a pipe's start stays available to seek back over.
    static constexpr int64_t windowLimit = 16 << 20;

private:
    bool isPipe() const { return !fileLength.has_value(); }
    // Appends up to `bytes` bytes of the pipe to the window; false at the end.
    bool growWindow(int64_t bytes);
    // Reads up to `bytes` of the pipe, waiting in short polls; 0 at the end or once cancelled.
    int64_t readPipe(char* buffer, int64_t bytes);
    int64_t readFile(char* buffer, int64_t bytes);
    // Discards a pipe's bytes up to `target`; false at the end.
    bool skipTo(int64_t target);
    void dropWindow();

    int fd = -1;
    const std::atomic<bool>* cancelRequested;
    std::optional<int64_t> fileLength;
    std::vector<char> window;  // the stream's bytes [0, window.size()), as patched
    bool windowKept = true;    // a pipe's window still holds everything consumed
    int64_t jumpLimit = windowLimit; // how far a jump ahead waits for a pipe's bytes
    bool keepGrowing = true;
    int64_t consumed = 0;      // bytes taken from a pipe
    int64_t position = 0;
    bool ended = false;
    bool cancelled = false;
    std::string readError;
};
