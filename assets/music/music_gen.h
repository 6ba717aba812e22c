// music_gen.h - what the pieces of the soundtrack generator share: the sample clock, the
// building blocks of synthesis (noise, filter, oscillators, pan), the score (notes, tracks and
// their instruments) and the entry points of each stage.
//
// The stages, one file each: music_voices.cpp renders a track's notes (instruments and voices),
// music_patterns.cpp lays parts out as notes (grooves, bass, pads, arpeggios, melodies, accents),
// music_arrange.cpp writes the piece section by section, music_mix.cpp sums, masters and limits
// the tracks, music_encode.cpp writes the MP3 and WAV files, and gen_music.cpp runs them in
// order.
#pragma once

#include "assets/music/music_dsp.h"

#include <cstdint>
#include <vector>

static const int sample_rate = 44100;
static const int samples_per_beat = 13230;  // 60 / 200 s at 44.1 kHz, exactly
// Length: 7,306 MPEG frames of audio after lame's encoder delay and padding, about 190.8 s
// (beat 636.1); with the Info frame and the tag the file is 7,635,171 bytes.
static const int64_t total_samples = 8415360;
static const double total_beats = (double)total_samples / samples_per_beat;

// ---------------------------------------------------------------------------------------------
// Random numbers: splitmix64, seeded per note so that results never depend on thread timing.
struct rng {
    uint64_t s;
};

static inline uint64_t rng_next(rng* g) {
    uint64_t z = (g->s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Uniform in [-1, 1).
static inline double rng_noise(rng* g) { return (double)(rng_next(g) >> 11) * (2.0 / 9007199254740992.0) - 1.0; }

// ---------------------------------------------------------------------------------------------
// Building blocks.

// State-variable filter (trapezoidal integration): low, band and high outputs from one state.
struct svf {
    double ic1, ic2, a1, a2, a3, k;
};

static inline void svf_set(svf* f, double hz, double q) {
    if (hz < 20.0) hz = 20.0;
    if (hz > 0.45 * sample_rate) hz = 0.45 * sample_rate;
    double g = dsp_tan(dsp_pi * hz / sample_rate);
    f->k = 1.0 / q;
    f->a1 = 1.0 / (1.0 + g * (g + f->k));
    f->a2 = g * f->a1;
    f->a3 = g * f->a2;
}

static inline void svf_run(svf* f, double x, double* low, double* band, double* high) {
    double v3 = x - f->ic2;
    double v1 = f->a1 * f->ic1 + f->a2 * v3;
    double v2 = f->ic2 + f->a2 * f->ic1 + f->a3 * v3;
    f->ic1 = 2.0 * v1 - f->ic1;
    f->ic2 = 2.0 * v2 - f->ic2;
    *low = v2;
    *band = v1;
    *high = x - f->k * v1 - v2;
}

static inline double svf_low(svf* f, double x) {
    double l, b, h;
    svf_run(f, x, &l, &b, &h);
    return l;
}

static inline double svf_band(svf* f, double x) {
    double l, b, h;
    svf_run(f, x, &l, &b, &h);
    return b;
}

static inline double svf_high(svf* f, double x) {
    double l, b, h;
    svf_run(f, x, &l, &b, &h);
    return h;
}

// Band-limited sawtooth (polyBLEP) at phase ph in [0, 1) with phase step dt.
static inline double osc_saw(double ph, double dt) {
    double v = 2.0 * ph - 1.0;
    if (ph < dt) {
        double t = ph / dt;
        v -= t + t - t * t - 1.0;
    } else if (ph > 1.0 - dt) {
        double t = (ph - 1.0) / dt;
        v -= t * t + t + t + 1.0;
    }
    return v;
}

static inline double osc_square(double ph, double dt) {
    double p2 = ph + 0.5;
    if (p2 >= 1.0) p2 -= 1.0;
    return 0.5 * (osc_saw(ph, dt) - osc_saw(p2, dt));
}

static inline double wrap(double ph) { return ph >= 1.0 ? ph - std::floor(ph) : ph; }

// Brightness 0..1 to a filter cutoff, exponentially from 150 Hz to about 19 kHz.
static inline double bright_hz(double b) { return 150.0 * dsp_exp2(b * 7.0); }

// Constant-power pan, p in [-1, 1].
static inline void pan_gains(double p, double* gl, double* gr) {
    double a = (p + 1.0) * 0.25 * dsp_pi;
    *gl = dsp_cos(a);
    *gr = dsp_sin(a);
}

static inline int64_t beat_sample(double beat) { return (int64_t)std::floor(beat * samples_per_beat + 0.5); }

// ---------------------------------------------------------------------------------------------
// Score.

// One note of a track. Beats and lengths in beats; pitch as a MIDI number; bright 0..1 opens
// the instrument's filter, moving from bright to bright_end over the note; variant picks a
// sound of the instrument; glide is the pitch the note slides from (0: none).
struct note {
    double beat, len;
    float pitch, vel, bright, bright_end, pan;
    int variant;
    float glide;
};

enum instrument {
    inst_kick,
    inst_snare,
    inst_clap,
    inst_hat,
    inst_perc,
    inst_fx,
    inst_boom,
    inst_bass,
    inst_pad,
    inst_stab,
    inst_pluck,
    inst_lead,
    inst_bell,
    inst_pulse,
    inst_hit,
    inst_air,
};

// Tracks in mixing order (the sum runs in this order).
enum {
    t_kick,
    t_snare,
    t_clap,
    t_hat,
    t_perc,
    t_fx,
    t_boom,
    t_bass,
    t_pad_a,
    t_pad_b,
    t_stab,
    t_pluck,
    t_lead,
    t_bell,
    t_pulse,
    t_hit,
    t_air,
    track_count,
};

// duck: depth of the kick's sidechain, 0..1; width: gain of the side signal (1 leaves the track
// as rendered); post: summed after the bus compressor, so that accents keep their edge; yields:
// steps back under the accents' hits.
struct track {
    const char* name;
    instrument kind;
    float gain, reverb_send, delay_send, duck, width;
    bool post, yields;
    std::vector<note> notes;
    std::vector<float> l, r;
};

// Variants.
enum { kick_normal = 0, kick_stomp = 1, kick_soft = 2 };
enum { hat_closed = 0, hat_open = 1 };
enum { perc_tom = 0, perc_rim = 1, perc_chomp = 2, perc_tick = 3 };
enum { fx_crash = 0, fx_reverse = 1, fx_riser = 2, fx_whoosh = 3, fx_fall = 4 };
enum { air_shaker = 0, air_sizzle = 1, air_spray = 2 };

struct score {
    track tracks[track_count];
    std::vector<double> kick_beats;    // triggers of the sidechain
    std::vector<double> accent_beats;  // where the accents' hits replace the kick
};
extern score song;

static inline note make_note(double beat, double len, double pitch, double vel) {
    note n = {};
    n.beat = beat;
    n.len = len;
    n.pitch = (float)pitch;
    n.vel = (float)vel;
    n.bright = 1.0f;
    n.bright_end = 1.0f;
    return n;
}

static inline void add(int t, const note& n) {
    if (n.beat < 0.0 || n.beat >= total_beats) return;
    song.tracks[t].notes.push_back(n);
}

// Renders every note of track `index` into its buffers (music_voices.cpp); tracks share nothing.
void render_track(int index);

// ---------------------------------------------------------------------------------------------
// Harmony and parts (music_patterns.cpp).

struct chord {
    int root;
    int tones[4];
};

enum {
    ch_am, ch_f, ch_c, ch_g, ch_em, ch_dm, ch_e, ch_a, ch_fmaj7, ch_esus, ch_d, ch_bb, ch_fsm, ch_csm,
    chord_count
};

extern const chord chords[chord_count];

// A progression: chords of `beats` beats each, cycling from the start of its section, moved by
// `shift` semitones (a key change).
struct progression {
    int beats;
    int count;
    int ids[8];
    int shift;
};

chord chord_at(const progression& p, double origin, double beat);

struct groove {
    const char* kick;
    const char* snare;
    const char* clap;
    const char* hat;
    const char* open_hat;
    const char* perc;
    int perc_variant;
    float perc_pitch;
};

// Melodies: (beat in the phrase, length, pitch).
struct melody_note {
    float beat, len;
    int pitch;
};

void drums(const groove& gr, double b0, double b1, double gain, double bright0, double bright1);
void snare_roll(double b0, double b1, double gain);
void fx(int variant, double beat, double len, double vel);
void crash(double beat, double vel);
void reverse_swell(double end, double len, double vel);
void impact(double beat, double vel, const chord& ch);
void bass(const progression& p, double origin, const char* pattern, double b0, double b1, double vel,
          double bright0, double bright1);
void pad(const progression& p, double origin, double b0, double b1, double vel, double bright0,
         double bright1, int variant = 0);
void arp(const progression& p, double origin, double b0, double b1, double vel, double bright0,
         double bright1, bool fast = false);
void stab(const chord& ch, double beat, double len, double vel, double bright, int octave = 12);
void accent(double beat, double vel, const chord& ch, bool with_crash = true);
int to_major(int pitch);
void melody(const melody_note* m, int count, double phrase, double b0, double b1, double vel,
            double bright, int transpose = 0, bool major = false);
void air(const char* shaker, const char* sizzle, double b0, double b1, double vel0, double vel1,
         double bright = 1.0);
void air_burst(double beat, double len, double vel);
void bell(double beat, int pitch, double vel, float pan = 0.0f);

// The whole piece as notes on the tracks (music_arrange.cpp).
void compose();

// ---------------------------------------------------------------------------------------------
// Mix and master (music_mix.cpp), output files (music_encode.cpp).

// Sets each track's instrument, gain, sends, sidechain depth, width and bus.
void setup_tracks();
// Sums the rendered tracks (and frees their buffers), masters the sum and limits it at the
// loudness target, or at a fixed gain of `fixed_gain_db` when `fixed_gain` is set, into *ol, *orr.
void mix_master(bool fixed_gain, double fixed_gain_db, std::vector<float>* ol, std::vector<float>* orr);

bool write_mp3(const char* path, const std::vector<float>& l, const std::vector<float>& r);
// 32-bit float WAV of the finished PCM.
bool write_wav(const char* path, const std::vector<float>& l, const std::vector<float>& r);
