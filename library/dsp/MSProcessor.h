#pragma once

#include "Processor.h"

namespace plexon
{

// Mid/side matrix on channels 0 and 1, built as an encoder or a decoder.
// Encoder: M = (L + R) / 2, S = (L - R) / 2. Decoder: L = M + S, R = M - S, so an encoder followed
// by a decoder restores the input. Channels from 2 upwards, and a mono signal, pass unchanged.
// Latency: 0. No parameters and no signal state, so always at rest.
// Threads: process on the audio thread.
class MSProcessor : public Processor
{
public:
    MSProcessor(int numChannels, bool encode);

    void process(double** channels, int numFrames) override;

    int getProcessorID() const override { return 11; }
    bool isAtRest() const override { return true; }

    bool isEncoder() const noexcept { return encode; }

protected:
    void prepare() override {}

private:
    bool encode;
};

} // namespace plexon
