#pragma once

#include "Processor.h"

#include <memory>

// Builds the two-channel mastering engine through the set-up every owner shares, prepared at
// sampleRate with the four user settings. The renderer asks the returned processor for its
// latency after this.
std::unique_ptr<plexon::Processor> createMasteringEngine(double sampleRate, bool highResolution,
                                                           double inputGainDb, double outputGainDb,
                                                           bool processingEnabled);
