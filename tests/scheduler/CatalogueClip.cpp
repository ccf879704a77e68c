// Writes a short synthesised track for the catalogue tests as 24-bit stereo FLAC:
//   plexon-catalogue-clip OUTPUT.flac SECONDS LUFS SAMPLE_RATE
// Deterministic, so every run of a test masters the same catalogue.

#include "DemoMix.h"
#include "SoundFileWriter.h"

#include <charconv>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <vector>

namespace
{
// Accepts text only when from_chars consumes all of it, so "3.5s" fails as the parse stops at 's',
// and a malformed number fails on the error code.
template <typename Number>
bool parse(std::string_view text, Number& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}
} // namespace

int main(int argc, char** argv)
{
    double seconds = 0.0;
    double lufs = 0.0;
    int sampleRate = 0;
    // A wrong argument count, an unparsable number, a length outside (0, 600] seconds or a rate
    // outside 8000 to 384000 gives the usage line and exit status 2; the loudness is passed on
    // unchecked.
    if (argc != 5 || !parse(argv[2], seconds) || !parse(argv[3], lufs) || !parse(argv[4], sampleRate)
        || seconds <= 0.0 || seconds > 600.0 || sampleRate < 8000 || sampleRate > 384000)
    {
        std::cerr << "Usage: plexon-catalogue-clip OUTPUT.flac SECONDS LUFS SAMPLE_RATE\n";
        return 2;
    }

    const DemoMix mix = synthesiseDemoMix(sampleRate, seconds, lufs);
    std::vector<double> interleaved;
    // Frames are laid out left, right, left, right for the two-channel writer, whose frame count
    // is the left channel's length.
    interleaved.reserve(2 * mix.left.size());
    for (size_t n = 0; n < mix.left.size(); ++n)
    {
        interleaved.push_back(mix.left[n]);
        interleaved.push_back(mix.right[n]);
    }

    try
    {
        const OutputFormat format{OutputContainer::flac, BitDepth::int24};
        // The dither seed comes from the output's file name alone, so the same name gives the same
        // dither on every run.
        SoundFileWriter writer(argv[1], format, 2, sampleRate, TpdfDither::seedFromText(std::filesystem::path(argv[1]).filename().string()), 022);
        writer.write(interleaved.data(), static_cast<int>(mix.left.size()));
        writer.commit();
    }
    catch (const std::exception& error)
    {
        std::cerr << "plexon-catalogue-clip: cannot write '" << argv[1] << "': " << error.what() << "\n";
        return 1;
    }
    return 0;
}
