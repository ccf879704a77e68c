// The audio processor called from several threads at once, as hosts do: an audio thread running
// blocks under the callback lock, a set-up thread preparing again and again, automation switching
// the resolution and moving the gains, and a state thread saving and restoring. Run under
// ThreadSanitizer by scripts/sanitize; in the ordinary build it still catches deadlocks, crashes
// and a processor left unusable.
#include "PlexonAudioProcessor.h"
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace PluginTestSupport;

TEST(PlexonAudioProcessorRace, PreparationBlocksResolutionChangesAndStateCallsFromSeveralThreads)
{
    PlexonAudioProcessor processor;
    processor.prepareToPlay(48000.0, 512);
    juce::MemoryBlock highResolutionState;
    {
        PlexonAudioProcessor source;
        setParameter(source, "Enable High Resolution", 1.0f);
        setParameter(source, "Input Gain", 0.75f);
        source.getStateInformation(highResolutionState);
    }

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<bool> unclean{false};
    std::thread audio([&] {
        const auto program = makeProgram(3000, 48000.0, 41);
        juce::AudioBuffer<float> floats(2, 3000);
        juce::AudioBuffer<double> doubles(2, 3000);
        juce::MidiBuffer midi;
        const int sizes[] = {64, 512, 3000, 1};
        while (!stop.load())
        {
            const int frames = sizes[blocks.load() % 4];
            for (int c = 0; c < 2; ++c)
                for (int n = 0; n < frames; ++n)
                {
                    floats.setSample(c, n, static_cast<float>(program.data[static_cast<size_t>(c)][static_cast<size_t>(n)]));
                    doubles.setSample(c, n, program.data[static_cast<size_t>(c)][static_cast<size_t>(n)]);
                }
            floats.setSize(2, frames, true, false, true);
            doubles.setSize(2, frames, true, false, true);
            {
                // The hosts' wrappers hold the callback lock around every block.
                const juce::ScopedLock lock(processor.getCallbackLock());
                processor.processBlock(floats, midi);
                processor.processBlock(doubles, midi);
            }
            for (int n = 0; n < frames; ++n)
                if (!std::isfinite(floats.getSample(0, n)) || !std::isfinite(doubles.getSample(1, n)))
                    unclean = true;
            floats.setSize(2, 3000, false, false, true);
            doubles.setSize(2, 3000, false, false, true);
            ++blocks;
        }
    });

    std::thread setUp([&] {
        const double rates[] = {44100.0, 96000.0, 48000.0};
        for (int i = 0; i < 6; ++i)
        {
            processor.releaseResources();
            processor.prepareToPlay(rates[i % 3], 512);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    std::thread automation([&] {
        for (int i = 0; i < 40; ++i)
        {
            setParameter(processor, "Enable High Resolution", static_cast<float>(i % 2));
            setParameter(processor, "Output Gain", static_cast<float>(i % 5) / 4.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    std::thread state([&] {
        for (int i = 0; i < 40; ++i)
        {
            juce::MemoryBlock saved;
            processor.getStateInformation(saved);
            const auto& restore = i % 2 == 0 ? highResolutionState : saved;
            processor.setStateInformation(restore.getData(), static_cast<int>(restore.getSize()));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    setUp.join();
    automation.join();
    state.join();
    stop = true;
    audio.join();
    EXPECT_GT(blocks.load(), 0);
    EXPECT_FALSE(unclean.load());

    // Settled: the last request wins and the processor runs with its latency.
    setParameter(processor, "Enable High Resolution", 1.0f);
    const int expected = engineLatency(48000.0, true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (processor.getLatencySamples() != expected && std::chrono::steady_clock::now() < deadline)
        processInHostBlocks<float>(processor, StereoBuffer(512), 512);
    EXPECT_EQ(processor.getLatencySamples(), expected);
    auto out = processInHostBlocks<float>(processor, makeProgram(8192, 48000.0, 42), 512);
    EXPECT_GT(std::abs(out[0][static_cast<size_t>(indexOfPeak(out[0]))]), 0.01);
}
