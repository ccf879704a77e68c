/*
 * Runs the loader on the first `get`, then drops it and keeps the result.
 */
#include "LazyImage.h"

LazyImage::LazyImage(std::function<juce::Image()> load) : loader(std::move(load))
{
}

const juce::Image& LazyImage::get() const
{
    if (loader != nullptr)
    {
        image = loader();
        loader = nullptr;
    }
    return image;
}
