// test_alloc_count.h - a counting operator new for the tests that prove a loop allocates
// nothing. Include it in exactly one source of a test program: it replaces the global
// allocation functions of that program.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

// Counts operator new calls while count_allocations is on. The operator new takes memory from
// malloc, so the delete's free matches it (GCC cannot see that through inlining).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<bool> count_allocations{false};
static std::atomic<uint64_t> allocations{0};

void* operator new(size_t size) {
    if (count_allocations.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
