// Writes the demo mix as a 24-bit stereo WAV file: plexon-demo-mix OUTPUT.wav

#include "DemoMix.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

// Renders the default mix (44.1 kHz, 20 s, -18 LUFS), interleaves it into stereo frames and writes
// it as 24-bit PCM WAV to the single path argument.
int main(int argc, char** argv)
{
    if (argc != 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")
    {
        std::cerr << "Usage: plexon-demo-mix OUTPUT.wav\n"
                     "Writes about 20 s of synthesised drums, bass and chords (44.1 kHz, 24-bit stereo,\n"
                     "unmastered: about -18 LUFS with peaks near -3 dBFS).\n";
        // A help request exits with 0; a wrong argument count exits with the usage error 2.
        return argc == 2 ? 0 : 2;
    }

    const DemoMix mix = synthesiseDemoMix();
    std::vector<double> interleaved(2 * mix.left.size());
    double peak = 0.0;
    for (size_t n = 0; n < mix.left.size(); ++n)
    {
        interleaved[2 * n] = mix.left[n];
        interleaved[2 * n + 1] = mix.right[n];
        // Peak across both channels, printed in dBFS after writing; a fully silent mix would give
        // log10(0), which is negative infinity.
        peak = std::max({peak, std::fabs(mix.left[n]), std::fabs(mix.right[n])});
    }

    SF_INFO info{};
    info.channels = 2;
    info.samplerate = mix.sampleRate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    // sf_open takes the format from info; when it fails, sf_strerror(nullptr) describes that
    // failed open.
    SNDFILE* file = sf_open(argv[1], SFM_WRITE, &info);
    if (file == nullptr)
    {
        std::cerr << "plexon-demo-mix: error: cannot write '" << argv[1] << "': " << sf_strerror(nullptr) << "\n";
        return 1;
    }
    // Saturate rather than wrap should a sample ever reach full scale.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // Success needs every frame to be written. The file is closed in either case, and a failed
    // close also counts as a failure.
    const bool written = sf_writef_double(file, interleaved.data(), static_cast<sf_count_t>(mix.left.size()))
                         == static_cast<sf_count_t>(mix.left.size());
    if (sf_close(file) != 0 || !written)
    {
        std::cerr << "plexon-demo-mix: error: writing '" << argv[1] << "' failed\n";
        return 1;
    }
    std::cerr << "plexon-demo-mix: wrote " << argv[1] << " (peak " << 20.0 * std::log10(peak) << " dBFS)\n";
    return 0;
}
