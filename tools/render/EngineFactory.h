#pragma once

#include "Processor.h"

#include <memory>

// Builds the two-channel mastering engine as the plug-in runs it, prepared at sampleRate, with
// the four user settings applied the way the plug-in applies its host parameters (resolution
// first, as it changes the latency, then the gains and the processing switch). The renderer asks
// the returned processor for its latency after this.
std::unique_ptr<plexon::Processor> createMasteringEngine(double sampleRate, bool highResolution,
                                                           double inputGainDb, double outputGainDb,
                                                           bool processingEnabled);
