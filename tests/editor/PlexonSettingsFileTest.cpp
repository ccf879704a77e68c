/*
 * Tests PlexonSettingsFile, which keeps settings as one JSON object in a file at a given path.
 * Reads return a key's integer or flag, or a default, and each write sets one key while keeping
 * the others. Each case runs in a fresh temporary folder from SettingsFolder, which writes
 * config.ini text directly and reads it back so the exact bytes written can be checked. The cases
 * cover malformed and non-object contents, special files, oversized or deeply nested content, hard
 * and symbolic links, concurrent writers and the empty-path precondition.
 */
#include "PlexonSettingsFile.h"

#include "AssertionFailureException.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <chrono>
#include <climits>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
// Takes a unique temporary path and makes it a folder; the destructor removes the folder with all
// its contents, so each case starts empty.
struct SettingsFolder
{
    SettingsFolder() : folder(juce::File::createTempFile("plexon-settings")) { folder.createDirectory(); }
    ~SettingsFolder() { folder.deleteRecursively(); }

    // path, write and read all address the same config.ini inside the folder.
    std::string path() const { return folder.getChildFile("config.ini").getFullPathName().toStdString(); }
    void write(const std::string& text) const { folder.getChildFile("config.ini").replaceWithText(text); }
    std::string read() const { return folder.getChildFile("config.ini").loadFileAsString().toStdString(); }

    juce::File folder;
};
} // namespace

TEST(PlexonSettingsFile, ReadsKeysOnlyFromAnObjectWithValuesOfTheRightType)
{
    struct Case
    {
        const char* name;
        const char* text; // nullptr: no file
        int zoomLevel;
        bool suppressed;
    };
    const Case cases[] = {
        {"no file", nullptr, -1, false},
        {"empty file", "", -1, false},
        {"not JSON", "zoomlevel=1", -1, false},
        {"an array", "[1, true]", -1, false},
        {"a string value", R"({"zoomlevel":"1","suppressintro":"true"})", -1, false},
        {"other keys only", R"({"zoom":1})", -1, false},
        {"integer and true", R"({"zoomlevel":1,"suppressintro":true})", 1, true},
        {"false", R"({"suppressintro":false})", -1, false},
        {"a fraction truncates", R"({"zoomlevel":1.9})", 1, false},
        {"huge saturates", R"({"zoomlevel":1e300})", INT_MAX, false},
        {"with blanks and line breaks", "{\n  \"zoomlevel\" : 7\n}\n", 7, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SettingsFolder folder;
        // Without text no file is created, and the reads must then give the defaults.
        if (c.text != nullptr)
            folder.write(c.text);
        const PlexonSettingsFile settings(folder.path());
        EXPECT_EQ(settings.readInteger(PlexonSettingsFile::zoomLevelKey, -1), c.zoomLevel);
        EXPECT_EQ(settings.readFlag(PlexonSettingsFile::suppressIntroKey), c.suppressed);
    }
}

TEST(PlexonSettingsFile, WritesOneKeyKeepingTheOthersCompactAndSorted)
{
    SettingsFolder folder;
    folder.write("{ \"suppressintro\": true,\n \"b\": [1, 2], \"zoomlevel\": 1 }");
    const PlexonSettingsFile settings(folder.path());

    ASSERT_TRUE(settings.writeInteger(PlexonSettingsFile::zoomLevelKey, 0));
    // The rewrite drops blanks and line breaks, sorts the keys (b, suppressintro, zoomlevel) and
    // keeps the unrelated array [1, 2].
    EXPECT_EQ(folder.read(), R"({"b":[1,2],"suppressintro":true,"zoomlevel":0})");

    // The second write starts from the first one's result; only suppressintro changes.
    ASSERT_TRUE(settings.writeFlag(PlexonSettingsFile::suppressIntroKey, false));
    EXPECT_EQ(folder.read(), R"({"b":[1,2],"suppressintro":false,"zoomlevel":0})");
}

TEST(PlexonSettingsFile, ReplacesAnythingButAnObjectByTheOneKey)
{
    // Empty text, invalid JSON, an array, a string, a number and null are none of them an object,
    // so the write discards each one.
    for (const char* text : {"", "not JSON {", "[1,2,3]", "\"text\"", "42", "null"})
    {
        SCOPED_TRACE(text);
        SettingsFolder folder;
        folder.write(text);
        ASSERT_TRUE(PlexonSettingsFile(folder.path()).writeFlag(PlexonSettingsFile::suppressIntroKey, true));
        EXPECT_EQ(folder.read(), R"({"suppressintro":true})");
    }

    // This folder never gets a config.ini, so this case covers a missing file.
    SettingsFolder empty;
    ASSERT_TRUE(PlexonSettingsFile(empty.path()).writeInteger(PlexonSettingsFile::zoomLevelKey, 0));
    EXPECT_EQ(empty.read(), R"({"zoomlevel":0})");
}

TEST(PlexonSettingsFile, ReplacesTheFileWholeAndLeavesNoTemporaryFile)
{
    SettingsFolder folder;
    folder.write(R"({"zoomlevel":1})");
    const juce::File file(folder.path());
    // A second link to the old file keeps its content: the new text must arrive as a new file
    // renamed over the old name, never by rewriting the old file in place.
    const juce::File oldLink = folder.folder.getChildFile("old-link");
    ASSERT_EQ(::link(file.getFullPathName().toRawUTF8(), oldLink.getFullPathName().toRawUTF8()), 0);

    ASSERT_TRUE(PlexonSettingsFile(folder.path()).writeInteger(PlexonSettingsFile::zoomLevelKey, 0));

    EXPECT_EQ(folder.read(), R"({"zoomlevel":0})");
    EXPECT_EQ(oldLink.loadFileAsString().toStdString(), R"({"zoomlevel":1})");
    // Only two files remain, so no temporary file is left next to config.ini.
    EXPECT_EQ(folder.folder.getNumberOfChildFiles(juce::File::findFiles), 2) << "only config.ini and the link";
}

TEST(PlexonSettingsFile, AFolderThatCannotBeCreatedFailsQuietly)
{
    SettingsFolder folder;
    // A regular file named "taken" blocks creating a folder of that name, so config.ini inside it
    // cannot be written.
    folder.folder.getChildFile("taken").replaceWithText("a file where the folder should be");
    const std::string path = folder.folder.getChildFile("taken").getChildFile("config.ini").getFullPathName().toStdString();
    const PlexonSettingsFile settings(path);
    EXPECT_FALSE(settings.writeInteger(PlexonSettingsFile::zoomLevelKey, 1));
    // After the failed write, the read still gives the default -1.
    EXPECT_EQ(settings.readInteger(PlexonSettingsFile::zoomLevelKey, -1), -1);
}

TEST(PlexonSettingsFile, ReadsOnlyASmallShallowRegularFileAndWritesOnlyIntoARegularFile)
{
    namespace fs = std::filesystem;
    struct Case
    {
        const char* name;
        std::function<void(const fs::path&)> make; // creates config.ini
        bool writable;                             // a write replaces it by the one key
    };
    // The FIFO, the link to a device and the folder are neither read nor replaced; the sparse 300
    // MB file and the 80000-deep nesting are not read but may be replaced.
    const Case cases[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, false},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, false},
        {"300 MB", [](const fs::path& p) {
             std::ofstream(p) << R"({"zoomlevel":1})";
             fs::resize_file(p, 300u << 20); // sparse: quick to make, ruinous to read
         }, true},
        {"nested 80000 deep", [](const fs::path& p) {
             // zoomlevel comes before 80000 nested arrays, yet the read must still give the
             // default, so the whole file is refused rather than parsed up to the key.
             std::ofstream(p) << R"({"zoomlevel":1,"x":)" << std::string(80000, '[') << std::string(80000, ']') << "}";
         }, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SettingsFolder folder;
        const fs::path path = folder.path();
        c.make(path);
        const PlexonSettingsFile settings(folder.path());
        EXPECT_EQ(settings.readInteger(PlexonSettingsFile::zoomLevelKey, -1), -1);
        EXPECT_EQ(settings.writeInteger(PlexonSettingsFile::zoomLevelKey, 0), c.writable);
        if (c.writable)
        {
            EXPECT_EQ(folder.read(), R"({"zoomlevel":0})");
        }
        // A successful write leaves a file that the reader accepts, so this read gives 0.
        EXPECT_EQ(settings.readInteger(PlexonSettingsFile::zoomLevelKey, -1), c.writable ? 0 : -1);
    }
    // After all cases /dev/zero must still be a character device, so no write through the link
    // replaced it.
    struct stat info{};
    ASSERT_EQ(::stat("/dev/zero", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST(PlexonSettingsFile, WritesThroughASymbolicLinkIntoItsTarget)
{
    namespace fs = std::filesystem;
    SettingsFolder folder;
    const fs::path elsewhere = fs::path(folder.folder.getFullPathName().toStdString()) / "elsewhere";
    fs::create_directory(elsewhere);
    std::ofstream(elsewhere / "real.json") << R"({"suppressintro":true})";
    // The link target is relative, so it resolves against the settings folder.
    fs::create_symlink("elsewhere/real.json", folder.path());

    const PlexonSettingsFile settings(folder.path());
    ASSERT_TRUE(settings.writeInteger(PlexonSettingsFile::zoomLevelKey, 1));
    // The link stays a link, and the new key lands in elsewhere/real.json, merged with its
    // existing key.
    EXPECT_TRUE(fs::is_symlink(folder.path()));
    EXPECT_EQ(folder.read(), R"({"suppressintro":true,"zoomlevel":1})");
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1) << "no temporary file left";
}

TEST(PlexonSettingsFile, TwoWritersAtOnceLoseNoUpdate)
{
    SettingsFolder folder;
    constexpr int writesEach = 40;
    const auto key = [](char prefix, int i) {
        std::string name(1, prefix);
        name += std::to_string(i);
        return name;
    };
    // Each thread builds its own PlexonSettingsFile on the same path and writes 40 distinct keys,
    // a0 to a39 or b0 to b39.
    const auto writer = [&](char prefix) {
        const PlexonSettingsFile settings(folder.path());
        for (int i = 0; i < writesEach; ++i)
            EXPECT_TRUE(settings.writeInteger(key(prefix, i).c_str(), i));
    };
    std::thread first(writer, 'a'), second(writer, 'b');
    first.join();
    second.join();

    // All 80 keys must survive, so no write may overwrite a key the other thread had already
    // written.
    const PlexonSettingsFile settings(folder.path());
    for (const char prefix : {'a', 'b'})
        for (int i = 0; i < writesEach; ++i)
            EXPECT_EQ(settings.readInteger(key(prefix, i).c_str(), -1), i) << key(prefix, i);
}

TEST(PlexonSettingsFile, AnEmptyPathIsABrokenPrecondition)
{
    try
    {
        PlexonSettingsFile settings("");
        FAIL() << "no exception";
    }
    catch (const plexon::AssertionFailureException& e)
    {
        EXPECT_STREQ(e.what(), "No file name specified: Assertion 'path.size() > 0' failed in file '' line 0");
    }
}
