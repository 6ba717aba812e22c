// test_alloc_count.h - a counting operator new for the tests that prove a loop allocates
// nothing. Include it in exactly one source of a test program: it replaces the global
// allocation functions of that program, and routes Bullet's allocator (btAlignedAlloc, which
// takes memory from malloc, not from operator new) through a counter of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <LinearMath/btAlignedAllocator.h>

// Counting allocator: counts allocations through every replaceable operator new while counting
// is on. All of them take memory from malloc (aligned_alloc for the aligned forms) and every
// operator delete frees it, so allocation and release match whichever forms the library pairs
// (GCC cannot see that through inlining).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<bool> count_allocations{false};
static std::atomic<uint64_t> allocations{0};         // operator new
static std::atomic<uint64_t> bullet_allocations{0};  // btAlignedAlloc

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

// Bullet: the same block layout as its own aligned allocator (the block's start stored just
// below the aligned address), so that memory taken before these are installed (static
// initialisers) is freed correctly by them, and the other way round.
static void* counted_bullet_aligned(size_t size, int alignment) {
    if (count_allocations.load(std::memory_order_relaxed)) {
        bullet_allocations.fetch_add(1, std::memory_order_relaxed);
    }
    char* block = (char*)std::malloc(size + sizeof(void*) + (size_t)alignment - 1);
    if (!block) return nullptr;
    uintptr_t start = (uintptr_t)(block + sizeof(void*));
    char* aligned = (char*)((start + (uintptr_t)alignment - 1) & ~((uintptr_t)alignment - 1));
    ((void**)aligned)[-1] = block;
    return aligned;
}
static void counted_bullet_aligned_free(void* p) {
    if (p) std::free(((void**)p)[-1]);
}
// Only the aligned allocator above calls these; installed so that nothing of Bullet's
// reaches malloc uncounted.
static void* counted_bullet_alloc(size_t size) {
    if (count_allocations.load(std::memory_order_relaxed)) {
        bullet_allocations.fetch_add(1, std::memory_order_relaxed);
    }
    return std::malloc(size);
}
static void counted_bullet_free(void* p) { std::free(p); }
static const bool bullet_counted = [] {
    btAlignedAllocSetCustom(counted_bullet_alloc, counted_bullet_free);
    btAlignedAllocSetCustomAligned(counted_bullet_aligned, counted_bullet_aligned_free);
    return true;
}();
