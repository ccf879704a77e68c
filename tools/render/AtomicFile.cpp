/*
 * Writes text to a uniquely named hidden file next to the target, sets its mode, syncs it to disk
 * and renames it over the target. Keeping the temporary file in the same folder keeps the rename
 * within one filesystem.
 */
#include "AtomicFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

bool writeFileAtomically(const std::filesystem::path& path, const std::string& text, mode_t mode)
{
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    std::string name = path.filename().string();
    name.insert(0, 1, '.');
    name += ".XXXXXX";
    std::string temporary = (folder / name).string();
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return false;
    size_t done = 0;
    bool written = true;
    while (written && done < text.size())
    {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // Interrupted writes are retried, and short writes resume from done; a return of 0 counts
        // as a failure, so the loop cannot spin.
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        done += written ? static_cast<size_t>(n) : 0;
    }
    written = written && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    // errno is saved before close, which may overwrite it, so a write, fchmod or fsync failure is
    // reported instead of close's.
    const int savedError = errno;
    if (close(fd) == 0 && written && std::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    const int failure = written ? errno : savedError;
    unlink(temporary.c_str());
    errno = failure;
    return false;
}
