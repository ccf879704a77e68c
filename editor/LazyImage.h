#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

// An image made on first use. The doubled pictures are large once decoded (a window-sized one is
// 12 MB at the large size) and only high-density displays show them, so they are decoded when
// first painted rather than when the window opens. Message thread only.
class LazyImage
{
public:
    LazyImage() = default;
    // load runs at most once, on the first call to get.
    explicit LazyImage(std::function<juce::Image()> load);

    // The image, made now if it has not been; null when there is nothing to load.
    const juce::Image& get() const;

private:
    mutable std::function<juce::Image()> loader;
    mutable juce::Image image;
};
