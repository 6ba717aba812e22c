// music_measure_test.cpp - the spectral and accent measures of the soundtrack's measuring tool
// on small synthetic signals whose answers follow from a hand calculation: white and pink noise,
// a tone over noise, correlated and independent channels, a click train with louder accents.
#include "assets/music/music_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

const int rate = 44100;
const int nfft = 8192;

struct noise_gen {
    uint64_t s;
    // Uniform in [-1, 1): variance 1/3.
    double next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return (double)(z >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }
};

std::vector<float> white(int64_t n, uint64_t seed, double amp) {
    noise_gen g = {seed};
    std::vector<float> x((size_t)n);
    for (float& v : x) v = (float)(amp * g.next());
    return x;
}

// Pink noise: white noise through a sum of first-order low-passes whose poles and weights give
// a -3 dB/octave slope within about 0.1 dB from 10 Hz up at 44.1 kHz.
std::vector<float> pink(int64_t n, uint64_t seed) {
    noise_gen g = {seed};
    std::vector<float> x((size_t)n);
    double b[7] = {};
    for (float& v : x) {
        double w = g.next();
        b[0] = 0.99886 * b[0] + w * 0.0555179;
        b[1] = 0.99332 * b[1] + w * 0.0750759;
        b[2] = 0.96900 * b[2] + w * 0.1538520;
        b[3] = 0.86650 * b[3] + w * 0.3104856;
        b[4] = 0.55000 * b[4] + w * 0.5329522;
        b[5] = -0.7616 * b[5] - w * 0.0168980;
        v = (float)(0.05 * (b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362));
        b[6] = w * 0.115926;
    }
    return x;
}

}  // namespace

// White noise has equal power per hertz: the 16 kHz third octave is 16 times as wide as the
// 1 kHz one (+12.04 dB) and 8-20 kHz holds 12 of the 22.05 kHz (54.4 %). Pink noise has equal
// power per octave: every third octave alike. A 1 kHz tone puts nothing above 8 kHz.
TEST(MusicAnalysis, ThirdOctavesAndTopShare) {
    const int64_t n = 20 * rate;
    std::vector<float> w = white(n, 1, 0.3), p = pink(n, 2), tone((size_t)n);
    for (int64_t i = 0; i < n; i++) tone[(size_t)i] = (float)(0.5 * std::sin(2.0 * M_PI * 1000.0 * i / rate));
    struct row {
        const char* name;
        const std::vector<float>* x;
        bool balance;
        double d16k, d125;  // third octaves at 16 kHz and 125 Hz over the 1 kHz one, dB
        double share_8k_20k;  // < 0: not checked
    } rows[] = {{"white", &w, true, 12.04, -9.03, 12000.0 / 22050.0},
                {"pink", &p, true, 0.0, 0.0, -1.0},
                {"tone", &tone, false, 0.0, 0.0, 0.0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        analysis_spectrum s = analysis_welch(r.x->data(), r.x->data(), n, rate, nfft);
        double at_1k = analysis_third_octave_db(s, 1000.0);
        if (r.balance) {
            EXPECT_NEAR(analysis_third_octave_db(s, 16000.0) - at_1k, r.d16k, 0.5);
            EXPECT_NEAR(analysis_third_octave_db(s, 125.0) - at_1k, r.d125, 0.5);
        }
        if (r.share_8k_20k >= 0.0) {
            double share = analysis_band_power(s, 8000.0, 20000.0) / analysis_total_power(s);
            EXPECT_NEAR(share, r.share_8k_20k, 0.01);
        }
    }
    // Parseval: the bins add up to the signal's mean square (0.3^2 / 3 for the white noise).
    analysis_spectrum s = analysis_welch(w.data(), w.data(), n, rate, nfft);
    EXPECT_NEAR(analysis_total_power(s), 0.09 / 3.0, 0.03 * 0.02);
}

// A tone centred on a bin over white noise of variance v: 10 log10(1 + (A^2 / 2) / (3 N)) with
// N = 2 v / nfft per bin. Noise alone shows no line; the tone's frequency is found to the bin.
TEST(MusicAnalysis, NarrowLinesOverTheirNeighbourhood) {
    const int64_t n = 20 * rate;
    const double hz = 1200.0 * rate / nfft;  // bin 1200, 6459.96 Hz
    struct row {
        double amp;
        double expect_db;  // < 0: no line above 3 dB
    } rows[] = {
        {0.01, 10.0 * std::log10(1.0 + 0.5e-4 / (3.0 * 2.0 * (0.01 / 3.0) / nfft))},
        {0.03, 10.0 * std::log10(1.0 + 4.5e-4 / (3.0 * 2.0 * (0.01 / 3.0) / nfft))},
        {0.0, -1.0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.amp);
        std::vector<float> x = white(n, 7, 0.1);
        for (int64_t i = 0; i < n; i++) x[(size_t)i] += (float)(r.amp * std::sin(2.0 * M_PI * hz * i / rate));
        analysis_spectrum s = analysis_welch(x.data(), x.data(), n, rate, nfft);
        std::vector<analysis_line> lines = analysis_lines(s, 4000.0, 20000.0, 3.0);
        if (r.expect_db < 0.0) {
            EXPECT_TRUE(lines.empty()) << lines[0].hz << " Hz " << lines[0].db << " dB";
            continue;
        }
        ASSERT_FALSE(lines.empty());
        EXPECT_NEAR(lines[0].hz, hz, 0.6);
        EXPECT_NEAR(lines[0].db, r.expect_db, 0.7);
        if (lines.size() > 1) {
            EXPECT_LT(lines[1].db, 3.5);
        }
    }
}

// x, y, z independent white noises: (x, x) correlates 1, (x, -x) -1, (x, y) 0 and (x + y, x + z)
// 0.5, in every band.
TEST(MusicAnalysis, CorrelationPerBand) {
    const int64_t n = 20 * rate;
    std::vector<float> x = white(n, 11, 0.3), y = white(n, 12, 0.3), z = white(n, 13, 0.3);
    std::vector<float> neg((size_t)n), xy((size_t)n), xz((size_t)n);
    for (int64_t i = 0; i < n; i++) {
        neg[(size_t)i] = -x[(size_t)i];
        xy[(size_t)i] = x[(size_t)i] + y[(size_t)i];
        xz[(size_t)i] = x[(size_t)i] + z[(size_t)i];
    }
    struct row {
        const std::vector<float>* l;
        const std::vector<float>* r;
        double expect;
    } rows[] = {{&x, &x, 1.0}, {&x, &neg, -1.0}, {&x, &y, 0.0}, {&xy, &xz, 0.5}};
    const double bands[3][2] = {{20.0, 500.0}, {500.0, 2000.0}, {2000.0, 20000.0}};
    for (const row& r : rows) {
        analysis_spectrum s = analysis_welch(r.l->data(), r.r->data(), n, rate, nfft);
        for (const auto& b : bands) {
            SCOPED_TRACE(b[0]);
            EXPECT_NEAR(analysis_band_correlation(s, b[0], b[1]), r.expect, 0.05);
        }
    }
}

// A click train on the beat (0.3 s) with exponentially decaying 2 kHz bursts; the accents are
// twice as loud (+6.02 dB in power and in peak), the quiet ones half (-6.02 dB).
TEST(MusicAnalysis, AccentRiseOverPlainBeats) {
    const int64_t n = 12 * rate;
    std::vector<float> l((size_t)n, 0.0f), r((size_t)n, 0.0f);
    auto burst = [&](double t, double amp) {
        int64_t s0 = (int64_t)std::floor(t * rate + 0.5);
        for (int64_t i = 0; i < (int64_t)(0.2 * rate) && s0 + i < n; i++) {
            double v = amp * std::exp(-i / (0.02 * rate)) * std::sin(2.0 * M_PI * 2000.0 * i / rate);
            l[(size_t)(s0 + i)] += (float)v;
            r[(size_t)(s0 + i)] += (float)(0.5 * v);
        }
    };
    const double plain[4] = {0.3, 1.5, 2.7, 3.9};
    for (double t : plain) burst(t, 0.25);
    burst(6.0, 0.5);
    burst(8.1, 0.125);
    struct row {
        double t, expect;
    } rows[] = {{6.0, 6.02}, {8.1, -6.02}, {1.5, 0.0}};
    for (const row& c : rows) {
        SCOPED_TRACE(c.t);
        analysis_window rise = analysis_accent_rise(l.data(), r.data(), n, rate, c.t, plain, 4, 0.1);
        EXPECT_NEAR(rise.power_db, c.expect, 0.05);
        EXPECT_NEAR(rise.peak_db, c.expect, 0.05);
    }
}

// A 5 kHz tone over quiet noise: in every column the brightest row is the one that holds 5 kHz.
TEST(MusicAnalysis, SpectrogramShowsATone) {
    const int64_t n = 3 * rate;
    std::vector<float> x = white(n, 21, 0.001);
    for (int64_t i = 0; i < n; i++) x[(size_t)i] += (float)(0.3 * std::sin(2.0 * M_PI * 5000.0 * i / rate));
    const int cols = 30, rows = 200;
    std::vector<float> img = analysis_spectrogram(x.data(), x.data(), n, rate, cols, rows, 20.0, 20000.0);
    // Row y covers 20 * 1000^((rows - 1 - y) / rows) to 20 * 1000^((rows - y) / rows) Hz.
    int expect = rows - 1 - (int)std::floor(rows * std::log(5000.0 / 20.0) / std::log(1000.0));
    for (int c = 0; c < cols; c++) {
        int best = 0;
        for (int y = 1; y < rows; y++) {
            if (img[(size_t)y * cols + c] > img[(size_t)best * cols + c]) best = y;
        }
        EXPECT_NEAR(best, expect, 1) << "column " << c;
    }
}
