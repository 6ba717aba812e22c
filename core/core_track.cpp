// core_track.cpp - sync player (devices, track loading, value lookup) and the timeline's tracks
// served from the embedded track files.
//
// Track data is read once, when a track is first fetched; every read result is checked, and a
// file that is short, claims an absurd key count or has rows out of order leaves its track
// without keys (constant 0) instead of half-loaded.
#include "core/core_track.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core_embed.h"

namespace {

// Capacities. The demo fetches 32 tracks; the rest of the pool serves lookups of names that
// have no file (each still gets its own keyless track).
const int sync_track_capacity = 64;
// Longest track name of the demo is "post:vignette" (13 bytes).
const int sync_name_max = 64;
const int sync_base_max = 32;
// Encoded path: base + "_" + up to 3 bytes per name byte + ".track" + NUL.
const int sync_path_max = sync_base_max + 1 + 3 * sync_name_max + 7;
// The largest track of the demo has 159 keys; a count beyond this is treated as bad bytes.
const int32_t sync_key_max = 1 << 16;

struct sync_key {
    int32_t row;
    float value;
    int8_t type;  // 0 step, 1 linear, 2 smooth, 3 ramp; other values give 0 for the segment
};

}  // namespace

struct sync_track {
    char name[sync_name_max];
    sync_key* keys;  // count entries, rows strictly ascending; null when count is 0
    int count;
};

struct sync_device {
    char base[sync_base_max];
    sync_io_cb io;  // all null until sync_set_io_cb
    sync_track tracks[sync_track_capacity];
    int track_count;
};

namespace {

int32_t le_i32(const unsigned char* b) {
    uint32_t u = (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) |
                 ((uint32_t)b[3] << 24);
    int32_t v;
    std::memcpy(&v, &u, 4);
    return v;
}

float le_f32(const unsigned char* b) {
    int32_t bits = le_i32(b);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

// Reads exactly n bytes; the callbacks' result is a byte count (item size 1 makes an
// item-count convention give the same number).
bool read_exact(const sync_io_cb& io, void* stream, unsigned char* out, size_t n) {
    return io.read(out, 1, n, stream) == n;
}

// Loads the keys of one file into track; leaves the track keyless on any fault.
void load_keys(const sync_io_cb& io, void* stream, sync_track* track) {
    unsigned char b[4];
    if (!read_exact(io, stream, b, 4)) return;
    int32_t n = le_i32(b);
    if (n <= 0 || n > sync_key_max) return;
    sync_key* keys = (sync_key*)std::calloc((size_t)n, sizeof(sync_key));
    if (!keys) return;
    for (int32_t k = 0; k < n; ++k) {
        unsigned char row[4], value[4], type[1];
        bool ok = read_exact(io, stream, row, 4) && read_exact(io, stream, value, 4) &&
                  read_exact(io, stream, type, 1);
        if (ok) {
            keys[k].row = le_i32(row);
            keys[k].value = le_f32(value);
            keys[k].type = (int8_t)type[0];
        }
        // The lookup's binary search needs strictly ascending rows.
        if (!ok || (k > 0 && keys[k].row <= keys[k - 1].row)) {
            std::free(keys);
            return;
        }
    }
    track->keys = keys;
    track->count = n;
}

// Index of the key at row r or, if none, of the last key below r; -1 when all lie above r.
int find_key(const sync_track* t, int32_t r) {
    int lo = 0, hi = t->count - 1, found = -1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        if (t->keys[mid].row <= r) {
            found = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return found;
}

// Share of the way from key a to key b at t in [0, 1): 0 step, t linear, smoothstep, t^2 ramp.
double curve(int8_t type, double t) {
    switch (type) {
        case 1: return t;
        case 2: return t * t * (3.0 - 2.0 * t);
        case 3: return t * t;
        default: return 0.0;
    }
}

bool known_type(int8_t type) { return type >= 0 && type <= 3; }

}  // namespace

sync_device* sync_create_device(const char* base) {
    if (!base || std::strlen(base) >= (size_t)sync_base_max) return nullptr;
    sync_device* d = (sync_device*)std::calloc(1, sizeof(sync_device));
    if (!d) return nullptr;
    std::strcpy(d->base, base);
    return d;
}

void sync_destroy_device(sync_device* device) {
    if (!device) return;
    for (int i = 0; i < device->track_count; ++i) std::free(device->tracks[i].keys);
    std::free(device);
}

void sync_set_io_cb(sync_device* device, const sync_io_cb* cb) {
    if (!device || !cb) return;
    device->io = *cb;
}

const sync_track* sync_get_track(sync_device* device, const char* name) {
    if (!device || !name || std::strlen(name) >= (size_t)sync_name_max) return nullptr;
    for (int i = 0; i < device->track_count; ++i)
        if (std::strcmp(device->tracks[i].name, name) == 0) return &device->tracks[i];
    if (device->track_count >= sync_track_capacity) return nullptr;

    sync_track* t = &device->tracks[device->track_count++];
    std::strcpy(t->name, name);
    t->keys = nullptr;
    t->count = 0;

    char path[sync_path_max];
    const sync_io_cb& io = device->io;
    if (!io.open || !io.read || !io.close) return t;
    if (!sync_track_path(device->base, name, path, sizeof path)) return t;
    void* stream = io.open(path, "rb");
    if (!stream) return t;
    load_keys(io, stream, t);
    io.close(stream);
    return t;
}

double sync_get_val(const sync_track* track, double row) {
    if (!track || track->count == 0) return 0.0;
    const sync_key* keys = track->keys;
    const int last = track->count - 1;
    // Rows outside the key range (NaN included) hold the end values; this also keeps the
    // floor within int range below.
    if (!(row >= (double)keys[0].row)) return keys[0].value;
    if (row >= (double)keys[last].row) return keys[last].value;

    int i = find_key(track, (int32_t)std::floor(row));
    const sync_key& a = keys[i];
    const sync_key& b = keys[i + 1];
    if (!known_type(a.type)) return 0.0;  // the whole segment of an unknown type reads 0
    // Widened before subtracting: rows far apart (bad bytes) would overflow int32.
    double t = (row - (double)a.row) / ((double)b.row - (double)a.row);
    float diff = b.value - a.value;
    return (double)a.value + (double)diff * curve(a.type, t);
}

int sync_track_key_count(const sync_track* track) { return track ? track->count : 0; }

// ---------------------------------------------------------------------------------------------
// The demo's tracks and their embedded files.

const char* const track_names[track_count] = {
    "bg.index",   "cam:at.x",   "cam:at.y",   "cam:at.z",    "cam:dist",      "cam:fov",
    "cam:index",  "cam:roll",   "cam:x",      "cam:y",       "cam:z",         "img0:alpha",
    "img0:angle", "img0:index", "img0:mode",  "img0:scale",  "img0:x",        "img0:y",
    "img1:alpha", "img1:angle", "img1:index", "img1:mode",   "img1:scale",    "img1:x",
    "img1:y",     "light",      "param",      "part",        "post:glow",     "post:vignette",
    "sim:shuffle", "sim:speed",
};

const char* const track_file_names[track_count] = {
    "sync_bg.index.track",        "sync_cam_3Aat.x.track",      "sync_cam_3Aat.y.track",
    "sync_cam_3Aat.z.track",      "sync_cam_3Adist.track",      "sync_cam_3Afov.track",
    "sync_cam_3Aindex.track",     "sync_cam_3Aroll.track",      "sync_cam_3Ax.track",
    "sync_cam_3Ay.track",         "sync_cam_3Az.track",         "sync_img0_3Aalpha.track",
    "sync_img0_3Aangle.track",    "sync_img0_3Aindex.track",    "sync_img0_3Amode.track",
    "sync_img0_3Ascale.track",    "sync_img0_3Ax.track",        "sync_img0_3Ay.track",
    "sync_img1_3Aalpha.track",    "sync_img1_3Aangle.track",    "sync_img1_3Aindex.track",
    "sync_img1_3Amode.track",     "sync_img1_3Ascale.track",    "sync_img1_3Ax.track",
    "sync_img1_3Ay.track",        "sync_light.track",           "sync_param.track",
    "sync_part.track",            "sync_post_3Aglow.track",     "sync_post_3Avignette.track",
    "sync_sim_3Ashuffle.track",   "sync_sim_3Aspeed.track",
};

namespace {

// Longest stored name plus the "tracks/" prefix of the embedded table.
const int track_lookup_max = 64;

track_file embedded_file(int index) {
    track_file f = {track_file_names[index], nullptr, 0};
    char name[track_lookup_max];
    std::snprintf(name, sizeof name, "tracks/%s", track_file_names[index]);
    uint32_t size = 0;
    f.data = embed_find(name, &size);
    f.size = f.data ? size : 0;
    return f;
}

}  // namespace

// The embedded table is constant data, so this runs safely during static initialisation.
const track_file track_files[track_count] = {
    embedded_file(0),  embedded_file(1),  embedded_file(2),  embedded_file(3),
    embedded_file(4),  embedded_file(5),  embedded_file(6),  embedded_file(7),
    embedded_file(8),  embedded_file(9),  embedded_file(10), embedded_file(11),
    embedded_file(12), embedded_file(13), embedded_file(14), embedded_file(15),
    embedded_file(16), embedded_file(17), embedded_file(18), embedded_file(19),
    embedded_file(20), embedded_file(21), embedded_file(22), embedded_file(23),
    embedded_file(24), embedded_file(25), embedded_file(26), embedded_file(27),
    embedded_file(28), embedded_file(29), embedded_file(30), embedded_file(31),
};

const sync_track* tracks[track_count] = {};
sync_device* track_device = nullptr;
const sync_io_cb track_io = {track_open, track_read, track_close};

void* track_open(const char* path, const char* mode) {
    (void)mode;
    if (!path) return nullptr;
    char wanted[sync_path_max];
    size_t len = std::strlen(path);
    if (len >= sizeof wanted) return nullptr;  // longer than any name the device can ask for
    for (size_t i = 0; i <= len; ++i) wanted[i] = path[i] == '-' ? '_' : path[i];

    for (int i = 0; i < track_count; ++i) {
        const track_file& f = track_files[i];
        if (std::strcmp(wanted, f.file_name) != 0) continue;
        if (!f.data) return nullptr;  // the build embedded no such file
        track_stream* s = (track_stream*)std::calloc(1, sizeof(track_stream));
        if (!s) return nullptr;
        s->size = (int32_t)(uint32_t)f.size;
        s->pos = 0;
        s->data = f.data;
        return s;
    }
    return nullptr;
}

size_t track_read(void* ptr, size_t size, size_t nitems, void* stream) {
    track_stream* s = (track_stream*)stream;
    if (!s || !ptr) return 0;
    size_t left = s->pos < s->size ? (size_t)(s->size - s->pos) : 0;
    size_t want = (size != 0 && nitems > SIZE_MAX / size) ? SIZE_MAX : size * nitems;
    size_t n = want < left ? want : left;
    std::memcpy(ptr, s->data + s->pos, n);
    s->pos += (int32_t)n;
    return n;
}

int track_close(void* stream) {
    std::free(stream);
    return 0;
}

void track_io_install(sync_device* device) { sync_set_io_cb(device, &track_io); }

void track_setup() {
    track_device = sync_create_device("sync");
    track_io_install(track_device);
    for (int i = 0; i < track_count; ++i) tracks[i] = sync_get_track(track_device, track_names[i]);
}
