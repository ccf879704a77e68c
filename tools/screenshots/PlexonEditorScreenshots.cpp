// Renders the plug-in window to PNG files: both sizes, processing on and off, the about box open
// and the first introduction step, with audio flowing so the activity light is lit, and loudness
// matching on with a settled read-out. The normal size is also rendered as on a display with two
// device pixels per window pixel ("@2x", twice the width and height).
//   plexon_editor_screenshots OUTPUT_DIR
// Needs an X display (the editor asks the desktop for its size); settings go to a temporary
// folder, so the user's own settings file is never touched.

#include "PlexonAudioProcessor.h"
#include "PlexonEditor.h"
#include "PlexonParameters.h"
#include "PlexonSettingsFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

using plexon::PlexonParameters;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

void pumpMessages(int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(milliseconds);
    do
    {
        while (juce::dispatchNextMessageOnSystemQueue(true))
        {
        }
        juce::Thread::sleep(1);
    } while (juce::Time::getMillisecondCounter() < end);
}

// A few blocks of program-like material (two detuned tones and a pulse at about -10 dBFS) so
// the meters see signal and the compressor works.
void playAudio(PlexonAudioProcessor& processor, int blocks)
{
    static double phase = 0.0;
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const double t = phase / sampleRate;
            const double beat = std::fmod(t * 2.0, 1.0) < 0.08 ? 0.5 : 0.0;
            buffer.setSample(0, i, static_cast<float>(0.25 * std::sin(2.0 * M_PI * 110.0 * t) + beat));
            buffer.setSample(1, i, static_cast<float>(0.25 * std::sin(2.0 * M_PI * 164.0 * t) + beat));
            phase += 1.0;
        }
        processor.processBlock(buffer, midi);
    }
}

bool save(juce::Component& editor, const juce::String& path, float scale)
{
    const auto image = editor.createComponentSnapshot(editor.getLocalBounds(), true, scale);
    juce::File file(path);
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    const bool ok = out.openedOk() && png.writeImageToStream(image, out);
    std::printf("%s %s (%d x %d)\n", ok ? "wrote" : "FAILED", path.toRawUTF8(), image.getWidth(), image.getHeight());
    return ok;
}

int run(const juce::File& outputDir)
{
    outputDir.createDirectory();
    const auto settingsHome = juce::File::createTempFile("plexon-screenshots");
    settingsHome.createDirectory();
    ::setenv("XDG_CONFIG_HOME", settingsHome.getFullPathName().toRawUTF8(), 1);

    bool ok = true;
    {
        PlexonAudioProcessor processor;
        // The settings folder does not exist yet in the fresh home; without the file the
        // introduction would cover every picture.
        const juce::File configFile(PlexonSettingsFile::defaultPath());
        configFile.getParentDirectory().createDirectory();
        configFile.replaceWithText(R"({"suppressintro":true})");
        processor.setRateAndBufferSizeDetails(sampleRate, blockSize);
        processor.prepareToPlay(sampleRate, blockSize);
        processor.parameters.getParameter(PlexonParameters::inputGainId)->setValueNotifyingHost(
            processor.parameters.getParameterRange(PlexonParameters::inputGainId).convertTo0to1(3.5f));
        processor.parameters.getParameter(PlexonParameters::outputGainId)->setValueNotifyingHost(
            processor.parameters.getParameterRange(PlexonParameters::outputGainId).convertTo0to1(-1.0f));
        processor.parameters.getParameter(PlexonParameters::matchLoudnessId)->setValueNotifyingHost(1.0f);
        // Long enough for the loudness measurement to settle (a 3 s window, smoothed over 1 s).
        playAudio(processor, static_cast<int>(5.0 * sampleRate / blockSize));

        PlexonEditor editor(processor);
        editor.addToDesktop(0);
        editor.setVisible(true);
        auto& content = editor.getContent();
        auto* processing = processor.parameters.getParameter(PlexonParameters::enableProcessingId);
        int currentVariant = 0;
        const auto saveShot = [&](const juce::String& state)
        {
            const juce::String base = currentVariant == 0 ? "editor-700x648-" : "editor-900x833-";
            bool saved = save(editor, outputDir.getChildFile(base + state + ".png").getFullPathName(), 1.0f);
            if (currentVariant == 0)
                saved &= save(editor, outputDir.getChildFile(base + state + "@2x.png").getFullPathName(), 2.0f);
            return saved;
        };

        for (int variant = 0; variant < 2; ++variant)
        {
            editor.setZoomLevel(variant);
            currentVariant = variant;

            processing->setValueNotifyingHost(1.0f);
            for (int tick = 0; tick < 10; ++tick)
            {
                playAudio(processor, 4);
                pumpMessages(41);
            }
            ok &= saveShot("on");

            processing->setValueNotifyingHost(0.0f);
            pumpMessages(50);
            ok &= saveShot("off");
            processing->setValueNotifyingHost(1.0f);
            pumpMessages(50);

            content.infoButton.triggerClick();
            pumpMessages(200); // the button's pressed look lasts 100 ms
            ok &= saveShot("info");
            content.infoPopup.setVisible(false);

            content.introduction.start(content);
            pumpMessages(300);
            ok &= saveShot("introduction");
            content.introduction.currentIndex = content.introduction.getNumSteps();
            content.introduction.update(true);
            pumpMessages(50);
        }
        editor.setZoomLevel(0);
    }
    settingsHome.deleteRecursively();
    return ok ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    return run(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
}
