// core_track.h - the timeline: a small sync player and the 32 tracks of the demo.
//
// The player reads track files in the sync player's format through a record of I/O callbacks:
// a signed 32-bit key count, then per key a signed 32-bit row, a 32-bit float value and one
// signed byte of interpolation type (0 step, 1 linear, 2 smooth, 3 ramp), little-endian, keys
// in strictly ascending row order. A track is loaded completely when it is first fetched;
// lookups afterwards touch memory only. The timeline's files are compiled into the program
// ("tracks/<stored name>", core_embed.h) and served by the track_io callbacks.
//
// Main thread only; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>

struct sync_device;
struct sync_track;

// fread/fopen-like callbacks through which a device reads track files.
struct sync_io_cb {
    void* (*open)(const char* path, const char* mode);                    // stream or null
    size_t (*read)(void* ptr, size_t size, size_t nitems, void* stream);  // bytes copied
    int (*close)(void* stream);
};

// A device whose track files are named base + "_" + encoded track name + ".track".
// Null when out of memory or when base is null or longer than 31 bytes.
sync_device* sync_create_device(const char* base);
// Frees the device, its tracks and their keys; null is ignored.
void sync_destroy_device(sync_device* device);
// Replaces the device's I/O callbacks (copied); until then a device reads no files.
void sync_set_io_cb(sync_device* device, const sync_io_cb* cb);
// The track of that name, loading its file on the first request. A file that cannot be opened
// or holds bad bytes gives a track without keys. Null for a null or over-long name (over 63
// bytes) or a full device; sync_get_val treats null as a track without keys.
const sync_track* sync_get_track(sync_device* device, const char* name);
// The track's value at a fractional row: the first key's value before it, the last key's value
// at and after it, otherwise the segment's step, linear, smooth or ramp curve. 0 without keys.
double sync_get_val(const sync_track* track, double row);
// Number of keys of a track (0 for null); for checks of the loaded data.
int sync_track_key_count(const sync_track* track);

// Writes the file name the device asks its callbacks for: base + "_" + name + ".track", every
// byte of name other than ASCII letters, digits, '.', '_' and '/' written as '-' and two
// upper-case hex digits. Returns false (and writes "") when it does not fit in out_size bytes.
bool sync_track_path(const char* base, const char* name, char* out, size_t out_size);

// The tracks of the demo, in alphabetical order of their names; the value is the index.
enum track_index {
    track_bg_index,
    track_cam_at_x,
    track_cam_at_y,
    track_cam_at_z,
    track_cam_dist,
    track_cam_fov,
    track_cam_index,
    track_cam_roll,
    track_cam_x,
    track_cam_y,
    track_cam_z,
    track_img0_alpha,
    track_img0_angle,
    track_img0_index,
    track_img0_mode,
    track_img0_scale,
    track_img0_x,
    track_img0_y,
    track_img1_alpha,
    track_img1_angle,
    track_img1_index,
    track_img1_mode,
    track_img1_scale,
    track_img1_x,
    track_img1_y,
    track_light,
    track_param,
    track_part,
    track_post_glow,
    track_post_vignette,
    track_sim_shuffle,
    track_sim_speed,
    track_count
};

// An embedded track file: the name it is stored under, its bytes and their count.
struct track_file {
    const char* file_name;
    const unsigned char* data;  // null when the build embedded no such file
    uint64_t size;
};

// One open track file: read position over the file's bytes (no copy).
struct track_stream {
    int32_t size;
    int32_t pos;
    const unsigned char* data;
};

extern const char* const track_names[track_count];  // "bg.index" .. "sim:speed"
extern const char* const track_file_names[track_count];  // "sync_bg.index.track" ..
extern const sync_track* tracks[track_count];  // filled by track_setup, never changed after
extern sync_device* track_device;              // "sync"; the cleanup destroys it
extern const sync_io_cb track_io;              // track_open, track_read, track_close

// The embedded track files in track order (bytes looked up in the embedded table at start-up).
extern const track_file track_files[track_count];

// Opens the embedded file whose stored name equals path with every '-' read as '_'; the mode is
// not looked at. Null when nothing matches.
void* track_open(const char* path, const char* mode);
// Copies min(size x nitems, bytes left) bytes to ptr and advances; returns the bytes copied.
size_t track_read(void* ptr, size_t size, size_t nitems, void* stream);
// Frees the stream; returns 0.
int track_close(void* stream);

// Hands the device the embedded-file callbacks.
void track_io_install(sync_device* device);
// Init-time set-up: creates the device "sync", installs track_io and fetches the 32 tracks in
// the order of track_names. The cleanup calls sync_destroy_device(track_device).
void track_setup();
