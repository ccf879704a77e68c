#include "PlexonSettingsFile.h"

#include "QVAssert.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace
{
nlohmann::json readDocument(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    std::ostringstream text;
    text << in.rdbuf();
    // Empty text and parse errors give null; no exception leaves the parser.
    nlohmann::json document = nlohmann::json::parse(text.str(), nullptr, false);
    if (document.is_discarded())
        return nullptr;
    return document;
}

bool writeKey(const std::string& path, const char* key, const nlohmann::json& value)
{
    nlohmann::json document = readDocument(path);
    if (!document.is_object())
        document = nlohmann::json::object();
    document[key] = value;
    // nlohmann::json keeps object keys in a sorted map, so dump() writes them in ascending order.
    const std::string text = document.dump();

    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out << text;
        out.flush();
        if (!out)
        {
            out.close();
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
    {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
} // namespace

PlexonSettingsFile::PlexonSettingsFile(std::string filename) : path(std::move(filename))
{
    QV_ASSERT_TEXT(path.size() > 0, "filename.size() > 0", "No file name specified");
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
