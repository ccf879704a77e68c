#include "FftwWisdomCache.h"

#include "RealFFT.h"
#include "ToolTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fftw3.h>

#include <cstdlib>

// What one run learns, the next one reads: the cache folder is created private (0700), the file
// is written whole with no temporary file left beside it, and a run that learned nothing new
// leaves the file alone.
TEST(FftwWisdomCache, KeepsWhatFftwLearnedForTheNextRun)
{
    TemporaryFolder folder;
    const std::filesystem::path file = folder.path / "cache" / "marvane-plexon" / "fftw-wisdom";
    fftw_forget_wisdom();
    {
        FftwWisdomCache cache(file);
        EXPECT_FALSE(cache.load());
        plexon::RealFFT fft(96, plexon::RealFFT::Planning::measure);
        cache.saveIfChanged();
    }
    struct stat status{};
    ASSERT_EQ(stat(file.parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(file.parent_path().parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"fftw-wisdom"});

    fftw_forget_wisdom();
    FftwWisdomCache next(file);
    ASSERT_TRUE(next.load());
    const auto modified = std::filesystem::last_write_time(file);
    std::filesystem::last_write_time(file, modified - std::chrono::hours(1));
    next.saveIfChanged();
    EXPECT_EQ(std::filesystem::last_write_time(file), modified - std::chrono::hours(1));

    // Not a regular file of the user's own: ignored.
    std::filesystem::remove(file);
    std::filesystem::create_symlink(folder.path / "elsewhere", file);
    EXPECT_FALSE(FftwWisdomCache(file).load());
    fftw_forget_wisdom();
}
