// test_alloc_count.h - a counting operator new for the tests that prove a loop allocates
// nothing. Include it in exactly one source of a test program: it replaces the global
// allocation functions of that program.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

// Counting allocator: counts allocations through every replaceable operator new while counting
// is on. All of them take memory from malloc (aligned_alloc for the aligned forms) and every
// operator delete frees it, so allocation and release match whichever forms the library pairs
// (GCC cannot see that through inlining).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<bool> count_allocations{false};
static std::atomic<uint64_t> allocations{0};

static void* counted_alloc(size_t size, size_t alignment) {
    if (count_allocations.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    // aligned_alloc wants a size that is a multiple of the alignment.
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

static void* counted_new(size_t size, size_t alignment) {
    void* p = counted_alloc(size, alignment);
    if (!p) throw std::bad_alloc();
    return p;
}

void* operator new(size_t size) { return counted_new(size, 0); }
void* operator new[](size_t size) { return counted_new(size, 0); }
void* operator new(size_t size, std::align_val_t a) { return counted_new(size, (size_t)a); }
void* operator new[](size_t size, std::align_val_t a) { return counted_new(size, (size_t)a); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size, 0); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size, 0); }
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return counted_alloc(size, (size_t)a);
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return counted_alloc(size, (size_t)a);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
