/*
 * Moves audio between two threads through BlockQueue, a fixed ring of preallocated blocks indexed
 * by two ever-growing counters modulo its size, plus an event counter that sleeping sides wait on.
 * ReadAheadSource runs the wrapped source's reads on a background thread that fills blocks, and
 * its read() hands those blocks out piecewise. WriteBehindSink copies each write() into a block,
 * and a background thread passes the blocks to the wrapped sink. Each wrapper carries a failure
 * across threads in an exception_ptr, stored before the queue is finished or aborted, so the other
 * side can rethrow it once the queue reports the end.
 */
#include "PipelinedStream.h"

#include <algorithm>
#include <stdexcept>

// batch is half the block count but at least 1, so a one-block queue still works; with 8 blocks,
// batch is 4.
BlockQueue::BlockQueue(int numBlocks, int samplesPerBlock)
    : blocks(static_cast<size_t>(numBlocks), Block{std::vector<double>(static_cast<size_t>(samplesPerBlock)), 0}),
      batch(std::max<size_t>(1, blocks.size() / 2))
{
}

void BlockQueue::signal()
{
    // The counter is bumped before notify so that any waiter that loaded the old value sees a
    // change and returns.
    events.fetch_add(1);
    events.notify_all();
}

// A side that finds the queue full (producer) or empty (consumer) sleeps until half of it has
// moved, and the other side signals only as it crosses that mark: each side wakes a few times per
// queue's worth of blocks instead of once per block. Every wait reads the event count before
// testing its condition, so a signal after the test makes wait() return at once.
BlockQueue::Block* BlockQueue::beginWrite()
{
    const uint64_t written = blocksWritten.load(std::memory_order_relaxed);
    // The first pass accepts any free slot; after sleeping, the producer needs batch free slots.
    // With 8 blocks and batch 4, it runs on while fewer than 8 are queued, and once woken resumes
    // only when at most 4 are queued.
    for (uint64_t mostFull = blocks.size() - 1;; mostFull = blocks.size() - batch)
    {
        const uint32_t seen = events.load();
        if (aborted.load())
            return nullptr;
        // The acquire pairs with the release in endRead, so the consumer has finished with the
        // slot before it is overwritten.
        if (written - blocksRead.load(std::memory_order_acquire) <= mostFull)
            return &blocks[written % blocks.size()];
        events.wait(seen);
    }
}

void BlockQueue::endWrite()
{
    const uint64_t written = blocksWritten.fetch_add(1, std::memory_order_release) + 1;
    // Signals when the depth reaches exactly batch, the mark a consumer sleeping in beginRead
    // waits for. A sleeping consumer does not move blocksRead, so the depth climbs through batch
    // one step at a time.
    if (written - blocksRead.load() == batch)
        signal();
}

void BlockQueue::finish()
{
    // Wakes any sleeper regardless of marks, because a short final run may never reach batch.
    finished = true;
    signal();
}

const BlockQueue::Block* BlockQueue::beginRead()
{
    const uint64_t read = blocksRead.load(std::memory_order_relaxed);
    // The first pass takes any queued block; after sleeping, the consumer waits for batch blocks.
    for (uint64_t wanted = 1;; wanted = batch)
    {
        const uint32_t seen = events.load();
        if (aborted.load())
            return nullptr;
        const uint64_t available = blocksWritten.load(std::memory_order_acquire) - read;
        // Once the queue is finished, a partial batch is drained rather than waited for.
        if (available >= wanted || (available > 0 && finished.load()))
            return &blocks[read % blocks.size()];
        if (finished.load())
            return nullptr;
        events.wait(seen);
    }
}

void BlockQueue::endRead()
{
    const uint64_t read = blocksRead.fetch_add(1, std::memory_order_release) + 1;
    // Signals when the free slots reach batch, that is, when the depth falls to size - batch, the
    // mark a sleeping producer waits for.
    if (blocksWritten.load() - read == blocks.size() - batch)
        signal();
}

void BlockQueue::abort()
{
    aborted = true;
    signal();
}

ReadAheadSource::ReadAheadSource(OfflineRenderer::Source& s, int numBlocks)
    : source(s), channels(s.getNumChannels()), sampleRate(s.getSampleRate()),
      queue(numBlocks, OfflineRenderer::maxSegmentFrames * s.getNumChannels())
{
    // The thread is started in the body, after every member that run uses has been constructed.
    thread = std::thread([this] { run(); });
}

ReadAheadSource::~ReadAheadSource()
{
    // Aborting before the join is needed because the thread may be asleep in beginWrite with a
    // full queue and would otherwise never return.
    queue.abort();
    thread.join();
}

void ReadAheadSource::run() noexcept
{
    try
    {
        for (BlockQueue::Block* block = queue.beginWrite(); block != nullptr; block = queue.beginWrite())
        {
            // Whole blocks, whatever the source's reads: only the last one is short.
            block->frames = 0;
            while (block->frames < OfflineRenderer::maxSegmentFrames)
            {
                const int got = source.read(block->samples.data() + static_cast<size_t>(block->frames * channels),
                                            OfflineRenderer::maxSegmentFrames - block->frames);
                if (got <= 0)
                    break;
                block->frames += got;
            }
            // An empty block is never published, so a reader never receives a zero-frame block.
            if (block->frames == 0)
                break;
            queue.endWrite();
        }
    }
    catch (...)
    {
        error = std::current_exception();
    }
    // Reached both at the normal end and after an exception, so the reader always sees an end.
    queue.finish();
}

int ReadAheadSource::read(double* interleaved, int maxFrames)
{
    // A block is held across calls and handed out in pieces when maxFrames is smaller than the
    // block. endRead releases the slot only after its last frame is copied, so the producer cannot
    // refill it meanwhile.
    if (current == nullptr)
    {
        current = queue.beginRead();
        currentOffset = 0;
        if (current == nullptr)
        {
            // finish() follows the store of the error, and beginRead saw it finished.
            if (error)
                std::rethrow_exception(error);
            // Also returned for an aborted queue; only the destructor aborts it.
            return 0;
        }
    }
    const int frames = std::min(maxFrames, current->frames - currentOffset);
    std::copy_n(current->samples.data() + static_cast<size_t>(currentOffset * channels),
                static_cast<size_t>(frames * channels), interleaved);
    currentOffset += frames;
    if (currentOffset == current->frames)
    {
        current = nullptr;
        queue.endRead();
    }
    return frames;
}

WriteBehindSink::WriteBehindSink(OfflineRenderer::Sink& s, int numChannels, int numBlocks)
    : sink(s), channels(numChannels), queue(numBlocks, OfflineRenderer::maxSegmentFrames * numChannels)
{
    thread = std::thread([this] { run(); });
}

WriteBehindSink::~WriteBehindSink()
{
    stop();
}

void WriteBehindSink::run() noexcept
{
    try
    {
        for (const BlockQueue::Block* block = queue.beginRead(); block != nullptr; block = queue.beginRead())
        {
            sink.write(block->samples.data(), block->frames);
            queue.endRead();
        }
    }
    catch (...)
    {
        error = std::current_exception();
        // Aborting wakes a producer blocked in write, so it can rethrow instead of waiting on a
        // queue that nobody drains.
        queue.abort();
    }
}

void WriteBehindSink::write(const double* interleaved, int numFrames)
{
    if (numFrames > OfflineRenderer::maxSegmentFrames)
        throw std::invalid_argument("WriteBehindSink takes at most one segment per write");
    BlockQueue::Block* block = queue.beginWrite();
    if (block == nullptr)
    {
        // Aborted: only the writing thread aborts, after storing its error.
        stop();
        std::rethrow_exception(error);
    }
    std::copy_n(interleaved, static_cast<size_t>(numFrames * channels), block->samples.data());
    block->frames = numFrames;
    queue.endWrite();
}

void WriteBehindSink::finish()
{
    // finish rather than abort lets the thread write every queued block before join returns.
    queue.finish();
    thread.join();
    if (error)
        std::rethrow_exception(error);
}

void WriteBehindSink::stop() noexcept
{
    // joinable is false once finish or an earlier stop has joined, so destruction after finish
    // neither aborts nor joins again.
    if (thread.joinable())
    {
        queue.abort();
        thread.join();
    }
}
