// fuzz_music.cpp - the soundtrack decoder over any bytes: it does not open, or it delivers at
// most the frames asked for, and the data callback hands the device samples in [-1, 1] and
// keeps a finite history, whatever the stream decodes to.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "audio/audio.h"
#include "tests/fuzz/fuzz_common.h"

// Frames decoded per input at most: a few device buffers keep an execution short.
static const uint32_t fuzz_frames = 4096;
static const uint32_t fuzz_buffer_frames = 512;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mp3_data = data;
    mp3_size = size;
    mp3_pos = 0;
    music_decoder d = {};
    if (!music_decoder_open(&d)) {
        FUZZ_CHECK(d.file == nullptr);
        return 0;
    }
    FUZZ_CHECK(d.sample_rate > 0 && d.channels > 0);
    static float out[fuzz_buffer_frames * 2];
    uint64_t asked = 0;
    for (uint32_t done = 0; done < fuzz_frames; done += fuzz_buffer_frames) {
        music_data_callback(&d, (uint8_t*)out, (int)sizeof out);
        asked += fuzz_buffer_frames;
        for (float v : out) FUZZ_CHECK(v >= -1.0f && v <= 1.0f);
        const float* h = music_history_latest();
        // Before playback starts the volume is 1: the history is bounded like the output.
        for (int i = 0; i < music_history_size; i++) FUZZ_CHECK(h[i] >= -1.0f && h[i] <= 1.0f);
        FUZZ_CHECK(d.cursor.load() <= asked);
        FUZZ_CHECK(mp3_pos <= mp3_size);
    }
    music_decoder_close(&d);
    FUZZ_CHECK(d.file == nullptr);
    return 0;
}
