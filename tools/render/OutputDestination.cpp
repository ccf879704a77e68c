#include "OutputDestination.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace
{
namespace fs = std::filesystem;

// The limit the kernel puts on links followed while resolving one path.
constexpr int maxLinksFollowed = 40;

// The same open file as descriptor 1: "-", or a name such as /dev/stdout that leads to it.
bool isStandardOutput(const fs::path& output)
{
    struct stat named{};
    struct stat standardOutput{};
    return stat(output.c_str(), &named) == 0 && fstat(STDOUT_FILENO, &standardOutput) == 0
           && named.st_dev == standardOutput.st_dev && named.st_ino == standardOutput.st_ino;
}

std::string refusal(const fs::path& output, const std::string& what)
{
    return "the output '" + output.string() + "' is " + what
           + "; the audio goes to a file, a FIFO, a character device or - (standard output)";
}
} // namespace

OutputDestination OutputDestination::resolve(const fs::path& output)
{
    OutputDestination destination;
    if (output == "-")
    {
        destination.kind = Kind::standardOutput;
        destination.target = output;
        return destination;
    }

    // What the output finally is, through every link. /dev/stdout, /dev/fd/N and process
    // substitutions lead through links of /proc that name no path ("pipe:[1234]"), which the
    // system opens but which cannot be followed by name.
    std::error_code error;
    const fs::file_status status = fs::status(output, error);
    switch (status.type())
    {
        case fs::file_type::not_found:
        case fs::file_type::regular: break;
        case fs::file_type::fifo:
        case fs::file_type::character:
            destination.kind = isStandardOutput(output) ? Kind::standardOutput : Kind::device;
            destination.target = output;
            return destination;
        case fs::file_type::directory: throw std::runtime_error("the output '" + output.string() + "' is a folder");
        case fs::file_type::socket: throw std::runtime_error(refusal(output, "a socket"));
        case fs::file_type::block: throw std::runtime_error(refusal(output, "a block device"));
        case fs::file_type::none: break; // cannot be examined: the writer's error names the cause
        default: throw std::runtime_error(refusal(output, "a special file"));
    }

    // A stored file replaces the link chain's final target, which a dangling link names before it
    // exists. Followed one link at a time rather than canonicalised, so the folders on the way keep
    // the names the user gave.
    fs::path target = output;
    for (int followed = 0; fs::is_symlink(fs::symlink_status(target, error)); ++followed)
    {
        if (followed == maxLinksFollowed)
            throw std::runtime_error(refusal(output, "a loop of symbolic links"));
        const fs::path link = fs::read_symlink(target, error);
        if (error)
            throw std::runtime_error("cannot read the link '" + target.string() + "': " + error.message());
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    destination.target = target;
    return destination;
}
