// music_dsp.h - arithmetic and meters shared by the soundtrack generator and its measuring tool.
//
// The generator must produce the same bytes on every machine, so it never calls the C
// library's transcendental functions (glibc picks FMA or non-FMA variants by CPU, which may
// round differently). The functions here use only +, -, *, /, floor, ldexp, frexp and sqrt,
// which IEEE 754 fixes exactly. Accuracy is about 1e-12 relative, far below audibility.
//
// The loudness meter follows ITU-R BS.1770-4 (K-weighting, 400 ms blocks with 75 % overlap,
// absolute gate -70 LUFS, relative gate -10 LU); the true-peak meter oversamples 4x.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

static const double dsp_pi = 3.14159265358979323846;
static const double dsp_ln2 = 0.69314718055994530942;

// sin(x) for any finite x.
static inline double dsp_sin(double x) {
    double k = std::floor(x * (1.0 / (2.0 * dsp_pi)) + 0.5);
    x -= k * (2.0 * dsp_pi);
    if (x > 0.5 * dsp_pi) x = dsp_pi - x;
    if (x < -0.5 * dsp_pi) x = -dsp_pi - x;
    double x2 = x * x;
    return x * (1.0 + x2 * (-1.0 / 6 + x2 * (1.0 / 120 + x2 * (-1.0 / 5040 + x2 * (1.0 / 362880 +
           x2 * (-1.0 / 39916800 + x2 * (1.0 / 6227020800.0 + x2 * (-1.0 / 1307674368000.0))))))));
}

static inline double dsp_cos(double x) { return dsp_sin(x + 0.5 * dsp_pi); }
static inline double dsp_tan(double x) { return dsp_sin(x) / dsp_cos(x); }

// 2^x; 0 below 2^-1000.
static inline double dsp_exp2(double x) {
    if (x < -1000.0) return 0.0;
    if (x > 1000.0) x = 1000.0;
    double i = std::floor(x);
    double f = (x - i - 0.5) * dsp_ln2;  // |f| <= ln2 / 2
    double s = 1.0, term = 1.0;
    for (int n = 1; n <= 14; n++) {
        term *= f / n;
        s += term;
    }
    return std::ldexp(s * 1.41421356237309504880, (int)i);
}

static inline double dsp_exp(double x) { return dsp_exp2(x * (1.0 / dsp_ln2)); }

// Natural logarithm of x > 0 (-1e300 for x <= 0).
static inline double dsp_log(double x) {
    if (!(x > 0.0)) return -1e300;
    int e = 0;
    double m = std::frexp(x, &e);  // x = m * 2^e, m in [0.5, 1)
    if (m < 0.70710678118654752440) {
        m *= 2.0;
        e -= 1;
    }
    double s = (m - 1.0) / (m + 1.0), s2 = s * s, sum = 0.0, p = s;
    for (int n = 1; n <= 27; n += 2) {
        sum += p / n;
        p *= s2;
    }
    return 2.0 * sum + e * dsp_ln2;
}

static inline double dsp_log10(double x) { return dsp_log(x) * 0.43429448190325182765; }
static inline double dsp_db_to_gain(double db) { return dsp_exp2(db * (3.32192809488736234787 / 20.0)); }
static inline double dsp_gain_to_db(double g) { return 20.0 * dsp_log10(g); }

// tanh, saturating smoothly; exact enough for a soft clipper.
static inline double dsp_tanh(double x) {
    if (x > 20.0) return 1.0;
    if (x < -20.0) return -1.0;
    double e = dsp_exp(2.0 * x);
    return (e - 1.0) / (e + 1.0);
}

// Frequency in Hz of a MIDI note number (69 = A4 = 440 Hz); fractional notes bend.
static inline double dsp_note_hz(double note) { return 440.0 * dsp_exp2((note - 69.0) / 12.0); }

// ---------------------------------------------------------------------------------------------
// Biquad in direct form I, coefficients normalised by a0.
struct dsp_biquad {
    double b0, b1, b2, a1, a2;
    double x1, x2, y1, y2;
};

static inline double dsp_biquad_run(dsp_biquad* f, double x) {
    double y = f->b0 * x + f->b1 * f->x1 + f->b2 * f->x2 - f->a1 * f->y1 - f->a2 * f->y2;
    f->x2 = f->x1;
    f->x1 = x;
    f->y2 = f->y1;
    f->y1 = y;
    return y;
}

// The two K-weighting stages of BS.1770 for a sample rate (the standard's analogue prototypes
// mapped through the bilinear transform).
static inline void dsp_k_weighting(double rate, dsp_biquad* shelf, dsp_biquad* highpass) {
    double f0 = 1681.974450955533, gain_db = 3.999843853973347, q = 0.7071752369554196;
    double k = dsp_tan(dsp_pi * f0 / rate);
    double vh = dsp_db_to_gain(gain_db);
    double vb = dsp_exp(0.4996667741545416 * dsp_log(vh));
    double a0 = 1.0 + k / q + k * k;
    *shelf = {};
    shelf->b0 = (vh + vb * k / q + k * k) / a0;
    shelf->b1 = 2.0 * (k * k - vh) / a0;
    shelf->b2 = (vh - vb * k / q + k * k) / a0;
    shelf->a1 = 2.0 * (k * k - 1.0) / a0;
    shelf->a2 = (1.0 - k / q + k * k) / a0;
    f0 = 38.13547087602444;
    q = 0.5003270373238773;
    k = dsp_tan(dsp_pi * f0 / rate);
    a0 = 1.0 + k / q + k * k;
    *highpass = {};
    highpass->b0 = 1.0;
    highpass->b1 = -2.0;
    highpass->b2 = 1.0;
    highpass->a1 = 2.0 * (k * k - 1.0) / a0;
    highpass->a2 = (1.0 - k / q + k * k) / a0;
}

// Mean square of the K-weighted signal in steps of `step` samples, 100 ms when 0 (per step,
// both channels summed).
static inline std::vector<double> dsp_k_power_steps(const float* l, const float* r, int64_t n,
                                                    int rate, int64_t step = 0) {
    dsp_biquad s[2], h[2];
    dsp_k_weighting(rate, &s[0], &h[0]);
    s[1] = s[0];
    h[1] = h[0];
    if (step <= 0) step = rate / 10;
    std::vector<double> out((size_t)(n / step), 0.0);
    for (size_t b = 0; b < out.size(); b++) {
        double sum = 0.0;
        for (int64_t i = (int64_t)b * step; i < (int64_t)(b + 1) * step; i++) {
            double yl = dsp_biquad_run(&h[0], dsp_biquad_run(&s[0], l[i]));
            double yr = dsp_biquad_run(&h[1], dsp_biquad_run(&s[1], r[i]));
            sum += yl * yl + yr * yr;
        }
        out[b] = sum / (double)step;
    }
    return out;
}

// Integrated loudness (LUFS) from the 100 ms steps; -100 when everything is gated out.
static inline double dsp_integrated_lufs(const std::vector<double>& steps) {
    std::vector<double> blocks;
    for (size_t b = 0; b + 4 <= steps.size(); b++) {
        blocks.push_back((steps[b] + steps[b + 1] + steps[b + 2] + steps[b + 3]) * 0.25);
    }
    double sum = 0.0;
    int count = 0;
    for (double z : blocks) {
        if (-0.691 + 10.0 * dsp_log10(z) > -70.0) {
            sum += z;
            count++;
        }
    }
    if (!count) return -100.0;
    double gate = -0.691 + 10.0 * dsp_log10(sum / count) - 10.0;
    sum = 0.0;
    count = 0;
    for (double z : blocks) {
        double lk = -0.691 + 10.0 * dsp_log10(z);
        if (lk > -70.0 && lk > gate) {
            sum += z;
            count++;
        }
    }
    return count ? -0.691 + 10.0 * dsp_log10(sum / count) : -100.0;
}

// Taps of the 4x oversampling interpolator: a 48-tap Blackman-windowed sinc per
// phase, phase p evaluating the signal at i + p / 4.
static const int dsp_tp_taps = 48;
static inline void dsp_true_peak_kernel(double taps[4][dsp_tp_taps]) {
    for (int p = 0; p < 4; p++) {
        for (int k = 0; k < dsp_tp_taps; k++) {
            double t = (double)(k - dsp_tp_taps / 2 + 1) - p / 4.0;  // sample offset
            double x = dsp_pi * t;
            double sinc = (t == 0.0) ? 1.0 : dsp_sin(x) / x;
            double w = (t + dsp_tp_taps / 2.0) / dsp_tp_taps;  // 0..1 across the window
            double win = 0.42 - 0.5 * dsp_cos(2 * dsp_pi * w) + 0.08 * dsp_cos(4 * dsp_pi * w);
            taps[p][k] = sinc * win;
        }
    }
}

// Largest absolute value of x at the samples and at the three points between each pair.
static inline double dsp_true_peak(const float* x, int64_t n) {
    double taps[4][dsp_tp_taps];
    dsp_true_peak_kernel(taps);
    double peak = 0.0;
    for (int64_t i = 0; i < n; i++) {
        double a = std::fabs((double)x[i]);
        if (a > peak) peak = a;
        if (i < dsp_tp_taps || i + dsp_tp_taps >= n) continue;
        for (int p = 1; p < 4; p++) {
            double s = 0.0;
            for (int k = 0; k < dsp_tp_taps; k++) s += taps[p][k] * x[i + k - dsp_tp_taps / 2 + 1];
            s = std::fabs(s);
            if (s > peak) peak = s;
        }
    }
    return peak;
}
