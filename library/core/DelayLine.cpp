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
    for (int i = 0; i < numFrames; ++i)
        samples[i] = tick(samples[i]);
}

bool DelayLine::isSilent() const noexcept
{
    return std::all_of(buffer.begin(), buffer.end(), [](double v) { return v == 0.0; });
}
