// gen_tracks.cpp - build-time track compiler: authored key lists (assets/tracks/*.keys) to
// track files in the sync player's format.
//
// Usage: gen_tracks <output dir> <keys file>...
// A keys file is text: '#' starts a comment; the first line names the track ("track cam:x");
// every further line is one key "row value type", type one of step, linear, smooth, ramp.
// Rows must be non-negative and strictly ascending, values finite. Each file becomes
// <output dir>/<stored name>, the stored name being the encoded request name with '_' for '-'
// (so "cam:x" is stored as "sync_cam_3Ax.track"). Output: a signed 32-bit key count, then per
// key a signed 32-bit row, a 32-bit float and a signed byte of type, little-endian.
// Any error is reported on stderr and ends the run with status 1 (no partial output kept).
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core_track.h"

namespace {

// Capacities: the largest track has 159 keys; names are short.
const int keys_max = 4096;
const int line_max = 256;
const int name_max = 64;
const int path_max = 1024;

struct key {
    int32_t row;
    float value;
    int8_t type;
};

struct track_source {
    char name[name_max];
    key keys[keys_max];
    int count;
};

track_source source;  // one file at a time

int type_from_word(const char* w) {
    static const char* const words[4] = {"step", "linear", "smooth", "ramp"};
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(w, words[i]) == 0) return i;
    return -1;
}

bool fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "gen_tracks: %s:%d: %s\n", file, line, what);
    return false;
}

// Parses one keys file into source.
bool parse(const char* file) {
    FILE* f = std::fopen(file, "r");
    if (!f) return fail(file, 0, std::strerror(errno));
    source.name[0] = '\0';
    source.count = 0;
    char buf[line_max];
    int line = 0;
    bool ok = true;
    while (ok && std::fgets(buf, sizeof buf, f)) {
        ++line;
        size_t len = std::strlen(buf);
        if (len == sizeof buf - 1 && buf[len - 1] != '\n' && !std::feof(f)) {
            ok = fail(file, line, "line too long");
            break;
        }
        if (char* hash = std::strchr(buf, '#')) *hash = '\0';
        char a[line_max], b[line_max], c[line_max], extra[2];
        int n = std::sscanf(buf, "%255s %255s %255s %1s", a, b, c, extra);
        if (n <= 0) continue;
        if (source.name[0] == '\0') {
            if (n != 2 || std::strcmp(a, "track") != 0 || std::strlen(b) >= (size_t)name_max)
                ok = fail(file, line, "expected \"track <name>\" first");
            else
                std::strcpy(source.name, b);
            continue;
        }
        if (n != 3) {
            ok = fail(file, line, "expected \"row value type\"");
            break;
        }
        char* end = nullptr;
        errno = 0;
        long row = std::strtol(a, &end, 10);
        if (*end || errno || row < 0 || row > INT32_MAX) {
            ok = fail(file, line, "bad row");
            break;
        }
        float value = std::strtof(b, &end);
        if (*end || !std::isfinite(value)) {
            ok = fail(file, line, "bad value");
            break;
        }
        int type = type_from_word(c);
        if (type < 0) {
            ok = fail(file, line, "type must be step, linear, smooth or ramp");
            break;
        }
        if (source.count > 0 && row <= source.keys[source.count - 1].row) {
            ok = fail(file, line, "rows must be strictly ascending");
            break;
        }
        if (source.count == keys_max) {
            ok = fail(file, line, "too many keys");
            break;
        }
        source.keys[source.count++] = {(int32_t)row, value, (int8_t)type};
    }
    if (ok && std::ferror(f)) ok = fail(file, line, "read error");
    if (ok && source.name[0] == '\0') ok = fail(file, line, "no track name");
    std::fclose(f);
    return ok;
}

void put_i32(unsigned char* p, int32_t v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(u >> (8 * i));
}

// Writes source as a track file under its stored name in dir.
bool write(const char* dir, const char* from) {
    char stored[path_max];
    if (!sync_track_path("sync", source.name, stored, sizeof stored))
        return fail(from, 0, "track name too long");
    for (char* p = stored; *p; ++p)
        if (*p == '-') *p = '_';
    char path[path_max];
    if (std::snprintf(path, sizeof path, "%s/%s", dir, stored) >= (int)sizeof path)
        return fail(from, 0, "output path too long");

    FILE* f = std::fopen(path, "wb");
    if (!f) return fail(path, 0, std::strerror(errno));
    unsigned char head[4];
    put_i32(head, source.count);
    bool ok = std::fwrite(head, 1, 4, f) == 4;
    for (int k = 0; ok && k < source.count; ++k) {
        unsigned char rec[9];
        int32_t bits;
        std::memcpy(&bits, &source.keys[k].value, 4);
        put_i32(rec, source.keys[k].row);
        put_i32(rec + 4, bits);
        rec[8] = (unsigned char)source.keys[k].type;
        ok = std::fwrite(rec, 1, 9, f) == 9;
    }
    if (std::fclose(f) != 0) ok = false;
    if (!ok) {
        std::remove(path);
        return fail(path, 0, "write failed");
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: gen_tracks <output dir> <keys file>...\n");
        return 1;
    }
    for (int i = 2; i < argc; ++i)
        if (!parse(argv[i]) || !write(argv[1], argv[i])) return 1;
    return 0;
}
