// music_encode.cpp - the output files: libmp3lame encodes MPEG-1 Layer III at a constant
// 320 kbit/s, joint stereo, behind an ID3v2.3 tag written here and lame's Info (Xing/LAME)
// frame; the optional WAV is the float32 PCM, for listening and measuring.
#include "assets/music/music_gen.h"

#include <lame.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

// Size of the ID3v2.3 tag at the head of the file, in bytes (header included).
static const int id3_tag_size = 103;

// ---------------------------------------------------------------------------------------------
// Output files.

bool write_all(FILE* f, const void* p, size_t n) { return n == 0 || std::fwrite(p, 1, n, f) == n; }

void put_be32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// ID3v2.3 text frame: id, big-endian size, no flags, ISO-8859-1 text.
size_t id3_text_frame(uint8_t* p, const char* id, const char* text) {
    size_t len = std::strlen(text);
    std::memcpy(p, id, 4);
    put_be32(p + 4, (uint32_t)(len + 1));
    p[8] = p[9] = 0;
    p[10] = 0;
    std::memcpy(p + 11, text, len);
    return 11 + len;
}

// The ID3v2.3 tag: title, length in ms and encoder, zero padding up to id3_tag_size bytes.
void id3_tag(uint8_t tag[id3_tag_size]) {
    std::memset(tag, 0, id3_tag_size);
    std::memcpy(tag, "ID3\x03\x00\x00", 6);
    uint32_t body = id3_tag_size - 10;  // syncsafe: 7 bits a byte
    tag[6] = (uint8_t)((body >> 21) & 0x7f);
    tag[7] = (uint8_t)((body >> 14) & 0x7f);
    tag[8] = (uint8_t)((body >> 7) & 0x7f);
    tag[9] = (uint8_t)(body & 0x7f);
    char ms[16];
    std::snprintf(ms, sizeof ms, "%lld", (long long)(total_samples * 1000 / sample_rate));
    size_t at = 10;
    at += id3_text_frame(tag + at, "TIT2", "zelko zelko zelko");
    at += id3_text_frame(tag + at, "TLEN", ms);
    at += id3_text_frame(tag + at, "TSSE", "LAME 3.100");
}

bool write_mp3(const char* path, const std::vector<float>& l, const std::vector<float>& r) {
    lame_t gf = lame_init();
    if (!gf) return false;
    lame_set_in_samplerate(gf, sample_rate);
    lame_set_out_samplerate(gf, sample_rate);
    lame_set_num_channels(gf, 2);
    lame_set_mode(gf, JOINT_STEREO);
    lame_set_VBR(gf, vbr_off);
    lame_set_brate(gf, 320);
    lame_set_quality(gf, 2);
    lame_set_bWriteVbrTag(gf, 1);            // the Info frame, filled in at the end
    lame_set_write_id3tag_automatic(gf, 0);  // the tag is written here
    if (lame_init_params(gf) < 0) {
        lame_close(gf);
        return false;
    }
    size_t cap = (size_t)(1.25 * (double)total_samples + 7200.0);
    std::vector<uint8_t> mp3(cap + 16384);
    size_t used = 0;
    const int64_t chunk = 1152 * 64;
    for (int64_t i = 0; i < total_samples; i += chunk) {
        int n = (int)std::min(chunk, total_samples - i);
        int got = lame_encode_buffer_ieee_float(gf, l.data() + i, r.data() + i, n, mp3.data() + used,
                                                (int)(mp3.size() - used));
        if (got < 0) {
            lame_close(gf);
            return false;
        }
        used += (size_t)got;
    }
    int got = lame_encode_flush(gf, mp3.data() + used, (int)(mp3.size() - used));
    if (got < 0) {
        lame_close(gf);
        return false;
    }
    used += (size_t)got;
    uint8_t info[2048];
    size_t info_len = lame_get_lametag_frame(gf, info, sizeof info);
    lame_close(gf);
    if (info_len == 0 || info_len > used) return false;
    std::memcpy(mp3.data(), info, info_len);  // lame left room for it at the start
    uint8_t tag[id3_tag_size];
    id3_tag(tag);
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = write_all(f, tag, sizeof tag) && write_all(f, mp3.data(), used);
    ok = (std::fclose(f) == 0) && ok;
    return ok;
}

void put_le(uint8_t* p, uint32_t v, int n) {
    for (int i = 0; i < n; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// 32-bit float WAV of the finished PCM.
bool write_wav(const char* path, const std::vector<float>& l, const std::vector<float>& r) {
    uint32_t data = (uint32_t)(total_samples * 8);
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    put_le(h + 4, 36 + data, 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_le(h + 16, 16, 4);
    put_le(h + 20, 3, 2);  // IEEE float
    put_le(h + 22, 2, 2);
    put_le(h + 24, sample_rate, 4);
    put_le(h + 28, sample_rate * 8, 4);
    put_le(h + 32, 8, 2);
    put_le(h + 34, 32, 2);
    std::memcpy(h + 36, "data", 4);
    put_le(h + 40, data, 4);
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = write_all(f, h, sizeof h);
    std::vector<float> frames(2 * 65536);
    for (int64_t i = 0; ok && i < total_samples; i += 65536) {
        int64_t n = std::min<int64_t>(65536, total_samples - i);
        for (int64_t k = 0; k < n; k++) {
            frames[(size_t)(2 * k)] = l[(size_t)(i + k)];
            frames[(size_t)(2 * k + 1)] = r[(size_t)(i + k)];
        }
        ok = write_all(f, frames.data(), (size_t)n * 8);
    }
    ok = (std::fclose(f) == 0) && ok;
    return ok;
}
