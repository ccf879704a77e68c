#pragma once

#include "AudioFileFormat.h"

#include <vector>

// WAV and AIFF keep their lengths in the header, which a stream cannot go back to fill in. A
// streamed WAV or AIFF therefore starts with a header of its own that leaves the lengths open
// (0xFFFFFFFF chunk sizes; AIFF's frame count 0), and the samples follow as raw data in the
// container's byte order. FLAC and Ogg Vorbis stream as they are.

// True for the containers that need a header from makeStreamHeader.
bool needsStreamHeader(OutputContainer container);

// The header of a WAV or AIFF stream: integer PCM as WAVE_FORMAT_PCM / AIFF, float as
// WAVE_FORMAT_IEEE_FLOAT / AIFC 'fl32'.
std::vector<unsigned char> makeStreamHeader(const OutputFormat& format, int numChannels, int sampleRate);

// The libsndfile format of the raw samples after that header (SF_FORMAT_RAW, the format's
// subtype, the container's byte order).
int streamSampleFormat(const OutputFormat& format);
