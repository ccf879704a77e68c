#pragma once

#include "BlockSize.h"
#include "DecoupledPeakDetector.h"
#include "Processor.h"
#include "Signalable.h"
#include "ValueListener.h"

#include <vector>

namespace plexon
{

// Transient designer: per sample a gain in dB from the attack part (fast minus slow envelope,
// while the fast one leads) and the sustain part (long- minus short-release envelope, while the
// long one leads), each scaled by its amount and the sum bounded by +-gainLimit. The envelopes see
// the rectified input before any gain, so the gain never feeds back into them.
// As a signal sender it publishes the gains (dB) to connected receivers; connected to a sender it
// applies the sender's gains instead of its own, and its parameters are disabled.
// Latency 0. Threads: everything on the audio thread or under the owner's lock.
class TransientDesigner : public Processor, public Signalable
{
public:
    struct Parameter
    {
        enum : int
        {
            attackAmount = 0,      // -40 .. 40
            slowAttackTime = 1,    // s
            sustainAmount = 2,     // -40 .. 40
            sustainAttackTime = 3, // s, both sustain envelopes
            longReleaseTime = 4,   // s
            gainLimit = 5,         // dB
        };
    };

    explicit TransientDesigner(int numChannels);

    void setParameter(int index, double value) override;
    double getParameter(int index) override;

    void process(double** channels, int numFrames) override;
    int getProcessorID() const override { return 1006; }
    bool isAtRest() const override;

    // Receives (channel, gain in dB of the block's last sample) after every block.
    void addValueListener(ValueListener listener);

    static constexpr int maxBlockSize = maxBlockFrames;
    // Frames per pass over a block: a chunk's envelopes stay in the first-level cache.
    static constexpr int chunkFrames = 256;

protected:
    void prepare() override;

private:
    bool isIdle(int numFrames) const noexcept;

    double attackAmount = 0.0;
    double sustainAmount = 0.0;
    double gainLimit = 0.0; // dB
    DecoupledPeakDetector attackFast;
    DecoupledPeakDetector attackSlow;
    DecoupledPeakDetector sustainShort;
    DecoupledPeakDetector sustainLong;
    std::vector<ValueListener> valueListeners;
    // One chunk each of the channels' levels, gains (dB), gain factors and the four envelopes
    // of each channel.
    static constexpr int envelopeChunks = DecoupledPeakDetector::maxTogether * DecoupledPeakDetector::maxChannels;
    static constexpr int scratchChunks = DecoupledPeakDetector::maxChannels + 2 + envelopeChunks;
    std::vector<double> scratch;
};

} // namespace plexon
