// music_measure.cpp - measures a decoded soundtrack: length, sample and true peak, integrated
// loudness, the tempo from the audio itself, and how the runtime's spectrum bins move with it.
//
//   music_measure <file.mp3|file.wav> [<from beat> <to beat>]
//
// With a beat range it also prints, frame by frame at 60 Hz, the smoothed spectrum values of a
// few bins as the runtime computes them.
// Development tool: prints a report on standard output. The tempo comes from an onset envelope
// (spectral flux, 5.8 ms hop) and its autocorrelation, refined at up to 64 periods;
// nothing here knows the generator's tempo.
#include "tools/music_dsp.h"

#include <kiss_fftr.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <vector>

static const int onset_fft = 1024;
static const int onset_hop = 256;

// Sections of assets/sections.md (beats at 200 BPM) for the per-section loudness table.
struct section {
    double b0, b1;
    const char* name;
};

static const section sections[] = {
    {0, 32, "intro A"},        {32, 64, "intro B"},          {64, 96, "build"},
    {96, 124, "rings"},        {124, 128, "break"},          {128, 192, "drop 1"},
    {192, 224, "plate"},       {224, 228, "breakdown"},      {228, 268, "mill"},
    {268, 276, "doors"},       {276, 292, "chips"},          {292, 336, "face"},
    {336, 364, "bouncy"},      {364, 396, "pyramid"},        {396, 406, "stomp set-up"},
    {406, 412, "stomp"},       {412, 428, "aftermath"},      {428, 444, "dark"},
    {444, 456, "lights"},      {456, 496, "greeting"},       {496, 568, "drop 3"},
    {568, 600, "finale"},      {600, 624, "outro"},          {624, 640, "final chord"},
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

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: music_measure <file> [<from beat> <to beat>]\n");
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

    // Loudness per section: mean power of the 100 ms steps inside it.
    std::printf("\nsection loudness (ungated mean):\n");
    for (const section& s : sections) {
        size_t a = (size_t)(s.b0 * 0.3 * 10.0), b = std::min(steps.size(), (size_t)(s.b1 * 0.3 * 10.0));
        double z = 0.0;
        for (size_t k = a; k < b; k++) z += steps[k];
        if (b > a) std::printf("  %-14s beats %5.0f-%5.0f  %7.2f LUFS\n", s.name, s.b0, s.b1,
                               -0.691 + 10.0 * dsp_log10(z / (double)(b - a) + 1e-30));
    }

    // Tempo from the onset envelope.
    std::vector<float> mono((size_t)n);
    for (int64_t i = 0; i < n; i++) mono[(size_t)i] = 0.5f * (l[i] + r[i]);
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
            double lo_v = 1e9, hi_v = -1e9;
            for (int p = 0; p < 8; p++) {
                if (!a.count[p]) continue;
                double v = a.phase[k][p] / a.count[p];
                lo_v = std::min(lo_v, v);
                hi_v = std::max(hi_v, v);
            }
            std::printf("   %.2f / %.2f", a.mean[k] / a.frames, hi_v - lo_v);
        }
        std::printf("\n");
    }
    return 0;
}
