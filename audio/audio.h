// audio.h - the soundtrack: playback from the embedded MP3, the playback clock, the 1024-sample
// mono history and the 512-bin smoothed spectrum.
//
// Decoding: libsndfile over virtual I/O (mp3_read / mp3_seek on the embedded bytes).
// Output: an SDL2 audio device (float32, stereo); when no output device opens, SDL audio is
// re-initialised with its silent "dummy" driver, which is paced in real time.
//
// Threads: music_start, music_time, spectrum_update and music_history_latest run on the main
// thread; music_data_callback runs on SDL's audio thread. They share the frame cursor (an
// atomic) and the history (a lock-free triple buffer); see audio_music.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <kiss_fftr.h>
#include <sndfile.h>

// Samples in the mono history and points of the real transform.
static const int music_history_size = 1024;
// Bins of the byte spectrum (the transform's 513 bins less the Nyquist bin).
static const int spectrum_bins = 512;

// ---------------------------------------------------------------------------------------------
// Byte source of the decoder: the embedded soundtrack, never copied.
extern const uint8_t* mp3_data;
extern uint64_t mp3_size;  // bytes
extern uint64_t mp3_pos;   // read position, always in [0, mp3_size]

enum mp3_seek_origin {
    mp3_seek_origin_start = 0,
    mp3_seek_origin_current = 1,
    mp3_seek_origin_end = 2,  // not honoured: leaves the position unchanged
};

// Copies min(bytes, mp3_size - mp3_pos) bytes into out and advances; returns that count.
size_t mp3_read(void* decoder, void* out, size_t bytes);
// Moves mp3_pos (start: to offset, current: by offset, other origins: unchanged), clamps it to
// mp3_size in an unsigned comparison; always returns true.
bool mp3_seek(void* decoder, int32_t offset, mp3_seek_origin origin);

// ---------------------------------------------------------------------------------------------
// The decoder: float32 stereo frames at the stream's own rate.
struct music_decoder {
    SNDFILE* file;                  // null when closed
    int channels;                   // channels of the stream (output is always 2)
    int sample_rate;                // frames per second of the stream and of the output
    std::atomic<uint64_t> cursor;   // frames delivered since the decoder was opened
};

extern music_decoder music_dec;  // the soundtrack's decoder
extern bool music_started;       // main thread only: true once the device has started
extern kiss_fftr_cfg fft_cfg;    // 1024-point forward transform, made by music_start

// Opens d over mp3_data / mp3_size (rewinding mp3_pos first); false when the bytes do not
// decode. The cursor starts at 0.
bool music_decoder_open(music_decoder* d);
// Closes d (no-op when closed).
void music_decoder_close(music_decoder* d);
// Decodes up to frame_count stereo float frames into out; returns the frames delivered and
// advances the cursor by that many. Frames past the end are 0.
uint32_t music_decoder_read(music_decoder* d, float* out, uint32_t frame_count);

// Starts the soundtrack (asset 23) and creates fft_cfg. Main thread, once.
void music_start();
// Asset callback of the soundtrack: opens decoder and device and starts playback; returns
// non-zero when playback started.
int music_on_asset(void* user, int id, int32_t size, const uint8_t* data);
// SDL audio callback: user is a music_decoder* (null: silence). Decodes into the buffer, bounds
// each sample to what plays (the output clip before the volume: [-1 / volume, 1 / volume], NaN
// as 0), feeds the history with the mono mix, then applies the master volume. On the
// silent dummy driver it decodes only the frames that the wall clock has reached (see
// music_paced_frames), so that the playback clock keeps real time there.
void music_data_callback(void* user, uint8_t* stream, int len);
// Frames a paced callback decodes: those that bring the cursor to one buffer (frame_count)
// ahead of elapsed_ns of wall clock since the first callback, at most four buffers; 0 when
// the cursor is already there.
uint64_t music_paced_frames(uint64_t elapsed_ns, int rate, uint64_t cursor, uint32_t frame_count);

// Offline playback, for review captures. Set before music_start: the decoder opens but no
// device does, and the stream moves only through music_render_to.
void music_set_offline(bool offline);
// Offline playback, main thread: runs the data callback in device-sized buffers until frame
// `frame` of the stream has been rendered (silence past its end), so the history holds the
// 1024 frames before it and music_time reads frame / rate while the stream lasts.
void music_render_to(uint64_t frame);
// Master volume applied to the output after the history has taken its samples: 1 until
// playback has started, then 0.5.
float music_master_volume();
// Playback time in seconds: decoder cursor / sample rate; 0 until playback has started.
double music_time();
// The latest complete 1024-sample history published by the data callback, oldest sample
// first. Main thread only; the pointer stays valid until the next call.
const float* music_history_latest();

// ---------------------------------------------------------------------------------------------
// Spectrum. fft_count and fft_bytes are set up by the frame loop's first-frame loading.
extern int fft_count;         // values in use: 0, then 512
extern uint8_t* fft_bytes;    // 512 bytes: the latest byte spectrum
extern float* fft_values;     // fft_count smoothed values in [0, 1]; null until the first analysis

// Once a frame, main thread: analyses the latest history when the music has started.
void spectrum_update();
// Analyses one 1024-sample history into fft_bytes and, when fft_count is set, fft_values
// (creating it on first use). Needs fft_cfg.
void spectrum_analyse(const float* history);
