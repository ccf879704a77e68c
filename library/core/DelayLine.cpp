#include "DelayLine.h"

#include <algorithm>

namespace plexon
{

DelayLine::DelayLine(const DelayLine& other)
    : buffer(other.buffer), data(buffer.data()), position(other.position), size(other.size)
{
}

DelayLine& DelayLine::operator=(const DelayLine& other)
{
    if (this != &other)
    {
        buffer = other.buffer;
        data = buffer.data();
        position = other.position;
        size = other.size;
    }
    return *this;
}

void DelayLine::setSize(int n, bool clear)
{
    n = std::max(n, 0);
    if (n != size)
    {
        if (position >= n)
            position = 0;
        buffer.resize(static_cast<size_t>(n), 0.0);
        size = n;
        data = buffer.data();
    }
    if (clear)
        std::fill(buffer.begin(), buffer.end(), 0.0);
}

void DelayLine::process(double* samples, int numFrames) noexcept
{
    if (size == 0)
        return;
    if (size <= maxCopiedSize && numFrames >= size)
    {
        // A short delay over a longer block: shift the block by size samples in one move, put the
        // ring's samples (oldest first) in front and keep the block's last size samples as the new
        // ring. Runs of one or two swaps would cost a loop per sample.
        double last[maxCopiedSize];
        std::copy(samples + numFrames - size, samples + numFrames, last);
        std::copy_backward(samples, samples + numFrames - size, samples + numFrames);
        std::copy(data + position, data + size, samples);
        std::copy(data, data + position, samples + size - position);
        // The ring's position moves on as numFrames ticks would move it, the oldest sample there.
        position = static_cast<int>((static_cast<long>(position) + numFrames) % size);
        std::copy(last, last + size - position, data + position);
        std::copy(last + size - position, last + size, data);
        return;
    }
    // tick per sample is a swap of the sample with data[position]; do the swaps in runs that end
    // at the ring's end, so each run is one plain (vectorised) exchange of two arrays.
    while (numFrames > 0)
    {
        const int run = std::min(numFrames, size - position);
        std::swap_ranges(samples, samples + run, data + position);
        samples += run;
        numFrames -= run;
        position += run;
        if (position >= size)
            position = 0;
    }
}

bool DelayLine::isSilent() const noexcept
{
    return std::all_of(buffer.begin(), buffer.end(), [](double v) { return v == 0.0; });
}

} // namespace plexon
