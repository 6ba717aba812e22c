// physics_sched.cpp - the physics step's task scheduler (physics_sched.h).
//
// Memory order: the caller writes the loop fields, then stores the loop word; a thread that
// read that word (acquire) claims a chunk of that loop only by a compare-exchange on a range
// word that carries, or that it sets to, the same loop number, so it sees those fields, and
// the loop cannot end, nor its fields change, before that chunk is counted in the thread's
// progress word. A thread stores the count of chunks it has run in the loop to its own
// progress word whenever a range it took from runs dry; the store releases their effects and
// partial sums, and the caller's reads of the progress words acquire them. The futexes only
// put threads to sleep and wake them; every check that decides whether to sleep is made on
// the atomics, sequentially consistent against the counterpart that would wake the sleeper.
//
// What a loop costs beyond its chunks is a few cache-line transfers between cores: the loop
// word to each thread, each thread's progress word back to the caller. Everything else a
// loop touches is kept on lines that stay put: the ranges with their owners, the rarely
// written flags apart from the lines written per loop, the epoch untouched unless someone
// sleeps.
#include "physics/physics_sched.h"

#include <algorithm>
#include <climits>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
static inline void cpu_pause(void) { _mm_pause(); }
#else
static inline void cpu_pause(void) {}
#endif

// Pause instructions an idle worker spins before it blocks (some tens of microseconds: the
// loops of one step follow each other closely), and a waiting caller before it blocks.
static const int worker_spin = 20000;
static const int caller_spin = 4000;
// Pauses (about 30 ns each) a thread done with its own range waits before it looks through
// the others' for leftovers: in most loops every thread is there and none is left, and the
// look costs a cache-line transfer per range.
static const int steal_spin = 48;

static const int chunk_bits = 13;
static const uint64_t chunk_mask = (1u << chunk_bits) - 1u;
static const uint64_t loop_number_mask = (1ull << (64 - 2 * chunk_bits)) - 1ull;

// Loop words: loop number << 26 | chunk count << 13 | threads sharing the loop.
static uint64_t loop_pack(uint64_t loop, uint32_t chunks, uint32_t threads) {
    return (loop & loop_number_mask) << (2 * chunk_bits) | (uint64_t)chunks << chunk_bits | threads;
}
static uint32_t loop_of(uint64_t w) { return (uint32_t)(w >> (2 * chunk_bits)); }  // low 32 bits
static uint32_t loop_chunks(uint64_t w) { return (uint32_t)((w >> chunk_bits) & chunk_mask); }
static uint32_t loop_threads(uint64_t w) { return (uint32_t)(w & chunk_mask); }

static void futex_wait(void* word, uint32_t expected) {
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

static void futex_wake(void* word, int count) {
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

physics_scheduler::physics_scheduler(int workers)
    : btITaskScheduler("physics_scheduler"), worker_count(std::max(0, std::min(workers,
                                                                   physics_sched_max_workers))),
      threads(nullptr), loop_word(0), for_body(nullptr), sum_body(nullptr), loop_begin(0),
      loop_end(0), loop_chunk(1), active_workers(0), caller_waiting(0), sleep_hint(false),
      stopping(false), sleepers(0), busy(false), loop_number(0) {
    epoch.value.store(0);
    config.value.store(0);
    wake.value.store(0);
    for (int k = 0; k <= physics_sched_max_workers; k++) {
        ranges[k].word.store(0);  // loop 0: before the first loop (loop numbers start at 1)
        progress[k].word.store(0);
    }
    active_workers.store(worker_count);
    threads = new std::thread[worker_count];
    for (int i = 0; i < worker_count; i++) threads[i] = std::thread([this, i] { worker_main(i); });
}

physics_scheduler::~physics_scheduler() {
    stopping.store(true);
    epoch.value.fetch_add(1);
    config.value.fetch_add(1);
    futex_wake(&epoch.value, INT_MAX);
    futex_wake(&config.value, INT_MAX);
    for (int i = 0; i < worker_count; i++) threads[i].join();
    delete[] threads;
}

int physics_scheduler::getMaxNumThreads() const { return worker_count + 1; }

int physics_scheduler::getNumThreads() const { return active_workers.load() + 1; }

void physics_scheduler::setNumThreads(int count) {
    int workers = std::max(0, std::min(count - 1, worker_count));
    if (workers == active_workers.load()) return;
    active_workers.store(workers);
    config.value.fetch_add(1);
    futex_wake(&config.value, INT_MAX);  // workers now active leave their wait
    // Workers now inactive notice at their next wake-up (from the spin at once).
    epoch.value.fetch_add(1);
    futex_wake(&epoch.value, INT_MAX);
}

void physics_scheduler::sleepWorkerThreadsHint() { sleep_hint.store(true); }

// Range words: loop number (low 32 bits) << 32 | next chunk << 16 | end chunk.
static uint64_t range_pack(uint32_t loop, uint32_t next, uint32_t end) {
    return (uint64_t)loop << 32 | (uint64_t)next << 16 | end;
}
static uint32_t range_loop(uint64_t w) { return (uint32_t)(w >> 32); }
static uint32_t range_next(uint64_t w) { return (uint32_t)(w >> 16) & 0xffffu; }
static uint32_t range_end(uint64_t w) { return (uint32_t)w & 0xffffu; }

bool physics_scheduler::run_chunks(int slot, uint64_t c, bool others) {
    uint32_t loop = loop_of(c);
    uint32_t chunks = loop_chunks(c), threads = loop_threads(c);
    if (threads == 0) return false;
    // A thread without a range in this loop (more threads than chunks) only takes leftovers.
    if (!others && (uint32_t)slot >= threads) return false;
    // Chunks this thread already ran in this loop (a second call, for the leftovers).
    uint64_t mine = progress[slot].word.load(std::memory_order_relaxed);
    uint32_t total = range_loop(mine) == loop ? (uint32_t)mine : 0u, before = total;
    // The thread's own range, then, if asked, the others' leftovers, in slot order from its
    // own. Chunks are counted range by range, so that the loop ends as soon as its last chunk
    // does, not when every thread has looked through every range.
    for (uint32_t k = 0; k < (others ? threads : 1u); k++) {
        uint32_t r = ((uint32_t)slot + k) % threads;
        std::atomic<uint64_t>& range = ranges[r].word;
        uint64_t w = range.load(std::memory_order_acquire);
        int ran = 0;
        for (;;) {
            uint32_t chunk;
            uint64_t claimed;
            if (range_loop(w) == loop) {
                if (range_next(w) >= range_end(w)) break;
                chunk = range_next(w);
                claimed = w + (1u << 16);
            } else if ((int32_t)(loop - range_loop(w)) > 0) {
                // Nobody has claimed from this range in this loop yet: its bounds follow from
                // the loop word, and it is never empty (threads <= chunks).
                chunk = chunks * r / threads;
                claimed = range_pack(loop, chunk + 1, chunks * (r + 1) / threads);
            } else {
                break;  // the range belongs to a later loop: this thread's loop is over
            }
            if (!range.compare_exchange_weak(w, claimed, std::memory_order_acquire,
                                             std::memory_order_acquire)) {
                continue;  // w now holds the current word
            }
            int b = loop_begin + (int)chunk * loop_chunk;
            int e = std::min(b + loop_chunk, loop_end);
            if (sum_body) {
                sums[chunk] = sum_body->sumLoop(b, e);
            } else {
                for_body->forLoop(b, e);
            }
            ran++;
            w = range.load(std::memory_order_acquire);
        }
        if (ran == 0) continue;
        total += (uint32_t)ran;
        // Sequentially consistent store and load: either the caller's next count sees this
        // store, or this thread sees it waiting and wakes it (run_loop).
        progress[slot].word.store((uint64_t)loop << 32 | total);
        if (caller_waiting.load()) {
            wake.value.fetch_add(1);
            futex_wake(&wake.value, 1);
        }
        if (total == chunks) return true;  // the whole loop ran here
    }
    return total > before;
}

uint32_t physics_scheduler::finished_chunks(void) const {
    uint32_t loop = (uint32_t)loop_number, sum = 0;
    for (int k = 0; k <= worker_count; k++) {
        uint64_t w = progress[k].word.load();
        if ((uint32_t)(w >> 32) == loop) sum += (uint32_t)w;
    }
    return sum;
}

void physics_scheduler::worker_main(int index) {
    pthread_setname_np(pthread_self(), "physics_worker");  // for profilers and tests
    uint64_t own_done = 0, steal_done = 0;  // loop words whose own range / leftovers it took
    for (;;) {
        if (stopping.load()) return;
        if (index >= active_workers.load()) {
            uint32_t c = config.value.load();
            if (index >= active_workers.load() && !stopping.load()) futex_wait(&config.value, c);
            continue;
        }
        // The epoch before the loop word: a loop published after this read of the epoch is
        // either seen below or, once this thread counts as a sleeper, bumps the epoch.
        uint32_t e = epoch.value.load();
        uint64_t seen = loop_word.load(std::memory_order_acquire);
        if (seen != own_done) {
            own_done = seen;
            run_chunks(index + 1, seen, false);
        }
        // Wait for the next loop. The spin watches the loop word itself, so that the next
        // loop's word is at hand when it comes. A loop still running after a short while has
        // a slow or absent thread: then this one takes what is left in the others' ranges.
        bool work = false;
        for (int i = 0; i < worker_spin && !sleep_hint.load(std::memory_order_relaxed); i++) {
            cpu_pause();
            if (loop_word.load(std::memory_order_relaxed) != seen ||
                epoch.value.load(std::memory_order_relaxed) != e) {
                work = true;
                break;
            }
            if (i == steal_spin && seen != steal_done) {
                steal_done = seen;
                run_chunks(index + 1, seen, true);
            }
        }
        if (work) continue;
        sleepers.fetch_add(1);
        if (loop_word.load() == seen && epoch.value.load() == e && !stopping.load()) {
            futex_wait(&epoch.value, e);
        }
        sleepers.fetch_sub(1);
    }
}

// Iterations per chunk of a loop of n iterations with the given grain.
static int chunk_size(int n, int grain) {
    int chunk = std::max(grain, 1);
    if ((n + chunk - 1) / chunk > physics_sched_max_chunks) {
        chunk = (n + physics_sched_max_chunks - 1) / physics_sched_max_chunks;
    }
    return chunk;
}

void physics_scheduler::run_loop(int begin, int end, int grain) {
    int n = end - begin;
    int chunk = chunk_size(n, grain);
    int chunks = (n + chunk - 1) / chunk;
    loop_begin = begin;
    loop_end = end;
    loop_chunk = chunk;
    if (sleep_hint.load(std::memory_order_relaxed)) sleep_hint.store(false, std::memory_order_relaxed);
    loop_number++;
    // Each thread's own contiguous range of chunks (run_chunks): the same threads take the
    // same parts of the loops that follow one another (the solver's iterations over the same
    // batches), so the data they touch stays in their caches; a thread done with its own
    // range takes, a moment later, what others left.
    int threads = std::min(active_workers.load() + 1, chunks);
    uint64_t word = loop_pack(loop_number, (uint32_t)chunks, (uint32_t)threads);
    // Sequentially consistent store, then the sleepers' count: a worker that counts itself a
    // sleeper after this load sees the new word before it blocks.
    loop_word.store(word);
    if (sleepers.load() > 0) {
        epoch.value.fetch_add(1);
        futex_wake(&epoch.value, std::min(chunks - 1, active_workers.load()));
    }

    run_chunks(0, word, false);
    for (int i = 0; finished_chunks() != (uint32_t)chunks; i++) {
        if (i == steal_spin) run_chunks(0, word, true);
        if (i < caller_spin) {
            cpu_pause();
            continue;
        }
        caller_waiting.store(1);
        uint32_t ticket = wake.value.load();
        if (finished_chunks() != (uint32_t)chunks) futex_wait(&wake.value, ticket);
        caller_waiting.store(0);
    }
}

void physics_scheduler::parallelFor(int begin, int end, int grain, const btIParallelForBody& body) {
    if (end <= begin) return;
    bool idle = false;
    if (end - begin <= grain || active_workers.load() == 0 ||
        !busy.compare_exchange_strong(idle, true)) {
        body.forLoop(begin, end);
        return;
    }
    for_body = &body;
    sum_body = nullptr;
    run_loop(begin, end, grain);
    busy.store(false);
}

btScalar physics_scheduler::parallelSum(int begin, int end, int grain,
                                        const btIParallelSumBody& body) {
    if (end <= begin) return 0.0f;
    bool idle = false;
    if (end - begin <= grain || active_workers.load() == 0 ||
        !busy.compare_exchange_strong(idle, true)) {
        // Chunk by chunk here too, so that the sum is the same at any thread count.
        int chunk = chunk_size(end - begin, grain);
        btScalar sum = 0.0f;
        for (int b = begin; b < end; b += chunk) sum += body.sumLoop(b, std::min(b + chunk, end));
        return sum;
    }
    for_body = nullptr;
    sum_body = &body;
    run_loop(begin, end, grain);
    int chunks = (int)loop_chunks(loop_word.load(std::memory_order_relaxed));
    btScalar sum = 0.0f;
    for (int c = 0; c < chunks; c++) sum += sums[c];
    busy.store(false);
    return sum;
}
