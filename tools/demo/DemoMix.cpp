/*
 * Renders a fixed drum, bass and pad arrangement into two buffers of double samples, then scales
 * the result to a loudness target. synthesiseDemoMix walks the bars and calls the add* voice
 * functions for each one. Each voice writes its samples through Buffers::add, starting at the
 * frame that Buffers::index gives it. Voices overlap by summing, and samples past the last frame
 * are dropped. One Noise generator feeds every snare and hat in call order, so the seed and the
 * fixed call order make every run give the same samples. After the fade-out, libebur128 measures
 * the mix and one gain is applied to both channels.
 */
#include "DemoMix.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>

namespace
{
constexpr double twoPi = 2.0 * std::numbers::pi;
constexpr double beatsPerMinute = 120.0;
// At 120 BPM a beat is 0.5 s and a four-beat bar is 2 s; the schedule below is laid out in these
// units.
constexpr double secondsPerBeat = 60.0 / beatsPerMinute;
constexpr double secondsPerBar = 4.0 * secondsPerBeat;

double midiToHz(int note)
{
    // Equal-tempered pitch with note 69 at 440 Hz: note 57 gives 220 Hz, and the bass root 33
    // gives 55 Hz.
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// Deterministic white noise in [-1, 1).
class Noise
{
public:
    explicit Noise(uint64_t seed) : state(seed) {}
    double next()
    {
        // Three shift-and-xor steps scramble the 64-bit state, once per call, so the sequence
        // depends only on the seed and on how many calls came before.
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The top 53 bits, scaled by 2^-52, lie in [0, 2), and subtracting 1 moves them to [-1,
        // 1).
        return static_cast<double>(state >> 11) * 0x1.0p-52 - 1.0;
    }

private:
    uint64_t state;
};

// One-pole low-pass, cutoff in Hz.
class OnePole
{
public:
    // The pole is a = exp(-2π·fc/fs); at 420 Hz and 44.1 kHz that is about 0.942, so each sample
    // moves z about 6% of the way toward the input.
    OnePole(double cutoffHz, double sampleRate) : a(std::exp(-twoPi * cutoffHz / sampleRate)) {}
    // z becomes (1 - a)·x + a·z, so the output is both the new state and the filtered sample.
    double lowPass(double x) { return z = x + a * (z - x); }
    // The high-pass is the input minus the low-pass of the same state, so calling both on one
    // instance would advance z twice per sample; every use below gives each instance a single
    // role.
    double highPass(double x) { return x - lowPass(x); }

private:
    double a;
    double z = 0.0;
};

// Band-limited-enough sawtooth by PolyBLEP, phase in cycles.
double polyBlepSaw(double phase, double increment)
{
    // Naive ramp from -1 up to +1 over one cycle, with a jump back at the wrap.
    double value = 2.0 * phase - 1.0;
    // Within one increment after the wrap, the correction lifts the low side of the jump: at phase
    // 0, t is 0, and the value becomes -1 + 1 = 0.
    if (phase < increment)
    {
        const double t = phase / increment;
        value -= t + t - t * t - 1.0;
    }
    else if (phase > 1.0 - increment)
    {
        // Just before the wrap, t runs from -1 up to 0; at t = 0 the correction is 1, so the value
        // 1 drops to 0, meeting the other side at the middle of the jump.
        const double t = (phase - 1.0) / increment;
        value -= t * t + t + t + 1.0;
    }
    return value;
}

// Sample rate plus the two channels that voices sum into; both vectors have the same length, which
// size() reads from left.
struct Buffers
{
    int sampleRate;
    std::vector<double> left, right;

    size_t size() const { return left.size(); }
    // Seconds are rounded to the nearest frame: 0.75 s at 44.1 kHz is frame 33075.
    size_t index(double seconds) const { return static_cast<size_t>(std::lround(seconds * sampleRate)); }

    // Adds a mono voice with constant-power pan (-1 left .. +1 right).
    void add(size_t n, double x, double pan)
    {
        // Tails that run past the end of the render are dropped, so no voice needs its own length
        // check.
        if (n >= left.size())
            return;
        // Pan from -1 to +1 maps to an angle from 0 to π/2, and cos² + sin² = 1 keeps the power
        // constant: pan 0 gives 0.707 to each side, and pan 0.6 gives 0.309 left and 0.951 right.
        const double angle = (pan + 1.0) * std::numbers::pi / 4.0;
        left[n] += x * std::cos(angle);
        right[n] += x * std::sin(angle);
    }
};

// A sine whose pitch falls from 158 Hz to 48 Hz with a 35 ms time constant and decays over 60 ms,
// plus a 3 ms linear click; the phase is summed per sample so the sweep stays continuous.
void addKick(Buffers& b, double at, double level)
{
    const size_t start = b.index(at);
    const int length = static_cast<int>(0.45 * b.sampleRate);
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double t = static_cast<double>(i) / b.sampleRate;
        const double frequency = 48.0 + 110.0 * std::exp(-t / 0.035);
        phase += frequency / b.sampleRate;
        const double body = std::sin(twoPi * phase) * std::exp(-t / 0.06);
        const double click = t < 0.003 ? (1.0 - t / 0.003) * 0.6 : 0.0;
        // tanh soft-clips the sum, and dividing by tanh(1.1) makes an input of exactly 1 come out
        // at level.
        b.add(start + static_cast<size_t>(i), level * std::tanh(1.1 * (body + click)) / std::tanh(1.1), 0.0);
    }
}

// Noise is band-limited to roughly 900 to 7000 Hz by a high-pass then a low-pass and decays over
// 70 ms; it is mixed with a 185 Hz tone that decays over 45 ms. The filters are built fresh for
// each hit, so no state carries over from the last one.
void addSnare(Buffers& b, Noise& noise, double at, double level)
{
    const size_t start = b.index(at);
    const int length = static_cast<int>(0.3 * b.sampleRate);
    OnePole highPass(900.0, b.sampleRate);
    OnePole lowPass(7000.0, b.sampleRate);
    for (int i = 0; i < length; ++i)
    {
        const double t = static_cast<double>(i) / b.sampleRate;
        const double rattle = lowPass.lowPass(highPass.highPass(noise.next())) * std::exp(-t / 0.07);
        const double tone = std::sin(twoPi * 185.0 * t) * std::exp(-t / 0.045);
        b.add(start + static_cast<size_t>(i), level * (0.55 * rattle + 0.6 * tone), 0.1);
    }
}

void addHat(Buffers& b, Noise& noise, double at, double level, double decaySeconds)
{
    const size_t start = b.index(at);
    // Six time constants long, by which point the envelope has fallen to exp(-6), about 0.25%: a
    // 35 ms decay gives 210 ms of samples.
    const int length = static_cast<int>(6.0 * decaySeconds * b.sampleRate);
    OnePole highPass(7500.0, b.sampleRate);
    OnePole secondHighPass(5000.0, b.sampleRate);
    for (int i = 0; i < length; ++i)
    {
        const double t = static_cast<double>(i) / b.sampleRate;
        // Two high-pass stages in series give a steeper cut below the hat's band.
        const double x = secondHighPass.highPass(highPass.highPass(noise.next()));
        b.add(start + static_cast<size_t>(i), level * x * std::exp(-t / decaySeconds), 0.35);
    }
}

void addBassNote(Buffers& b, double at, double lengthSeconds, int note, double level)
{
    const size_t start = b.index(at);
    // Adds 50 ms for the linear release, which starts once the note's length is reached.
    const int length = static_cast<int>((lengthSeconds + 0.05) * b.sampleRate);
    const double frequency = midiToHz(note);
    const double increment = frequency / b.sampleRate;
    OnePole filter(420.0, b.sampleRate);
    OnePole filter2(700.0, b.sampleRate);
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double t = static_cast<double>(i) / b.sampleRate;
        // Linear 4 ms attack. The release ramps from 1 to 0 over the extra 50 ms, and the level
        // settles from 1.0 toward 0.75 with an 80 ms time constant.
        const double attack = std::min(1.0, t / 0.004);
        const double release = t > lengthSeconds ? std::max(0.0, 1.0 - (t - lengthSeconds) / 0.05) : 1.0;
        const double envelope = attack * release * (0.75 + 0.25 * std::exp(-t / 0.08));
        const double raw = 0.6 * polyBlepSaw(phase, increment) + 0.7 * std::sin(twoPi * phase);
        phase += increment;
        // Wrapping the phase back into [0, 1) keeps it in the range polyBlepSaw expects.
        phase -= std::floor(phase);
        // Two low-passes in a row darken the saw-plus-sine mix, and the factor 1.4 makes up part
        // of the level they remove.
        b.add(start + static_cast<size_t>(i), level * envelope * filter2.lowPass(filter.lowPass(raw) * 1.4), 0.0);
    }
}

// A pad chord: two slightly detuned saws per note, one leaning left and one right.
void addChord(Buffers& b, double at, double lengthSeconds, const std::vector<int>& notes, double level)
{
    const size_t start = b.index(at);
    // The 0.4 s past the note lets the exponential release, with its 120 ms time constant, fall to
    // exp(-0.4/0.12), about 3.6%.
    const int length = static_cast<int>((lengthSeconds + 0.4) * b.sampleRate);
    for (size_t v = 0; v < notes.size(); ++v)
        for (int side = 0; side < 2; ++side)
        {
            // The two voices of a note sit 0.35% flat and 0.35% sharp, so they beat slowly against
            // each other, and they are panned to -0.6 and +0.6.
            const double detune = side == 0 ? 0.9965 : 1.0035;
            const double increment = midiToHz(notes[v]) * detune / b.sampleRate;
            // Start phases differ per note and per side (the second voice starts half a cycle on),
            // so the saws do not all begin on the same value.
            double phase = 0.13 * static_cast<double>(v) + 0.5 * side;
            OnePole filter(1800.0, b.sampleRate);
            OnePole filter2(3200.0, b.sampleRate);
            const double pan = side == 0 ? -0.6 : 0.6;
            for (int i = 0; i < length; ++i)
            {
                const double t = static_cast<double>(i) / b.sampleRate;
                const double attack = std::min(1.0, t / 0.06);
                const double release = t > lengthSeconds ? std::exp(-(t - lengthSeconds) / 0.12) : 1.0;
                const double x = filter2.lowPass(filter.lowPass(polyBlepSaw(phase, increment)));
                phase += increment;
                phase -= std::floor(phase);
                b.add(start + static_cast<size_t>(i), level * attack * release * x, pan);
            }
        }
}

double integratedLufs(const Buffers& b)
{
    // Two channels in integrated-loudness mode; the library takes interleaved frames, hence the
    // copy below.
    ebur128_state* state = ebur128_init(2, static_cast<unsigned long>(b.sampleRate), EBUR128_MODE_I);
    if (state == nullptr)
        throw std::runtime_error("cannot measure loudness");
    std::vector<double> interleaved(2 * b.size());
    for (size_t n = 0; n < b.size(); ++n)
    {
        interleaved[2 * n] = b.left[n];
        interleaved[2 * n + 1] = b.right[n];
    }
    ebur128_add_frames_double(state, interleaved.data(), b.size());
    double loudness = -HUGE_VAL;
    ebur128_loudness_global(state, &loudness);
    ebur128_destroy(&state);
    return loudness;
}
} // namespace

DemoMix synthesiseDemoMix(int sampleRate, double seconds, double targetLufs)
{
    // 20 s at 44.1 kHz gives 882000 frames.
    const auto frames = static_cast<size_t>(std::lround(seconds * sampleRate));
    Buffers b{sampleRate, std::vector<double>(frames, 0.0), std::vector<double>(frames, 0.0)};
    // One generator serves every noise voice, so the order of the calls below decides which
    // stretch of noise each hit gets.
    Noise noise(0x5EED5EED12345678ull);

    // Am, F, C, G: root for the bass (MIDI), voicing for the pad.
    struct Chord
    {
        int bassNote;
        std::vector<int> voicing;
    };
    const std::vector<Chord> progression = {
        {33, {57, 60, 64, 69}}, // A minor
        {29, {57, 60, 65, 69}}, // F major
        {36, {55, 60, 64, 67}}, // C major
        {31, {55, 59, 62, 67}}, // G major
    };
    // Eighth-note positions (0..7) where the bass plays, and the kick pattern.
    const int bassPattern[] = {0, 2, 3, 5, 6};
    // In beats from the bar start, these are 0, 0.75, 1.0 and 1.75 s into each bar.
    const double kickBeats[] = {0.0, 1.5, 2.0, 3.5};

    // Only whole bars are scheduled: 20 s gives bars 0 to 9, and any leftover time past the last
    // whole bar holds only tails.
    const int bars = static_cast<int>(seconds / secondsPerBar);
    for (int bar = 0; bar < bars; ++bar)
    {
        const double barStart = bar * secondsPerBar;
        // The progression repeats every four bars: bar 5 plays F major.
        const Chord& chord = progression[static_cast<size_t>(bar % 4)];
        const bool lastBar = bar == bars - 1;
        // Bars 0 and 1 are an intro of pads and softer hats only, with the pad louder there (0.09
        // against 0.06).
        const bool intro = bar < 2;

        // The last bar is a single held chord with a kick and a crash-like open hat on the one.
        addChord(b, barStart, lastBar ? secondsPerBar - 0.5 : secondsPerBar - 0.05,
                 lastBar ? progression[0].voicing : chord.voicing, intro ? 0.09 : 0.06);
        // The final bar ignores bar % 4 and holds the A minor chord for 1.5 s; with its 0.4 s
        // tail, bar 9 of a 20 s render ends at 19.9 s.
        if (lastBar)
        {
            addKick(b, barStart, 0.8);
            addBassNote(b, barStart, 1.2, progression[0].bassNote, 0.5);
            addHat(b, noise, barStart, 0.35, 0.45);
            continue;
        }

        for (int eighth = 0; eighth < 8; ++eighth)
        {
            const double at = barStart + eighth * secondsPerBeat / 2.0;
            const bool accent = eighth % 2 == 0;
            // Eighth 7 of every odd bar gets a 0.18 s decay, about five times the usual 0.035 s,
            // and so rings out for 1.08 s.
            const bool open = eighth == 7 && bar % 2 == 1;
            addHat(b, noise, at, (accent ? 0.09 : 0.055) * (intro ? 0.8 : 1.0), open ? 0.18 : 0.035);
        }
        if (intro)
            continue;

        for (const double beat : kickBeats)
            addKick(b, barStart + beat * secondsPerBeat, beat == 0.0 ? 1.3 : 1.0);
        // Snares fall on beats 1 and 3 counting from 0, which is 0.5 s and 1.5 s into the bar.
        addSnare(b, noise, barStart + 1.0 * secondsPerBeat, 0.9);
        addSnare(b, noise, barStart + 3.0 * secondsPerBeat, 0.9);
        // In the fourth bar of each cycle (the G bar), a quiet extra snare comes 1.875 s in, just
        // before the next bar.
        if (bar % 4 == 3)
            addSnare(b, noise, barStart + 3.75 * secondsPerBeat, 0.22); // a ghost note into the next phrase

        // Eighths 0, 2, 3, 5 and 6 start at 0, 0.5, 0.75, 1.25 and 1.5 s. Eighth 3 is held 0.2 s
        // instead of 0.22 s, and eighth 6 plays an octave up.
        for (const int eighth : bassPattern)
            addBassNote(b, barStart + eighth * secondsPerBeat / 2.0, eighth == 3 ? 0.2 : 0.22,
                        chord.bassNote + (eighth == 6 ? 12 : 0), 0.38);
    }

    // Fade the last 1.5 s so the render does not end on a cut.
    const size_t fadeFrames = std::min(frames, static_cast<size_t>(1.5 * sampleRate));
    // i counts back from the final frame with gain i/fadeFrames, so the last frame becomes 0 and
    // the gain rises linearly to 1 at 1.5 s before the end. The min keeps the fade inside renders
    // shorter than 1.5 s.
    for (size_t i = 0; i < fadeFrames; ++i)
    {
        const double gain = static_cast<double>(i) / static_cast<double>(fadeFrames);
        b.left[frames - 1 - i] *= gain;
        b.right[frames - 1 - i] *= gain;
    }

    // A plain gain shifts integrated loudness by its own dB, so one multiply reaches the target: a
    // measured -24 LUFS with a target of -18 gives +6 dB, a factor of about 2.0.
    const double gain = std::pow(10.0, (targetLufs - integratedLufs(b)) / 20.0);
    DemoMix mix;
    mix.sampleRate = sampleRate;
    mix.left = std::move(b.left);
    mix.right = std::move(b.right);
    for (size_t n = 0; n < frames; ++n)
    {
        mix.left[n] *= gain;
        mix.right[n] *= gain;
    }
    return mix;
}
