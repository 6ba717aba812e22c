// physics_sched.h - the task scheduler the physics step runs on: a fixed pool of worker
// threads behind Bullet's scheduler interface (btITaskScheduler), installed with
// btSetTaskScheduler by the physics world's services.
//
// A parallel loop over [begin, end) with grain g is cut into chunks of g iterations (more
// when the loop would need over physics_sched_max_chunks chunks; the chunk size depends only
// on the loop's length and grain, never on the thread count). The chunks are split into one
// contiguous range per thread (the caller's first): each thread claims the chunks of its own
// range one by one; a thread done with its range that finds the loop still running a moment
// later (about 1.5 µs) claims those left in the others' ranges, until none is left. A thread
// thus takes the same part of every loop over the same data (the solver's iterations over its
// batches), which keeps that data in its cache, and a late or slow thread's part is taken by
// the others; in the common loop, where every thread is there, nobody reads the others'
// ranges. The caller then waits until every chunk has finished, counted exactly, without
// a time-out, and returns. A sum loop adds the chunks' partial sums in chunk order, so its
// result does not depend on which thread ran which chunk.
//
// Idle workers spin for a short, fixed number of pause instructions (no clock reads) in case
// the next loop follows at once, then block on a futex until a loop is published;
// sleepWorkerThreadsHint (called at the end of every physics step) sends spinning workers to
// sleep at once, so that between frames they cost nothing. A caller waiting for the last
// chunks spins as briefly and then blocks the same way.
//
// Thread rules: loops are started by one thread at a time (the main thread). A loop started
// while another runs (a nested loop inside a chunk, or a second thread) runs on its calling
// thread alone, as a plain loop. setNumThreads may be called between loops; workers beyond
// the chosen count stay asleep. The workers start in the constructor and are joined by the
// destructor (the program never destroys its scheduler).
// Depends on: Bullet's LinearMath (btThreads.h), Linux futexes.
#pragma once

#include <LinearMath/btThreads.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

// Chunks of one loop at most: the sum slots are fixed, and the loop word holds a chunk count
// of 13 bits.
static const int physics_sched_max_chunks = 4096;
// Workers at most: Bullet numbers its threads below BT_MAX_THREAD_COUNT, 0 being the caller.
static const int physics_sched_max_workers = (int)BT_MAX_THREAD_COUNT - 1;

class physics_scheduler : public btITaskScheduler {
public:
    // Starts workers threads (clamped to 0 .. physics_sched_max_workers), all active.
    explicit physics_scheduler(int workers);
    ~physics_scheduler() override;

    int getMaxNumThreads() const override;          // workers + 1 (the caller)
    int getNumThreads() const override;             // active workers + 1
    void setNumThreads(int threads) override;       // clamped to 1 .. getMaxNumThreads()
    void parallelFor(int begin, int end, int grain, const btIParallelForBody& body) override;
    btScalar parallelSum(int begin, int end, int grain, const btIParallelSumBody& body) override;
    void sleepWorkerThreadsHint() override;

private:
    struct alignas(64) padded_word {
        std::atomic<uint32_t> value;
    };
    struct alignas(64) padded_word64 {
        std::atomic<uint64_t> word;
    };

    // Runs chunks of the loop whose loop word is c from the range of the thread's slot (0: the
    // caller, worker i: i + 1) and, if others, then from the others', until none is left to
    // claim; false when it ran none in this call.
    bool run_chunks(int slot, uint64_t c, bool others);
    // Chunks of the current loop finished by all threads.
    uint32_t finished_chunks(void) const;
    // Publishes the loop described by the fields below, works on it and waits for it.
    void run_loop(int begin, int end, int grain);
    void worker_main(int index);

    int worker_count;
    std::thread* threads;  // worker_count threads

    // The published loop, on one cache line, so that a thread that sees a new loop word has
    // the loop's fields with it. The caller writes the fields, then stores the loop word:
    // loop number << 26 | chunk count << 13 | threads sharing the loop. A thread reads the
    // fields only after it has claimed a chunk of that loop (so never while they change).
    alignas(64) std::atomic<uint64_t> loop_word;
    const btIParallelForBody* for_body;
    const btIParallelSumBody* sum_body;
    int loop_begin, loop_end, loop_chunk;

    // Read by every thread, written rarely: apart from the lines written per loop.
    alignas(64) std::atomic<int32_t> active_workers;
    std::atomic<int32_t> caller_waiting;     // 1 while the caller blocks on wake
    std::atomic<bool> sleep_hint;
    std::atomic<bool> stopping;
    alignas(64) std::atomic<int32_t> sleepers;  // active workers blocked (or about to) on epoch
    padded_word epoch;                       // bumped when sleepers must wake; they block on it
    padded_word config;                      // bumped by setNumThreads and the destructor
    padded_word wake;                        // bumped by a thread that finished chunks while
                                             // the caller was blocked

    // Per thread slot, the range of chunks it takes first in a loop: loop number << 32 |
    // next << 16 | end. Not written by the caller: the first thread to claim a chunk of a
    // range in a loop (mostly its owner, whose cache holds the line) stores the range's
    // bounds, which follow from the loop word, along with that claim. Every claim is a
    // compare-exchange; the loop number keeps a late thread from claiming in a later loop.
    padded_word64 ranges[physics_sched_max_workers + 1];
    // Per thread slot, the chunks it has finished in a loop: loop number << 32 | count, stored
    // by that thread alone. The caller adds up the counts that carry the current loop number:
    // each thread writes its own line, so finishing threads do not queue on one shared word.
    padded_word64 progress[physics_sched_max_workers + 1];

    // The caller's own.
    alignas(64) std::atomic<bool> busy;      // a loop is running
    uint64_t loop_number;
    btScalar sums[physics_sched_max_chunks];  // partial sum of each chunk of a sum loop
};

// btParallelFor over [0, n) with a callable f(begin, end) as the loop body (Bullet's loop runs
// on the installed scheduler: this one, or the packaged Bullet's sequential one).
template <typename F>
struct physics_loop_body : public btIParallelForBody {
    explicit physics_loop_body(const F& f) : f(f) {}
    void forLoop(int begin, int end) const override { f(begin, end); }
    const F& f;
};

template <typename F>
inline void physics_parallel_for(int n, int grain, const F& f) {
    if (n <= 0) return;
    physics_loop_body<F> body(f);
    btParallelFor(0, n, grain, body);
}

// Blocks of size items that cover [0, n).
inline int physics_block_count(int n, int size) { return (n + size - 1) / size; }

// physics_parallel_for over the blocks of size items of [0, n): f(b, first, end) for block b,
// which holds items [first, end). The blocks depend only on n and size, never on the thread
// count, so what is counted per block and then added up in block order comes out the same.
template <typename F>
inline void physics_parallel_blocks(int n, int size, const F& f) {
    physics_parallel_for(physics_block_count(n, size), 1, [&f, n, size](int b0, int b1) {
        for (int b = b0; b < b1; b++) f(b, b * size, std::min(n, (b + 1) * size));
    });
}
