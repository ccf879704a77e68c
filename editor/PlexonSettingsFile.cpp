#include "PlexonSettingsFile.h"

#include "PlexonAssert.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
// Reads the whole file only when it is a regular file of at most maxFileBytes: a device, a FIFO
// or a huge file is treated as no file at all. A FIFO is opened without waiting for a writer.
std::optional<std::string> readSmallRegularFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> text;
    struct stat info{};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
        && info.st_size <= static_cast<off_t>(PlexonSettingsFile::maxFileBytes))
    {
        // One byte more than allowed tells a file that grew since fstat.
        std::string buffer(PlexonSettingsFile::maxFileBytes + 1, '\0');
        size_t length = 0;
        for (;;)
        {
            const ssize_t got = ::read(fd, buffer.data() + length, buffer.size() - length);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            length += static_cast<size_t>(got);
            if (length == buffer.size())
                break;
        }
        if (length <= PlexonSettingsFile::maxFileBytes)
        {
            buffer.resize(length);
            text = std::move(buffer);
        }
    }
    ::close(fd);
    return text;
}

// True when no array or object in the JSON text nests deeper than maxDepth; brackets inside
// strings do not count. Checked before parsing, since writing a document back recurses per level.
bool isNestingWithin(const std::string& text, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (inString)
        {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if ((c == '[' || c == '{') && ++depth > maxDepth)
            return false;
        else if (c == ']' || c == '}')
            --depth;
    }
    return true;
}

nlohmann::json readDocument(const std::string& path)
{
    const auto text = readSmallRegularFile(path);
    if (!text || !isNestingWithin(*text, PlexonSettingsFile::maxNesting))
        return nullptr;
    // Empty text and parse errors give null; no exception leaves the parser.
    nlohmann::json document = nlohmann::json::parse(*text, nullptr, false);
    if (document.is_discarded())
        return nullptr;
    return document;
}

std::string parentFolder(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a write replaces: path itself, or the end of its chain of symbolic links, so that a
// linked settings file stays linked. Empty when the chain does not end.
std::string resolveLinks(std::string path)
{
    for (int hops = 0; hops < 16; ++hops)
    {
        struct stat info{};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
        if (length <= 0)
            return {};
        std::string link(target, static_cast<size_t>(length));
        path = link.front() == '/' ? link : parentFolder(path) + "/" + link;
    }
    return {};
}

// Creates the missing folders above path, each readable and writable by the user only.
void createParentFolders(const std::string& path)
{
    const std::string folder = parentFolder(path);
    struct stat info{};
    if (folder == "/" || folder == "." || ::stat(folder.c_str(), &info) == 0)
        return;
    createParentFolders(folder);
    ::mkdir(folder.c_str(), S_IRWXU);
}

// An exclusive advisory lock on the folder that holds the settings file, for one
// read-modify-write: the folder, unlike the file, is never replaced, so every writer locks the
// same thing. Waits at most lockTimeout for another writer.
class FolderLock
{
public:
    static constexpr auto lockTimeout = std::chrono::seconds(2);

    explicit FolderLock(const std::string& folder) : fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd < 0)
            return;
        const auto deadline = std::chrono::steady_clock::now() + lockTimeout;
        while (!(locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~FolderLock()
    {
        if (fd >= 0)
            ::close(fd); // also releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool isLocked() const noexcept { return locked; }

private:
    int fd;
    bool locked = false;
};

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

bool writeKey(const std::string& path, const char* key, const nlohmann::json& value)
{
    const std::string target = resolveLinks(path);
    if (target.empty())
        return false;
    // Only a regular file is ever replaced: never a device, a FIFO or a folder someone linked.
    struct stat info{};
    if (::stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return false;

    createParentFolders(target);
    const std::string folder = parentFolder(target);
    const FolderLock lock(folder);
    if (!lock.isLocked())
        return false;

    nlohmann::json document = readDocument(target);
    if (!document.is_object())
        document = nlohmann::json::object();
    document[key] = value;
    // nlohmann::json keeps object keys in a sorted map, so dump() writes them in ascending order.
    const std::string text = document.dump();

    std::string temporary = target + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), target.c_str()) != 0)
    {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}
} // namespace

std::string PlexonSettingsFile::composeSettingsFolder()
{
    // XDG base directories: an unset, empty or relative XDG_CONFIG_HOME means ~/.config.
    std::string root;
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    if (configHome != nullptr && configHome[0] == '/')
    {
        root = configHome;
    }
    else
    {
        const char* home = std::getenv("HOME");
        const passwd* account = home != nullptr ? nullptr : ::getpwuid(::getuid());
        root = home != nullptr ? home : account != nullptr ? account->pw_dir : "";
        while (root.size() > 1 && root.back() == '/')
            root.pop_back();
        root += "/.config";
    }
    if (root.empty() || root.back() != '/')
        root += '/';
    return root + "Marvane Audio/Marvane Plexon/";
}

std::string PlexonSettingsFile::defaultPath()
{
    return composeSettingsFolder() + "config.ini";
}

PlexonSettingsFile::PlexonSettingsFile(std::string filename) : path(std::move(filename))
{
    PLEXON_ASSERT(path.size() > 0, "No file name specified");
}

int PlexonSettingsFile::readInteger(const char* key, int fallback) const
{
    const nlohmann::json document = readDocument(path);
    if (!document.is_object())
        return fallback;
    const auto found = document.find(key);
    if (found == document.end() || !found->is_number())
        return fallback;
    // Truncated towards zero and saturated, so 1e300 reads as the largest level rather than
    // wrapping around.
    const double number = found->get<double>();
    return static_cast<int>(std::clamp(number, static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}

bool PlexonSettingsFile::readFlag(const char* key) const
{
    const nlohmann::json document = readDocument(path);
    if (!document.is_object())
        return false;
    const auto found = document.find(key);
    return found != document.end() && found->is_boolean() && found->get<bool>();
}

bool PlexonSettingsFile::writeInteger(const char* key, int value) const
{
    return writeKey(path, key, value);
}

bool PlexonSettingsFile::writeFlag(const char* key, bool value) const
{
    return writeKey(path, key, value);
}
