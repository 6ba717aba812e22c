// gen_music.cpp - composes, synthesises and encodes the soundtrack (asset 23).
//
//   gen_music <out.mp3> [<out.wav> [<tracks to mute, comma-separated> [<master gain, dB>]]]
//
// A 200 BPM piece in A minor, about 191 s, written to the section map in assets/sections.md:
// every section and accent below names its beat. Synthesis is offline: each instrument track
// renders its notes into its own buffer on its own thread; the tracks are then summed in a
// fixed order with sidechain ducking from the kick, sent to a ping-pong delay and a reverb and
// bus-compressed; the accents' booms and hits join after the compressor; the sum is set to
// each section's level, normalised to a loudness target and brick-wall limited. libmp3lame
// encodes MPEG-1 Layer III at a constant 320 kbit/s, joint stereo; the file starts with an
// ID3v2.3 tag written here, followed by lame's Info (Xing/LAME) frame and the audio frames.
//
// Deterministic: fixed seeds, no clock, no uninitialised memory, and only the arithmetic of
// music_dsp.h (no libm transcendental functions), so every run on every x86-64 machine makes
// the same PCM; the optional WAV (float32) is that PCM, for listening and measuring.
#include "tools/music_dsp.h"

#include <lame.h>
#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

static const int sample_rate = 44100;
static const int samples_per_beat = 13230;  // 60 / 200 s at 44.1 kHz, exactly
// Length: 7,306 MPEG frames of audio after lame's encoder delay and padding, about 190.8 s
// (beat 636.1); with the Info frame and the tag the file is 7,635,171 bytes.
static const int64_t total_samples = 8415360;
static const double total_beats = (double)total_samples / samples_per_beat;

// Loudness target of the finished mix (integrated, BS.1770) and the limiter's ceiling. The
// limiter holds the true peak (between the samples) under the ceiling; the ceiling leaves room
// for the overshoot of MP3 coding, larger on the noise of the air above 10 kHz, so that the
// decoded true peak stays below -1 dBFS.
static const double target_lufs = -12.5;
static const double limiter_ceiling_db = -2.7;

// Level at which the post bus (accents) saturates, as a sample value before the master gain.
static const double post_clip = 0.9;
// Depth to which the rest of the mix steps back under an accent's hit, 0..1.
static const double accent_step_back = 0.75;

// Size of the ID3v2.3 tag at the head of the file, in bytes (header included).
static const int id3_tag_size = 103;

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

static void svf_set(svf* f, double hz, double q) {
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

static struct {
    track tracks[track_count];
    std::vector<double> kick_beats;    // triggers of the sidechain
    std::vector<double> accent_beats;  // where the accents' hits replace the kick
} song;

static note make_note(double beat, double len, double pitch, double vel) {
    note n = {};
    n.beat = beat;
    n.len = len;
    n.pitch = (float)pitch;
    n.vel = (float)vel;
    n.bright = 1.0f;
    n.bright_end = 1.0f;
    return n;
}

static void add(int t, const note& n) {
    if (n.beat < 0.0 || n.beat >= total_beats) return;
    song.tracks[t].notes.push_back(n);
}

// ---------------------------------------------------------------------------------------------
// Voices. Each renders one note into its track's buffers, from the note's first sample on.

struct voice_ctx {
    float* l;
    float* r;
    int64_t first;  // sample of the note's start
    int64_t count;  // samples available from first to the end of the buffers
};

static inline void put(voice_ctx* v, int64_t i, double left, double right) {
    v->l[v->first + i] += (float)left;
    v->r[v->first + i] += (float)right;
}

// 1 over the first fade samples and the last fade samples of a span of n, ramping at the edges:
// keeps every voice free of clicks at its start and cut-off.
static inline double edge(int64_t i, int64_t n, int64_t fade_in, int64_t fade_out) {
    double g = 1.0;
    if (i < fade_in) g = (double)i / fade_in;
    if (i > n - fade_out) g *= (double)(n - i) / fade_out;
    return g < 0.0 ? 0.0 : g;
}

// Output stage of the drum voices: the kit's low-pass (only while the note is not fully
// bright), level, edge fades and pan.
struct drum_out {
    svf lp;
    double gl, gr;
    bool filtered;
};

static drum_out drum_begin(const note& n) {
    drum_out o = {};
    svf_set(&o.lp, bright_hz(n.bright), 0.7);
    pan_gains(n.pan, &o.gl, &o.gr);
    o.filtered = n.bright < 0.99f;
    return o;
}

static inline void drum_put(voice_ctx* v, drum_out* o, const note& n, int64_t i, int64_t len, double y,
                            int64_t fade_in, int64_t fade_out) {
    if (o->filtered) y = svf_low(&o->lp, y);
    y *= n.vel * edge(i, len, fade_in, fade_out);
    put(v, i, y * o->gl, y * o->gr);
}

static void voice_kick(voice_ctx* v, const note& n, rng* g) {
    bool stomp = n.variant == kick_stomp;
    double secs = stomp ? 1.1 : 0.45;
    int64_t len = std::min(v->count, (int64_t)(secs * sample_rate));
    double base = stomp ? 38.0 : 46.0, sweep = stomp ? 150.0 : 110.0;
    double drive = stomp ? 3.0 : (n.variant == kick_soft ? 1.2 : 1.8);
    double body_k = dsp_exp(-(stomp ? 3.2 : 18.0) / sample_rate);
    double pitch_k = dsp_exp(-30.0 / sample_rate), click_k = dsp_exp(-500.0 / sample_rate);
    double ph = 0.0, body = 1.0, pe = 1.0, ce = 1.0;
    drum_out out = drum_begin(n);
    for (int64_t i = 0; i < len; i++) {
        double f = base + sweep * pe + 250.0 * ce;
        ph = wrap(ph + f / sample_rate);
        double s = dsp_sin(2.0 * dsp_pi * ph) * body;
        double click = rng_noise(g) * ce * 0.35;
        double y = dsp_tanh(drive * s) / dsp_tanh(drive) * 0.95 + click;
        drum_put(v, &out, n, i, len, y, 40, 400);
        body *= body_k;
        pe *= pitch_k;
        ce *= click_k;
    }
}

static void voice_snare(voice_ctx* v, const note& n, rng* g) {
    int64_t len = std::min(v->count, (int64_t)(0.45 * sample_rate));
    double tone_k = dsp_exp(-28.0 / sample_rate), noise_k = dsp_exp(-13.0 / sample_rate);
    double ph1 = 0.0, ph2 = 0.0, te = 1.0, ne = 1.0;
    svf band = {}, high = {};
    svf_set(&band, 2600.0, 0.6);
    svf_set(&high, 5500.0, 0.7);
    drum_out out = drum_begin(n);
    for (int64_t i = 0; i < len; i++) {
        double t = (double)i / sample_rate;
        double bend = 1.0 + 0.4 * dsp_exp(-t * 60.0);
        ph1 = wrap(ph1 + 185.0 * bend / sample_rate);
        ph2 = wrap(ph2 + 330.0 * bend / sample_rate);
        double tone = (dsp_sin(2 * dsp_pi * ph1) * 0.6 + dsp_sin(2 * dsp_pi * ph2) * 0.3) * te;
        double w = rng_noise(g);
        double noise = (svf_band(&band, w) * 1.4 + svf_high(&high, w) * 0.5) * ne;
        double y = tone * 0.8 + noise;
        drum_put(v, &out, n, i, len, y, 30, 600);
        te *= tone_k;
        ne *= noise_k;
    }
}

static void voice_clap(voice_ctx* v, const note& n, rng* g) {
    int64_t len = std::min(v->count, (int64_t)(0.4 * sample_rate));
    svf band = {};
    svf_set(&band, 1350.0, 1.3);
    drum_out out = drum_begin(n);
    for (int64_t i = 0; i < len; i++) {
        double t = (double)i / sample_rate;
        double e = 0.0;
        for (int k = 0; k < 3; k++) {
            double d = t - 0.009 * k;
            if (d >= 0.0) e = std::max(e, dsp_exp(-d * 280.0));
        }
        double tail = t >= 0.026 ? dsp_exp(-(t - 0.026) * 16.0) * 0.7 : 0.0;
        double y = svf_band(&band, rng_noise(g)) * std::max(e, tail) * 2.2;
        drum_put(v, &out, n, i, len, y, 20, 600);
    }
}

// Metallic source of hats and cymbals: six square waves at inharmonic ratios.
static const double metal_hz[6] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};

static void voice_hat(voice_ctx* v, const note& n, rng* g) {
    bool open = n.variant == hat_open;
    int64_t len = std::min(v->count, (int64_t)((open ? 0.5 : 0.09) * sample_rate));
    double k = dsp_exp(-(open ? 7.0 : 42.0) / sample_rate), e = 1.0;
    double ph[6] = {};
    svf band = {}, high = {};
    svf_set(&band, 9500.0, 0.8);
    svf_set(&high, 7000.0, 0.7);
    drum_out out = drum_begin(n);
    for (int64_t i = 0; i < len; i++) {
        double m = 0.0;
        for (int j = 0; j < 6; j++) {
            ph[j] = wrap(ph[j] + metal_hz[j] * 2.1 / sample_rate);
            m += ph[j] < 0.5 ? 1.0 : -1.0;
        }
        double s = m * 0.12 + rng_noise(g) * 0.6;
        double y = svf_high(&high, svf_band(&band, s)) * e * 1.3;
        drum_put(v, &out, n, i, len, y, 10, 300);
        e *= k;
    }
}

static void voice_perc(voice_ctx* v, const note& n, rng* g) {
    double secs = n.variant == perc_tom ? 0.5 : (n.variant == perc_chomp ? 0.22 : 0.08);
    int64_t len = std::min(v->count, (int64_t)(secs * sample_rate));
    double f0 = dsp_note_hz(n.pitch);
    svf band = {};
    if (n.variant == perc_rim) svf_set(&band, 1700.0, 2.0);
    if (n.variant == perc_chomp) svf_set(&band, 650.0, 1.2);
    if (n.variant == perc_tick) svf_set(&band, 3600.0, 3.0);
    drum_out out = drum_begin(n);
    double ph = 0.0;
    for (int64_t i = 0; i < len; i++) {
        double t = (double)i / sample_rate, y = 0.0;
        if (n.variant == perc_tom) {
            ph = wrap(ph + f0 * (1.0 + 0.7 * dsp_exp(-t * 25.0)) / sample_rate);
            y = dsp_tanh(1.5 * dsp_sin(2 * dsp_pi * ph)) * dsp_exp(-t * 9.0);
        } else if (n.variant == perc_rim) {
            ph = wrap(ph + 820.0 / sample_rate);
            y = (svf_band(&band, rng_noise(g)) * 2.0 + dsp_sin(2 * dsp_pi * ph) * 0.6) * dsp_exp(-t * 70.0);
        } else if (n.variant == perc_chomp) {
            ph = wrap(ph + f0 * (1.0 + 1.2 * dsp_exp(-t * 40.0)) / sample_rate);
            double bite = svf_band(&band, rng_noise(g)) * 1.6 * dsp_exp(-t * 30.0);
            y = dsp_sin(2 * dsp_pi * ph) * dsp_exp(-t * 18.0) + bite;
        } else {
            y = svf_band(&band, rng_noise(g)) * 3.0 * dsp_exp(-t * 110.0);
        }
        drum_put(v, &out, n, i, len, y, 20, 300);
    }
}

// Cymbals and noise effects. Each channel has its own noise, so they are wide.
static void voice_fx(voice_ctx* v, const note& n, rng* g) {
    double secs = n.variant == fx_crash ? 3.2 : n.len * samples_per_beat / sample_rate;
    int64_t len = std::min(v->count, (int64_t)(secs * sample_rate) + 1);
    svf fl = {}, fr = {}, hl = {}, hr = {};
    svf_set(&hl, 4500.0, 0.7);
    svf_set(&hr, 4500.0, 0.7);
    double ph[6] = {};
    double crash_k = dsp_exp(-1.5 / sample_rate), ce = 1.0;
    for (int64_t i = 0; i < len; i++) {
        double u = (double)i / (double)len;  // 0..1 across the effect
        double nl = rng_noise(g), nr = rng_noise(g), yl = 0.0, yr = 0.0;
        if (n.variant == fx_crash || n.variant == fx_reverse) {
            double m = 0.0;
            for (int j = 0; j < 6; j++) {
                ph[j] = wrap(ph[j] + metal_hz[j] * 3.3 / sample_rate);
                m += ph[j] < 0.5 ? 1.0 : -1.0;
            }
            double e = n.variant == fx_crash ? ce : u * u * u;  // the reverse swell rises
            yl = svf_high(&hl, nl * 0.8 + m * 0.1) * e;
            yr = svf_high(&hr, nr * 0.8 + m * 0.1) * e;
            ce *= crash_k;
        } else {
            // Band-passed noise whose centre sweeps: up (riser), up and down (whoosh), down.
            double c = u;
            if (n.variant == fx_whoosh) c = u < 0.5 ? 2.0 * u : 2.0 * (1.0 - u);
            if (n.variant == fx_fall) c = 1.0 - u;
            double amp = n.variant == fx_riser ? u * u : (n.variant == fx_whoosh ? c * c : (1.0 - u));
            if ((i & 31) == 0) {
                double hz = 250.0 * dsp_exp2(c * 5.0);
                svf_set(&fl, hz, 2.5);
                svf_set(&fr, hz * 1.06, 2.5);
            }
            yl = svf_band(&fl, nl) * amp * 2.0;
            yr = svf_band(&fr, nr) * amp * 2.0;
        }
        double e = n.vel * edge(i, len, 30, n.variant == fx_reverse ? 200 : 2000);
        put(v, i, yl * e, yr * e);
    }
}

// Sub boom of impacts: a sine that falls from the octave above onto its note (the root of the
// chord it lands on) within about 50 ms and stays there, with a short noise punch. Barely
// driven: odd harmonics of a low root would put its major third over the minor chords.
static void voice_boom(voice_ctx* v, const note& n, rng* g) {
    int64_t len = std::min(v->count, (int64_t)(2.0 * sample_rate));
    svf lp = {};
    svf_set(&lp, 900.0, 0.7);
    double ph = 0.0, settle = dsp_note_hz(n.pitch);
    for (int64_t i = 0; i < len; i++) {
        double t = (double)i / sample_rate;
        ph = wrap(ph + settle * (1.0 + dsp_exp(-t * 50.0)) / sample_rate);
        double y = dsp_tanh(1.2 * dsp_sin(2 * dsp_pi * ph)) / dsp_tanh(1.2) * dsp_exp(-t * 2.0);
        y += svf_low(&lp, rng_noise(g)) * dsp_exp(-t * 14.0) * 0.8;
        y *= n.vel * edge(i, len, 40, 2000);
        put(v, i, y, y);
    }
}

static void voice_bass(voice_ctx* v, const note& n, rng* g) {
    int64_t hold = (int64_t)(n.len * samples_per_beat);
    int64_t rel = (int64_t)(0.02 * sample_rate);
    int64_t len = std::min(v->count, hold + rel);
    double f = dsp_note_hz(n.pitch);
    double ph = rng_noise(g) * 0.5 + 0.5, sub = 0.0;
    svf a = {}, b = {};
    double env_k = dsp_exp(-16.0 / sample_rate), e = 1.0;
    for (int64_t i = 0; i < len; i++) {
        double dt = f / sample_rate;
        ph = wrap(ph + dt);
        sub = wrap(sub + dt);
        if ((i & 15) == 0) {
            double b0 = n.bright + (n.bright_end - n.bright) * ((double)i / (double)len);
            double hz = 90.0 + bright_hz(b0) * 0.35 * (0.3 + 0.7 * e);
            svf_set(&a, hz, 0.9);
            svf_set(&b, hz, 0.6);
        }
        double x = osc_saw(ph, dt) * 0.7;
        double y = svf_low(&b, svf_low(&a, x)) + dsp_sin(2 * dsp_pi * sub) * 0.55;
        y = dsp_tanh(1.4 * y);
        double amp = i < hold ? 1.0 : (double)(len - i) / (double)(len - hold + 1);
        y *= n.vel * amp * edge(i, len, 90, 90);
        put(v, i, y, y);
        e *= env_k;
    }
}

// Detuned supersaw voices shared by pads and stabs.
static const int saw_voices = 7;
static const double saw_detune_cents[saw_voices] = {-21.0, -13.0, -6.0, 0.0, 6.0, 13.0, 21.0};
static const double saw_pan[saw_voices] = {-0.9, -0.6, -0.3, 0.0, 0.3, 0.6, 0.9};

static void voice_supersaw(voice_ctx* v, const note& n, rng* g, bool stab) {
    int64_t hold = (int64_t)(n.len * samples_per_beat);
    double attack = stab ? 0.004 : 0.35, release = stab ? 0.08 : 1.1;
    if (!stab && n.variant == 1) attack = 2.5;  // the very first chord swells in
    int64_t att = (int64_t)(attack * sample_rate), rel = (int64_t)(release * sample_rate);
    int64_t len = std::min(v->count, hold + rel);
    double f = dsp_note_hz(n.pitch), ph[saw_voices], ratio[saw_voices], wl[saw_voices], wr[saw_voices];
    for (int k = 0; k < saw_voices; k++) {
        ph[k] = rng_noise(g) * 0.5 + 0.5;
        ratio[k] = dsp_exp2(saw_detune_cents[k] / 1200.0);
        pan_gains(saw_pan[k] * 0.9, &wl[k], &wr[k]);
    }
    svf fl = {}, fr = {};
    double fe = 1.0, fe_k = dsp_exp(-9.0 / sample_rate);
    for (int64_t i = 0; i < len; i++) {
        if ((i & 31) == 0) {
            double u = hold > 0 ? std::min(1.0, (double)i / (double)hold) : 1.0;
            double b = n.bright + (n.bright_end - n.bright) * u;
            double hz = stab ? bright_hz(b) * (0.25 + 0.75 * fe) : bright_hz(b);
            svf_set(&fl, hz, 0.75);
            svf_set(&fr, hz, 0.75);
        }
        double sl = 0.0, sr = 0.0;
        for (int k = 0; k < saw_voices; k++) {
            double dt = f * ratio[k] / sample_rate;
            ph[k] = wrap(ph[k] + dt);
            double s = osc_saw(ph[k], dt);
            sl += s * wl[k];
            sr += s * wr[k];
        }
        double env;
        if (i < att) env = (double)i / att;
        else if (i < hold) env = 1.0;
        else env = (double)(len - i) / (double)(len - hold + 1);
        if (stab) env *= 0.35 + 0.65 * fe;
        env *= env;  // softer curve, in power
        double gain = n.vel * env * 0.2;
        put(v, i, svf_low(&fl, sl) * gain, svf_low(&fr, sr) * gain);
        fe *= fe_k;
    }
}

static void voice_pluck(voice_ctx* v, const note& n, rng* g) {
    int64_t len = std::min(v->count, (int64_t)(0.45 * sample_rate));
    double f = dsp_note_hz(n.pitch);
    double p1 = rng_noise(g) * 0.5 + 0.5, p2 = rng_noise(g) * 0.5 + 0.5;
    double r2 = dsp_exp2(9.0 / 1200.0);
    svf lp = {};
    double fe = 1.0, fe_k = dsp_exp(-22.0 / sample_rate), ae = 1.0, ae_k = dsp_exp(-8.0 / sample_rate);
    double gl, gr;
    pan_gains(n.pan, &gl, &gr);
    for (int64_t i = 0; i < len; i++) {
        double dt1 = f / sample_rate, dt2 = f * r2 / sample_rate;
        p1 = wrap(p1 + dt1);
        p2 = wrap(p2 + dt2);
        if ((i & 15) == 0) svf_set(&lp, 180.0 + bright_hz(n.bright) * 0.6 * fe, 1.6);
        double x = osc_saw(p1, dt1) * 0.6 + osc_square(p2, dt2) * 0.5;
        double y = svf_low(&lp, x) * ae * n.vel * 0.5 * edge(i, len, 30, 400);
        put(v, i, y * gl, y * gr);
        fe *= fe_k;
        ae *= ae_k;
    }
}

static void voice_lead(voice_ctx* v, const note& n, rng* g) {
    int64_t hold = (int64_t)(n.len * samples_per_beat);
    int64_t rel = (int64_t)(0.09 * sample_rate);
    int64_t len = std::min(v->count, hold + rel);
    double target = n.pitch, from = n.glide > 0.0f ? n.glide : n.pitch;
    double p1 = rng_noise(g) * 0.5 + 0.5, p2 = rng_noise(g) * 0.5 + 0.5, p3 = 0.0, vib = 0.0;
    svf lp = {}, lr = {};
    double fe = 1.0, fe_k = dsp_exp(-6.0 / sample_rate);
    for (int64_t i = 0; i < len; i++) {
        double t = (double)i / sample_rate;
        double slide = dsp_exp(-t * 45.0);
        double depth = t < 0.18 ? 0.0 : std::min(1.0, (t - 0.18) * 3.0) * 0.18;
        vib = wrap(vib + 5.6 / sample_rate);
        double pitch = target + (from - target) * slide + depth * dsp_sin(2 * dsp_pi * vib);
        double f = dsp_note_hz(pitch);
        double dt1 = f * 0.9965 / sample_rate, dt2 = f * 1.0035 / sample_rate, dt3 = f * 0.5 / sample_rate;
        p1 = wrap(p1 + dt1);
        p2 = wrap(p2 + dt2);
        p3 = wrap(p3 + dt3);
        if ((i & 15) == 0) {
            svf_set(&lp, 900.0 + bright_hz(n.bright) * (0.3 + 0.4 * fe), 1.4);
            svf_set(&lr, 900.0 + bright_hz(n.bright) * (0.3 + 0.4 * fe), 1.4);
        }
        // The two detuned saws lean to opposite sides (the centre keeps the sub octave): a wide
        // lead whose mono sum is unchanged.
        double s1 = osc_saw(p1, dt1) * 0.5, s2 = osc_saw(p2, dt2) * 0.5, sq = osc_square(p3, dt3) * 0.25;
        double xl = s1 * 1.3 + s2 * 0.7 + sq, xr = s1 * 0.7 + s2 * 1.3 + sq;
        double yl = dsp_tanh(1.3 * svf_low(&lp, xl)), yr = dsp_tanh(1.3 * svf_low(&lr, xr));
        double env = i < 200 ? (double)i / 200.0 : (i < hold ? 1.0 : (double)(len - i) / (double)(len - hold + 1));
        double e = n.vel * env * 0.55;
        put(v, i, yl * e, yr * e);
        fe *= fe_k;
    }
}

// FM bell: a sine carrier with a decaying modulator at 3.5 and a shimmer partial.
static void voice_bell(voice_ctx* v, const note& n, rng* g) {
    int64_t len = std::min(v->count, (int64_t)(2.6 * sample_rate));
    double f = dsp_note_hz(n.pitch);
    double pc = 0.0, pm = 0.0, ps = 0.0;
    double gl, gr;
    pan_gains(n.pan, &gl, &gr);
    for (int64_t i = 0; i < len; i++) {
        double t = (double)i / sample_rate;
        pm = wrap(pm + f * 3.5 / sample_rate);
        pc = wrap(pc + f / sample_rate);
        ps = wrap(ps + f * 2.003 / sample_rate);
        double index = 2.2 * dsp_exp(-t * 5.0);
        double y = dsp_sin(2 * dsp_pi * pc + index * dsp_sin(2 * dsp_pi * pm)) * dsp_exp(-t * 2.2);
        y += dsp_sin(2 * dsp_pi * ps) * 0.25 * dsp_exp(-t * 3.5);
        y *= n.vel * 0.4 * edge(i, len, 60, 4000);
        put(v, i, y * gl, y * gr);
    }
}

// A struck glass tone for the dark sections: a sine with a fast-fading FM edge (the modulator
// at twice the pitch adds only odd partials, far above the pitch's own spectrum bin), the octave
// below (slightly detuned per side, so it is wide) and a faint octave above. It rings for
// `ring` seconds, then dies within a few tens of milliseconds: the spectrum bin of its pitch is
// full while it rings and empty after it, once a beat. bright scales the strike.
static void voice_pulse(voice_ctx* v, const note& n, rng* g) {
    const double ring = 0.19, cut = 0.012;
    int64_t len = std::min(v->count, (int64_t)(n.len * samples_per_beat));
    double f = dsp_note_hz(n.pitch);
    double pc = 0.0, pm = 0.0, pl = rng_noise(g) * 0.5 + 0.5, pr = pl, pu = 0.0;
    double gl, gr;
    pan_gains(n.pan, &gl, &gr);
    double dl = dsp_exp2(-2.0 / 1200.0), dr = dsp_exp2(2.0 / 1200.0);
    for (int64_t i = 0; i < len; i++) {
        double t = (double)i / sample_rate;
        pc = wrap(pc + f / sample_rate);
        pm = wrap(pm + 2.0 * f / sample_rate);
        pl = wrap(pl + 0.5 * f * dl / sample_rate);
        pr = wrap(pr + 0.5 * f * dr / sample_rate);
        pu = wrap(pu + 2.0 * f / sample_rate);
        double index = (0.4 + 1.2 * n.bright) * dsp_exp(-t * 40.0);
        double body = dsp_sin(2 * dsp_pi * pc + index * dsp_sin(2 * dsp_pi * pm));
        double upper = dsp_sin(2 * dsp_pi * pu) * 0.1 * dsp_exp(-t * 25.0);
        double low = 0.35 * dsp_exp(-t * 4.0);
        double e = n.vel * 0.12 * dsp_exp(-t * 5.0) * edge(i, len, 60, 600);
        if (t > ring) e *= dsp_exp(-(t - ring) / cut);
        double c = (body + upper) * e;
        put(v, i, c * gl + dsp_sin(2 * dsp_pi * pl) * low * e, c * gr + dsp_sin(2 * dsp_pi * pr) * low * e);
    }
}

// The layered hit of the accents: a punch falling from three times its pitch (the accent
// chord's root) onto it, a crack of noise around 1.8 kHz and a darker tail of noise, the noise
// different on each side.
static void voice_hit(voice_ctx* v, const note& n, rng* g) {
    int64_t len = std::min(v->count, (int64_t)(0.8 * sample_rate));
    svf cl = {}, cr = {}, tl = {}, tr = {};
    svf_set(&cl, 1800.0, 0.7);
    svf_set(&cr, 1800.0, 0.7);
    svf_set(&tl, 700.0, 0.7);
    svf_set(&tr, 700.0, 0.7);
    double ph = 0.0, root = dsp_note_hz(n.pitch);
    for (int64_t i = 0; i < len; i++) {
        double t = (double)i / sample_rate;
        ph = wrap(ph + root * (1.0 + 2.0 * dsp_exp(-t * 30.0)) / sample_rate);
        double punch = dsp_tanh(1.2 * dsp_sin(2 * dsp_pi * ph)) / dsp_tanh(1.2) * dsp_exp(-t * 6.0) * 0.6;
        double nl = rng_noise(g), nr = rng_noise(g);
        double crack = dsp_exp(-t * 22.0) * 0.9, tail = dsp_exp(-t * 7.0) * 0.5;
        double e = n.vel * edge(i, len, 30, 3000);
        double yl = punch + svf_band(&cl, nl) * crack + svf_low(&tl, nl) * tail;
        double yr = punch + svf_band(&cr, nr) * crack + svf_low(&tr, nr) * tail;
        put(v, i, yl * e, yr * e);
    }
}

// The air above the kit, 5 to 20 kHz: the band the listener hears as sparkle and the picture's
// spectrum bars show as the three upper quarters of their row (43 Hz a bar). Noise, different
// on each side, high-passed and then tilted up (two more high-pass branches, an octave and
// about 1.7 octaves higher), so that the presence band around 3 kHz stays clear, the sibilant
// band of 5 to 8 kHz stays moderate and the top octave, where the ear is least sensitive,
// carries most of the level.
// shaker: a short grain with a 3 ms attack; sizzle: a ride-like wash of high metal and noise
// that swells for a sixteenth and rings to the end of the note (the offbeat's lift); spray: a
// bright burst that decays over the note (hits and stomps). bright sets the lower edge.
static void voice_air(voice_ctx* v, const note& n, rng* g) {
    bool shaker = n.variant == air_shaker, spray = n.variant == air_spray;
    double secs = shaker ? 0.11 : n.len * samples_per_beat / sample_rate;
    int64_t len = std::min(v->count, (int64_t)(secs * sample_rate) + 1);
    double low_hz = 4000.0 + 3000.0 * (1.0 - n.bright);
    svf hl = {}, hr = {}, ml = {}, mr = {}, tl = {}, tr = {};
    svf_set(&hl, low_hz, 0.6);
    svf_set(&hr, low_hz, 0.6);
    svf_set(&ml, 2.0 * low_hz, 0.6);
    svf_set(&mr, 2.0 * low_hz, 0.6);
    svf_set(&tl, 3.2 * low_hz, 0.6);
    svf_set(&tr, 3.2 * low_hz, 0.6);
    double ph[6] = {};
    double rise = shaker ? 0.003 : (spray ? 0.002 : 0.045);
    double decay = shaker ? 38.0 : (spray ? 5.0 : 7.0);
    double gl, gr;
    pan_gains(n.pan, &gl, &gr);
    for (int64_t i = 0; i < len; i++) {
        double t = (double)i / sample_rate;
        double m = 0.0;
        if (!shaker) {
            for (int j = 0; j < 6; j++) {
                ph[j] = wrap(ph[j] + metal_hz[j] * 11.7 / sample_rate);
                m += ph[j] < 0.5 ? 1.0 : -1.0;
            }
        }
        double nl = rng_noise(g) + m * 0.05, nr = rng_noise(g) + m * 0.05;
        double yl = svf_high(&hl, nl) * 0.3 + svf_high(&ml, nl) * 0.45 + svf_high(&tl, nl) * 0.9;
        double yr = svf_high(&hr, nr) * 0.3 + svf_high(&mr, nr) * 0.45 + svf_high(&tr, nr) * 0.9;
        double env = t < rise ? t / rise : dsp_exp(-(t - rise) * decay);
        double e = n.vel * env * edge(i, len, 20, 600);
        put(v, i, yl * e * gl * 1.41421356, yr * e * gr * 1.41421356);
    }
}

static void render_track(int index) {
    _mm_setcsr(_mm_getcsr() | 0x8040);  // flush denormals to zero: speed only, same on all x86
    track* t = &song.tracks[index];
    t->l.assign((size_t)total_samples, 0.0f);
    t->r.assign((size_t)total_samples, 0.0f);
    for (size_t k = 0; k < t->notes.size(); k++) {
        const note& n = t->notes[k];
        voice_ctx v = {t->l.data(), t->r.data(), beat_sample(n.beat), 0};
        v.count = total_samples - v.first;
        if (v.count <= 0) continue;
        rng g = {(uint64_t)index * 0x100000001ull + k * 7919u + 12345u};
        switch (t->kind) {
            case inst_kick: voice_kick(&v, n, &g); break;
            case inst_snare: voice_snare(&v, n, &g); break;
            case inst_clap: voice_clap(&v, n, &g); break;
            case inst_hat: voice_hat(&v, n, &g); break;
            case inst_perc: voice_perc(&v, n, &g); break;
            case inst_fx: voice_fx(&v, n, &g); break;
            case inst_boom: voice_boom(&v, n, &g); break;
            case inst_bass: voice_bass(&v, n, &g); break;
            case inst_pad: voice_supersaw(&v, n, &g, false); break;
            case inst_stab: voice_supersaw(&v, n, &g, true); break;
            case inst_pluck: voice_pluck(&v, n, &g); break;
            case inst_lead: voice_lead(&v, n, &g); break;
            case inst_bell: voice_bell(&v, n, &g); break;
            case inst_pulse: voice_pulse(&v, n, &g); break;
            case inst_hit: voice_hit(&v, n, &g); break;
            case inst_air: voice_air(&v, n, &g); break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Harmony. Bass roots around A1; pad voicings in the octave below and above middle C.

struct chord {
    int root;
    int tones[4];
};

enum {
    ch_am, ch_f, ch_c, ch_g, ch_em, ch_dm, ch_e, ch_a, ch_fmaj7, ch_esus, ch_d, ch_bb, ch_fsm, ch_csm,
    chord_count
};

static const chord chords[chord_count] = {
    {33, {57, 60, 64, 69}},  // Am
    {29, {57, 60, 65, 69}},  // F
    {36, {55, 60, 64, 67}},  // C
    {31, {55, 59, 62, 67}},  // G
    {28, {55, 59, 64, 67}},  // Em
    {38, {57, 62, 65, 69}},  // Dm
    {28, {56, 59, 64, 68}},  // E
    {33, {57, 61, 64, 69}},  // A
    {29, {53, 57, 60, 64}},  // Fmaj7
    {28, {57, 59, 64, 69}},  // Esus4
    {38, {57, 62, 66, 69}},  // D: the raised sixth of A dorian
    {34, {58, 62, 65, 70}},  // Bb: the flat second of A phrygian
    {30, {57, 61, 66, 69}},  // F#m
    {37, {56, 61, 64, 68}},  // C#m
};

// A progression: chords of `beats` beats each, cycling from the start of its section, moved by
// `shift` semitones (a key change).
struct progression {
    int beats;
    int count;
    int ids[8];
    int shift;
};

// Home: A minor. The main loop carries the hook in drops 1 and 2; the lifts turn away from it:
// the pyramid to A dorian (its major IV), drop 3 up a whole tone to B minor, the finale to the
// parallel major; the outro comes home to A minor.
static const progression p_intro = {8, 4, {ch_am, ch_fmaj7, ch_dm, ch_esus}};
static const progression p_build = {8, 4, {ch_am, ch_g, ch_f, ch_e}};
static const progression p_main = {8, 4, {ch_am, ch_f, ch_c, ch_g}};
static const progression p_drive = {4, 4, {ch_am, ch_f, ch_c, ch_g}};
static const progression p_lift = {8, 4, {ch_f, ch_g, ch_em, ch_am}};
static const progression p_mill = {8, 4, {ch_am, ch_dm, ch_am, ch_e}};
static const progression p_funk = {8, 4, {ch_am, ch_dm, ch_f, ch_e}};
static const progression p_dorian = {8, 4, {ch_am, ch_d, ch_f, ch_g}};
static const progression p_after = {4, 4, {ch_am, ch_em, ch_f, ch_g}};
// Under the F6 pulse of the dark (the spectrum's bin 32): every chord holds an F or clashes
// with it on purpose (the flat ninth of E).
static const progression p_dark = {4, 4, {ch_dm, ch_bb, ch_dm, ch_e}};
static const progression p_lights = {4, 3, {ch_f, ch_dm, ch_g}};
static const progression p_greet = {8, 4, {ch_c, ch_em, ch_f, ch_g}};
static const progression p_up = {8, 4, {ch_am, ch_f, ch_c, ch_g}, 2};
// The hook in A major outlines A, F#m7, C#m and E7, so those are its chords there.
static const progression p_major = {8, 4, {ch_a, ch_fsm, ch_csm, ch_e}};
static const progression p_outro = {8, 3, {ch_f, ch_g, ch_am}};
static const progression p_tension = {8, 1, {ch_e}};

static chord shifted(const chord& c, int shift) {
    chord out = c;
    out.root += shift;
    for (int& t : out.tones) t += shift;
    return out;
}

static chord chord_at(const progression& p, double origin, double beat) {
    int k = (int)std::floor((beat - origin) / p.beats + 1e-9);
    return shifted(chords[p.ids[((k % p.count) + p.count) % p.count]], p.shift);
}

// ---------------------------------------------------------------------------------------------
// Parts. Patterns are 16 steps per 4-beat bar (one step = a quarter beat); velocity letters:
// X 1.0, x 0.8, o 0.55, - 0.35, '.' rest.

static double step_vel(char c) {
    switch (c) {
        case 'X': return 1.0;
        case 'x': return 0.8;
        case 'o': return 0.55;
        case '-': return 0.35;
        default: return 0.0;
    }
}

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

static const groove g_soft = {"x.......x.......", nullptr, nullptr, "..o...o...o...o.", nullptr, nullptr, 0, 0};
static const groove g_drive = {"X...x...X...x...", nullptr, "....X.......X...", "-.x.-.x.-.x.-.x.",
                               nullptr, nullptr, 0, 0};
static const groove g_rings = {"X...X...X...X...", nullptr, "....o.......o...", "..x...x...x...x.",
                               nullptr, nullptr, 0, 0};
static const groove g_half = {"X.........x.....", "........X.......", nullptr, "x.o.x.o.x.o.x.o.",
                              "..............o.", nullptr, 0, 0};
static const groove g_mech = {"x...x...x...x...", nullptr, "........o.......", "-.-.-.-.-.-.-.-.",
                              nullptr, "x.xx.xx.x.xx.xx.", perc_tick, 0};
static const groove g_funk = {"X.....x...x.....", "....X..o.o..X..o", nullptr, "x.x.x.x.x.x.x.x.",
                              "..o...o...o...o.", "x...x...x...x...", perc_chomp, 45};
static const groove g_bouncy = {"X.....x.x.x.....", "....X.......X..o", nullptr, "xoxoxoxoxoxoxoxo",
                                "..o...o...o...o.", "x...x...x...x...", perc_chomp, 45};
static const groove g_dark = {"X...x...X...x...", nullptr, nullptr, "..-...-...-...-.", nullptr,
                              "..x.....x.x...x.", perc_tom, 40};
static const groove g_flap = {"X...X...X...X...", nullptr, nullptr, "..x...x...x...x.", "......o.......o.",
                              "x...x...x...x...", perc_tom, 43};
static const groove g_greet = {"x.........x.....", nullptr, "........x.......", "..o...o...o...o.",
                               nullptr, nullptr, 0, 0};

// Places a groove from b0 to b1 (b0 on a bar line); bright filters the whole kit.
static void drums(const groove& gr, double b0, double b1, double gain, double bright0, double bright1) {
    for (double bar = b0; bar < b1 - 1e-9; bar += 4.0) {
        for (int s = 0; s < 16; s++) {
            double beat = bar + s * 0.25;
            if (beat >= b1 - 1e-9) break;
            double u = (beat - b0) / (b1 - b0);
            float bright = (float)(bright0 + (bright1 - bright0) * u);
            struct line {
                const char* p;
                int track;
                int variant;
                float pitch;
                float pan;
            } lines[] = {{gr.kick, t_kick, kick_normal, 0, 0.0f},
                         {gr.snare, t_snare, 0, 0, 0.05f},
                         {gr.clap, t_clap, 0, 0, -0.05f},
                         {gr.hat, t_hat, hat_closed, 0, 0.4f},
                         {gr.open_hat, t_hat, hat_open, 0, -0.4f},
                         {gr.perc, t_perc, gr.perc_variant, gr.perc_pitch, -0.45f}};
            for (const line& ln : lines) {
                if (!ln.p) continue;
                double vel = step_vel(ln.p[s]);
                if (vel <= 0.0) continue;
                note n = make_note(beat, 0.25, ln.pitch, vel * gain);
                n.variant = ln.variant;
                n.bright = n.bright_end = bright;
                n.pan = ln.pan;
                if (ln.track == t_kick) song.kick_beats.push_back(beat);
                add(ln.track, n);
            }
        }
    }
}

// A run of snare hits from b0 to b1, quarter beats then eighth beats, rising in level.
static void snare_roll(double b0, double b1, double gain) {
    double split = b0 + (b1 - b0) * 0.6;
    for (double b = b0; b < b1 - 1e-9;) {
        double u = (b - b0) / (b1 - b0);
        note n = make_note(b, 0.1, 0, gain * (0.3 + 0.7 * u));
        n.bright = n.bright_end = (float)(0.55 + 0.45 * u);
        add(t_snare, n);
        b += b < split ? 0.25 : 0.125;
    }
}

static void fx(int variant, double beat, double len, double vel) {
    note n = make_note(beat, len, 0, vel);
    n.variant = variant;
    add(t_fx, n);
}

static void crash(double beat, double vel) { fx(fx_crash, beat, 4.0, vel); }

// A swell that ends exactly on `end`.
static void reverse_swell(double end, double len, double vel) { fx(fx_reverse, end - len, len, vel); }

// An impact: sub boom, tuned to the root of the chord it lands on, and crash.
static void impact(double beat, double vel, const chord& ch) {
    add(t_boom, make_note(beat, 4.0, ch.root, vel));
    crash(beat, 0.8 * vel);
}

// Bass patterns: '0' root, 'o' octave, '5' fifth, '7' minor seventh, '-' holds the previous note.
static void bass(const progression& p, double origin, const char* pattern, double b0, double b1, double vel,
                 double bright0, double bright1) {
    for (double bar = b0; bar < b1 - 1e-9; bar += 4.0) {
        for (int s = 0; s < 16; s++) {
            char c = pattern[s];
            if (c == '.' || c == '-') continue;
            double beat = bar + s * 0.25;
            if (beat >= b1 - 1e-9) break;
            int hold = 1;
            while (s + hold < 16 && pattern[s + hold] == '-') hold++;
            int off = c == 'o' ? 12 : (c == '5' ? 7 : (c == '7' ? 10 : 0));
            chord ch = chord_at(p, origin, beat);
            double u = (beat - b0) / (b1 - b0);
            note n = make_note(beat, std::min(hold * 0.25 - 0.04, b1 - beat), ch.root + off, vel);
            n.bright = n.bright_end = (float)(bright0 + (bright1 - bright0) * u);
            add(t_bass, n);
        }
    }
}

// Pads: one note per chord tone and chord, alternating between the two pad tracks.
static void pad(const progression& p, double origin, double b0, double b1, double vel, double bright0,
                double bright1, int variant = 0) {
    double b = b0;
    while (b < b1 - 1e-9) {
        double k = std::floor((b - origin) / p.beats + 1e-9);
        double end = std::min(b1, origin + (k + 1) * p.beats);
        chord ch = chord_at(p, origin, b);
        for (int i = 0; i < 4; i++) {
            note n = make_note(b, end - b, ch.tones[i], vel);
            n.bright = (float)(bright0 + (bright1 - bright0) * (b - b0) / (b1 - b0));
            n.bright_end = (float)(bright0 + (bright1 - bright0) * (end - b0) / (b1 - b0));
            n.variant = (b == 0.0) ? variant : 0;
            add(i % 2 ? t_pad_b : t_pad_a, n);
        }
        b = end;
    }
}

// Arpeggio of the chord tones an octave up, in eighth notes (or sixteenths when fast).
static void arp(const progression& p, double origin, double b0, double b1, double vel, double bright0,
                double bright1, bool fast = false) {
    static const int order[8] = {0, 1, 2, 3, 4, 3, 2, 1};
    double step = fast ? 0.25 : 0.5;
    int k = 0;
    for (double b = b0; b < b1 - 1e-9; b += step, k++) {
        chord ch = chord_at(p, origin, b);
        int idx = order[k % 8];
        int pitch = idx < 4 ? ch.tones[idx] + 12 : ch.tones[0] + 24;
        double u = (b - b0) / (b1 - b0);
        note n = make_note(b, step, pitch, vel * (k % 2 ? 0.75 : 1.0));
        n.bright = n.bright_end = (float)(bright0 + (bright1 - bright0) * u);
        n.pan = (k % 4 < 2) ? -0.6f : 0.6f;
        add(t_pluck, n);
    }
}

// Chord stab at `beat`, `len` beats long.
static void stab(const chord& ch, double beat, double len, double vel, double bright, int octave = 12) {
    for (int i = 0; i < 4; i++) {
        note n = make_note(beat, len, ch.tones[i] + octave, vel);
        n.bright = n.bright_end = (float)bright;
        add(t_stab, n);
    }
}

// An accent that has to stand out of a full groove: the sub boom, the layered hit (punch, crack
// and tail), a bright chord stab and, unless the bar is busy, a crash.
// The hit takes the place of the groove's kick on that beat (see compose), so the two never
// stack their peaks.
static void accent(double beat, double vel, const chord& ch, bool with_crash = true) {
    song.accent_beats.push_back(beat);
    song.kick_beats.push_back(beat);
    add(t_boom, make_note(beat, 4.0, ch.root, vel));
    add(t_hit, make_note(beat, 1.0, ch.root, vel));
    if (with_crash) crash(beat, 0.8 * vel);
    stab(ch, beat, 0.9, 0.8 * vel, 0.95);
}

// Melodies: (beat in the phrase, length, pitch).
struct melody_note {
    float beat, len;
    int pitch;
};

// The hook, 32 beats over Am F C G (8 beats each).
static const melody_note hook[] = {
    {0, 1.5f, 76}, {1.5f, 0.5f, 74}, {2, 1, 72}, {3, 1, 74}, {4, 1.5f, 76}, {5.5f, 0.5f, 79}, {6, 2, 81},
    {8, 1.5f, 84}, {9.5f, 0.5f, 81}, {10, 1, 79}, {11, 1, 77}, {12, 1.5f, 76}, {13.5f, 0.5f, 77}, {14, 2, 81},
    {16, 1.5f, 79}, {17.5f, 0.5f, 76}, {18, 1, 72}, {19, 1, 74}, {20, 1, 76}, {21, 1, 79}, {22, 2, 84},
    {24, 1.5f, 83}, {25.5f, 0.5f, 81}, {26, 1, 79}, {27, 1, 74}, {28, 2, 74}, {30, 1, 76}, {31, 1, 79},
};

// The motif of the rings, 16 beats over Am F C G (4 beats each).
static const melody_note motif[] = {
    {0, 0.5f, 69}, {0.5f, 0.5f, 72}, {1, 1, 76}, {2, 0.5f, 74}, {2.5f, 1.5f, 72},
    {4, 0.5f, 72}, {4.5f, 0.5f, 77}, {5, 1, 81}, {6, 0.5f, 79}, {6.5f, 1.5f, 77},
    {8, 0.5f, 76}, {8.5f, 0.5f, 79}, {9, 1, 84}, {10, 0.5f, 83}, {10.5f, 1.5f, 79},
    {12, 0.5f, 74}, {12.5f, 0.5f, 79}, {13, 1, 83}, {14, 0.5f, 81}, {14.5f, 1.5f, 79},
};

// Long notes of the pyramid over Am D F G (A dorian), 32 beats: the raised sixth (F#) sings
// over D, and the phrase climbs to the D above.
static const melody_note anthem[] = {
    {0, 3, 76}, {3, 1, 79}, {4, 4, 81}, {8, 3, 78}, {11, 1, 76}, {12, 4, 74},
    {16, 3, 77}, {19, 1, 79}, {20, 4, 81}, {24, 2, 79}, {26, 2, 83}, {28, 4, 86},
};

// Long notes of the outro over F G Am, 24 beats.
static const melody_note farewell[] = {
    {0, 3, 81}, {3, 1, 79}, {4, 4, 77}, {8, 3, 79}, {11, 1, 74}, {12, 4, 71}, {16, 8, 72},
};

// A minor to A major: C, F and G rise a semitone (the hook of the finale).
static int to_major(int pitch) {
    int pc = pitch % 12;
    return (pc == 0 || pc == 5 || pc == 7) ? pitch + 1 : pitch;
}

static void melody(const melody_note* m, int count, double phrase, double b0, double b1, double vel,
                   double bright, int transpose = 0, bool major = false) {
    float prev_pitch = 0.0f;
    double prev_end = -1.0;
    for (double origin = b0; origin < b1 - 1e-9; origin += phrase) {
        for (int i = 0; i < count; i++) {
            double b = origin + m[i].beat;
            if (b >= b1 - 1e-9) break;
            double len = std::min((double)m[i].len, b1 - b);
            note n = make_note(b, len * 0.96, (major ? to_major(m[i].pitch) : m[i].pitch) + transpose, vel);
            n.bright = n.bright_end = (float)bright;
            if (prev_end > b - 0.1) n.glide = prev_pitch;  // legato: slide in from the last note
            prev_pitch = n.pitch;
            prev_end = b + len;
            add(t_lead, n);
        }
    }
}

// The air over a groove from b0 to b1 (b0 on a bar line): shaker grains on the steps of
// `shaker`, and a sizzle on the steps of `sizzle` that rings until the next beat, where the
// kick's sidechain takes it down: the high band swells on the offbeat and dips on the beat.
// Levels ramp from vel0 to vel1 over the span.
static void air(const char* shaker, const char* sizzle, double b0, double b1, double vel0, double vel1,
                double bright = 1.0) {
    for (double bar = b0; bar < b1 - 1e-9; bar += 4.0) {
        for (int s = 0; s < 16; s++) {
            double beat = bar + s * 0.25;
            if (beat >= b1 - 1e-9) break;
            double vel = vel0 + (vel1 - vel0) * (beat - b0) / (b1 - b0);
            for (int k = 0; k < 2; k++) {
                const char* p = k ? sizzle : shaker;
                double sv = p ? step_vel(p[s]) : 0.0;
                if (sv <= 0.0) continue;
                double next = std::floor(beat + 1e-9) + 1.0;
                note n = make_note(beat, k ? std::min(next, b1) - beat : 0.25, 0, vel * sv);
                n.variant = k ? air_sizzle : air_shaker;
                n.bright = n.bright_end = (float)bright;
                n.pan = k ? 0.0f : (s % 2 ? 0.35f : -0.35f);
                add(t_air, n);
            }
        }
    }
}

// A bright burst of air on an accent, `len` beats long.
static void air_burst(double beat, double len, double vel) {
    note n = make_note(beat, len, 0, vel);
    n.variant = air_spray;
    add(t_air, n);
}

// A section of full energy: the driving groove, offbeat bass, pads, fast arpeggio and the hook,
// all on the progression p counted from b0; brightness b of the bass, the pads and the arpeggio.
static void full_section(const progression& p, double b0, double b1, double pad_vel, double b) {
    drums(g_drive, b0, b1, 1.0, 1.0, 1.0);
    bass(p, b0, "..0-..0-..o-..0-", b0, b1, 0.9, b - 0.1, b);
    pad(p, b0, b0, b1, pad_vel, b, b + 0.05);
    arp(p, b0, b0, b1, 0.4, b - 0.1, b + 0.05, true);
    air("-.o--.o--.o--.o-", "..X...X...X...X.", b0, b1, 1.0, 1.0);
}

static void bell(double beat, int pitch, double vel, float pan = 0.0f) {
    note n = make_note(beat, 1.0, pitch, vel);
    n.pan = pan;
    add(t_bell, n);
}

// ---------------------------------------------------------------------------------------------
// The piece, section by section (beats; the rows of assets/sections.md are twice these).

static void compose() {
    // Rings flashes: first row and rows of each flash (part = 1); stabs land on them.
    static const int flash_rows[20][2] = {{193, 3}, {197, 3}, {201, 1}, {203, 2}, {206, 1},
                                          {209, 3}, {213, 3}, {217, 1}, {219, 2}, {222, 1},
                                          {225, 3}, {229, 3}, {233, 1}, {235, 1}, {237, 1},
                                          {239, 1}, {241, 1}, {243, 1}, {245, 1}, {247, 1}};

    // 0-32 intro A: pads through a slowly opening filter; the arpeggio enters at 16.
    pad(p_intro, 0, 0, 32, 0.8, 0.12, 0.42, 1);
    arp(p_intro, 0, 16, 32, 0.35, 0.2, 0.4);
    bell(0, 81, 0.25, 0.4f);
    bell(16, 76, 0.2, -0.4f);

    // 32-64 intro B: soft kick and hats at 32, bass at 48, fill and riser from 60.
    pad(p_intro, 0, 32, 64, 0.8, 0.42, 0.55);
    arp(p_intro, 0, 32, 64, 0.45, 0.4, 0.6);
    drums(g_soft, 32, 60, 0.7, 0.55, 0.75);
    bass(p_intro, 0, "0---------------", 48, 60, 0.7, 0.2, 0.35);
    bass(p_intro, 0, "0-0-0-0-0-0-0-0-", 60, 64, 0.75, 0.35, 0.5);
    drums(g_soft, 60, 64, 0.8, 0.75, 0.8);
    snare_roll(62, 64, 0.45);
    fx(fx_riser, 60, 4, 0.35);

    // 64-72 build: full drums behind a filter, the bass line, down the minor tetrachord to E.
    pad(p_build, 64, 64, 96, 0.7, 0.5, 0.75);
    drums(g_drive, 64, 88, 0.85, 0.3, 0.75);
    bass(p_build, 64, "..0-..0-..o-..0-", 64, 96, 0.85, 0.35, 0.7);
    crash(64, 0.4);
    // 72-96: eighth-note stabs with the strobe; snare roll and riser 88-96.
    for (double b = 72; b < 96 - 1e-9; b += 0.5) {
        double u = (b - 72) / 24.0;
        stab(chord_at(p_build, 64, b), b, 0.22, 0.35 + 0.35 * u, 0.35 + 0.5 * u);
    }
    drums(g_drive, 88, 95, 0.9, 0.75, 0.95);
    snare_roll(88, 96, 0.85);
    fx(fx_riser, 88, 8, 0.6);
    reverse_swell(96, 4, 0.5);

    // 96-124 rings: a chord stab on every flash, kick on every beat, the lead motif.
    impact(96, 0.8, chords[ch_am]);
    drums(g_rings, 96, 124, 1.0, 1.0, 1.0);
    bass(p_drive, 96, "..0-..0-..o-..0-", 96, 124, 0.9, 0.55, 0.65);
    pad(p_drive, 96, 96, 124, 0.55, 0.6, 0.7);
    for (const auto& f : flash_rows) {
        double b = f[0] * 0.5;
        stab(chord_at(p_drive, 96, b), b, f[1] * 0.5 - 0.1, 0.8, 0.9);
    }
    melody(motif, 20, 16, 96, 124, 0.55, 0.55);

    // 124-128 break: drums out, reverse swell, near silence on beat 127.5.
    pad(p_tension, 124, 124, 127.25, 0.45, 0.5, 0.2);
    bass(p_tension, 124, "0-----------....", 124, 127, 0.6, 0.3, 0.2);
    fx(fx_reverse, 124, 3.4, 0.8);

    // 128-160 drop 1: full drums, bass, lead; impacts at 128 and 144.
    accent(128, 1.0, chords[ch_am]);
    impact(144, 0.8, chord_at(p_main, 128, 144));
    drums(g_drive, 128, 192, 1.0, 1.0, 1.0);
    bass(p_main, 128, "..0-..0-..o-..0-", 128, 192, 0.9, 0.55, 0.7);
    pad(p_main, 128, 128, 192, 0.6, 0.65, 0.75);
    arp(p_main, 128, 128, 192, 0.4, 0.55, 0.7);
    melody(hook, 28, 32, 128, 160, 0.6, 0.6);
    air("-.o--.o--.o--.o-", "..X...X...X...X.", 128, 192, 1.0, 1.0);
    air_burst(128, 2.0, 1.0);
    // 160-192 second half: a hit on every bar's downbeat (each re-launch); hook an octave up.
    for (double b = 160; b < 192; b += 4) accent(b, 0.9, chord_at(p_main, 128, b), (int)(b - 160) % 8 == 0);
    melody(hook, 28, 32, 160, 192, 0.5, 0.7, 12);

    // 192-224 plate groove; accents at 192, 200, 208; a bouncing tom on every beat from 212.
    static const double plate_hits[3][2] = {{192, 0.7}, {200, 0.5}, {208, 0.6}};
    for (const auto& h : plate_hits) impact(h[0], h[1], chord_at(p_lift, 192, h[0]));
    drums(g_half, 192, 224, 1.0, 1.0, 1.0);
    bass(p_lift, 192, "0-.0..o-.0..7-o.", 192, 224, 0.9, 0.5, 0.65);
    pad(p_lift, 192, 192, 224, 0.6, 0.6, 0.7);
    arp(p_lift, 192, 192, 224, 0.4, 0.5, 0.65);
    air("-.o.-.o.-.o.-.o.", "..x...x...x...x.", 192, 224, 0.9, 1.0);
    for (double b = 212; b < 224; b += 1) {
        note n = make_note(b, 0.5, 43 - ((int)(b - 212) % 4) * 2, 0.8);
        n.variant = perc_tom;
        n.pan = (int)b % 2 ? 0.3f : -0.3f;
        add(t_perc, n);
        if ((int)b % 4 != 0) {  // the groove has its own kick on the bar's first beat
            add(t_kick, make_note(b, 0.5, 0, 0.8));
            song.kick_beats.push_back(b);
        }
    }

    // 224-228 breakdown: the filter sweeps down; the tape stop is applied to the mix.
    pad(p_main, 224, 224, 228, 0.55, 0.6, 0.1);
    bass(p_main, 224, "0---------------", 224, 228, 0.7, 0.4, 0.05);
    fx(fx_fall, 224, 4, 0.5);

    // 228-268 mill: mechanical groove, lower energy, building; riser from 260.
    drums(g_mech, 228, 268, 0.8, 0.5, 0.95);
    bass(p_mill, 228, "0.0.0.0.0.0.o.0.", 228, 268, 0.75, 0.25, 0.6);
    pad(p_mill, 228, 228, 268, 0.45, 0.3, 0.6);
    arp(p_mill, 228, 244, 268, 0.3, 0.3, 0.6, true);
    air("o-o-o-o-o-o-o-o-", "..x...x...x...x.", 228, 268, 0.7, 1.1, 0.7);
    fx(fx_riser, 260, 8, 0.6);
    snare_roll(264, 268, 0.7);

    // 268-276 doors: a big hit and a two-beat whoosh, then tension on the dominant.
    accent(268, 0.9, chords[ch_dm]);
    add(t_kick, make_note(268, 1, 0, 1.0));
    fx(fx_whoosh, 268, 2, 0.8);
    air_burst(268, 2.0, 0.9);
    air("o.o.o.o.oooooooo", "..o...o...x...x.", 270, 276, 0.6, 1.0);
    pad(p_tension, 268, 270, 276, 0.55, 0.5, 0.7);  // iv at the hit, V after it, i at 276
    bass(p_tension, 268, "0---------------", 270, 276, 0.7, 0.3, 0.5);
    drums(g_soft, 270, 274, 0.7, 0.7, 0.9);
    snare_roll(272, 276, 0.9);
    reverse_swell(276, 4, 0.6);

    // 276-292 chips: second drop, full energy.
    accent(276, 1.0, chords[ch_am]);
    air_burst(276, 2.0, 1.0);
    full_section(p_main, 276, 292, 0.6, 0.7);
    melody(hook, 28, 32, 276, 292, 0.6, 0.65);

    // 292-336 face: funky groove, a chomp on every beat; throw accents at 300, 308, 316, 324, 332.
    drums(g_funk, 292, 336, 1.0, 1.0, 1.0);
    bass(p_funk, 292, "0-.0..o-.0..7-o.", 292, 336, 0.9, 0.55, 0.7);
    pad(p_funk, 292, 292, 336, 0.45, 0.55, 0.6);
    arp(p_funk, 292, 300, 336, 0.35, 0.5, 0.7);
    air("x-o-x-o-x-o-x-o-", "..x...x...x...x.", 292, 336, 0.9, 0.9);
    crash(292, 0.5);
    for (double b : {300.0, 308.0, 316.0, 324.0, 332.0}) {
        fx(fx_whoosh, b - 1, 1, 0.45);
        accent(b, 0.8, chord_at(p_funk, 292, b), false);
    }

    // 336-364 bouncy variation; accents at 340, 348, 352, 356, 360.
    drums(g_bouncy, 336, 364, 1.0, 1.0, 1.0);
    bass(p_funk, 292, "0-o.0-o.0-o.5-o.", 336, 364, 0.9, 0.6, 0.75);
    pad(p_funk, 292, 336, 364, 0.45, 0.6, 0.65);
    arp(p_funk, 292, 336, 364, 0.35, 0.6, 0.75, true);
    air("-oxo-oxo-oxo-oxo", "..x...x...x...x.", 336, 364, 0.9, 1.0);
    for (double b : {340.0, 348.0, 352.0, 356.0, 360.0}) {
        stab(chord_at(p_funk, 292, b), b, 0.4, 0.8, 0.85);
        add(t_boom, make_note(b, 2, 0, 0.45));
        bell(b, chord_at(p_funk, 292, b).tones[3] + 12, 0.25, b == 352.0 ? -0.4f : 0.4f);
    }

    // 364-396 pyramid: wide, epic chords, long pads over the groove; the turn to A dorian.
    accent(364, 0.9, chords[ch_am]);
    drums(g_half, 364, 396, 1.0, 1.0, 1.0);
    bass(p_dorian, 364, "0-------0---o---", 364, 396, 0.85, 0.4, 0.6);
    pad(p_dorian, 364, 364, 396, 0.85, 0.7, 0.85);
    for (double b = 364; b < 396; b += 8) stab(chord_at(p_dorian, 364, b), b, 7.5, 0.5, 0.7, 0);
    arp(p_dorian, 364, 380, 396, 0.3, 0.55, 0.75);
    melody(anthem, 12, 32, 364, 396, 0.55, 0.55);
    air("o.x.o.x.o.x.o.x.", "..X...X...X...X.", 364, 396, 1.0, 1.0);

    // 396-406 stomp set-up: snare roll into beat 406 over the dominant.
    pad(p_tension, 396, 396, 406, 0.55, 0.4, 0.8);
    stab(chords[ch_e], 396, 9.5, 0.35, 0.4, 0);
    bass(p_tension, 396, "0-0-0-0-0-0-0-0-", 396, 404, 0.6, 0.3, 0.6);
    snare_roll(396, 406, 0.9);
    fx(fx_riser, 398, 8, 0.7);
    air("oooooooooooooooo", "..o...o...o...o.", 396, 406, 0.4, 1.0);

    // 406-412 stomp: a heavy hit on every beat 406-411, ending on beat 412.
    for (int b = 406; b <= 412; b++) {
        double v = b == 412 ? 1.0 : 0.85 + 0.025 * (b - 406);
        note k = make_note(b, 1, 0, v);
        k.variant = kick_stomp;
        add(t_kick, k);
        song.kick_beats.push_back(b);
        note c = make_note(b, 0.25, 0, 0.9 * v);
        add(t_clap, c);
        note t = make_note(b, 0.5, 40 - (b - 406), 0.9 * v);
        t.variant = perc_tom;
        add(t_perc, t);
        add(t_snare, make_note(b, 0.25, 0, 0.6 * v));
        stab(chords[b < 410 ? ch_am : (b < 412 ? ch_f : ch_am)], b, 0.6, 0.6 * v, 0.7);
        air_burst(b, 0.9, v);
    }
    impact(412, 1.0, chords[ch_am]);

    // 412-428 aftermath groove, half time.
    drums(g_half, 412, 428, 1.0, 1.0, 1.0);
    bass(p_after, 412, "..0-..0-..o-..0-", 412, 428, 0.9, 0.55, 0.65);
    pad(p_after, 412, 412, 428, 0.5, 0.6, 0.65);
    arp(p_after, 412, 412, 428, 0.4, 0.55, 0.65, true);
    air("-.o.-.o.-.o.-.o.", "..x...x...x...x.", 412, 428, 0.9, 0.9);

    // 428-444 breakdown in the dark: bass and percussion, tension; swell into 444. Dark pads (their
    // upper partials would fill bin 32 between the pulses).
    drums(g_dark, 428, 444, 0.95, 0.85, 0.95);
    bass(p_dark, 428, "0-----..0-..0-..", 428, 444, 0.9, 0.3, 0.55);
    pad(p_dark, 428, 428, 444, 0.6, 0.3, 0.4);
    reverse_swell(444, 6, 0.7);
    fx(fx_riser, 438, 6, 0.5);
    // 428-456: an F6 pulse on every beat, struck and decaying within the beat: the pattern
    // background reads bin 32 of the spectrum (1356-1400 Hz), which F6 (1396.9 Hz) fills; the
    // octave below and a faint octave above round it into a bell-like sound. Echoes and long
    // reverb would fill the gaps between the pulses, so it has neither.
    for (int b = 428; b < 456; b++) {
        note n = make_note(b, 0.9, 89, b < 444 ? 0.85 + 0.15 * ((b - 428) % 4 == 0) : 0.6);
        n.pan = b % 2 ? 0.25f : -0.25f;
        n.bright = b < 444 ? 0.5f : 0.9f;
        add(t_pulse, n);
    }

    // 444-456 the lights fade in: swell, then a groove on the flaps (on the beat).
    impact(444, 0.8, chords[ch_f]);
    drums(g_flap, 444, 456, 1.0, 1.0, 1.0);
    bass(p_lights, 444, "..0-..0-..o-..0-", 444, 456, 0.9, 0.55, 0.7);
    pad(p_lights, 444, 444, 456, 0.8, 0.45, 0.6);
    arp(p_lights, 444, 444, 456, 0.4, 0.5, 0.7, true);

    // 456-496 greeting: melodic; one bell note on every piece, every 2 beats from 460 to 482.
    static const int greet_bells[12] = {79, 84, 83, 86, 79, 83, 84, 88, 81, 84, 83, 86};
    drums(g_greet, 456, 494, 0.8, 0.85, 0.9);
    bass(p_greet, 456, "0-----0-..0---o-", 456, 496, 0.8, 0.45, 0.6);
    pad(p_greet, 456, 456, 496, 0.6, 0.55, 0.7);
    arp(p_greet, 456, 456, 496, 0.35, 0.5, 0.65);
    for (int k = 0; k < 12; k++) bell(460 + 2 * k, greet_bells[k], 0.55, (k % 2) ? 0.45f : -0.45f);
    air("-.o.-.o.-.o.-.o.", "..x...x...x...x.", 456, 496, 0.8, 1.0, 0.8);
    snare_roll(492, 496, 0.8);
    reverse_swell(496, 4, 0.6);

    // 496-568 drop 3: full energy, a whole tone up (B minor); impacts at 512, 528, 544.
    accent(496, 1.15, chord_at(p_up, 496, 496));
    air_burst(496, 2.0, 1.0);
    for (double b : {512.0, 528.0, 544.0}) impact(b, 1.0, chord_at(p_up, 496, b));
    full_section(p_up, 496, 568, 0.6, 0.72);
    melody(hook, 28, 32, 496, 560, 0.6, 0.65, 2);
    melody(motif, 20, 16, 560, 568, 0.55, 0.65, 14);
    snare_roll(564, 568, 0.8);

    // 568-600 finale: the last chorus in A major, with bells doubling the hook.
    accent(568, 1.15, chords[ch_a]);
    full_section(p_major, 568, 600, 0.7, 0.78);
    melody(hook, 28, 32, 568, 600, 0.6, 0.7, 0, true);
    for (const melody_note& m : hook) bell(568 + m.beat, to_major(m.pitch) + 12, 0.18, 0.4f);

    // 600-624 outro: home to A minor; drums thin out, the filter closes.
    impact(600, 0.6, chords[ch_f]);
    drums(g_half, 600, 608, 0.9, 0.9, 0.7);
    drums(g_soft, 608, 616, 0.7, 0.7, 0.5);
    bass(p_outro, 600, "0-------0---o---", 600, 616, 0.75, 0.5, 0.3);
    pad(p_outro, 600, 600, 624, 0.6, 0.7, 0.3);
    arp(p_outro, 600, 600, 622, 0.35, 0.6, 0.2);
    melody(farewell, 7, 24, 600, 624, 0.4, 0.4);

    // 624 the final chord rings out; it resolves to A major after beat 629.5.
    impact(624, 0.7, chords[ch_fmaj7]);
    for (int i = 0; i < 4; i++) {
        note n = make_note(624, 5.6, chords[ch_fmaj7].tones[i], 0.75);
        n.bright = 0.7f;
        n.bright_end = 0.45f;
        add(i % 2 ? t_pad_b : t_pad_a, n);
    }
    stab(chords[ch_fmaj7], 624, 1.5, 0.5, 0.6);
    add(t_bass, make_note(624, 5.5, 29, 0.7));
    bell(624, 76, 0.4, -0.3f);
    for (int i = 0; i < 4; i++) {
        note n = make_note(630, 4.8, chords[ch_a].tones[i], 0.75);
        n.bright = 0.55f;
        n.bright_end = 0.3f;
        add(i % 2 ? t_pad_b : t_pad_a, n);
    }
    add(t_bass, make_note(630, 4.5, 33, 0.6));
    bell(630, 81, 0.45, 0.3f);
    bell(630, 73, 0.3, -0.4f);
    crash(630, 0.3);

    // The accents' hits replace the groove's kick on their beats.
    std::vector<note>& kicks = song.tracks[t_kick].notes;
    kicks.erase(std::remove_if(kicks.begin(), kicks.end(),
                               [](const note& n) {
                                   for (double b : song.accent_beats) {
                                       if (std::fabs(n.beat - b) < 1e-6) return true;
                                   }
                                   return false;
                               }),
                kicks.end());
}

// ---------------------------------------------------------------------------------------------
// Mixing.

// Trigger envelope, 0..1: rises in `attack` seconds at each trigger beat (from wherever it is, so
// a trigger that follows closely never makes it jump), holds for `hold`, then falls back
// exponentially with the time constant `release`.
static std::vector<float> envelope(std::vector<double> beats, double attack_s, double hold_s, double release_s) {
    std::vector<float> d((size_t)total_samples, 0.0f);
    std::sort(beats.begin(), beats.end());
    int64_t attack = (int64_t)(attack_s * sample_rate), hold = (int64_t)(hold_s * sample_rate);
    double k = dsp_exp(-1.0 / (release_s * sample_rate));
    double e = 0.0;
    size_t next = 0;
    int64_t since = -1;   // samples since the last trigger
    double start = 0.0;  // envelope at the last trigger
    for (int64_t i = 0; i < total_samples; i++) {
        while (next < beats.size() && beat_sample(beats[next]) <= i) {
            next++;
            since = 0;
            start = e;
        }
        if (since >= 0 && since < attack) {
            e = start + (1.0 - start) * (double)since / attack;
        } else if (since >= 0 && since < attack + hold) {
            e = 1.0;
        } else {
            e *= k;
        }
        if (since >= 0) since++;
        d[(size_t)i] = (float)e;
    }
    return d;
}

// The kick's sidechain: 4 ms up, 40 ms held, 80 ms back. Tracks are scaled by
// 1 - depth x envelope.
static std::vector<float> duck_curve() { return envelope(song.kick_beats, 0.004, 0.04, 0.08); }

// Freeverb-style reverb: eight damped combs and four allpasses per side, the right side's
// delays 23 samples longer.
static void reverb(const std::vector<float>& in, std::vector<float>* out, int spread) {
    static const int comb_len[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    static const int allpass_len[4] = {556, 441, 341, 225};
    const double feedback = 0.86, damp = 0.3;
    std::vector<float> comb[8], ap[4];
    int cpos[8] = {}, apos[4] = {};
    double store[8] = {};
    for (int c = 0; c < 8; c++) comb[c].assign((size_t)(comb_len[c] + spread), 0.0f);
    for (int a = 0; a < 4; a++) ap[a].assign((size_t)(allpass_len[a] + spread), 0.0f);
    int64_t predelay = (int64_t)(0.018 * sample_rate);
    out->assign((size_t)total_samples, 0.0f);
    for (int64_t i = 0; i < total_samples; i++) {
        double x = i >= predelay ? in[(size_t)(i - predelay)] * 0.04 : 0.0;
        double acc = 0.0;
        for (int c = 0; c < 8; c++) {
            double y = comb[c][(size_t)cpos[c]];
            store[c] = y * (1.0 - damp) + store[c] * damp;
            comb[c][(size_t)cpos[c]] = (float)(x + store[c] * feedback);
            if (++cpos[c] >= (int)comb[c].size()) cpos[c] = 0;
            acc += y;
        }
        for (int a = 0; a < 4; a++) {
            double b = ap[a][(size_t)apos[a]];
            ap[a][(size_t)apos[a]] = (float)(acc + b * 0.5);
            acc = b - acc;
            if (++apos[a] >= (int)ap[a].size()) apos[a] = 0;
        }
        (*out)[(size_t)i] = (float)acc;
    }
}

// Ping-pong delay of three sixteenths (0.225 s), darkened and thinned in its feedback.
static void delay(const std::vector<float>& in, std::vector<float>* l, std::vector<float>* r) {
    const int64_t d = (int64_t)(0.75 * samples_per_beat);
    const double feedback = 0.42;
    l->assign((size_t)total_samples, 0.0f);
    r->assign((size_t)total_samples, 0.0f);
    svf lp = {}, hp = {};
    svf_set(&lp, 4500.0, 0.7);
    svf_set(&hp, 250.0, 0.7);
    for (int64_t i = 0; i < total_samples; i++) {
        double back_r = i >= d ? (*r)[(size_t)(i - d)] : 0.0;
        double back_l = i >= d ? (*l)[(size_t)(i - d)] : 0.0;
        double fed = svf_high(&hp, svf_low(&lp, in[(size_t)i] + back_r * feedback));
        (*l)[(size_t)i] = (float)fed;
        (*r)[(size_t)i] = (float)back_l;
    }
}

// Slows the mix to a halt from `beat` over `beats` (a tape stop), reading the source at a speed
// that falls linearly from 1 to 0 and fading out as it stops.
static void tape_stop(std::vector<float>* l, std::vector<float>* r, double beat, double beats, double back) {
    int64_t s0 = beat_sample(beat), n = (int64_t)(beats * samples_per_beat);
    std::vector<float> sl(l->begin() + s0, l->begin() + s0 + n), sr(r->begin() + s0, r->begin() + s0 + n);
    double pos = 0.0;
    for (int64_t i = 0; i < n; i++) {
        double u = (double)i / n;
        int64_t k = (int64_t)pos;
        double f = pos - k;
        double a = k + 1 < n ? sl[(size_t)k] + (sl[(size_t)k + 1] - sl[(size_t)k]) * f : 0.0;
        double b = k + 1 < n ? sr[(size_t)k] + (sr[(size_t)k + 1] - sr[(size_t)k]) * f : 0.0;
        double g = u < 0.6 ? 1.0 : (1.0 - u) / 0.4;
        (*l)[(size_t)(s0 + i)] = (float)(a * g);
        (*r)[(size_t)(s0 + i)] = (float)(b * g);
        pos += 1.0 - u;
    }
    // What plays on after the stop swells back in over `back` beats instead of jumping in.
    int64_t fade = (int64_t)(back * samples_per_beat);
    for (int64_t i = 0; i < fade && s0 + n + i < total_samples; i++) {
        double g = 0.5 - 0.5 * dsp_cos(dsp_pi * (double)i / (double)fade);
        (*l)[(size_t)(s0 + n + i)] = (float)((*l)[(size_t)(s0 + n + i)] * g);
        (*r)[(size_t)(s0 + n + i)] = (float)((*r)[(size_t)(s0 + n + i)] * g);
    }
}

// Scales the mix by a raised-cosine ramp from 1 at beat b0 to `to` at beat b1, and by `to` from
// there until beat b2 (the end when b2 is 0); then back to 1 within 10 ms.
static void master_ramp(std::vector<float>* l, std::vector<float>* r, double b0, double b1, double to,
                        double b2) {
    int64_t s0 = beat_sample(b0), s1 = beat_sample(b1), s2 = b2 > 0.0 ? beat_sample(b2) : total_samples;
    int64_t back = b2 > 0.0 ? (int64_t)(0.01 * sample_rate) : 0;
    for (int64_t i = s0; i < std::min(s2 + back, total_samples); i++) {
        double g = to;
        if (i < s1) g = to + (1.0 - to) * 0.5 * (1.0 + dsp_cos(dsp_pi * (double)(i - s0) / (double)(s1 - s0)));
        if (i >= s2) g = to + (1.0 - to) * (double)(i - s2) / (double)back;
        (*l)[(size_t)i] = (float)((*l)[(size_t)i] * g);
        (*r)[(size_t)i] = (float)((*r)[(size_t)i] * g);
    }
}

// Level of each section on the master, dB, at beats (linear in dB between the points; two points
// 0.05 beat apart make a step without a click): the drops and the lifts at full level, the
// grooves between them under it, the intro, breakdowns, the dark and the ending well down.
struct level_point {
    double beat, db;
};

static const level_point section_levels[] = {
    {0, -6.5},       {30, -6.0},      {32, -5.5},      {60, -5.0},      {64, -4.0},
    {94, -2.0},      {96, -2.5},      {124, -2.5},     {124.5, -7.0},   {127.95, -7.0},
    {128, 0.0},      {192, 0.0},      {192.05, -1.0},  {224, -2.0},     {224.7, -9.0},
    {227.95, -9.0},  {228, -4.5},     {266, -3.0},     {268, -5.0},     {269.5, -5.0},
    {270.5, -7.0},   {275.95, -5.5},  {276, 0.5},      {292, 0.5},      {292.05, -1.8},
    {336, -1.8},     {336.05, -1.2},  {364, -1.2},     {364.05, -0.5},  {396, -0.5},
    {396.05, -3.5},  {405.95, -2.5},  {406, -0.5},     {412, -0.5},     {412.5, -3.0},
    {427.95, -3.0},  {428, -9.5},     {443.95, -9.5},  {444, -5.0},     {456, -5.0},
    {456.05, -3.5},  {488, -3.5},     {495.95, -3.0},  {496, 0.5},      {568, 0.5},
    {568.05, 0.3},   {600, 0.3},      {600.05, -2.5},  {624, -6.0},     {624.05, -7.0},
};

// Gain of the section levels at sample i.
static double section_gain(int64_t i) {
    static const int count = (int)(sizeof section_levels / sizeof section_levels[0]);
    double beat = (double)i / samples_per_beat;
    if (beat <= section_levels[0].beat) return dsp_db_to_gain(section_levels[0].db);
    for (int k = 1; k < count; k++) {
        const level_point& a = section_levels[k - 1];
        const level_point& b = section_levels[k];
        if (beat < b.beat) return dsp_db_to_gain(a.db + (b.db - a.db) * (beat - a.beat) / (b.beat - a.beat));
    }
    return dsp_db_to_gain(section_levels[count - 1].db);
}

// Stereo-linked compressor on the mix bus: ratio 2.5 above the threshold, 8 ms attack, 160 ms
// release, on a smoothed peak level.
static void compress(std::vector<float>* l, std::vector<float>* r, double threshold_db) {
    double att = dsp_exp(-1.0 / (0.008 * sample_rate)), rel = dsp_exp(-1.0 / (0.16 * sample_rate));
    double env = 0.0, thr = dsp_db_to_gain(threshold_db);
    for (int64_t i = 0; i < total_samples; i++) {
        double x = std::max(std::fabs((double)(*l)[(size_t)i]), std::fabs((double)(*r)[(size_t)i]));
        env = x > env ? att * env + (1.0 - att) * x : rel * env + (1.0 - rel) * x;
        double g = 1.0;
        if (env > thr) g = dsp_exp2((1.0 - 1.0 / 2.5) * (dsp_log(thr / env) / dsp_ln2));
        (*l)[(size_t)i] = (float)((*l)[(size_t)i] * g);
        (*r)[(size_t)i] = (float)((*r)[(size_t)i] * g);
    }
}

// Peak of one channel at each sample and at the three points after it (4x oversampled, as the
// true-peak meter reads it), folded into *peak by maximum. Bright noise (the air) peaks up to
// 2 dB between its samples, which a limiter that only sees the samples lets through.
static void true_peaks(const std::vector<float>& x, std::vector<float>* peak) {
    double taps[4][dsp_tp_taps];
    dsp_true_peak_kernel(taps);
    int64_t n = total_samples;
    for (int64_t i = 0; i < n; i++) {
        double a = std::fabs((double)x[(size_t)i]);
        if (i >= dsp_tp_taps && i + dsp_tp_taps < n) {
            for (int p = 1; p < 4; p++) {
                double s = 0.0;
                for (int k = 0; k < dsp_tp_taps; k++) s += taps[p][k] * x[(size_t)(i + k - dsp_tp_taps / 2 + 1)];
                a = std::max(a, std::fabs(s));
            }
        }
        (*peak)[(size_t)i] = std::max((*peak)[(size_t)i], (float)a);
    }
}

// Brick-wall limiter with lookahead on the true peaks of the mix (`peak`, before `gain`): the
// gain never exceeds what any peak within the next `look` samples allows, recovers with a 60 ms
// release and is smoothed by a moving average of the lookahead length, so out = in * gain stays
// within the ceiling at every sample and, the gain moving slowly against the audio, between them.
static void limit(const std::vector<float>& l, const std::vector<float>& r, const std::vector<float>& peak,
                  double gain, double ceiling, std::vector<float>* ol, std::vector<float>* orr) {
    const int64_t look = 88;
    int64_t n = total_samples;
    std::vector<float> need((size_t)n);
    for (int64_t i = 0; i < n; i++) {
        double p = (double)peak[(size_t)i] * gain;
        need[(size_t)i] = (float)(p > ceiling ? ceiling / p : 1.0);
    }
    // Running minimum of need over [i, i + look) with a monotonic queue.
    std::vector<float> low((size_t)n);
    std::vector<int64_t> q((size_t)n);
    int64_t head = 0, tail = 0;
    for (int64_t i = n - 1; i >= 0; i--) {
        while (tail > head && need[(size_t)q[(size_t)(tail - 1)]] >= need[(size_t)i]) tail--;
        q[(size_t)tail++] = i;
        while (q[(size_t)head] >= i + look) head++;
        low[(size_t)i] = need[(size_t)q[(size_t)head]];
    }
    double rel = 1.0 - dsp_exp(-1.0 / (0.06 * sample_rate));
    double g = 1.0, sum = 0.0;
    std::vector<float> held((size_t)n);
    ol->assign((size_t)n, 0.0f);
    orr->assign((size_t)n, 0.0f);
    for (int64_t i = 0; i < n; i++) {
        g = std::min((double)low[(size_t)i], g + (1.0 - g) * rel);
        held[(size_t)i] = (float)g;
        sum += g;
        if (i >= look) sum -= held[(size_t)(i - look)];
        double avg = sum / (double)std::min(i + 1, look);
        // The average over [i - look + 1, i] of values each <= need[i] is <= need[i].
        avg = std::min(avg, (double)need[(size_t)i]);
        (*ol)[(size_t)i] = (float)(l[(size_t)i] * gain * avg);
        (*orr)[(size_t)i] = (float)(r[(size_t)i] * gain * avg);
    }
}

// ---------------------------------------------------------------------------------------------
// Output files.

static bool write_all(FILE* f, const void* p, size_t n) { return n == 0 || std::fwrite(p, 1, n, f) == n; }

static void put_be32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// ID3v2.3 text frame: id, big-endian size, no flags, ISO-8859-1 text.
static size_t id3_text_frame(uint8_t* p, const char* id, const char* text) {
    size_t len = std::strlen(text);
    std::memcpy(p, id, 4);
    put_be32(p + 4, (uint32_t)(len + 1));
    p[8] = p[9] = 0;
    p[10] = 0;
    std::memcpy(p + 11, text, len);
    return 11 + len;
}

// The ID3v2.3 tag: title, length in ms and encoder, zero padding up to id3_tag_size bytes.
static void id3_tag(uint8_t tag[id3_tag_size]) {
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

static bool write_mp3(const char* path, const std::vector<float>& l, const std::vector<float>& r) {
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

static void put_le(uint8_t* p, uint32_t v, int n) {
    for (int i = 0; i < n; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// 32-bit float WAV of the finished PCM.
static bool write_wav(const char* path, const std::vector<float>& l, const std::vector<float>& r) {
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

// ---------------------------------------------------------------------------------------------

static void setup_tracks() {
    struct desc {
        const char* name;
        instrument kind;
        float gain, reverb, delay, duck, width;
        bool post, yields;
    } d[track_count] = {
        {"kick", inst_kick, 0.95f, 0.0f, 0.0f, 0.0f, 1.0f, false, true},
        {"snare", inst_snare, 0.55f, 0.35f, 0.0f, 0.0f, 1.0f, false, true},
        {"clap", inst_clap, 0.5f, 0.4f, 0.0f, 0.0f, 1.0f, false, true},
        {"hat", inst_hat, 0.22f, 0.1f, 0.0f, 0.2f, 1.0f, false, true},
        {"perc", inst_perc, 0.45f, 0.25f, 0.1f, 0.0f, 1.0f, false, true},
        {"fx", inst_fx, 0.3f, 0.5f, 0.0f, 0.3f, 1.2f, false, false},
        {"boom", inst_boom, 1.4f, 0.2f, 0.0f, 0.0f, 1.0f, true, false},
        {"bass", inst_bass, 0.5f, 0.0f, 0.0f, 0.75f, 1.0f, false, true},
        {"pad_a", inst_pad, 0.5f, 0.5f, 0.0f, 0.85f, 2.0f, false, true},
        {"pad_b", inst_pad, 0.5f, 0.5f, 0.0f, 0.85f, 2.0f, false, true},
        {"stab", inst_stab, 0.45f, 0.45f, 0.35f, 0.4f, 1.6f, false, false},
        {"pluck", inst_pluck, 0.4f, 0.35f, 0.4f, 0.6f, 1.3f, false, true},
        {"lead", inst_lead, 0.42f, 0.4f, 0.4f, 0.3f, 1.0f, false, true},
        {"bell", inst_bell, 0.45f, 0.6f, 0.35f, 0.2f, 1.2f, false, true},
        {"pulse", inst_pulse, 1.7f, 0.08f, 0.0f, 0.0f, 1.0f, false, false},
        {"hit", inst_hit, 1.2f, 0.15f, 0.0f, 0.0f, 1.0f, true, false},
        {"air", inst_air, 0.45f, 0.12f, 0.0f, 0.5f, 1.0f, false, true},
    };
    for (int t = 0; t < track_count; t++) {
        song.tracks[t].name = d[t].name;
        song.tracks[t].kind = d[t].kind;
        song.tracks[t].gain = d[t].gain;
        song.tracks[t].reverb_send = d[t].reverb;
        song.tracks[t].delay_send = d[t].delay;
        song.tracks[t].duck = d[t].duck;
        song.tracks[t].width = d[t].width;
        song.tracks[t].post = d[t].post;
        song.tracks[t].yields = d[t].yields;
    }
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "usage: gen_music <out.mp3> [<out.wav> [<muted tracks> [<gain dB>]]]\n");
        return 2;
    }
    _mm_setcsr(_mm_getcsr() | 0x8040);
    setup_tracks();
    compose();
    if (argc >= 4) {
        // Listening aid: the named tracks are left out of the mix.
        for (track& t : song.tracks) {
            const char* at = std::strstr(argv[3], t.name);
            if (at) t.notes.clear();
        }
    }

    // Tracks render in parallel; each owns its buffers, so the threads share nothing.
    std::vector<std::thread> workers;
    for (int t = 0; t < track_count; t++) workers.emplace_back(render_track, t);
    for (std::thread& w : workers) w.join();

    // Sum in track order: dry with the sidechain (post tracks on their own bus), and the two send
    // buses. Width scales each track's side signal.
    std::vector<float> duck = duck_curve();
    // While a hit sounds, the groove steps back (deepest over its first 90 ms), so that the
    // limiter spends its room on the hit; the accent's own stab and crash do not.
    std::vector<float> step_back = envelope(song.accent_beats, 0.002, 0.09, 0.15);
    std::vector<float> ml((size_t)total_samples, 0.0f), mr((size_t)total_samples, 0.0f);
    std::vector<float> pl((size_t)total_samples, 0.0f), pr((size_t)total_samples, 0.0f);
    std::vector<float> rev_in((size_t)total_samples, 0.0f), dly_in((size_t)total_samples, 0.0f);
    for (int t = 0; t < track_count; t++) {
        track* tr = &song.tracks[t];
        std::vector<float>& dl_ = tr->post ? pl : ml;
        std::vector<float>& dr_ = tr->post ? pr : mr;
        for (int64_t i = 0; i < total_samples; i++) {
            double g = tr->gain * (1.0 - tr->duck * duck[(size_t)i]);
            if (tr->yields) g *= 1.0 - accent_step_back * step_back[(size_t)i];
            double a = tr->l[(size_t)i] * g, b = tr->r[(size_t)i] * g;
            double mid = 0.5 * (a + b), side = 0.5 * (a - b) * tr->width;
            dl_[(size_t)i] += (float)(mid + side);
            dr_[(size_t)i] += (float)(mid - side);
            rev_in[(size_t)i] += (float)((a + b) * tr->reverb_send);
            dly_in[(size_t)i] += (float)((a + b) * 0.5 * tr->delay_send);
        }
        std::vector<float>().swap(tr->l);
        std::vector<float>().swap(tr->r);
    }
    std::vector<float> rl, rr, dl, dr;
    std::thread rev_l(reverb, std::cref(rev_in), &rl, 0);
    std::thread rev_r(reverb, std::cref(rev_in), &rr, 23);
    delay(dly_in, &dl, &dr);
    rev_l.join();
    rev_r.join();
    svf hl = {}, hr = {};
    svf_set(&hl, 180.0, 0.7);
    svf_set(&hr, 180.0, 0.7);
    for (int64_t i = 0; i < total_samples; i++) {
        double g = 1.0 - 0.7 * duck[(size_t)i];
        ml[(size_t)i] += (float)(svf_high(&hl, rl[(size_t)i]) * g + dl[(size_t)i]);
        mr[(size_t)i] += (float)(svf_high(&hr, rr[(size_t)i]) * g + dr[(size_t)i]);
    }

    // Master: tape stop at the breakdown, bus compression, the post bus, subsonic high-pass,
    // the sections' levels, and the side signal kept out of the low end.
    tape_stop(&ml, &mr, 224.0, 1.6, 1.2);
    // Near silence on beat 127.5, right before drop 1; the final chord fades out from beat 633.
    master_ramp(&ml, &mr, 127.3, 127.45, 0.03, 128.0);
    master_ramp(&ml, &mr, 633.0, total_beats, 0.0, 0.0);
    compress(&ml, &mr, -10.0);
    // The post bus (booms and hits) is saturated softly: dense, square-ish hits have more body
    // per unit of peak, so they stand out of the limited mix instead of being pushed under it.
    for (int64_t i = 0; i < total_samples; i++) {
        pl[(size_t)i] = (float)(post_clip * dsp_tanh(pl[(size_t)i] / post_clip));
        pr[(size_t)i] = (float)(post_clip * dsp_tanh(pr[(size_t)i] / post_clip));
    }
    svf sl = {}, sr = {}, side_hp = {};
    svf_set(&sl, 24.0, 0.7);
    svf_set(&sr, 24.0, 0.7);
    svf_set(&side_hp, 120.0, 0.7);
    for (int64_t i = 0; i < total_samples; i++) {
        double g = section_gain(i);
        double a = svf_high(&sl, ml[(size_t)i] + pl[(size_t)i]) * g;
        double b = svf_high(&sr, mr[(size_t)i] + pr[(size_t)i]) * g;
        double mid = 0.5 * (a + b), side = svf_high(&side_hp, 0.5 * (a - b));
        ml[(size_t)i] = (float)(mid + side);
        mr[(size_t)i] = (float)(mid - side);
    }
    std::vector<float>().swap(pl);
    std::vector<float>().swap(pr);

    // Loudness: find the gain that brings the limited mix to the target (three passes).
    double ceiling = dsp_db_to_gain(limiter_ceiling_db);
    std::vector<float> peak_l((size_t)total_samples, 0.0f), peak_r((size_t)total_samples, 0.0f);
    std::thread peaks_l(true_peaks, std::cref(ml), &peak_l);
    true_peaks(mr, &peak_r);
    peaks_l.join();
    for (int64_t i = 0; i < total_samples; i++) peak_l[(size_t)i] = std::max(peak_l[(size_t)i], peak_r[(size_t)i]);
    std::vector<float>().swap(peak_r);
    double gain = 1.0;
    std::vector<float> ol, orr;
    double lufs = 0.0;
    // Listening aid: a fixed gain (for comparing stems at the level of the full mix).
    int passes = argc == 5 ? 0 : 4;
    if (argc == 5) gain = dsp_db_to_gain(std::atof(argv[4]));
    for (int pass = 0; pass < passes; pass++) {
        limit(ml, mr, peak_l, gain, ceiling, &ol, &orr);
        lufs = dsp_integrated_lufs(dsp_k_power_steps(ol.data(), orr.data(), total_samples, sample_rate));
        gain *= dsp_db_to_gain(target_lufs - lufs);
    }
    // Last pass at the final gain.
    limit(ml, mr, peak_l, gain, ceiling, &ol, &orr);
    lufs = dsp_integrated_lufs(dsp_k_power_steps(ol.data(), orr.data(), total_samples, sample_rate));
    std::fprintf(stderr, "gen_music: %.2f s, %.2f LUFS (PCM), gain %.2f dB\n",
                 (double)total_samples / sample_rate, lufs, dsp_gain_to_db(gain));

    if (!write_mp3(argv[1], ol, orr)) {
        std::fprintf(stderr, "gen_music: cannot encode or write %s\n", argv[1]);
        return 1;
    }
    if (argc >= 3 && !write_wav(argv[2], ol, orr)) {
        std::fprintf(stderr, "gen_music: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
