// music_voices.cpp - the instruments of the soundtrack: one voice per instrument renders a
// note into its track's buffers (drums, cymbals and effects, booms and hits, bass, supersaw
// pads and stabs, plucks, lead, bells, the pulse of the dark, the air), and render_track runs
// a track's notes through its voice with a seed per note.
#include "assets/music/music_gen.h"

#include <xmmintrin.h>

#include <algorithm>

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

void render_track(int index) {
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
