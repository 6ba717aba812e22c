// core_track_path.cpp - the file name a sync device asks for: the track name encoded into a
// path. Also compiled into the track compiler (assets/tracks/gen_tracks.cpp), so the stored names and
// the requested names come from one encoder.
#include <cstring>

#include "core/core_track.h"

namespace {

bool keeps_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '/';
}

// Appends s to out[0..cap) at *len, keeping room for the NUL; false when it does not fit.
bool append(char* out, size_t cap, size_t* len, const char* s, size_t n) {
    if (*len + n + 1 > cap) return false;
    std::memcpy(out + *len, s, n);
    *len += n;
    return true;
}

}  // namespace

bool sync_track_path(const char* base, const char* name, char* out, size_t out_size) {
    static const char hex[] = "0123456789ABCDEF";
    if (!out || out_size == 0) return false;
    out[0] = '\0';
    if (!base || !name) return false;
    size_t len = 0;
    bool ok = append(out, out_size, &len, base, std::strlen(base)) &&
              append(out, out_size, &len, "_", 1);
    for (const unsigned char* p = (const unsigned char*)name; ok && *p; ++p) {
        char code[3] = {'-', hex[*p >> 4], hex[*p & 15]};
        ok = keeps_byte(*p) ? append(out, out_size, &len, (const char*)p, 1)
                            : append(out, out_size, &len, code, 3);
    }
    ok = ok && append(out, out_size, &len, ".track", 6);
    out[ok ? len : 0] = '\0';
    return ok;
}

