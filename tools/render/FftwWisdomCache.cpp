/*
 * Loads FFTW wisdom from a per-user cache file and writes it back only when the run added to it.
 * The constructor records FFTW's wisdom as it stands, load replaces that record with the wisdom
 * after a successful import, and saveIfChanged compares the current wisdom with the record. A run
 * that planned nothing new therefore writes nothing. Reads take only a regular file owned by the
 * effective user, opened without following a symbolic link; writes go through writeFileAtomically
 * with mode 0600.
 */
#include "FftwWisdomCache.h"

#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fftw3.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace
{
struct FreeWithFftw
{
    void operator()(char* text) const { fftw_free(text); }
};

std::string currentWisdom()
{
    // FFTW allocates the exported text, so it must be freed with fftw_free, which the deleter
    // does. A null export gives an empty string.
    const std::unique_ptr<char, FreeWithFftw> text(fftw_export_wisdom_to_string());
    return text ? std::string(text.get()) : std::string();
}

// Creates the folder and any missing parents, the new ones 0700, as the XDG base directory rules
// ask for a user's cache.
bool makePrivateFolders(const std::filesystem::path& folder)
{
    if (folder.empty())
        return false;
    struct stat status{};
    // An existing path succeeds only if it is a folder; a file in its place fails the whole chain.
    if (stat(folder.c_str(), &status) == 0)
        return S_ISDIR(status.st_mode);
    // Parents are created first, by recursion from the top down. The check against parent_path
    // stops at the root, whose parent is itself.
    if (folder.has_parent_path() && folder.parent_path() != folder && !makePrivateFolders(folder.parent_path()))
        return false;
    // EEXIST counts as success, so a concurrent run creating the same folder does not make this
    // call fail.
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}
} // namespace

std::filesystem::path FftwWisdomCache::defaultFile()
{
    std::filesystem::path base;
    // Only absolute paths are used. A relative XDG_CACHE_HOME is skipped, as the XDG rules
    // require, and HOME is tried instead.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/')
        base = cache;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        base = std::filesystem::path(home) / ".cache";
    else
        return {};
    return base / "marvane-plexon" / "fftw-wisdom";
}

FftwWisdomCache::FftwWisdomCache(std::filesystem::path cacheFile)
    : file(std::move(cacheFile)), loaded(currentWisdom()) // a run that learned nothing saves nothing
{
}

bool FftwWisdomCache::load()
{
    if (file.empty())
        return false;
    const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status{};
    std::string text;
    // Wisdom steers which code FFTW runs: take it only from the user's own file.
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() && status.st_size < (1 << 24))
    {
        text.resize(static_cast<size_t>(status.st_size));
        size_t done = 0;
        while (done < text.size())
        {
            const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
            // A read interrupted by a signal is retried. End of file or an error stops the loop,
            // and the resize below keeps what was read so far.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        text.resize(done);
    }
    close(fd);
    // When the text is empty or FFTW rejects the import, loaded keeps the wisdom recorded at
    // construction.
    if (text.empty() || fftw_import_wisdom_from_string(text.c_str()) == 0)
        return false;
    loaded = currentWisdom();
    return true;
}

void FftwWisdomCache::saveIfChanged()
{
    if (file.empty())
        return;
    const std::string wisdom = currentWisdom();
    // No write happens when FFTW holds no wisdom, when nothing has changed since the record, or
    // when the folder cannot be made.
    if (wisdom.empty() || wisdom == loaded || !makePrivateFolders(file.parent_path()))
        return;
    // The record is updated only after a successful write, so a failed save is tried again on the
    // next call.
    if (writeFileAtomically(file, wisdom, 0600))
        loaded = wisdom;
}
