// audio_music.cpp - soundtrack playback and the playback clock.
//
// The embedded MP3 is decoded on the fly by libsndfile through virtual I/O over the bytes that
// the asset table hands out, and played on an SDL2 audio device at the stream's own rate.
//
// Hand-over between the audio thread and the main thread (no lock, the callback never waits):
// - Frame cursor: an atomic 64-bit count, stored with release by the callback after each
//   decode and loaded with acquire by music_time. One load gives one consistent value.
// - History: the callback keeps its own working copy, then publishes it through a lock-free
//   triple buffer. It fills its private back slot, and one atomic exchange swaps that slot
//   with the shared middle slot, tagging it fresh. The main thread, when the middle slot is
//   fresh, exchanges it with its private front slot. A slot belongs to one thread at a time
//   and changes hands only through the acquire-release exchange, so the plain float copies
//   never race and the main thread always sees one complete 1024-sample history.
// - Master volume: an atomic float, set once by the main thread after the start.
// - Pacing: a flag set by the main thread before the device is unpaused (SDL's device lock
//   orders it before the first callback); the pacing clock itself is audio-thread state.
//
// Offline playback (review captures) opens the decoder but no device: the main thread drives
// the same data callback itself, so there is no audio thread and nothing is shared.
// Decoder state and mp3_pos are touched by the main thread only before the device starts
// (SDL's thread creation orders those writes before the callback's first read).
#include "audio/audio.h"

#include "core/core_asset.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstring>

// Frames per device callback: about 11.6 ms at 44.1 kHz, near the 10 ms period of a typical
// low-latency device, so the clock advances in steps shorter than a 60 Hz frame.
static const int device_period_frames = 512;
// Channels a stream may have; more are refused as undecodable.
static const int max_stream_channels = 8;
// Highest stream rate accepted (frames per second).
static const int max_stream_rate = 384000;
// Frames converted per pass when the stream is not stereo.
static const int convert_chunk_frames = 256;
// Marks the middle slot of the triple buffer as not yet taken by the reader.
static const unsigned slot_fresh = 4;
// Buffers a paced callback may decode to catch up after a late wake-up; bounds its work.
static const uint32_t paced_catch_up_buffers = 4;

const uint8_t* mp3_data = nullptr;
uint64_t mp3_size = 0;
uint64_t mp3_pos = 0;

music_decoder music_dec;
bool music_started = false;
kiss_fftr_cfg fft_cfg = nullptr;

static struct {
    SDL_AudioDeviceID device;
    std::atomic<float> volume{1.0f};  // applied after the history has taken its samples
    // Audio thread: the running history, oldest sample at 0.
    float sample_history[music_history_size];
    float convert[convert_chunk_frames * max_stream_channels];  // audio thread only
    // Triple buffer: back belongs to the writer, front to the reader, middle is shared.
    float slots[3][music_history_size];
    unsigned back = 0;
    std::atomic<unsigned> middle{1};
    unsigned front = 2;
    // Pacing of the silent fallback: whether it applies, and the counter at its first callback.
    std::atomic<bool> paced{false};
    uint64_t paced_origin = 0;  // audio thread only; 0 until the first paced callback
    // Offline playback: no device; frames rendered so far, silence past the end included.
    bool offline = false;
    uint64_t offline_rendered = 0;
    float offline_buffer[device_period_frames * 2];
} state;

size_t mp3_read(void* decoder, void* out, size_t bytes) {
    uint64_t rest = mp3_size - mp3_pos;
    size_t n = bytes < rest ? bytes : (size_t)rest;
    if (n) std::memcpy(out, mp3_data + mp3_pos, n);
    mp3_pos += n;
    return n;
}

bool mp3_seek(void* decoder, int32_t offset, mp3_seek_origin origin) {
    int64_t delta = offset;  // sign-extended
    if (origin == mp3_seek_origin_start) {
        mp3_pos = (uint64_t)delta;
    } else if (origin == mp3_seek_origin_current) {
        mp3_pos += (uint64_t)delta;
    }
    if (mp3_pos > mp3_size) mp3_pos = mp3_size;
    return true;
}

// libsndfile's virtual I/O over mp3_read / mp3_seek.
static sf_count_t vio_length(void*) { return (sf_count_t)mp3_size; }

static sf_count_t vio_seek(sf_count_t offset, int whence, void*) {
    // libsndfile asks for the length through vio_length; an offset from the end is mapped onto
    // one from the start so that it lands where the library expects.
    mp3_seek_origin origin = mp3_seek_origin_end;
    if (whence == SEEK_SET) origin = mp3_seek_origin_start;
    if (whence == SEEK_CUR) origin = mp3_seek_origin_current;
    if (whence == SEEK_END) {
        origin = mp3_seek_origin_start;
        offset += (sf_count_t)mp3_size;
    }
    // The asset is below 2 GiB, so a saturated offset still lands beyond the end and clamps.
    if (offset > INT32_MAX) offset = INT32_MAX;
    if (offset < INT32_MIN) offset = INT32_MIN;
    mp3_seek(nullptr, (int32_t)offset, origin);
    return (sf_count_t)mp3_pos;
}

static sf_count_t vio_read(void* out, sf_count_t count, void*) {
    if (count <= 0) return 0;
    return (sf_count_t)mp3_read(nullptr, out, (size_t)count);
}

static sf_count_t vio_write(const void*, sf_count_t, void*) { return 0; }
static sf_count_t vio_tell(void*) { return (sf_count_t)mp3_pos; }

bool music_decoder_open(music_decoder* d) {
    music_decoder_close(d);
    if (!mp3_data) mp3_size = 0;
    mp3_pos = 0;
    SF_VIRTUAL_IO vio = {vio_length, vio_seek, vio_read, vio_write, vio_tell};
    SF_INFO info = {};
    SNDFILE* file = sf_open_virtual(&vio, SFM_READ, &info, nullptr);
    if (!file) return false;
    if (info.channels < 1 || info.channels > max_stream_channels || info.samplerate < 1 ||
        info.samplerate > max_stream_rate) {
        sf_close(file);
        return false;
    }
    d->file = file;
    d->channels = info.channels;
    d->sample_rate = info.samplerate;
    d->cursor.store(0, std::memory_order_release);
    return true;
}

void music_decoder_close(music_decoder* d) {
    if (d->file) sf_close(d->file);
    d->file = nullptr;
}

uint32_t music_decoder_read(music_decoder* d, float* out, uint32_t frame_count) {
    if (!d->file || frame_count == 0) return 0;
    uint64_t done = 0;
    if (d->channels == 2) {
        sf_count_t got = sf_readf_float(d->file, out, (sf_count_t)frame_count);
        done = got > 0 ? (uint64_t)got : 0;
    } else {
        // Mono goes to both sides; of more channels the first two are kept.
        int ch = d->channels;
        while (done < frame_count) {
            uint64_t want = frame_count - done;
            if (want > (uint64_t)convert_chunk_frames) want = convert_chunk_frames;
            sf_count_t got = sf_readf_float(d->file, state.convert, (sf_count_t)want);
            if (got <= 0) break;
            for (sf_count_t k = 0; k < got; k++) {
                const float* f = state.convert + k * ch;
                out[(done + k) * 2] = f[0];
                out[(done + k) * 2 + 1] = ch > 1 ? f[1] : f[0];
            }
            done += (uint64_t)got;
            if ((uint64_t)got < want) break;
        }
    }
    d->cursor.store(d->cursor.load(std::memory_order_relaxed) + done, std::memory_order_release);
    return (uint32_t)done;
}

// Feeds the history with the mono mix of the first min(frame_count, 1024) frames, then
// publishes it. A buffer of 1024 frames or more replaces the history with its first 1024.
static void history_append(const float* frames, uint32_t frame_count) {
    uint32_t n = frame_count < (uint32_t)music_history_size ? frame_count : music_history_size;
    if (n == 0) return;
    float* h = state.sample_history;
    if (n < (uint32_t)music_history_size) {
        std::memmove(h, h + n, (music_history_size - n) * sizeof(float));
    }
    float* tail = h + music_history_size - n;
    for (uint32_t k = 0; k < n; k++) tail[k] = (frames[2 * k] + frames[2 * k + 1]) * 0.5f;
    std::memcpy(state.slots[state.back], h, sizeof state.sample_history);
    unsigned old = state.middle.exchange(state.back | slot_fresh, std::memory_order_acq_rel);
    state.back = old & 3u;
}

const float* music_history_latest() {
    if (state.middle.load(std::memory_order_relaxed) & slot_fresh) {
        unsigned old = state.middle.exchange(state.front, std::memory_order_acq_rel);
        state.front = old & 3u;
    }
    return state.slots[state.front];
}

uint64_t music_paced_frames(uint64_t elapsed_ns, int rate, uint64_t cursor, uint32_t frame_count) {
    if (rate <= 0) return frame_count;
    // Frames due: the wall clock's worth plus one buffer of lead, as a real device takes a
    // buffer before it sounds. Whole seconds and the rest apart, so the product cannot overflow.
    uint64_t seconds = elapsed_ns / 1000000000u, rest = elapsed_ns % 1000000000u;
    uint64_t due = seconds * (uint64_t)rate + rest * (uint64_t)rate / 1000000000u + frame_count;
    if (due <= cursor) return 0;
    uint64_t most = (uint64_t)frame_count * paced_catch_up_buffers;
    return due - cursor < most ? due - cursor : most;
}

// The silent fallback asks for buffers faster than they would play (its sleep is the buffer's
// length rounded down to whole milliseconds). Decoding only what the wall clock has reached
// keeps the playback clock in real time; a late callback catches up by a few buffers, all
// decoded through the same buffer, which nobody hears.
static void paced_decode(music_decoder* d, float* out, uint32_t frame_count) {
    uint64_t now = SDL_GetPerformanceCounter();
    if (state.paced_origin == 0) state.paced_origin = now ? now : 1;
    uint64_t ticks = now - state.paced_origin, freq = SDL_GetPerformanceFrequency();
    uint64_t elapsed_ns = (ticks / freq) * 1000000000u + (ticks % freq) * 1000000000u / freq;
    uint64_t cursor = d->cursor.load(std::memory_order_relaxed);
    uint64_t todo = music_paced_frames(elapsed_ns, d->sample_rate, cursor, frame_count);
    while (todo > 0) {
        uint32_t n = todo < frame_count ? (uint32_t)todo : frame_count;
        std::memset(out, 0, (size_t)n * 2 * sizeof(float));
        music_decoder_read(d, out, n);
        history_append(out, n);
        todo -= n;
    }
}

void music_data_callback(void* user, uint8_t* stream, int len) {
    if (len <= 0) return;
    // SDL does not clear the buffer: frames after the end of the stream must be silence.
    std::memset(stream, 0, (size_t)len);
    music_decoder* d = (music_decoder*)user;
    if (!d) return;
    float* out = (float*)stream;
    uint32_t frame_count = (uint32_t)len / (uint32_t)(2 * sizeof(float));
    if (state.paced.load(std::memory_order_acquire)) {
        paced_decode(d, out, frame_count);
    } else {
        music_decoder_read(d, out, frame_count);
        history_append(out, frame_count);
    }
    float volume = state.volume.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < frame_count * 2; i++) {
        float v = out[i] * volume;
        // NaN fails both comparisons: it becomes silence rather than reach the device.
        out[i] = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : (std::isnan(v) ? 0.0f : v));
    }
}

void music_set_offline(bool offline) { state.offline = offline; }

void music_render_to(uint64_t frame) {
    if (!state.offline || !music_started) return;
    while (state.offline_rendered < frame) {
        uint64_t left = frame - state.offline_rendered;
        uint32_t n = left < (uint64_t)device_period_frames ? (uint32_t)left : device_period_frames;
        music_data_callback(&music_dec, (uint8_t*)state.offline_buffer, (int)(n * 2 * sizeof(float)));
        state.offline_rendered += n;
    }
}

// Opens the default output device; when none opens, SDL audio is brought up again with its
// dummy driver (silent, paced in real time). Returns 0 when even that fails.
static SDL_AudioDeviceID open_device(int rate) {
    SDL_AudioSpec want = {};
    want.freq = rate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = device_period_frames;
    want.callback = music_data_callback;
    want.userdata = &music_dec;
    SDL_AudioSpec have = {};
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (dev) return dev;
    }
    SDL_AudioQuit();
    if (SDL_AudioInit("dummy") != 0) return 0;
    return SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
}

static void print_line(const char* line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
}

int music_on_asset(void* user, int id, int32_t size, const uint8_t* data) {
    if (music_started) return 1;  // the device owns the decoder from here on
    mp3_data = data;
    mp3_size = (data && size > 0) ? (uint64_t)size : 0;
    if (!music_decoder_open(&music_dec)) return 0;
    if (state.offline) {
        state.offline_rendered = 0;
        state.volume.store(0.5f, std::memory_order_relaxed);
        music_started = true;
        return 1;
    }
    SDL_AudioDeviceID dev = open_device(music_dec.sample_rate);
    if (!dev) {
        print_line("Failed to open playback device.\n");
        music_decoder_close(&music_dec);
        return 0;
    }
    const char* driver = SDL_GetCurrentAudioDriver();
    state.paced.store(driver && std::strcmp(driver, "dummy") == 0, std::memory_order_release);
    SDL_PauseAudioDevice(dev, 0);
    if (SDL_GetAudioDeviceStatus(dev) != SDL_AUDIO_PLAYING) {
        print_line("Failed to start playback device.\n");
        SDL_CloseAudioDevice(dev);
        music_decoder_close(&music_dec);
        return 0;
    }
    state.device = dev;
    state.volume.store(0.5f, std::memory_order_relaxed);
    music_started = true;
    return 1;
}

void music_start() {
    asset_get(asset_soundtrack, music_on_asset, nullptr);
    fft_cfg = kiss_fftr_alloc(music_history_size, 0, nullptr, nullptr);
}

float music_master_volume() { return state.volume.load(std::memory_order_relaxed); }

double music_time() {
    if (!music_started) return 0.0;
    return (double)music_dec.cursor.load(std::memory_order_acquire) / (double)music_dec.sample_rate;
}
