#include "SoundFileWriter.h"

#include "ToolTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Every value has a defined integer code, clamped before it is rounded: infinities and values past
// full scale saturate (and count as clipped), NaN becomes silence, in-range values stay within one
// LSB of plain rounding.
TEST(SoundFileWriter, QuantisesEveryValueToADefinedCode)
{
    TemporaryFolder folder;
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> values = {inf, -inf, std::numeric_limits<double>::quiet_NaN(), 2.0, -2.0,
                                        1e300, 0.5, -0.25, 0.0, 1.0};
    const std::vector<int> expected = {32767, -32768, 0, 32767, -32768, 32767, 16384, -8192, 0, 32767};
    {
        OutputFormat format;
        format.bitDepth = BitDepth::int16;
        SoundFileWriter writer(folder / "codes.wav", format, 1, 44100, 1, 022);
        writer.write(values.data(), static_cast<int>(values.size()));
        writer.commit();
        EXPECT_EQ(writer.getClippedSamples(), 6); // the two infinities, +-2, 1e300 and exactly +1.0
    }
    const std::vector<short> codes = readShorts(folder / "codes.wav");
    ASSERT_EQ(codes.size(), expected.size());
    for (size_t i = 0; i < codes.size(); ++i)
        EXPECT_NEAR(codes[i], expected[i], std::isfinite(values[i]) && std::abs(values[i]) < 1.0 ? 1 : 0)
            << "value " << values[i];
}
