// fuzz_common.h - shared helpers of the libFuzzer harnesses: standard output captured per
// input (the loaders report on it), its lines, and the check that aborts when a loader breaks
// its contract (libFuzzer then keeps the input as a crash).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Aborts with the reason when a contract does not hold.
#define FUZZ_CHECK(condition)                                                          \
    do {                                                                               \
        if (!(condition)) {                                                            \
            std::fprintf(stderr, "contract broken: %s (%s:%d)\n", #condition, __FILE__, \
                         __LINE__);                                                    \
            std::abort();                                                              \
        }                                                                              \
    } while (0)

// Standard output into memory between begin and end (glibc lets a program replace stdout).
struct fuzz_capture {
    FILE* saved;
    FILE* memory;
    char* text;
    size_t size;
};

inline void fuzz_capture_begin(fuzz_capture* c) {
    std::fflush(stdout);
    c->saved = stdout;
    c->text = nullptr;
    c->size = 0;
    c->memory = open_memstream(&c->text, &c->size);
    if (c->memory) stdout = c->memory;
}

// The captured lines, each without its newline; a last line without one is kept as it is.
inline std::vector<std::string> fuzz_capture_end(fuzz_capture* c) {
    std::vector<std::string> lines;
    if (!c->memory) return lines;
    std::fclose(c->memory);
    stdout = c->saved;
    std::string all(c->text ? c->text : "", c->size);
    std::free(c->text);
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos) end = all.size();
        lines.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

inline bool fuzz_starts_with(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}
