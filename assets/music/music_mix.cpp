// music_mix.cpp - mix and master: the tracks' table (gain, sends, sidechain, width, bus), the
// sum with the kick's sidechain and the accents' step-back, a ping-pong delay and a reverb, a
// tape stop and level ramps, bus compression, the post bus of the accents, each section's
// level, and a true-peak limiter whose gain is found to meet the loudness target.
#include "assets/music/music_gen.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>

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

void setup_tracks() {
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

void mix_master(bool fixed_gain, double fixed_gain_db, std::vector<float>* ol, std::vector<float>* orr) {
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
    double lufs = 0.0;
    // Listening aid: a fixed gain (for comparing stems at the level of the full mix).
    int passes = fixed_gain ? 0 : 4;
    if (fixed_gain) gain = dsp_db_to_gain(fixed_gain_db);
    for (int pass = 0; pass < passes; pass++) {
        limit(ml, mr, peak_l, gain, ceiling, ol, orr);
        lufs = dsp_integrated_lufs(dsp_k_power_steps(ol->data(), orr->data(), total_samples, sample_rate));
        gain *= dsp_db_to_gain(target_lufs - lufs);
    }
    // Last pass at the final gain.
    limit(ml, mr, peak_l, gain, ceiling, ol, orr);
    lufs = dsp_integrated_lufs(dsp_k_power_steps(ol->data(), orr->data(), total_samples, sample_rate));
    std::fprintf(stderr, "gen_music: %.2f s, %.2f LUFS (PCM), gain %.2f dB\n",
                 (double)total_samples / sample_rate, lufs, dsp_gain_to_db(gain));
}
