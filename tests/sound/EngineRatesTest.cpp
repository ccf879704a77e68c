#include "SoundTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

using plexon::PlexonEngineSetup;

// The true-peak ceiling and the filters' stability across the supported host rates, measured on
// the test music resampled to each rate, with an independent BS.1770 meter (libebur128).
namespace
{
// The clipper's ceiling is -1 dBTP; the meter's own 4x (2x from 96 kHz, none from 192 kHz)
// interpolation reads the same signal a little differently from ours, hence the 0.1 dB.
constexpr double maxTruePeakDbtp = -0.9;
// Every stage is finite and the music comes through: far above any silence or denormal residue.
constexpr double minRmsDbfs = -40.0;

bool musicAvailable()
{
    return std::filesystem::is_directory(testAudioFolder());
}

TEST(EngineRates, OutputIsFiniteAudibleAndUnderTheCeilingAtEverySupportedRate)
{
    if (!musicAvailable())
        FAIL() << "no test audio at " << testAudioFolder();
    const Stereo clip = readClip("reggae_44k1.flac", 4.0);
    const double rates[] = {PlexonEngineSetup::minSampleRate, 11025, 16000, 22050, 32000, 44100, 48000,
                            88200, 96000, 176400, 192000, 352800, PlexonEngineSetup::maxSampleRate};
    for (double rate : rates)
    {
        const Stereo input = resample(clip, rate);
        for (int mode : {0, 1})
        {
            SCOPED_TRACE(testing::Message() << rate << " Hz, mode " << mode);
            const Stereo output = render(input, {.resolutionMode = mode, .beforeBlock = {}});
            ASSERT_TRUE(allFinite(output));
            const double rms = rmsDb(output, 0, output.frames());
            const double peak = truePeakDb(output);
            std::printf("%8.0f Hz  mode %d  RMS %6.2f dBFS  true peak %6.2f dBTP\n", rate, mode, rms, peak);
            EXPECT_GT(rms, minRmsDbfs);
            EXPECT_LE(peak, maxTruePeakDbtp);
        }
    }
}

TEST(EngineRates, CeilingHoldsOnRealMusicInEveryModeAtEveryRateAtDefaultAndDrivenHot)
{
    if (!musicAvailable())
        FAIL() << "no test audio at " << testAudioFolder();
    const char* clips[] = {"reggae_44k1.flac", "drums_acoustic_48k.flac"};
    const double rates[] = {44100, 48000, 88200, 96000, 176400, 192000};
    for (const char* name : clips)
    {
        const Stereo clip = readClip(name, 10.0);
        for (double rate : rates)
        {
            const Stereo input = resample(clip, rate);
            for (int mode : {0, 1})
                for (double driveDb : {0.0, 12.0})
                {
                    SCOPED_TRACE(testing::Message() << name << ", " << rate << " Hz, mode " << mode << ", +"
                                                    << driveDb << " dB");
                    const Stereo output =
                        render(input, {.resolutionMode = mode, .inputGainDb = driveDb, .beforeBlock = {}});
                    const double peak = truePeakDb(output);
                    std::printf("%-24s %8.0f Hz  mode %d  +%2.0f dB  true peak %6.2f dBTP\n", name, rate, mode,
                                driveDb, peak);
                    EXPECT_LE(peak, maxTruePeakDbtp);
                }
        }
    }
}

} // namespace
