#pragma once

#include "OfflineRenderer.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

// A bounded single-producer, single-consumer queue of audio blocks for handing a stream between
// two threads. Blocks are allocated once, filled in place by the producer and read in place by the
// consumer; the hand-over is two atomic counters, so neither side ever takes a lock. A side that
// finds the queue full or empty sleeps on an atomic wait (a futex) until the other side has moved
// half the queue (or finished), so the threads wake rarely, not once per block.
class BlockQueue
{
public:
    struct Block
    {
        std::vector<double> samples; // interleaved
        int frames = 0;
    };

    BlockQueue(int numBlocks, int samplesPerBlock);

    // Producer: the next free block, waiting while every block is full; null once aborted.
    Block* beginWrite();
    void endWrite();
    // Producer: no more blocks; the consumer still gets the ones queued.
    void finish();

    // Consumer: the oldest full block, waiting while none is; null at the finished end or once aborted.
    const Block* beginRead();
    void endRead();

    // Either side: stop now; both sides' waits return null from here on.
    void abort();
    bool isAborted() const { return aborted.load(); }

private:
    void signal();

    std::vector<Block> blocks;
    const size_t batch; // blocks a sleeping side waits for: half the queue
    std::atomic<uint64_t> blocksWritten{0};
    std::atomic<uint64_t> blocksRead{0};
    std::atomic<bool> finished{false};
    std::atomic<bool> aborted{false};
    std::atomic<uint32_t> events{0}; // bumped after every change above; the waits sleep on it
};

// A source read on a thread of its own, up to a bounded number of blocks ahead of the caller, so
// that the decoding and whatever the wrapped source does per block (such as measuring) overlap
// with the caller's work. Whatever the wrapped source throws is thrown again from read().
// The wrapped source must outlive this object; its thread is joined on destruction.
class ReadAheadSource : public OfflineRenderer::Source
{
public:
    ReadAheadSource(OfflineRenderer::Source& source, int numBlocks);
    ~ReadAheadSource() override;
    ReadAheadSource(const ReadAheadSource&) = delete;
    ReadAheadSource& operator=(const ReadAheadSource&) = delete;

    int getNumChannels() const override { return channels; }
    double getSampleRate() const override { return sampleRate; }
    int read(double* interleaved, int maxFrames) override;

private:
    void run() noexcept;

    OfflineRenderer::Source& source;
    const int channels;
    const double sampleRate;
    BlockQueue queue;
    std::exception_ptr error; // set by the thread before it finishes the queue
    const BlockQueue::Block* current = nullptr;
    int currentOffset = 0; // frames of current already handed out
    std::thread thread;
};

// A sink written on a thread of its own: write() copies the block into a bounded queue and returns,
// waiting only while the queue is full. finish() waits for the last block to be written. An
// exception from the wrapped sink is thrown again from the next write() or from finish().
// The wrapped sink must outlive this object; its thread is joined on destruction.
class WriteBehindSink : public OfflineRenderer::Sink
{
public:
    WriteBehindSink(OfflineRenderer::Sink& sink, int numChannels, int numBlocks);
    ~WriteBehindSink() override;
    WriteBehindSink(const WriteBehindSink&) = delete;
    WriteBehindSink& operator=(const WriteBehindSink&) = delete;

    // At most OfflineRenderer::maxSegmentFrames frames.
    void write(const double* interleaved, int numFrames) override;
    void finish();

private:
    void run() noexcept;
    void stop() noexcept;

    OfflineRenderer::Sink& sink;
    const int channels;
    BlockQueue queue;
    std::exception_ptr error; // set by the thread before it aborts the queue
    std::thread thread;
};
