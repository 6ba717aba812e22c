// music_measure.cpp - measures a decoded soundtrack: length, sample and true peak, loudness
// (integrated, range, per section, the drops and breakdowns against their surroundings), the
// level and sample peak of the accents over plain downbeats, stereo width and L/R correlation
// per band, the long-term spectrum (third-octave balance, band shares, narrow lines over their
// neighbourhood), harmony by bar (chroma), the tempo from the audio itself, and how the
// runtime's spectrum bins move with it; optionally a spectrogram PNG.
//
//   music_measure <file.mp3|file.wav> [--spectrogram <out.png>] [<from beat> <to beat>]
//
// With a beat range it also prints, frame by frame at 60 Hz, the smoothed spectrum values of a
// few bins as the runtime computes them.
// Development tool: prints a report on standard output. Loudness follows ITU-R BS.1770-4 and
// EBU Tech 3342 (loudness range); sections, drops and accents are placed by the beats of
// assets/sections.md (200 BPM). The tempo comes from an onset envelope (spectral flux, 5.8 ms
// hop) and its autocorrelation, refined at up to 64 periods; nothing here knows the
// generator's tempo, its score or its mix.
#include "assets/music/music_analysis.h"
#include "assets/music/music_dsp.h"

#include <kiss_fftr.h>
#include <sndfile.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

static const int onset_fft = 1024;
static const int onset_hop = 256;

// Sections of assets/sections.md (beats at 200 BPM) for the per-section loudness table.
struct section {
    double b0, b1;
    const char* name;
    bool bars;  // the background draws the spectrum bars over most of it (bg.index negative)
};

static const section sections[] = {
    {0, 32, "intro A", false},         {32, 64, "intro B", false},       {64, 96, "build", false},
    {96, 124, "rings", false},         {124, 128, "break", false},       {128, 192, "drop 1", true},
    {192, 224, "plate", true},         {224, 228, "breakdown", false},   {228, 268, "mill", true},
    {268, 276, "doors", true},         {276, 292, "chips", true},        {292, 336, "face", true},
    {336, 364, "bouncy", true},        {364, 396, "pyramid", true},      {396, 406, "stomp set-up", true},
    {406, 412, "stomp", true},         {412, 428, "aftermath", true},    {428, 444, "dark", false},
    {444, 456, "lights", false},       {456, 496, "greeting", true},     {496, 568, "drop 3", true},
    {568, 600, "finale", false},       {600, 624, "outro", false},       {624, 640, "final chord", false},
};

// The runtime's byte for one bin: magnitude / 8, saturated at 1, times 255, truncated.
static int runtime_byte(const kiss_fft_cpx& c) {
    float m = std::sqrt(c.r * c.r + c.i * c.i);
    float v = (float)((double)m * 64.0 * 0.001953125);
    if (!(v < 1.0f)) v = 1.0f;
    return (int)(v * 255.0f);
}

// One frame of the runtime's smoothing.
static float smooth(float previous, int byte) { return previous * 0.9f + ((float)byte / 255.0f) * (1.0f - 0.9f); }

static double hann(int i, int n) { return 0.5 - 0.5 * dsp_cos(2.0 * dsp_pi * i / n); }

// Onset strength per hop: positive change of log magnitude summed over the bins.
static std::vector<double> onset_envelope(const std::vector<float>& mono) {
    kiss_fftr_cfg cfg = kiss_fftr_alloc(onset_fft, 0, nullptr, nullptr);
    std::vector<float> frame(onset_fft);
    std::vector<kiss_fft_cpx> bins(onset_fft / 2 + 1);
    std::vector<double> prev(onset_fft / 2 + 1, 0.0), env;
    for (size_t start = 0; start + onset_fft <= mono.size(); start += onset_hop) {
        for (int i = 0; i < onset_fft; i++) frame[i] = (float)(mono[start + i] * hann(i, onset_fft));
        kiss_fftr(cfg, frame.data(), bins.data());
        double flux = 0.0;
        for (int k = 1; k <= onset_fft / 2; k++) {
            double m = dsp_log(1.0 + 100.0 * std::sqrt(bins[k].r * bins[k].r + bins[k].i * bins[k].i));
            if (m > prev[k]) flux += m - prev[k];
            prev[k] = m;
        }
        env.push_back(flux);
    }
    kiss_fftr_free(cfg);
    return env;
}

// Autocorrelation of the mean-removed envelope for lags 0..max_lag, normalised at lag 0.
static std::vector<double> autocorrelation(const std::vector<double>& env, int max_lag) {
    double mean = 0.0;
    for (double v : env) mean += v;
    mean /= env.size();
    std::vector<double> x(env.size());
    for (size_t i = 0; i < env.size(); i++) x[i] = env[i] - mean;
    std::vector<double> acf(max_lag + 1, 0.0);
    for (int lag = 0; lag <= max_lag; lag++) {
        double s = 0.0;
        for (size_t i = 0; i + lag < x.size(); i++) s += x[i] * x[i + lag];
        acf[lag] = s;
    }
    for (int lag = max_lag; lag >= 0; lag--) acf[lag] /= acf[0];
    return acf;
}

// Peak position near `around` (within +-radius), refined by a parabola through its neighbours.
static double refine_peak(const std::vector<double>& acf, double around, int radius) {
    int c = (int)(around + 0.5), best = c;
    for (int l = c - radius; l <= c + radius; l++) {
        if (l > 0 && l + 1 < (int)acf.size() && acf[l] > acf[best]) best = l;
    }
    if (best <= 0 || best + 1 >= (int)acf.size()) return best;
    double a = acf[best - 1], b = acf[best], d = acf[best + 1];
    double den = a - 2 * b + d;
    if (!(b >= a && b >= d) || den >= 0.0) return best;  // not a local maximum: no refinement
    double off = 0.5 * (a - d) / den;
    return best + std::max(-0.5, std::min(0.5, off));
}

// ---------------------------------------------------------------------------------------------
// Loudness over time, dynamics and accents. Beats are the section map's (0.3 s each).

static const double map_beat_s = 0.3;

static double lufs_of(double mean_square) { return -0.691 + 10.0 * dsp_log10(mean_square + 1e-30); }

// K-weighted power in 10 ms steps with running sums, so that any span's loudness is one
// difference: spans are placed to the step (a beat is 30 steps).
struct loudness_track {
    std::vector<double> sum;  // sum[k] = total of the first k steps
    double step_s;
};

static loudness_track loudness_track_make(const float* l, const float* r, int64_t n, int rate) {
    loudness_track t = {};
    std::vector<double> steps = dsp_k_power_steps(l, r, n, rate, rate / 100);
    t.step_s = (double)(rate / 100) / rate;
    t.sum.assign(steps.size() + 1, 0.0);
    for (size_t k = 0; k < steps.size(); k++) t.sum[k + 1] = t.sum[k] + steps[k];
    return t;
}

// Ungated loudness of the span from t0 to t1 seconds (clipped to the file).
static double span_lufs(const loudness_track& t, double t0, double t1) {
    long last = (long)t.sum.size() - 1;
    long a = std::max(0L, std::min(last, std::lround(t0 / t.step_s)));
    long b = std::max(0L, std::min(last, std::lround(t1 / t.step_s)));
    if (b <= a) return -100.0;
    return lufs_of((t.sum[(size_t)b] - t.sum[(size_t)a]) / (double)(b - a));
}

static double beats_lufs(const loudness_track& t, double b0, double b1) {
    return span_lufs(t, b0 * map_beat_s, b1 * map_beat_s);
}

// Loudness range after EBU Tech 3342: short-term loudness (3 s windows) every 100 ms, gated
// absolutely at -70 LUFS and relatively at 20 LU under the power mean of what passed the first
// gate; the range is the 95th minus the 10th percentile of what remains.
static double loudness_range(const loudness_track& t, double seconds) {
    std::vector<double> st;
    for (double end = 3.0; end <= seconds + 1e-9; end += 0.1) st.push_back(span_lufs(t, end - 3.0, end));
    double sum = 0.0;
    int count = 0;
    for (double v : st) {
        if (v > -70.0) {
            sum += dsp_exp2(v * (3.32192809488736234787 / 10.0));
            count++;
        }
    }
    if (!count) return 0.0;
    double gate = 10.0 * dsp_log10(sum / count) - 20.0;
    std::vector<double> kept;
    for (double v : st) {
        if (v > -70.0 && v > gate) kept.push_back(v);
    }
    std::sort(kept.begin(), kept.end());
    auto pct = [&](double p) { return kept[(size_t)std::lround((kept.size() - 1) * p)]; };
    return pct(0.95) - pct(0.10);
}

// Mean power of both channels (unweighted) from beat + t0 to beat + t1 seconds, in dB.
static double window_db(const std::vector<float>& l, const std::vector<float>& r, int rate, double beat,
                        double t0, double t1) {
    int64_t a = std::lround((beat * map_beat_s + t0) * rate), b = std::lround((beat * map_beat_s + t1) * rate);
    a = std::max<int64_t>(0, a);
    b = std::min<int64_t>((int64_t)l.size(), b);
    double z = 0.0;
    for (int64_t i = a; i < b; i++) z += (double)l[(size_t)i] * l[(size_t)i] + (double)r[(size_t)i] * r[(size_t)i];
    return b > a ? 10.0 * dsp_log10(z / (double)(b - a) + 1e-30) : -300.0;
}

// Accents of the section map, each against plain downbeats (no event) of its own section.
struct accent_group {
    const char* name;
    double accents[8];
    double plain[8];
};

static const accent_group accent_groups[] = {
    {"drop 1 re-launch", {160, 164, 168, 172, 176, 180, 184, 188}, {132, 136, 140, 148, 152, 156}},
    {"face loads", {300, 308, 316, 324, 332}, {296, 304, 312, 320, 328}},
    {"drop 3 hit", {496}, {500, 504, 508, 516, 520, 524}},
    {"finale", {568}, {572, 576, 580, 584, 588, 592}},
};

// RMS windows after the beat, seconds: the hit itself, the hit and its body, the body alone.
static const double accent_windows[3][2] = {{0.0, 0.1}, {0.0, 0.3}, {0.1, 0.3}};

static void report_accents(const std::vector<float>& l, const std::vector<float>& r, int rate) {
    std::printf("\naccents: RMS over plain downbeats of the section, dB, windows after the beat "
                "0-100 / 0-300 / 100-300 ms; [power / sample peak over the plain beats' mean, 0-100 ms]\n");
    int64_t n = (int64_t)l.size();
    int total = 0, passed = 0;
    for (const accent_group& g : accent_groups) {
        double plain[3] = {}, plain_t[8] = {};
        int np = 0;
        for (double b : g.plain) {
            if (b <= 0.0) break;
            for (int w = 0; w < 3; w++) {
                plain[w] += dsp_exp2(window_db(l, r, rate, b, accent_windows[w][0], accent_windows[w][1]) *
                                     (3.32192809488736234787 / 10.0));
            }
            plain_t[np++] = b * map_beat_s;
        }
        double worst = 1e9, worst_power = 1e9, worst_peak = 1e9;
        std::printf("  %s:", g.name);
        for (double b : g.accents) {
            if (b <= 0.0) break;
            std::printf(" %.0f", b);
            for (int w = 0; w < 3; w++) {
                double c = window_db(l, r, rate, b, accent_windows[w][0], accent_windows[w][1]) -
                           10.0 * dsp_log10(plain[w] / np);
                worst = std::min(worst, c);
                std::printf("%s%+.1f", w ? "/" : " ", c);
            }
            analysis_window rise = analysis_accent_rise(l.data(), r.data(), n, rate, b * map_beat_s, plain_t, np, 0.1);
            std::printf(" [%+.1f/%+.1f]", rise.power_db, rise.peak_db);
            worst_power = std::min(worst_power, rise.power_db);
            worst_peak = std::min(worst_peak, rise.peak_db);
            total++;
            passed += rise.power_db >= 3.0 && rise.peak_db >= 2.0;
        }
        // Against the beat before, the end of a riser or fill.
        double before = window_db(l, r, rate, g.accents[0], 0.0, 0.3) -
                        window_db(l, r, rate, g.accents[0] - 1.0, 0.0, 0.3);
        std::printf("\n      weakest %+.1f dB; 0-100 ms weakest %+.1f dB power, %+.1f dB peak; first accent over "
                    "the beat before it (0-300 ms) %+.1f dB\n",
                    worst, worst_power, worst_peak, before);
    }
    std::printf("  accents at least 3 dB over in power and 2 dB in sample peak (0-100 ms): %d of %d\n", passed,
                total);
}

static const double drop_beats[3] = {128, 276, 496};
static const double breakdown_beats[3][2] = {{124, 128}, {224, 228}, {428, 444}};

static void report_dynamics(const loudness_track& t, double seconds, const section* secs, size_t count) {
    std::printf("loudness range (EBU Tech 3342): %.2f LU\n", loudness_range(t, seconds));
    std::printf("\nsection loudness: mean over the section / maximum momentary (400 ms) inside it / "
                "maximum short-term (3 s) ending inside it, LUFS\n");
    for (size_t j = 0; j < count; j++) {
        const section& s = secs[j];
        double t0 = s.b0 * map_beat_s, t1 = std::min(seconds, s.b1 * map_beat_s);
        if (t1 <= t0) continue;
        double m_max = -100.0, s_max = -100.0;
        for (double e = t0 + 0.4; e <= t1 + 1e-9; e += 0.1) m_max = std::max(m_max, span_lufs(t, e - 0.4, e));
        for (double e = t0 + 0.1; e <= t1 + 1e-9; e += 0.1) s_max = std::max(s_max, span_lufs(t, e - 3.0, e));
        std::printf("  %-14s beats %5.0f-%5.0f  %7.2f  %7.2f  %7.2f\n", s.name, s.b0, s.b1, span_lufs(t, t0, t1),
                    m_max, s_max);
    }
    std::printf("\ndrops: the 8 beats from the drop against the 8 beats before it\n");
    double quietest_drop = 1e9;
    for (double d : drop_beats) {
        double at = beats_lufs(t, d, d + 8), before = beats_lufs(t, d - 8, d);
        quietest_drop = std::min(quietest_drop, at);
        std::printf("  beat %3.0f: %6.2f LUFS, before %6.2f LUFS, %+.2f LU\n", d, at, before, at - before);
    }
    std::printf("breakdowns against the quietest drop (%.2f LUFS):\n", quietest_drop);
    for (const auto& b : breakdown_beats) {
        double v = beats_lufs(t, b[0], b[1]);
        std::printf("  beats %3.0f-%3.0f: %6.2f LUFS, %+.2f LU\n", b[0], b[1], v, v - quietest_drop);
    }
}

// ---------------------------------------------------------------------------------------------
// Stereo and harmony.

// Correlation of left and right, over the whole file and in the low and high bands.
static void report_stereo(const std::vector<float>& l, const std::vector<float>& r, int rate) {
    struct band {
        const char* name;
        double hz;
        int kind;  // 0 full, 1 low-pass, 2 high-pass
    } bands[] = {{"full band", 0, 0}, {"below 120 Hz", 120, 1}, {"above 300 Hz", 300, 2}};
    std::printf("\nstereo: L/R correlation, side/mid energy\n");
    for (const band& b : bands) {
        // Second-order Butterworth sections (bilinear transform).
        dsp_biquad f[2] = {};
        if (b.kind) {
            double k = dsp_tan(dsp_pi * b.hz / rate), q = 0.70710678118654752440;
            double a0 = 1.0 + k / q + k * k;
            dsp_biquad c = {};
            if (b.kind == 1) {
                c.b0 = k * k / a0;
                c.b1 = 2.0 * c.b0;
                c.b2 = c.b0;
            } else {
                c.b0 = 1.0 / a0;
                c.b1 = -2.0 / a0;
                c.b2 = 1.0 / a0;
            }
            c.a1 = 2.0 * (k * k - 1.0) / a0;
            c.a2 = (1.0 - k / q + k * k) / a0;
            f[0] = f[1] = c;
        }
        double ll = 0.0, rr = 0.0, lr = 0.0;
        for (size_t i = 0; i < l.size(); i++) {
            double a = b.kind ? dsp_biquad_run(&f[0], l[i]) : l[i];
            double c = b.kind ? dsp_biquad_run(&f[1], r[i]) : r[i];
            ll += a * a;
            rr += c * c;
            lr += a * c;
        }
        double mid = ll + rr + 2.0 * lr, side = ll + rr - 2.0 * lr;
        std::printf("  %-13s correlation %.3f, side/mid %.1f dB\n", b.name, lr / std::sqrt(ll * rr + 1e-30),
                    10.0 * dsp_log10(side / (mid + 1e-30) + 1e-30));
    }
}

// The long-term spectrum (8192-point frames): power per third octave, the shares of the 2-8 and
// 8-20 kHz bands, narrow lines above 4 kHz that stand more than 3 dB over their neighbourhood,
// and the L/R correlation per band.
static void report_spectrum(const std::vector<float>& l, const std::vector<float>& r, int rate) {
    analysis_spectrum s = analysis_welch(l.data(), r.data(), (int64_t)l.size(), rate, 8192);
    std::printf("\nlong-term spectrum: power per third octave, dB (mean of both channels' mean squares)\n ");
    static const double centres[] = {50,   63,   80,   100,  125,  160,   200,   250,   315,   400,
                                     500,  630,  800,  1000, 1250, 1600,  2000,  2500,  3150,  4000,
                                     5000, 6300, 8000, 10000, 12500, 16000, 20000};
    int k = 0;
    for (double c : centres) {
        std::printf(" %5.0f %6.1f%s", c, analysis_third_octave_db(s, c), ++k % 6 ? "" : "\n ");
    }
    double at_1k = analysis_third_octave_db(s, 1000.0);
    std::printf("\n  16 kHz against 1 kHz: %+.1f dB; 62 Hz %.1f, 5 kHz %.1f\n", analysis_third_octave_db(s, 16000.0) - at_1k,
                analysis_third_octave_db(s, 62.5), analysis_third_octave_db(s, 5000.0));
    double total = analysis_total_power(s);
    std::printf("  share of the power: 2-8 kHz %.2f %%, 8-20 kHz %.2f %%\n",
                100.0 * analysis_band_power(s, 2000.0, 8000.0) / total,
                100.0 * analysis_band_power(s, 8000.0, 20000.0) / total);
    std::vector<analysis_line> lines = analysis_lines(s, 4000.0, 20000.0, 3.0);
    std::printf("  narrow lines above 4 kHz over their neighbourhood (> 3 dB, strongest first):");
    for (size_t i = 0; i < lines.size() && i < 10; i++) std::printf(" %.0f Hz %+.1f", lines[i].hz, lines[i].db);
    std::printf("%s\n", lines.empty() ? " none" : "");
    int over6 = 0;
    for (const analysis_line& x : lines) over6 += x.db > 6.0;
    std::printf("  lines more than 6 dB over their neighbourhood: %d\n", over6);
    static const double bands[][2] = {{20, 120},    {120, 500},     {500, 2000}, {2000, 8000},
                                      {8000, 20000}, {2000, 20000}};
    std::printf("  L/R correlation:");
    for (const auto& b : bands) {
        std::printf(" %.0f-%.0f Hz %.2f;", b[0], b[1], analysis_band_correlation(s, b[0], b[1]));
    }
    std::printf("\n");
}

// A spectrogram of the whole file: a column per 0.1 s, 400 rows from 30 Hz to 22 kHz on a log
// axis, -100 dB a bin black to -20 dB white through blue, red and yellow; a grey tick at the top of the
// column where each section of the map starts, and a dim line at 1, 2, 4, 8 and 16 kHz.
static bool write_spectrogram(const char* path, const std::vector<float>& l, const std::vector<float>& r, int rate,
                              const section* secs, size_t count) {
    int64_t n = (int64_t)l.size();
    const int rows = 400;
    const double lo = 30.0, hi = 22000.0;
    int cols = (int)std::max<int64_t>(1, n * 10 / rate);
    std::vector<float> img = analysis_spectrogram(l.data(), r.data(), n, rate, cols, rows, lo, hi);
    std::vector<unsigned char> px((size_t)cols * rows * 3);
    for (int y = 0; y < rows; y++) {
        for (int c = 0; c < cols; c++) {
            double u = std::max(0.0, std::min(1.0, (img[(size_t)y * cols + c] + 100.0) / 80.0));
            double rr = std::min(1.0, std::max(0.0, 3.0 * u - 1.0)), gg = std::max(0.0, 3.0 * u - 2.0);
            double bb = u < 1.0 / 3.0 ? 3.0 * u : std::max(0.0, 2.0 - 3.0 * u) + std::max(0.0, 3.0 * u - 2.0);
            unsigned char* p = &px[((size_t)y * cols + c) * 3];
            p[0] = (unsigned char)(255.0 * rr);
            p[1] = (unsigned char)(255.0 * gg);
            p[2] = (unsigned char)(255.0 * std::min(1.0, bb));
        }
    }
    for (double f = 1000.0; f < hi; f *= 2.0) {
        int y = rows - 1 - (int)(rows * dsp_log(f / lo) / dsp_log(hi / lo));
        for (int c = 0; c < cols; c += 4) {
            unsigned char* p = &px[((size_t)y * cols + c) * 3];
            p[0] = p[1] = p[2] = 96;
        }
    }
    for (size_t j = 0; j < count; j++) {
        int c = (int)(secs[j].b0 * map_beat_s * 10.0);
        if (c >= cols) continue;
        for (int y = 0; y < 12; y++) {
            unsigned char* p = &px[((size_t)y * cols + c) * 3];
            p[0] = p[1] = p[2] = 160;
        }
    }
    return stbi_write_png(path, cols, rows, 3, px.data(), cols * 3) != 0;
}

static const char* pc_names[12] = {"C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};

// Chroma of each 4-beat bar (power of 130 Hz to 2.1 kHz folded onto the 12 pitch classes; below
// that a semitone is narrower than the transform's 5.4 Hz bins), the
// triad that fits it best, and the set of pitch classes within 3 dB of its strongest one;
// then the key of each section (Krumhansl-Kessler profiles) and how many sets occur.
static void report_harmony(const std::vector<float>& mono, int rate, const section* secs, size_t count) {
    const int nfft = 8192;
    kiss_fftr_cfg cfg = kiss_fftr_alloc(nfft, 0, nullptr, nullptr);
    std::vector<float> frame(nfft);
    std::vector<kiss_fft_cpx> bins(nfft / 2 + 1);
    std::vector<int> pc_of(nfft / 2 + 1, -1);
    for (int k = 1; k <= nfft / 2; k++) {
        double hz = (double)k * rate / nfft;
        if (hz < 130.0 || hz > 2100.0) continue;
        double midi = 69.0 + 12.0 * dsp_log(hz / 440.0) / dsp_ln2;
        pc_of[k] = (int)(std::lround(midi) % 12);
    }
    int64_t bar = std::lround(4 * map_beat_s * rate);
    int bars = (int)((int64_t)mono.size() / bar);
    std::vector<std::vector<double>> chroma((size_t)bars, std::vector<double>(12, 0.0));
    for (int b = 0; b < bars; b++) {
        for (int64_t s = b * bar; s + nfft <= (b + 1) * bar; s += 2048) {
            for (int i = 0; i < nfft; i++) frame[i] = (float)(mono[(size_t)(s + i)] * hann(i, nfft));
            kiss_fftr(cfg, frame.data(), bins.data());
            for (int k = 1; k <= nfft / 2; k++) {
                if (pc_of[k] >= 0) chroma[(size_t)b][(size_t)pc_of[k]] += bins[k].r * bins[k].r + bins[k].i * bins[k].i;
            }
        }
        double mx = *std::max_element(chroma[(size_t)b].begin(), chroma[(size_t)b].end());
        for (double& v : chroma[(size_t)b]) v = mx > 0.0 ? v / mx : 0.0;
    }
    kiss_fftr_free(cfg);
    auto triad = [](const std::vector<double>& c) {
        int best = 0;
        double best_score = -1e9;
        for (int t = 0; t < 24; t++) {
            int root = t % 12, third = t < 12 ? 4 : 3;
            double score = c[(size_t)root] + c[(size_t)((root + third) % 12)] + c[(size_t)((root + 7) % 12)];
            for (int p = 0; p < 12; p++) score -= c[(size_t)p] * (3.0 / 12.0);
            if (score > best_score) {
                best_score = score;
                best = t;
            }
        }
        return best;
    };
    static const double major[12] = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
    static const double minor[12] = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};
    std::vector<int> masks;
    std::vector<int> labels;
    std::printf("\nharmony: best triad of each bar, key of each section\n");
    for (size_t j = 0; j < count; j++) {
        int b0 = (int)(secs[j].b0 / 4), b1 = std::min(bars, (int)((secs[j].b1 + 3.999) / 4));
        if (b1 <= b0) continue;
        std::vector<double> sum(12, 0.0);
        std::printf("  %-14s", secs[j].name);
        for (int b = b0; b < b1; b++) {
            int t = triad(chroma[(size_t)b]);
            std::printf(" %s%s", pc_names[t % 12], t < 12 ? "" : "m");
            for (int p = 0; p < 12; p++) sum[(size_t)p] += chroma[(size_t)b][(size_t)p];
        }
        // Key: the rotated profile that correlates best with the section's summed chroma.
        double best = -2.0;
        int key = 0;
        for (int k = 0; k < 24; k++) {
            const double* prof = k < 12 ? major : minor;
            double mx = 0, my = 0, sxy = 0, sxx = 0, syy = 0;
            for (int p = 0; p < 12; p++) {
                mx += sum[(size_t)p] / 12;
                my += prof[(p - k % 12 + 12) % 12] / 12;
            }
            for (int p = 0; p < 12; p++) {
                double x = sum[(size_t)p] - mx, y = prof[(p - k % 12 + 12) % 12] - my;
                sxy += x * y;
                sxx += x * x;
                syy += y * y;
            }
            double c = sxy / std::sqrt(sxx * syy + 1e-30);
            if (c > best) {
                best = c;
                key = k;
            }
        }
        std::printf("   | key %s %s (r %.2f), F# over F %+.1f dB\n", pc_names[key % 12], key < 12 ? "major" : "minor",
                    best, 10.0 * dsp_log10((sum[6] + 1e-9) / (sum[5] + 1e-9)));
    }
    for (int b = 0; b < bars; b++) {
        int m = 0;
        for (int p = 0; p < 12; p++) {
            if (chroma[(size_t)b][(size_t)p] >= 0.5) m |= 1 << p;
        }
        masks.push_back(m);
        labels.push_back(triad(chroma[(size_t)b]));
    }
    std::sort(masks.begin(), masks.end());
    std::sort(labels.begin(), labels.end());
    std::printf("distinct bar chromas (pitch classes within 3 dB of the strongest): %d in %d bars; "
                "distinct triads %d\n",
                (int)(std::unique(masks.begin(), masks.end()) - masks.begin()), bars,
                (int)(std::unique(labels.begin(), labels.end()) - labels.begin()));
}

// The strongest steady tones between lo_hz and hi_hz over a span of beats (mean power spectrum
// of 16384-point Hann frames; peaks at least a semitone apart), each with its pitch against
// equal temperament and its level over the median of that band.
static void report_tones(const std::vector<float>& mono, int rate, double b0, double b1, double lo_hz,
                         double hi_hz) {
    const int nfft = 16384;
    kiss_fftr_cfg cfg = kiss_fftr_alloc(nfft, 0, nullptr, nullptr);
    std::vector<float> frame(nfft);
    std::vector<kiss_fft_cpx> bins(nfft / 2 + 1);
    std::vector<double> pw(nfft / 2 + 1, 0.0);
    int64_t s0 = std::lround(b0 * map_beat_s * rate), s1 = std::lround(b1 * map_beat_s * rate);
    for (int64_t s = s0; s + nfft <= s1 && s + nfft <= (int64_t)mono.size(); s += nfft / 2) {
        for (int i = 0; i < nfft; i++) frame[i] = (float)(mono[(size_t)(s + i)] * hann(i, nfft));
        kiss_fftr(cfg, frame.data(), bins.data());
        for (int k = 0; k <= nfft / 2; k++) pw[(size_t)k] += bins[k].r * bins[k].r + bins[k].i * bins[k].i;
    }
    kiss_fftr_free(cfg);
    int lo = (int)(lo_hz * nfft / rate), hi = (int)(hi_hz * nfft / rate);
    std::vector<double> band(pw.begin() + lo, pw.begin() + hi + 1);
    std::nth_element(band.begin(), band.begin() + band.size() / 2, band.end());
    double median = band[band.size() / 2] + 1e-30;
    std::vector<std::pair<double, int>> peaks;
    for (int k = lo; k <= hi; k++) {
        int reach = std::max(3, (int)(k * 0.03));  // about half a semitone on each side
        bool top = true;
        for (int j = k - reach; j <= k + reach && top; j++) top = j == k || pw[(size_t)j] < pw[(size_t)k];
        if (top) peaks.push_back({pw[(size_t)k], k});
    }
    std::sort(peaks.rbegin(), peaks.rend());
    std::printf("strongest tones %.0f-%.0f Hz, beats %.0f-%.0f:", lo_hz, hi_hz, b0, b1);
    for (size_t p = 0; p < peaks.size() && p < 4; p++) {
        int k = peaks[p].second;
        double a = dsp_log(pw[(size_t)k - 1] + 1e-30), b = dsp_log(pw[(size_t)k] + 1e-30),
               c = dsp_log(pw[(size_t)k + 1] + 1e-30);
        double off = (a - 2 * b + c) < 0.0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0.0;
        double hz = (k + off) * rate / nfft;
        double midi = 69.0 + 12.0 * dsp_log(hz / 440.0) / dsp_ln2;
        long near = std::lround(midi);
        std::printf("%s %.1f Hz %s%ld %+.0f cents %.1f dB", p ? ";" : "", hz, pc_names[near % 12], near / 12 - 1,
                    (midi - near) * 100.0, 10.0 * dsp_log10(pw[(size_t)k] / median));
    }
    std::printf("\n");
}

// Swing with the beat: max - min over eight phases of the beat of the averages sum / count
// (phases without frames left out).
static double beat_swing(const double sum[8], const double count[8]) {
    double lo_v = 1e9, hi_v = -1e9;
    for (int p = 0; p < 8; p++) {
        if (!count[p]) continue;
        lo_v = std::min(lo_v, sum[p] / count[p]);
        hi_v = std::max(hi_v, sum[p] / count[p]);
    }
    return hi_v > lo_v ? hi_v - lo_v : 0.0;
}

// The row of 512 bars the background draws: every bin smoothed as the runtime does, one frame
// per 735 samples (60 Hz), the history ending at the frame. Per section: the mean bar height in
// each quarter of the row, the mean count of bars above 0.1, and the swing of each quarter's
// mean over eight phases of the map's beat (max - min of the phase averages): how much the row
// dances with the beat rather than sitting still.
static void report_bars(const std::vector<float>& mono, int rate, const section* secs, size_t count) {
    const int nbins = 512, frame_step = rate / 60;
    struct acc {
        double quarter[4], above, frames;
        double phase[4][8], phase_frames[8];
    };
    std::vector<acc> per(count);
    for (acc& a : per) a = {};
    std::vector<float> values((size_t)nbins, 0.0f);
    std::vector<kiss_fft_cpx> bins(nbins + 1);
    kiss_fftr_cfg cfg = kiss_fftr_alloc(1024, 0, nullptr, nullptr);
    for (int64_t s = 0; s + 1024 <= (int64_t)mono.size(); s += frame_step) {
        kiss_fftr(cfg, mono.data() + s, bins.data());
        double q[4] = {};
        int above = 0;
        for (int k = 0; k < nbins; k++) {
            values[(size_t)k] = smooth(values[(size_t)k], runtime_byte(bins[k]));
            q[k / (nbins / 4)] += values[(size_t)k];
            above += values[(size_t)k] > 0.1f;
        }
        double beat = (s + 1024) / (double)rate / map_beat_s;
        int sec = -1;
        for (size_t j = 0; j < count; j++) {
            if (beat >= secs[j].b0 && beat < secs[j].b1) sec = (int)j;
        }
        if (sec < 0) continue;
        acc& a = per[(size_t)sec];
        int ph = (int)((beat - std::floor(beat)) * 8.0);
        for (int j = 0; j < 4; j++) {
            q[j] /= nbins / 4;
            a.quarter[j] += q[j];
            a.phase[j][ph] += q[j];
        }
        a.phase_frames[ph] += 1;
        a.above += above;
        a.frames += 1;
    }
    kiss_fftr_free(cfg);
    std::printf("\nspectrum bars (512 bins smoothed at 60 Hz; * where the background draws them):\n"
                "  mean height per quarter of the row (0-5.5, 5.5-11, 11-16.5, 16.5-22 kHz) / its swing\n"
                "  with the beat, and the mean number of bars above 0.1\n");
    double all[4] = {}, all_swing[4] = {}, all_above = 0.0, all_n = 0.0;
    for (size_t j = 0; j < count; j++) {
        const acc& a = per[j];
        if (!a.frames) continue;
        std::printf("  %c %-14s", secs[j].bars ? '*' : ' ', secs[j].name);
        for (int k = 0; k < 4; k++) {
            double swing = beat_swing(a.phase[k], a.phase_frames);
            std::printf("  %.2f / %.2f", a.quarter[k] / a.frames, swing);
            if (secs[j].bars) {
                all[k] += a.quarter[k];
                all_swing[k] += swing * a.frames;
            }
        }
        std::printf("   %3.0f\n", a.above / a.frames);
        if (secs[j].bars) {
            all_above += a.above;
            all_n += a.frames;
        }
    }
    if (all_n > 0) {
        std::printf("  * all bar sections ");
        for (int k = 0; k < 4; k++) std::printf("  %.2f / %.2f", all[k] / all_n, all_swing[k] / all_n);
        std::printf("   %3.0f\n", all_above / all_n);
    }
}

int main(int argc, char** argv) {
    const char* png = nullptr;
    if (argc >= 4 && std::strcmp(argv[2], "--spectrogram") == 0) {
        png = argv[3];
        for (int i = 4; i <= argc; i++) argv[i - 2] = argv[i];
        argc -= 2;
    }
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: music_measure <file> [--spectrogram <out.png>] [<from beat> <to beat>]\n");
        return 2;
    }
    SF_INFO info = {};
    SNDFILE* f = sf_open(argv[1], SFM_READ, &info);
    if (!f) {
        std::fprintf(stderr, "music_measure: cannot open %s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    if (info.channels != 2) {
        std::fprintf(stderr, "music_measure: expected stereo, got %d channels\n", info.channels);
        sf_close(f);
        return 1;
    }
    std::vector<float> l, r, buf(2 * 4096);
    sf_count_t got;
    while ((got = sf_readf_float(f, buf.data(), 4096)) > 0) {
        for (sf_count_t i = 0; i < got; i++) {
            l.push_back(buf[2 * i]);
            r.push_back(buf[2 * i + 1]);
        }
    }
    int err = sf_error(f);
    sf_close(f);
    int rate = info.samplerate;
    int64_t n = (int64_t)l.size();
    std::printf("file: %s\nrate: %d Hz, frames: %lld, duration: %.3f s, decode error: %d\n", argv[1], rate,
                (long long)n, (double)n / rate, err);

    double peak = 0.0;
    for (int64_t i = 0; i < n; i++) peak = std::max(peak, (double)std::max(std::fabs(l[i]), std::fabs(r[i])));
    double tp = std::max(dsp_true_peak(l.data(), n), dsp_true_peak(r.data(), n));
    std::vector<double> steps = dsp_k_power_steps(l.data(), r.data(), n, rate);
    std::printf("sample peak: %.2f dBFS, true peak: %.2f dBTP\n", dsp_gain_to_db(peak), dsp_gain_to_db(tp));
    std::printf("integrated loudness: %.2f LUFS\n", dsp_integrated_lufs(steps));
    double st_max = -100.0;
    for (size_t b = 0; b + 30 <= steps.size(); b++) {
        double z = 0.0;
        for (int k = 0; k < 30; k++) z += steps[b + k];
        st_max = std::max(st_max, -0.691 + 10.0 * dsp_log10(z / 30.0));
    }
    std::printf("short-term (3 s) maximum: %.2f LUFS\n", st_max);

    // Clicks: a second difference far above the local level of second differences (RMS over the
    // surrounding 2048 samples) marks a step that no band-limited instrument makes.
    {
        int clicks = 0, on_grid = 0;
        double worst = 0.0, worst_t = 0.0;
        for (const std::vector<float>* ch : {&l, &r}) {
            const std::vector<float>& x = *ch;
            std::vector<double> d2((size_t)n, 0.0);
            for (int64_t i = 2; i < n; i++) d2[(size_t)i] = x[i] - 2.0 * x[i - 1] + x[i - 2];
            double sum = 0.0;
            const int64_t w = 1024;
            for (int64_t i = 0; i < std::min<int64_t>(n, 2 * w); i++) sum += d2[(size_t)i] * d2[(size_t)i];
            for (int64_t i = w; i + w < n; i++) {
                double rms = std::sqrt(sum / (2 * w));
                double a = std::fabs(d2[(size_t)i]);
                if (a > 0.02 && a > 10.0 * rms) {
                    clicks++;
                    // Within 3 ms after an eighth of a beat: the attack of a note or hit.
                    double e = (double)i / rate / 0.3 * 8.0;
                    if ((e - std::floor(e)) * 0.3 / 8.0 < 0.003) {
                        on_grid++;
                    } else {
                        std::printf("  off the grid: %.4f s (beat %.3f), %.1fx\n", (double)i / rate,
                                    (double)i / rate / 0.3, a / rms);
                    }
                    if (a / rms > worst) {
                        worst = a / rms;
                        worst_t = (double)i / rate;
                    }
                }
                sum += d2[(size_t)(i + w)] * d2[(size_t)(i + w)] - d2[(size_t)(i - w)] * d2[(size_t)(i - w)];
                if (sum < 0.0) sum = 0.0;
            }
        }
        std::printf("click candidates (second difference > 10x local RMS): %d, %d of them attacks on the grid",
                    clicks, on_grid);
        if (clicks) std::printf(", worst %.1fx at %.3f s (beat %.2f)", worst, worst_t, worst_t / 0.3);
        std::printf("\n");
    }

    loudness_track lt = loudness_track_make(l.data(), r.data(), n, rate);
    report_dynamics(lt, (double)n / rate, sections, sizeof sections / sizeof sections[0]);
    report_accents(l, r, rate);
    report_stereo(l, r, rate);
    report_spectrum(l, r, rate);
    if (png && !write_spectrogram(png, l, r, rate, sections, sizeof sections / sizeof sections[0])) {
        std::fprintf(stderr, "music_measure: cannot write %s\n", png);
        return 1;
    }

    // Tempo from the onset envelope.
    std::vector<float> mono((size_t)n);
    for (int64_t i = 0; i < n; i++) mono[(size_t)i] = 0.5f * (l[i] + r[i]);
    report_harmony(mono, rate, sections, sizeof sections / sizeof sections[0]);
    report_bars(mono, rate, sections, sizeof sections / sizeof sections[0]);
    std::printf("\n");
    report_tones(mono, rate, 428, 456, 200.0, 3000.0);
    report_tones(mono, rate, 428, 456, 1000.0, 3000.0);
    std::vector<double> env = onset_envelope(mono);
    double hop_s = (double)onset_hop / rate;
    int max_lag = (int)(40.0 / hop_s);
    std::vector<double> acf = autocorrelation(env, max_lag);
    int lo = (int)(60.0 / 240.0 / hop_s), hi = (int)(60.0 / 60.0 / hop_s);
    int best = lo;
    for (int lag = lo; lag <= hi; lag++) {
        if (acf[lag] > acf[best]) best = lag;
    }
    std::printf("\nonset autocorrelation, strongest lag in 60-240 BPM: %.4f s (%.2f BPM), r = %.3f\n",
                best * hop_s, 60.0 / (best * hop_s), acf[best]);
    // Octave check: a pattern that repeats every two (or three) beats peaks at that multiple of
    // the beat period; the shortest of lag / 2, / 3, / 4 that is itself a clear peak (r at least
    // half as large) and within the range is taken as the beat.
    double p0 = refine_peak(acf, best, 2);
    for (int div = 4; div >= 2; div--) {
        double cand = refine_peak(acf, p0 / div, 2);
        int c = (int)(cand + 0.5);
        if (c >= lo && acf[c] >= 0.5 * acf[best]) {
            std::printf("lag / %d: %.4f s (%.2f BPM), r = %.3f: taken as the beat\n", div, cand * hop_s,
                        60.0 / (cand * hop_s), acf[c]);
            p0 = cand;
            break;
        }
    }
    // Refine: find the peak at 2, 4, ... 64 periods, each search centred on the period found so
    // far; the lag at 64 periods pins the period to 1/64 of a hop.
    for (int m = 2; m <= 64 && m * p0 + 8 < max_lag; m *= 2) {
        p0 = refine_peak(acf, m * p0, 3) / m;  // eighth-note peaks lie 26 lags apart
    }
    double period = p0 * hop_s;
    std::printf("beat period refined at 64 periods: period %.5f s, tempo %.3f BPM\n", period, 60.0 / period);
    // Grid alignment: the strongest onsets (local maxima of the envelope in its top 5 %), each
    // measured against the nearest eighth of the measured beat on a grid that starts at sample
    // 0; the median of those offsets. Times are window centres, as for the tempo.
    {
        std::vector<double> sorted = env;
        std::sort(sorted.begin(), sorted.end());
        double thr = sorted[(size_t)(sorted.size() * 0.95)];
        std::vector<double> offsets;
        for (size_t i = 1; i + 1 < env.size(); i++) {
            if (env[i] < thr || env[i] < env[i - 1] || env[i] < env[i + 1]) continue;
            double t = (i * onset_hop + onset_fft / 2) / (double)rate;
            double eighth = period / 2.0;
            offsets.push_back(t - std::floor(t / eighth + 0.5) * eighth);
        }
        std::sort(offsets.begin(), offsets.end());
        if (!offsets.empty()) {
            std::printf("strongest %zu onsets against the eighth-note grid from sample 0: median %+.1f ms\n",
                        offsets.size(), offsets[offsets.size() / 2] * 1000.0);
        }
    }

    // The runtime's spectrum bytes (1024 samples, no window, magnitude / 8, saturated) at 60 Hz,
    // averaged by position in the beat over the sections with drums.
    kiss_fftr_cfg cfg = kiss_fftr_alloc(1024, 0, nullptr, nullptr);
    std::vector<kiss_fft_cpx> bins(513);
    const int probe[] = {1, 2, 4, 8, 16, 32, 64, 128};
    double sum[8][4] = {}, cnt[4] = {};
    for (int64_t s = 0; s + 1024 <= n; s += rate / 60) {
        double beat = (s + 1024) / (double)rate / period;  // history ends at s + 1024
        double b_abs = beat;
        if (!((b_abs >= 128 && b_abs < 224) || (b_abs >= 276 && b_abs < 396) || (b_abs >= 496 && b_abs < 600))) continue;
        int q = (int)((beat - std::floor(beat)) * 4.0);
        kiss_fftr(cfg, mono.data() + s, bins.data());
        for (int k = 0; k < 8; k++) {
            sum[k][q] += runtime_byte(bins[probe[k]]);
        }
        cnt[q] += 1;
    }
    if (argc == 4) {
        // Smoothed values (0.9 / 0.100000024 per frame) from the first frame of the range.
        double from = std::atof(argv[2]), to = std::atof(argv[3]);
        float values[8] = {};
        std::printf("\nsmoothed values by frame (beat, bins 2 8 16 32 64):\n");
        for (int64_t s = (int64_t)(from * 0.3 * rate) - 1024; s + 1024 <= n && (s + 1024) < to * 0.3 * rate;
             s += rate / 60) {
            if (s < 0) continue;
            kiss_fftr(cfg, mono.data() + s, bins.data());
            std::printf("  %8.3f", (s + 1024) / (double)rate / 0.3);
            const int show[5] = {2, 8, 16, 32, 64};
            for (int k = 0; k < 5; k++) {
                values[k] = smooth(values[k], runtime_byte(bins[show[k]]));
                std::printf(" %5.2f", values[k]);
            }
            std::printf("\n");
        }
    }
    kiss_fftr_free(cfg);
    std::printf("\nspectrum bytes by quarter of the beat (drum sections, mono mix before volume):\n");
    std::printf("  bin   Hz      q0     q1     q2     q3\n");
    for (int k = 0; k < 8; k++) {
        std::printf("  %3d %6.0f", probe[k], probe[k] * (double)rate / 1024.0);
        for (int q = 0; q < 4; q++) std::printf(" %6.1f", cnt[q] ? sum[k][q] / cnt[q] : 0.0);
        std::printf("\n");
    }

    // Per section: the smoothed values of bins 4, 16 and 32 (60 Hz frames), their mean and the
    // swing of their average over eight phases of the beat (max - min): how far they move with it.
    cfg = kiss_fftr_alloc(1024, 0, nullptr, nullptr);
    const int watch[3] = {4, 16, 32};
    float values[3] = {};
    struct acc {
        double phase[3][8];
        double count[8];
        double mean[3];
        double frames;
    };
    std::vector<acc> per(sizeof sections / sizeof sections[0]);
    for (acc& a : per) a = {};
    for (int64_t s = 0; s + 1024 <= n; s += rate / 60) {
        kiss_fftr(cfg, mono.data() + s, bins.data());
        double beat = (s + 1024) / (double)rate / period;
        int ph = (int)((beat - std::floor(beat)) * 8.0);
        double b_map = (s + 1024) / (double)rate / 0.3;
        int sec = -1;
        for (size_t j = 0; j < per.size(); j++) {
            if (b_map >= sections[j].b0 && b_map < sections[j].b1) sec = (int)j;
        }
        for (int k = 0; k < 3; k++) {
            values[k] = smooth(values[k], runtime_byte(bins[watch[k]]));
            if (sec >= 0) {
                per[sec].phase[k][ph] += values[k];
                per[sec].mean[k] += values[k];
            }
        }
        if (sec >= 0) {
            per[sec].count[ph] += 1;
            per[sec].frames += 1;
        }
    }
    kiss_fftr_free(cfg);
    std::printf("\nsmoothed values per section: mean / swing with the beat, bins 4, 16, 32\n");
    for (size_t j = 0; j < per.size(); j++) {
        const acc& a = per[j];
        if (!a.frames) continue;
        std::printf("  %-14s", sections[j].name);
        for (int k = 0; k < 3; k++) {
            std::printf("   %.2f / %.2f", a.mean[k] / a.frames, beat_swing(a.phase[k], a.count));
        }
        std::printf("\n");
    }
    return 0;
}
