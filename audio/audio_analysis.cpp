// audio_analysis.cpp - the once-a-frame spectrum of the latest 1024 mono samples.
//
// Unwindowed, unnormalised real DFT (kiss_fftr); magnitude / 8 saturated at 1 gives one byte
// per bin; the float values follow the bytes with a one-pole smoothing of 0.9 per frame,
// independent of the frame's duration. Main thread only.
#include "audio/audio.h"

#include <cmath>
#include <cstdlib>

int fft_count = 0;
uint8_t* fft_bytes = nullptr;
float* fft_values = nullptr;

// Smoothing factors in single precision: the new-value weight is 1 - 0.9f as evaluated in
// float (0.100000024), not the float nearest 0.1.
static const float smooth_keep = 0.9f;
static const float smooth_take = 1.0f - 0.9f;

void spectrum_analyse(const float* history) {
    if (!fft_cfg || !history) return;
    kiss_fft_cpx bins[music_history_size / 2 + 1];
    kiss_fftr(fft_cfg, history, bins);
    if (!fft_bytes) return;
    for (int i = 0; i < spectrum_bins; i++) {
        float m = std::sqrt(bins[i].r * bins[i].r + bins[i].i * bins[i].i);
        float v = (float)((double)m * 64.0 * 0.001953125);  // exactly m / 8
        if (!(v < 1.0f)) v = 1.0f;                          // NaN counts as 1
        fft_bytes[i] = (uint8_t)(v * 255.0f);
    }
    if (fft_count <= 0) return;
    int count = fft_count < spectrum_bins ? fft_count : spectrum_bins;
    if (!fft_values) {
        fft_values = (float*)std::calloc((size_t)count, sizeof(float));
        if (!fft_values) return;
    }
    for (int i = 0; i < count; i++) {
        fft_values[i] = fft_values[i] * smooth_keep + ((float)fft_bytes[i] / 255.0f) * smooth_take;
    }
}

void spectrum_update() {
    if (!music_started) return;
    spectrum_analyse(music_history_latest());
}
