#include "SoundFileReader.h"

#include <stdexcept>
#include <string>

SoundFileReader::SoundFileReader(const std::filesystem::path& filePath) : path(filePath)
{
    file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        throw std::runtime_error(std::string("not a readable audio file (") + sf_strerror(nullptr) + ")");
    if (info.channels < 1 || info.samplerate < 1)
    {
        sf_close(file);
        throw std::runtime_error("not a readable audio file (no audio channels)");
    }
}

SoundFileReader::~SoundFileReader()
{
    sf_close(file);
}

int SoundFileReader::read(double* interleaved, int maxFrames)
{
    const sf_count_t got = sf_readf_double(file, interleaved, maxFrames);
    if (got <= 0 && sf_error(file) != SF_ERR_NO_ERROR)
        throw std::runtime_error(std::string("decoding failed (") + sf_strerror(file) + ")");
    return static_cast<int>(got);
}
