// music_analysis.h - spectral and level measures of a stereo recording, for the measuring tool
// (tools/music_measure.cpp) and its tests: the long-term spectrum (Welch: Hann frames, half
// overlapping), band power and third-octave balance, narrow lines over their neighbourhood,
// L/R correlation per band, the rise of accents over plain downbeats, and a spectrogram.
//
// Power is the mean of both channels' mean squares (a full-scale sine on both sides is -3 dB);
// the spectrum's bins add up to that power (Parseval), so a band's power is the sum of its bins.
#pragma once

#include "assets/music/music_dsp.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cstdint>
#include <vector>

// Long-term spectrum of a stereo signal: per bin the mean power of each channel and the mean
// real part of the cross spectrum (L times conjugate R), bins of rate / nfft Hz.
struct analysis_spectrum {
    int nfft;
    int rate;
    std::vector<double> pl, pr, cross;
};

static inline analysis_spectrum analysis_welch(const float* l, const float* r, int64_t n, int rate, int nfft) {
    analysis_spectrum s = {nfft, rate, {}, {}, {}};
    int nb = nfft / 2 + 1;
    s.pl.assign((size_t)nb, 0.0);
    s.pr.assign((size_t)nb, 0.0);
    s.cross.assign((size_t)nb, 0.0);
    std::vector<float> w((size_t)nfft), fl((size_t)nfft), fr((size_t)nfft);
    double wsum2 = 0.0;
    for (int i = 0; i < nfft; i++) {
        w[(size_t)i] = (float)(0.5 - 0.5 * dsp_cos(2.0 * dsp_pi * i / nfft));
        wsum2 += (double)w[(size_t)i] * w[(size_t)i];
    }
    kiss_fftr_cfg cfg = kiss_fftr_alloc(nfft, 0, nullptr, nullptr);
    std::vector<kiss_fft_cpx> bl((size_t)nb), br((size_t)nb);
    int frames = 0;
    for (int64_t start = 0; start + nfft <= n; start += nfft / 2) {
        for (int i = 0; i < nfft; i++) {
            fl[(size_t)i] = l[start + i] * w[(size_t)i];
            fr[(size_t)i] = r[start + i] * w[(size_t)i];
        }
        kiss_fftr(cfg, fl.data(), bl.data());
        kiss_fftr(cfg, fr.data(), br.data());
        for (int k = 0; k < nb; k++) {
            double a = bl[(size_t)k].r, b = bl[(size_t)k].i, c = br[(size_t)k].r, d = br[(size_t)k].i;
            s.pl[(size_t)k] += a * a + b * b;
            s.pr[(size_t)k] += c * c + d * d;
            s.cross[(size_t)k] += a * c + b * d;
        }
        frames++;
    }
    kiss_fftr_free(cfg);
    for (int k = 0; k < nb; k++) {
        // One-sided: every bin but DC and Nyquist stands for its negative twin too.
        double scale = (k == 0 || k == nb - 1 ? 1.0 : 2.0) / ((double)nfft * wsum2 * std::max(frames, 1));
        s.pl[(size_t)k] *= scale;
        s.pr[(size_t)k] *= scale;
        s.cross[(size_t)k] *= scale;
    }
    return s;
}

static inline double analysis_bin_hz(const analysis_spectrum& s, int k) { return (double)k * s.rate / s.nfft; }

// Power of the bins whose centre lies in [lo_hz, hi_hz).
static inline double analysis_band_power(const analysis_spectrum& s, double lo_hz, double hi_hz) {
    double p = 0.0;
    for (size_t k = 0; k < s.pl.size(); k++) {
        double hz = analysis_bin_hz(s, (int)k);
        if (hz >= lo_hz && hz < hi_hz) p += 0.5 * (s.pl[k] + s.pr[k]);
    }
    return p;
}

static inline double analysis_total_power(const analysis_spectrum& s) { return analysis_band_power(s, 0.0, 1e12); }

// Power of the third-octave band around centre_hz (edges a sixth of an octave either side), dB.
static inline double analysis_third_octave_db(const analysis_spectrum& s, double centre_hz) {
    double edge = dsp_exp2(1.0 / 6.0);
    return 10.0 * dsp_log10(analysis_band_power(s, centre_hz / edge, centre_hz * edge) + 1e-30);
}

// Correlation of left and right within [lo_hz, hi_hz): what the correlation of the two channels
// band-passed to that range would be, from the cross spectrum.
static inline double analysis_band_correlation(const analysis_spectrum& s, double lo_hz, double hi_hz) {
    double ll = 0.0, rr = 0.0, lr = 0.0;
    for (size_t k = 0; k < s.pl.size(); k++) {
        double hz = analysis_bin_hz(s, (int)k);
        if (hz < lo_hz || hz >= hi_hz) continue;
        ll += s.pl[k];
        rr += s.pr[k];
        lr += s.cross[k];
    }
    return lr / std::sqrt(ll * rr + 1e-60);
}

// A narrow line: the power of three bins around a local maximum over three times the median bin
// of its neighbourhood (a third of an octave around it, without the nine bins at its centre).
// A tone centred on a bin puts all its power into those three bins (Hann window), so a tone of
// power P over noise of N per bin stands 10 log10((P + 3N) / 3N) dB; plain noise stands 0 dB.
struct analysis_line {
    double hz, db;
};

static inline std::vector<analysis_line> analysis_lines(const analysis_spectrum& s, double lo_hz, double hi_hz,
                                                        double min_db) {
    int nb = (int)s.pl.size();
    std::vector<double> p((size_t)nb), sum3((size_t)nb, 0.0);
    for (int k = 0; k < nb; k++) p[(size_t)k] = 0.5 * (s.pl[(size_t)k] + s.pr[(size_t)k]);
    for (int k = 1; k + 1 < nb; k++) sum3[(size_t)k] = p[(size_t)k - 1] + p[(size_t)k] + p[(size_t)k + 1];
    double edge = dsp_exp2(1.0 / 6.0);
    std::vector<analysis_line> out;
    std::vector<double> hood;
    for (int k = 5; k + 5 < nb; k++) {
        double hz = analysis_bin_hz(s, k);
        if (hz < lo_hz || hz >= hi_hz) continue;
        bool peak = true;
        for (int j = k - 4; j <= k + 4 && peak; j++) {
            if (j != k && (sum3[(size_t)j] > sum3[(size_t)k] || (j < k && sum3[(size_t)j] == sum3[(size_t)k]))) peak = false;
        }
        if (!peak) continue;
        int a = std::max(1, (int)(k / edge)), b = std::min(nb - 1, (int)(k * edge) + 1);
        hood.clear();
        for (int j = a; j <= b; j++) {
            if (j < k - 4 || j > k + 4) hood.push_back(p[(size_t)j]);
        }
        if (hood.size() < 8) continue;
        std::nth_element(hood.begin(), hood.begin() + hood.size() / 2, hood.end());
        double db = 10.0 * dsp_log10(sum3[(size_t)k] / (3.0 * hood[hood.size() / 2] + 1e-60) + 1e-60);
        if (db >= min_db) out.push_back({hz, db});
    }
    std::sort(out.begin(), out.end(), [](const analysis_line& x, const analysis_line& y) { return x.db > y.db; });
    return out;
}

// Mean power (dB) and sample peak (dBFS) of both channels from t0 to t1 seconds.
struct analysis_window {
    double power_db, peak_db;
};

static inline analysis_window analysis_window_at(const float* l, const float* r, int64_t n, int rate, double t0,
                                                 double t1) {
    int64_t a = std::max<int64_t>(0, (int64_t)std::floor(t0 * rate + 0.5));
    int64_t b = std::min<int64_t>(n, (int64_t)std::floor(t1 * rate + 0.5));
    double z = 0.0, pk = 0.0;
    for (int64_t i = a; i < b; i++) {
        z += 0.5 * ((double)l[i] * l[i] + (double)r[i] * r[i]);
        pk = std::max(pk, (double)std::max(std::fabs(l[i]), std::fabs(r[i])));
    }
    analysis_window w = {-300.0, -300.0};
    if (b > a) w = {10.0 * dsp_log10(z / (double)(b - a) + 1e-30), dsp_gain_to_db(pk + 1e-15)};
    return w;
}

// How far an accent at t_accent stands over the plain downbeats at t_plain[0..count) within
// `window` seconds after each: its power over the plain beats' mean power, and its sample peak
// over the plain beats' mean peak (mean of amplitudes), both in dB.
static inline analysis_window analysis_accent_rise(const float* l, const float* r, int64_t n, int rate,
                                                   double t_accent, const double* t_plain, int count,
                                                   double window) {
    double pw = 0.0, pk = 0.0;
    for (int i = 0; i < count; i++) {
        analysis_window w = analysis_window_at(l, r, n, rate, t_plain[i], t_plain[i] + window);
        pw += dsp_db_to_gain(w.power_db) * dsp_db_to_gain(w.power_db);  // 10^(dB / 10)
        pk += dsp_db_to_gain(w.peak_db);
    }
    analysis_window a = analysis_window_at(l, r, n, rate, t_accent, t_accent + window);
    analysis_window rise = {a.power_db - 10.0 * dsp_log10(pw / count + 1e-30),
                            a.peak_db - dsp_gain_to_db(pk / count + 1e-15)};
    return rise;
}

// Spectrogram of the mono mix: `columns` columns over the whole signal, `rows` rows on a
// logarithmic frequency axis from lo_hz (bottom) to hi_hz (top); each cell is the mean power per
// bin (dB, the bins on the scale of the band powers) of a 4096-point Hann frame at the column's
// centre, over the bins that fall into the row (the nearest bin where a row is narrower than one).
// Row-major, the top row first.
static inline std::vector<float> analysis_spectrogram(const float* l, const float* r, int64_t n, int rate,
                                                      int columns, int rows, double lo_hz, double hi_hz) {
    const int nfft = 4096, nb = nfft / 2 + 1;
    std::vector<float> img((size_t)columns * rows, -300.0f);
    std::vector<float> w((size_t)nfft), frame((size_t)nfft);
    double wsum2 = 0.0;
    for (int i = 0; i < nfft; i++) {
        w[(size_t)i] = (float)(0.5 - 0.5 * dsp_cos(2.0 * dsp_pi * i / nfft));
        wsum2 += (double)w[(size_t)i] * w[(size_t)i];
    }
    kiss_fftr_cfg cfg = kiss_fftr_alloc(nfft, 0, nullptr, nullptr);
    std::vector<kiss_fft_cpx> bins((size_t)nb);
    double ratio = dsp_log(hi_hz / lo_hz);
    for (int c = 0; c < columns; c++) {
        int64_t mid = (int64_t)((c + 0.5) * (double)n / columns), start = mid - nfft / 2;
        for (int i = 0; i < nfft; i++) {
            int64_t j = start + i;
            frame[(size_t)i] = j >= 0 && j < n ? 0.5f * (l[j] + r[j]) * w[(size_t)i] : 0.0f;
        }
        kiss_fftr(cfg, frame.data(), bins.data());
        for (int y = 0; y < rows; y++) {
            double f0 = lo_hz * dsp_exp(ratio * (rows - 1 - y) / rows), f1 = lo_hz * dsp_exp(ratio * (rows - y) / rows);
            int k0 = (int)std::ceil(f0 * nfft / rate), k1 = (int)std::ceil(f1 * nfft / rate);
            if (k1 <= k0) {
                k0 = (int)std::floor(0.5 * (f0 + f1) * nfft / rate + 0.5);
                k1 = k0 + 1;
            }
            double p = 0.0;
            for (int k = k0; k < k1 && k < nb; k++) {
                p += 2.0 * ((double)bins[(size_t)k].r * bins[(size_t)k].r + (double)bins[(size_t)k].i * bins[(size_t)k].i);
            }
            p /= std::max(1, std::min(k1, nb) - k0);
            img[(size_t)y * columns + c] = (float)(10.0 * dsp_log10(p / ((double)nfft * wsum2) + 1e-30));
        }
    }
    kiss_fftr_free(cfg);
    return img;
}
