// fuzz_track.cpp - track files: any bytes give a track (keyless when damaged) whose keys the
// bytes hold, and whose values are finite wherever the file's values are moderate.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/core_track.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

// The bytes are borrowed from the fuzzer for one input; pos is the read cursor.
struct served_file {
    const uint8_t* data;
    size_t size, pos;
};
served_file served;

// Whatever path is asked for, the current input is served from its start.
void* serve_open(const char*, const char*) {
    served.pos = 0;
    return &served;
}
size_t serve_read(void* to, size_t size, size_t n, void* stream) {
    served_file* f = (served_file*)stream;
    size_t want = size * n, left = f->size - f->pos;
    size_t c = want < left ? want : left;
    // An empty input may come with a null pointer, which memcpy must not get even for 0 bytes.
    if (c) std::memcpy(to, f->data + f->pos, c);
    f->pos += c;
    return c;
}
int serve_close(void*) { return 0; }
const sync_io_cb serve_io = {serve_open, serve_read, serve_close};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    served = {data, size, 0};
    sync_device* device = sync_create_device("sync");
    FUZZ_CHECK(device != nullptr);
    // Set before the track is requested, so that its load reads the input and not the disk.
    sync_set_io_cb(device, &serve_io);
    const sync_track* track = sync_get_track(device, "fuzz");
    FUZZ_CHECK(track != nullptr);
    int keys = sync_track_key_count(track);
    // A count, then 9 bytes a key.
    FUZZ_CHECK(keys >= 0 && (size_t)keys <= (size < 4 ? 0 : (size - 4) / 9));
    bool moderate = true;
    for (int k = 0; k < keys; k++) {
        float v;
        // Key 1 has its value at 4 + 9 + 4 = 17, unaligned, hence the memcpy. The key count check
        // above keeps this in bounds.
        std::memcpy(&v, data + 4 + 9 * (size_t)k + 4, 4);
        // NaN fails the comparison too, so it also lifts the finiteness demand.
        moderate = moderate && std::fabs(v) <= 1e30f;
    }
    int32_t first_row = 0;
    if (keys > 0) std::memcpy(&first_row, data + 4, 4);
    // Computed in double, so that an extreme first row cannot overflow. First row 10 gives 9.5,
    // 10, 10.25 and 11.5.
    const double rows[] = {-1e9, (double)first_row - 0.5, (double)first_row, (double)first_row + 0.25,
                           (double)first_row + 1.5, 1e3, 1e9};
    for (double row : rows) {
        double v = sync_get_val(track, row);
        if (keys == 0) FUZZ_CHECK(v == 0.0);
        if (moderate) FUZZ_CHECK(std::isfinite(v));
    }
    sync_destroy_device(device);
    return 0;
}
