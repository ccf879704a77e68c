#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

// Replaces `path` with `text` at once: the text goes to a temporary file (mode 0600 until it is
// complete) in the same folder, is flushed to disk, gets `mode` and is renamed over the path, so a
// reader sees the old file or the new one, never a part. Returns false, leaving no temporary file,
// when any step fails; errno tells why.
bool writeFileAtomically(const std::filesystem::path& path, const std::string& text, mode_t mode);
