#pragma once

#include <vector>

namespace plexon
{

// A circular single-channel delay of getSize() samples; size 0 delays by nothing. The oldest
// sample sits at the write position, so one tick reads it and overwrites it with the new input.
class DelayLine
{
public:
    DelayLine() = default;
    DelayLine(const DelayLine& other);
    DelayLine& operator=(const DelayLine& other);

    int getSize() const noexcept { return size; }
    int getPosition() const noexcept { return position; }

    // Resizes keeping existing samples (new ones are 0.0); a position beyond the new end restarts
    // at 0. With clear, every sample becomes 0.0 and the position is kept.
    void setSize(int n, bool clear);

    // Returns the sample written getSize() ticks ago and stores x. Requires getSize() > 0.
    double tick(double x) noexcept
    {
        const double out = data[position];
        push(x);
        return out;
    }

    // Stores x without reading, keeping the line primed.
    void push(double x) noexcept
    {
        data[position] = x;
        if (++position >= size)
            position = 0;
    }

    // Delays a block in place; a line of size 0 leaves it unchanged.
    void process(double* samples, int numFrames) noexcept;

    bool isSilent() const noexcept;

private:
    // Lines up to this size delay a block by moving it, longer ones by swapping with the ring.
    static constexpr int maxCopiedSize = 64;

    std::vector<double> buffer;
    double* data = nullptr;
    int position = 0;
    int size = 0;
};

} // namespace plexon
