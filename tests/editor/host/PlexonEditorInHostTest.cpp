// The built VST3 bundle's editor opened through JUCE's plug-in hosting, as a DAW opens it, on a
// virtual display: its window sizes, and the zoom button clicked with real X input (xdotool).
// Without an X display the tests are skipped; CTest runs them on a private one.

#include <gtest/gtest.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>

namespace
{
constexpr int waitMilliseconds = 5000;

// Runs the message loop until done() or the time is up; returns done().
template <typename Condition>
bool runUntil(Condition done, int milliseconds = waitMilliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(milliseconds);
    while (!done() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    return done();
}

// An X server JUCE could connect to (DISPLAY may name one that is not there).
bool haveDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0' && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// Clicks the left button at a screen position through the X server, at a person's pace, while
// the host's message loop keeps running (the plug-in reads its X events through it).
bool xClick(juce::Point<int> screenPosition)
{
    juce::ChildProcess xdotool;
    const juce::StringArray command{"xdotool", "mousemove", juce::String(screenPosition.x),
                                    juce::String(screenPosition.y), "sleep", "0.2", "mousedown", "1",
                                    "sleep", "0.15", "mouseup", "1", "sleep", "0.1"};
    if (!xdotool.start(command, 0))
        return false;
    runUntil([&] { return !xdotool.isRunning(); });
    return xdotool.getExitCode() == 0;
}

struct HostedPlugin
{
    HostedPlugin()
    {
        // The plug-in keeps its settings file in a folder of this run.
        home = juce::File::createTempFile("plexon-host-home");
        home.createDirectory();
        ::setenv("XDG_CONFIG_HOME", home.getFullPathName().toRawUTF8(), 1);
        home.getChildFile("Marvane Audio").getChildFile("Marvane Plexon").createDirectory();
        home.getChildFile("Marvane Audio/Marvane Plexon/config.ini").replaceWithText(R"({"suppressintro":true})");

        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile(found, PLEXON_VST3_BUNDLE);
        if (found.isEmpty())
            return;
        juce::String error;
        instance = format.createInstanceFromDescription(*found[0], 48000.0, 512, error);
    }

    ~HostedPlugin()
    {
        window.reset();
        instance.reset();
        home.deleteRecursively();
    }

    juce::File home;
    juce::VST3PluginFormat format;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::Component> window;
};
} // namespace

TEST(PlexonEditorInHost, OpensAtTheNormalSizeAndZoomsWithARealClick)
{
    if (!haveDisplay())
        GTEST_SKIP() << "needs an X display";

    HostedPlugin host;
    ASSERT_NE(host.instance, nullptr) << "the VST3 bundle loads";
    ASSERT_TRUE(host.instance->hasEditor());
    auto* editor = host.instance->createEditorIfNeeded();
    ASSERT_NE(editor, nullptr);
    host.window.reset(editor);
    editor->setTopLeftPosition(40, 40);
    editor->addToDesktop(0);
    editor->setVisible(true);
    runUntil([&] { return editor->getWidth() == 700; }, 1000);
    EXPECT_EQ(editor->getWidth(), 700);
    EXPECT_EQ(editor->getHeight(), 648);
    EXPECT_TRUE(host.home.getChildFile("Marvane Audio/Marvane Plexon/config.ini").loadFileAsString().contains("\"zoomlevel\":0"));

    // The zoom button sits at (546, 610), 51 x 30, in the normal window.
    ASSERT_TRUE(xClick(editor->localPointToGlobal(juce::Point<int>(571, 625))));
    EXPECT_TRUE(runUntil([&] { return editor->getWidth() == 900 && editor->getHeight() == 833; }))
        << "the host window follows the plug-in to 900 x 833, now " << editor->getWidth() << " x "
        << editor->getHeight();
    EXPECT_TRUE(runUntil([&]
    {
        return host.home.getChildFile("Marvane Audio/Marvane Plexon/config.ini").loadFileAsString().contains("\"zoomlevel\":1");
    }));

    // In the large window the zoom button is at (702, 785), 65 x 38.
    ASSERT_TRUE(xClick(editor->localPointToGlobal(juce::Point<int>(734, 804))));
    EXPECT_TRUE(runUntil([&] { return editor->getWidth() == 700 && editor->getHeight() == 648; }));

    // The big button switches processing in the plug-in.
    auto* processing = host.instance->getParameters()[2];
    ASSERT_EQ(processing->getName(100), "Enable Processing");
    ASSERT_EQ(processing->getValue(), 1.0f);
    ASSERT_TRUE(xClick(editor->localPointToGlobal(juce::Point<int>(350, 462))));
    EXPECT_TRUE(runUntil([&] { return processing->getValue() == 0.0f; }));
}
