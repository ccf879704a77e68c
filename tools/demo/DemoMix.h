#pragma once

#include <vector>

// A short unmastered demo mix synthesised from nothing: drums, bass and chords at 120 BPM in
// A minor (Am F C G), stereo, normalised to an integrated loudness of targetLufs. Deterministic:
// the same arguments give the same samples on every run.
struct DemoMix
{
    static constexpr double defaultTargetLufs = -18.0;

    int sampleRate = 44100;
    std::vector<double> left;
    std::vector<double> right;
};

// seconds of music (whole bars are 2 s; the last bar lets the chord ring out).
DemoMix synthesiseDemoMix(int sampleRate = 44100, double seconds = 20.0,
                          double targetLufs = DemoMix::defaultTargetLufs);
