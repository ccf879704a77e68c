#include "DelayLine.h"

#include <algorithm>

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
