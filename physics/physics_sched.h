// physics_sched.h - the task scheduler the physics step runs on: a fixed pool of worker
// threads behind Bullet's scheduler interface (btITaskScheduler), installed with
// btSetTaskScheduler by the physics world's services.
//
// A parallel loop over [begin, end) with grain g is cut into chunks of g iterations (more
// when the loop would need over physics_sched_max_chunks chunks; the chunk size depends only
// on the loop's length and grain, never on the thread count). The chunks are split into one
// contiguous range per thread (the caller's first): each thread claims the chunks of its own
// range one by one, then those left in the others' ranges, until none is left. A thread thus
// takes the same part of every loop over the same data (the solver's iterations over its
// batches), which keeps that data in its cache, and a late or slow thread's part is taken by
// the others. The caller then waits until every chunk has finished, counted exactly, without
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

    // Runs chunks of the current loop, from the range of the thread's slot (0: the caller,
    // worker i: i + 1) and then from the others', until none is left to claim; false when it
    // ran none.
    bool run_chunks(int slot);
    // Publishes the loop described by the fields below, works on it and waits for it.
    void run_loop(int begin, int end, int grain);
    void worker_main(int index);

    int worker_count;
    std::thread* threads;  // worker_count threads

    // The published loop. Written by the caller before the loop word is stored; read by a
    // thread only after it has claimed a chunk of that loop (so never while it is rewritten).
    const btIParallelForBody* for_body;
    const btIParallelSumBody* sum_body;
    int loop_begin, loop_end, loop_chunk;
    btScalar sums[physics_sched_max_chunks];  // partial sum of each chunk of a sum loop

    // Loop word: loop number << 26 | chunk count << 13 | threads sharing it, stored (release)
    // once the loop's fields and ranges are written.
    alignas(64) std::atomic<uint64_t> loop_word;
    // Per thread slot, the chunks it takes first: loop number << 32 | next << 16 | end. A
    // thread claims a chunk by advancing next with a compare-exchange; the loop number keeps
    // a late thread from claiming in a loop other than the one whose word it read.
    struct alignas(64) range_word {
        std::atomic<uint64_t> word;
    };
    range_word ranges[physics_sched_max_workers + 1];
    alignas(64) std::atomic<int32_t> done;   // finished chunks of the current loop
    std::atomic<int32_t> caller_waiting;     // 1 while the caller blocks on done
    padded_word epoch;                       // bumped per published loop; workers block on it
    padded_word config;                      // bumped by setNumThreads and the destructor
    alignas(64) std::atomic<int32_t> sleepers;  // active workers blocked (or about to) on epoch
    std::atomic<int32_t> active_workers;
    std::atomic<bool> sleep_hint;
    std::atomic<bool> stopping;
    std::atomic<bool> busy;                  // a loop is running
    uint64_t loop_number;                    // caller only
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
