#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// The test thread is JUCE's message thread: plug-ins are created, prepared and driven on it.
int main(int argc, char** argv)
{
    // Only the editor's test needs a display, and brings its own. Without DISPLAY, JUCE (here and
    // in the loaded bundles) connects to :0 whenever some X server runs there, often another
    // program's short-lived virtual one, and dies with it: name a display that does not exist.
    if (const char* display = std::getenv("DISPLAY"); display == nullptr || *display == '\0')
        ::setenv("DISPLAY", ":65535", 1);
    testing::InitGoogleTest(&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
