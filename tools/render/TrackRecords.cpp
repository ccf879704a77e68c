/*
 * Keeps one JSON record file per manifest line in a folder and decides from a record whether a
 * track's output can be kept. keyOf describes a track as it stands now: the input's path, size and
 * nanosecond modification time, the output path, the settings and the program version. isDone
 * compares that key with a stored record. It then checks that the record succeeded and that the
 * output file still has the recorded size and, optionally, the recorded SHA-256 from sha256OfFile.
 * read and write move whole records between memory and the folder.
 */
#include "TrackRecords.h"

#include "AtomicFile.h"
#include "ProgramVersion.h"
#include "RenderReport.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace
{
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Each byte becomes two lowercase digits, high nibble first; for example, 0xA5 gives "a5".
std::string hex(const unsigned char* bytes, unsigned size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < size; ++i)
    {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

class Sha256
{
public:
    // The context is freed by EVP_MD_CTX_free through the unique_ptr's deleter. Throwing here
    // means every constructed object is ready for add.
    Sha256() : context(EVP_MD_CTX_new(), EVP_MD_CTX_free)
    {
        if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is not available");
    }
    void add(const void* data, size_t size) { EVP_DigestUpdate(context.get(), data, size); }
    std::string finish()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned size = 0;
        // For SHA-256 the size comes back as 32, so the hex text has 64 characters.
        EVP_DigestFinal_ex(context.get(), digest, &size);
        return hex(digest, size);
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context;
};

// Must be called straight after the failing call, before anything else can change errno.
std::string systemError()
{
    return std::strerror(errno);
}
} // namespace

std::string sha256OfFile(const fs::path& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot read '" + path.string() + "': " + systemError());
    Sha256 sha;
    // Reads in 1 MiB pieces until read returns 0; a read interrupted by a signal is retried.
    std::vector<char> buffer(1 << 20);
    for (;;)
    {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            // The message is taken before close, which may change errno.
            const std::string reason = systemError();
            close(fd);
            throw std::runtime_error("cannot read '" + path.string() + "': " + reason);
        }
        if (got == 0)
            break;
        sha.add(buffer.data(), static_cast<size_t>(got));
    }
    close(fd);
    return sha.finish();
}

std::string isoTime(std::chrono::system_clock::time_point time)
{
    // Milliseconds are split into whole seconds and a remainder; for example, 1500 ms gives second
    // 1 and ".500".
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis % 1000));
    return text;
}

TrackRecords::TrackRecords(fs::path recordsFolder) : folder(std::move(recordsFolder))
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder, error))
        throw std::runtime_error("cannot use the records folder '" + folder.string() + "'"
                                 + (error ? ": " + error.message() : std::string()));
}

Json TrackRecords::keyOf(const PlannedTrack& track, std::optional<double> targetLufs, const std::string& albumId,
                         const std::string& albumKey)
{
    struct stat status{};
    Json input = {{"path", track.request.input.string()}, {"size", nullptr}, {"modified", nullptr}};
    // When stat fails, size and modified stay null. The key still forms, but it cannot match a
    // record made while the file existed.
    if (stat(track.request.input.c_str(), &status) == 0)
    {
        input["size"] = static_cast<int64_t>(status.st_size);
        // The modification time in nanoseconds; for example, 5 s and 7 ns gives 5000000007.
        input["modified"] = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    }
    const EngineSettings& s = track.request.settings;
    Json settings = {{"inputGainDb", s.inputGainDb},
                     {"outputGainDb", s.outputGainDb},
                     {"highResolution", s.highResolution},
                     {"processingEnabled", s.processingEnabled},
                     {"bits", track.request.bitDepth ? Json(bitDepthName(*track.request.bitDepth)) : Json(nullptr)},
                     {"targetLufs", targetLufs ? Json(*targetLufs) : Json(nullptr)},
                     {"album", albumId.empty() ? Json(nullptr) : Json(albumId)},
                     {"albumKey", albumKey.empty() ? Json(nullptr) : Json(albumKey)}};
    return {{"input", input}, {"output", track.request.output.string()}, {"settings", settings},
            {"version", programVersion}};
}

std::string TrackRecords::albumKeyOf(const std::vector<Json>& memberKeys)
{
    // The digest depends on the keys' order, so the same members in another order give another
    // album key.
    Sha256 sha;
    for (const Json& key : memberKeys)
    {
        const std::string text = key.dump();
        sha.add(text.data(), text.size() + 1); // with the terminator: no two lists join alike
    }
    return sha.finish();
}

fs::path TrackRecords::pathFor(size_t line) const
{
    char name[40];
    std::snprintf(name, sizeof(name), "track-%06zu.json", line);
    return folder / name;
}

std::optional<Json> TrackRecords::read(size_t line) const
{
    std::error_code error;
    const fs::path path = pathFor(line);
    // Anything over 1 MiB is ignored without being opened.
    if (!fs::is_regular_file(path, error) || fs::file_size(path, error) > 1024 * 1024)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    try
    {
        Json record = Json::parse(in);
        if (record.is_object())
            return record;
    }
    catch (const Json::exception&)
    {
    }
    return std::nullopt; // a damaged record counts as none: the track is rendered again
}

void TrackRecords::write(size_t line, const Json& record) const
{
    const fs::path path = pathFor(line);
    // Mode 0644; the failure is thrown, so a finished track is never silently left without a
    // record.
    if (!writeFileAtomically(path, formatJson(record) + "\n", 0644))
        throw std::runtime_error("cannot write the record '" + path.string() + "': " + systemError());
}

bool TrackRecords::isDone(const Json& record, const Json& key, bool verifyChecksum)
{
    // All four key fields must match exactly; any change to input, output, settings or version
    // makes the track pending again.
    for (const char* field : {"input", "output", "settings", "version"})
        if (!record.contains(field) || record[field] != key[field])
            return false;
    if (record.contains("error") || !record.contains("outputChecksum") || !record.contains("outputSize"))
        return false;
    std::error_code error;
    // The output path is taken from the key; the loop above has already made it equal to the
    // record's.
    const fs::path output = key["output"].get<std::string>();
    // The integer check comes before get, so a malformed size returns false instead of throwing.
    if (!fs::is_regular_file(output, error) || !record["outputSize"].is_number_integer()
        || fs::file_size(output, error) != record["outputSize"].get<uintmax_t>())
        return false;
    try
    {
        // Without verifyChecksum, the size match above is all that is checked.
        return !verifyChecksum || sha256OfFile(output) == record["outputChecksum"];
    }
    catch (const std::exception&)
    {
        // An output that cannot be read counts as not done, so the track is rendered again.
        return false;
    }
}
