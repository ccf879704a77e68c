#pragma once

#include "AudioFileFormat.h"
#include "EngineSettings.h"
#include "OfflineRenderer.h"
#include "RenderReport.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

// Builds an engine prepared at a sample rate with the settings applied (the mastering engine in the
// program, simple processors in tests).
using EngineMaker = std::function<std::unique_ptr<QVLibrary::Processor>(double sampleRate, const EngineSettings&)>;

// The engine maker of the program: createMasteringEngine.
EngineMaker makeMasteringEngineMaker();

struct RenderRequest
{
    std::filesystem::path input;
    std::filesystem::path output; // its extension chooses the format
    EngineSettings settings;
    std::optional<BitDepth> bitDepth; // empty: keep the input's resolution
    mode_t umaskBits = 022;           // permissions of the finished output: 0666 & ~umaskBits
};

// Masters one file: checks it, builds an engine for its sample rate, renders it through a
// temporary file and measures the input and output. Throws std::runtime_error with a one-line
// reason that reads after the input's name ("does not exist"; RenderCancelled when progress says
// stop); a failed render leaves no output behind and never touches the input.
RenderReport renderFile(const RenderRequest& request, const EngineMaker& makeEngine,
                        const OfflineRenderer::ProgressCallback& progress = {});
