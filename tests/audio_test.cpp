// audio_test.cpp - the soundtrack module: decoder callbacks, the history, the clock, the
// spectrum and the embedded MP3.
//
// Three CTest entries run this program: audio_test (everything but MusicPlayback.* and
// MusicOffline.*), audio_playback_test (MusicPlayback.* only) and audio_offline_test
// (MusicOffline.* only), because a started playback lives until the process ends. All run with
// SDL_AUDIODRIVER=dummy.
#include "audio/audio.h"

#include "core/core_asset.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A float32 stereo WAV in memory whose frame k holds (left(k), right(k)).
std::vector<uint8_t> wav_fixture(int frames, float (*left)(int), float (*right)(int), int rate = 44100) {
    std::vector<uint8_t> w(44 + (size_t)frames * 8);
    auto le = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; i++) w[at + i] = (uint8_t)(v >> (8 * i));
    };
    std::memcpy(&w[0], "RIFF", 4);
    le(4, (uint32_t)(w.size() - 8), 4);
    std::memcpy(&w[8], "WAVEfmt ", 8);
    le(16, 16, 4);
    le(20, 3, 2);  // IEEE float
    le(22, 2, 2);
    le(24, (uint32_t)rate, 4);
    le(28, (uint32_t)rate * 8, 4);
    le(32, 8, 2);
    le(34, 32, 2);
    std::memcpy(&w[36], "data", 4);
    le(40, (uint32_t)frames * 8, 4);
    for (int k = 0; k < frames; k++) {
        float lr[2] = {left(k), right(k)};
        std::memcpy(&w[44 + (size_t)k * 8], lr, 8);
    }
    return w;
}

// Frame k of the history fixture: left = k, right = k + 0.5, so the mono mix is k + 0.25.
float ramp_left(int k) { return (float)k; }
float ramp_right(int k) { return (float)k + 0.5f; }

// Points the byte source at a buffer (as music_on_asset does) and opens a decoder over it.
void open_over(music_decoder* d, const std::vector<uint8_t>& bytes) {
    mp3_data = bytes.data();
    mp3_size = bytes.size();
    ASSERT_TRUE(music_decoder_open(d));
}

// Runs the data callback on a buffer of `frames` stereo frames.
void run_callback(music_decoder* d, uint32_t frames) {
    std::vector<float> out((size_t)frames * 2 + 2, 7.0f);
    music_data_callback(d, (uint8_t*)out.data(), (int)(frames * 2 * sizeof(float)));
}

const std::vector<uint8_t>& soundtrack() {
    static std::vector<uint8_t> bytes;
    if (bytes.empty()) {
        asset_get(asset_soundtrack, [](void*, int, int32_t size, const uint8_t* data) -> int {
            bytes.assign(data, data + size);
            return 0;
        }, nullptr);
    }
    return bytes;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Byte callbacks.

TEST(Mp3Callbacks, ReadDeliversTheRestThenZero) {
    const uint8_t src[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    mp3_data = src;
    mp3_size = sizeof src;
    mp3_pos = 6;
    uint8_t out[8] = {};
    EXPECT_EQ(mp3_read(nullptr, out, 8), 4u);
    EXPECT_EQ(std::memcmp(out, src + 6, 4), 0);
    EXPECT_EQ(mp3_pos, 10u);
    EXPECT_EQ(mp3_read(nullptr, out, 8), 0u);
    EXPECT_EQ(mp3_pos, 10u);
    mp3_pos = 0;
    EXPECT_EQ(mp3_read(nullptr, out, 3), 3u);
    EXPECT_EQ(out[2], 2);
    EXPECT_EQ(mp3_pos, 3u);
}

TEST(Mp3Callbacks, SeekOriginsAndClamping) {
    static const uint8_t src[100] = {};
    mp3_data = src;
    mp3_size = sizeof src;
    struct {
        uint64_t from;
        int32_t offset;
        mp3_seek_origin origin;
        uint64_t expect;
    } cases[] = {
        {40, 0, mp3_seek_origin_start, 0},      // rewind to the first byte
        {40, 25, mp3_seek_origin_start, 25},
        {40, 10, mp3_seek_origin_current, 50},
        {40, -15, mp3_seek_origin_current, 25},
        {40, 500, mp3_seek_origin_start, 100},  // beyond the end becomes the end
        {90, 30, mp3_seek_origin_current, 100},
        {40, -1, mp3_seek_origin_start, 100},   // sign-extended, so far beyond the end
        {40, -50, mp3_seek_origin_current, 100},  // before the first byte wraps beyond the end
        {40, 5, mp3_seek_origin_end, 40},       // other origins: unchanged
        {40, 5, (mp3_seek_origin)3, 40},  // the enumeration's largest valid value
    };
    for (const auto& c : cases) {
        mp3_pos = c.from;
        EXPECT_TRUE(mp3_seek(nullptr, c.offset, c.origin));
        EXPECT_EQ(mp3_pos, c.expect) << "from " << c.from << " offset " << c.offset << " origin " << c.origin;
    }
}

// ---------------------------------------------------------------------------------------------
// Decoder and data callback: the history.

TEST(MusicHistory, CallbackSizesShiftAndReplace) {
    std::vector<uint8_t> wav = wav_fixture(4000, ramp_left, ramp_right);
    music_decoder d = {};
    open_over(&d, wav);

    // 0 frames: unchanged (all zero at the start).
    run_callback(&d, 0);
    const float* h = music_history_latest();
    for (int i = 0; i < music_history_size; i++) ASSERT_EQ(h[i], 0.0f);

    // 100 frames: the 100 oldest drop out, frames 0..99 arrive at the end in order.
    run_callback(&d, 100);
    h = music_history_latest();
    for (int i = 0; i < 924; i++) ASSERT_EQ(h[i], 0.0f) << i;
    for (int k = 0; k < 100; k++) ASSERT_EQ(h[924 + k], k + 0.25f) << k;

    // 50 more: everything moves 50 to the left.
    run_callback(&d, 50);
    h = music_history_latest();
    for (int k = 0; k < 150; k++) ASSERT_EQ(h[874 + k], k + 0.25f) << k;
    ASSERT_EQ(h[873], 0.0f);

    // 0 frames again: unchanged.
    run_callback(&d, 0);
    h = music_history_latest();
    ASSERT_EQ(h[1023], 149.25f);

    // 1500 frames (150..1649): the history holds the first 1024 of them, in order.
    run_callback(&d, 1500);
    h = music_history_latest();
    for (int i = 0; i < music_history_size; i++) ASSERT_EQ(h[i], 150 + i + 0.25f) << i;
    EXPECT_EQ(d.cursor.load(), 1650u);
    music_decoder_close(&d);
}

TEST(MusicHistory, OutputIsClippedAfterTheHistoryTookItsSamples) {
    // Before playback has started the master volume is 1; the clipping to [-1, 1] applies.
    // Values: left 3.0 and right -0.25.
    ASSERT_EQ(music_master_volume(), 1.0f);
    std::vector<uint8_t> wav = wav_fixture(64, [](int) { return 3.0f; }, [](int) { return -0.25f; });
    music_decoder d = {};
    open_over(&d, wav);
    std::vector<float> out(200, 9.0f);
    music_data_callback(&d, (uint8_t*)out.data(), 100 * 8);
    for (int k = 0; k < 64; k++) {
        ASSERT_EQ(out[2 * k], 1.0f);
        ASSERT_EQ(out[2 * k + 1], -0.25f);
    }
    // Past the end of the stream: silence, not what the buffer held.
    for (int k = 64; k < 100; k++) {
        ASSERT_EQ(out[2 * k], 0.0f);
        ASSERT_EQ(out[2 * k + 1], 0.0f);
    }
    // The history took the decoded values before clipping: (3 - 0.25) / 2.
    EXPECT_EQ(music_history_latest()[1023 - 36], 1.375f);
    EXPECT_EQ(music_history_latest()[1023], 0.0f);
    music_decoder_close(&d);
}

// A decoded stream holding NaN and infinities: NaN reaches the device as silence, an
// infinity as full scale.
TEST(MusicHistory, NaNIsClippedToSilence) {
    ASSERT_EQ(music_master_volume(), 1.0f);
    std::vector<uint8_t> wav = wav_fixture(
        8, [](int k) { return k % 2 ? -NAN : NAN; },
        [](int k) { return k % 2 ? -INFINITY : INFINITY; });
    music_decoder d = {};
    open_over(&d, wav);
    std::vector<float> out(16, 9.0f);
    music_data_callback(&d, (uint8_t*)out.data(), 8 * 8);
    for (int k = 0; k < 8; k++) {
        EXPECT_EQ(out[2 * k], 0.0f) << k;
        EXPECT_FALSE(std::signbit(out[2 * k])) << k;
        EXPECT_EQ(out[2 * k + 1], k % 2 ? -1.0f : 1.0f) << k;
    }
    music_decoder_close(&d);
}

TEST(MusicHistory, NoDecoderGivesSilence) {
    std::vector<float> out(64, 5.0f);
    music_data_callback(nullptr, (uint8_t*)out.data(), 64 * 4);
    for (float v : out) ASSERT_EQ(v, 0.0f);
}

TEST(MusicDecoder, RejectsBytesThatDoNotDecode) {
    static const uint8_t junk[300] = {1, 2, 3, 4, 5};
    mp3_data = junk;
    mp3_size = sizeof junk;
    music_decoder d = {};
    EXPECT_FALSE(music_decoder_open(&d));
    mp3_size = 0;
    EXPECT_FALSE(music_decoder_open(&d));
    EXPECT_EQ(d.file, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Spectrum.

class Spectrum : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fft_cfg) fft_cfg = kiss_fftr_alloc(music_history_size, 0, nullptr, nullptr);
        std::free(fft_values);
        fft_values = nullptr;
        fft_count = 512;
        std::memset(bytes, 0, sizeof bytes);
        fft_bytes = bytes;
    }
    uint8_t bytes[512];
    float history[1024] = {};
};

TEST_F(Spectrum, NothingBeforeTheMusicHasStarted) {
    ASSERT_FALSE(music_started);
    spectrum_update();
    EXPECT_EQ(fft_values, nullptr);
}

TEST_F(Spectrum, SilenceDecaysByPointNineAFrame) {
    spectrum_analyse(history);
    ASSERT_NE(fft_values, nullptr);
    for (int i = 0; i < 512; i++) ASSERT_EQ(fft_values[i], 0.0f);
    for (int i = 0; i < 512; i++) fft_values[i] = 0.5f;
    float expect = 0.5f;
    for (int frame = 0; frame < 5; frame++) {
        spectrum_analyse(history);
        expect *= 0.9f;
        for (int i = 0; i < 512; i++) ASSERT_EQ(bytes[i], 0);
        ASSERT_FLOAT_EQ(fft_values[17], expect);
    }
}

TEST_F(Spectrum, FullScaleSineCentredOnABinSaturatesIt) {
    // Amplitude 1 at bin 32: magnitude 512 there, exactly 0 elsewhere (up to rounding).
    for (int n = 0; n < 1024; n++) history[n] = (float)std::sin(2.0 * M_PI * 32.0 * n / 1024.0);
    spectrum_analyse(history);
    EXPECT_EQ(bytes[32], 255);
    EXPECT_EQ(bytes[31], 0);
    EXPECT_EQ(bytes[33], 0);
    EXPECT_EQ(bytes[0], 0);
    // A sine at a level that gives magnitude 4 (half the saturation point) gives 127.
    for (int n = 0; n < 1024; n++) history[n] = (float)((4.0 / 512.0) * std::sin(2.0 * M_PI * 32.0 * n / 1024.0));
    spectrum_analyse(history);
    EXPECT_EQ(bytes[32], 127);  // 0.5 x 255 = 127.5, truncated
}

TEST_F(Spectrum, ConstantFillsBinZero) {
    struct {
        float a;
        int byte0;
    } cases[] = {
        {1.0f / 128.0f, 255},   // magnitude 1024 / 128 = 8: saturates
        {-1.0f / 128.0f, 255},
        {1.0f / 256.0f, 127},   // magnitude 4
        {0.5f, 255},
    };
    for (const auto& c : cases) {
        for (float& x : history) x = c.a;
        spectrum_analyse(history);
        EXPECT_EQ(bytes[0], c.byte0) << c.a;
        for (int i = 1; i < 512; i++) ASSERT_EQ(bytes[i], 0) << "a " << c.a << " bin " << i;
    }
}

TEST_F(Spectrum, SaturatedBinFollowsOneMinusPointNineToTheK) {
    for (float& x : history) x = 0.25f;
    double expect_keep = 1.0;
    for (int k = 1; k <= 40; k++) {
        spectrum_analyse(history);
        expect_keep *= 0.9;
        EXPECT_NEAR(fft_values[0], 1.0 - expect_keep, 1e-5) << "frame " << k;
        EXPECT_EQ(fft_values[1], 0.0f);
    }
}

TEST_F(Spectrum, SmoothingUsesTheSinglePrecisionFactors) {
    // One frame of byte 255 from 0: 1.0f x (1 - 0.9f) = 0.100000024, not 0.1f.
    for (float& x : history) x = 1.0f;
    spectrum_analyse(history);
    EXPECT_EQ(fft_values[0], 1.0f - 0.9f);
    EXPECT_NE(fft_values[0], 0.1f);
}

TEST_F(Spectrum, NotANumberCountsAsFull) {
    history[0] = NAN;
    spectrum_analyse(history);
    EXPECT_EQ(bytes[0], 255);
    EXPECT_EQ(bytes[300], 255);
}

TEST_F(Spectrum, BytesWithoutValuesWhileCountIsZero) {
    fft_count = 0;
    for (float& x : history) x = 1.0f;
    spectrum_analyse(history);
    EXPECT_EQ(bytes[0], 255);
    EXPECT_EQ(fft_values, nullptr);
}

// ---------------------------------------------------------------------------------------------
// The embedded soundtrack.

// MPEG-1 Layer III frame header fields.
struct mpeg_header {
    int bitrate_kbps, rate, padding, mode, size;
};

static bool parse_header(const uint8_t* p, mpeg_header* h) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    if (((p[1] >> 3) & 3) != 3 || ((p[1] >> 1) & 3) != 1) return false;  // MPEG-1, Layer III
    static const int kbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int rates[4] = {44100, 48000, 32000, 0};
    h->bitrate_kbps = kbps[p[2] >> 4];
    h->rate = rates[(p[2] >> 2) & 3];
    h->padding = (p[2] >> 1) & 1;
    h->mode = p[3] >> 6;
    if (!h->bitrate_kbps || !h->rate) return false;
    h->size = 144000 * h->bitrate_kbps / h->rate + h->padding;
    return true;
}

TEST(Soundtrack, TagAndConstantBitrateFrames) {
    const std::vector<uint8_t>& mp3 = soundtrack();
    ASSERT_GT(mp3.size(), 1000000u);
    // ID3v2.3 tag and its syncsafe size.
    ASSERT_EQ(std::memcmp(mp3.data(), "ID3", 3), 0);
    EXPECT_EQ(mp3[3], 3);
    EXPECT_EQ(mp3[4], 0);
    size_t tag = 10 + (((size_t)mp3[6] << 21) | ((size_t)mp3[7] << 14) | ((size_t)mp3[8] << 7) | mp3[9]);
    EXPECT_EQ(tag, 103u);
    // Frames from the tag to the last byte: every one MPEG-1 Layer III, 320 kbit/s, 44.1 kHz,
    // joint stereo; the first carries the Info (constant bitrate Xing/LAME) header.
    size_t at = tag, frames = 0;
    while (at + 4 <= mp3.size()) {
        mpeg_header h;
        ASSERT_TRUE(parse_header(&mp3[at], &h)) << "frame " << frames << " at byte " << at;
        ASSERT_EQ(h.bitrate_kbps, 320);
        ASSERT_EQ(h.rate, 44100);
        ASSERT_EQ(h.mode, 1);  // joint stereo
        if (frames == 0) {
            // Side information of MPEG-1 stereo is 32 bytes after the 4-byte header.
            EXPECT_EQ(std::memcmp(&mp3[at + 36], "Info", 4), 0);
            EXPECT_EQ(std::memcmp(&mp3[at + 36 + 120], "LAME", 4), 0);
        }
        at += (size_t)h.size;
        frames++;
    }
    EXPECT_EQ(at, mp3.size());
    EXPECT_EQ(frames, 7307u);  // the Info frame and 7,306 audio frames
    // 190 to 192 s of audio frames of 1152 samples, plus the Info frame.
    EXPECT_GE((frames - 1) * 1152, 190u * 44100u);
    EXPECT_LE((frames - 1) * 1152, 192u * 44100u);
}

TEST(Soundtrack, DecodesToTheEndThroughTheCallbacks) {
    const std::vector<uint8_t>& mp3 = soundtrack();
    music_decoder d = {};
    open_over(&d, mp3);
    EXPECT_EQ(d.sample_rate, 44100);
    EXPECT_EQ(d.channels, 2);
    std::vector<float> buf(2 * 4096);
    uint64_t total = 0;
    double peak = 0.0;
    uint32_t got;
    while ((got = music_decoder_read(&d, buf.data(), 4096)) > 0) {
        total += got;
        for (uint32_t i = 0; i < 2 * got; i++) peak = std::max(peak, (double)std::fabs(buf[i]));
    }
    EXPECT_EQ(sf_error(d.file), 0);
    EXPECT_EQ(d.cursor.load(), total);
    double seconds = (double)total / 44100.0;
    EXPECT_GE(seconds, 190.0);
    EXPECT_LE(seconds, 192.0);
    EXPECT_GT(peak, 0.5);   // music, not silence
    EXPECT_LT(peak, 1.0);   // and no clipped samples
    music_decoder_close(&d);
}

// ---------------------------------------------------------------------------------------------
// Pacing of the silent fallback, by its logic: frames decoded per callback for a given wall clock.

TEST(MusicPacing, FramesDueFollowTheWallClock) {
    struct {
        uint64_t elapsed_ns, cursor;
        uint64_t expect;
    } cases[] = {
        {0, 0, 512},                  // the first callback takes one buffer of lead
        {10000000, 512, 441},         // 10 ms later: 441 frames more are due
        {10000000, 953, 0},           // the cursor is already there
        {10000000, 5000, 0},          // ahead of the wall clock: nothing
        {1500000000, 66000, 662},     // 66150 + 512 due
        {1000000000, 0, 2048},        // far behind: at most four buffers at once
        {3600000000000ull, 158760000, 512},  // an hour in: no overflow, 158,760,512 due
    };
    for (const auto& c : cases) {
        EXPECT_EQ(music_paced_frames(c.elapsed_ns, 44100, c.cursor, 512), c.expect)
            << c.elapsed_ns << " ns, cursor " << c.cursor;
    }
}

TEST(MusicPacing, ClockKeepsRealTimeOnTheDummySchedule) {
    // SDL's dummy driver sleeps a buffer's length rounded down to whole milliseconds between
    // callbacks (11 ms for 512 frames at 44.1 kHz, 5.5 % short), plus whatever the machine adds.
    // Each schedule runs the whole timeline (188.85 s); the clock must stay between the wall
    // clock and one buffer ahead of it after every callback, unlike the unpaced cursor.
    const double buffer_s = 512.0 / 44100.0;
    struct {
        uint64_t period_ns;
        uint64_t stall_every;  // every n-th callback wakes 50 ms late; 0: never
    } schedules[] = {{11000000, 0}, {11300000, 0}, {11000000, 997}, {12500000, 0}};
    for (const auto& s : schedules) {
        uint64_t cursor = 0, unpaced = 0, now = 0, since_stall = 99;
        double worst_behind = 0.0, worst_ahead = 0.0;
        for (uint64_t n = 0; now < 188850000000ull; n++) {
            bool late = s.stall_every && n > 0 && n % s.stall_every == 0;
            if (late) now += 50000000u;
            since_stall = late ? 0 : since_stall + 1;
            cursor += music_paced_frames(now, 44100, cursor, 512);
            unpaced += 512;
            double lag = now * 1e-9 - cursor / 44100.0;
            // A late wake-up is caught up within two callbacks; judge the settled ones.
            if (since_stall >= 2) {
                worst_behind = std::max(worst_behind, lag);
                worst_ahead = std::max(worst_ahead, -lag);
            }
            now += s.period_ns;
        }
        EXPECT_LE(worst_behind, 1e-9) << s.period_ns;
        EXPECT_LE(worst_ahead, buffer_s + 1e-9) << s.period_ns;
        if (s.period_ns == 11000000 && !s.stall_every) {
            EXPECT_GT(unpaced / 44100.0, 199.0);  // what the unpaced cursor would have read
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Playback on the (dummy) device: the clock, the failure paths and the hand-over between the
// threads, which the ThreadSanitizer build checks.

TEST(MusicPlayback, ClockIsZeroBeforeAndAfterAFailedStart) {
    EXPECT_EQ(music_time(), 0.0);
    static const uint8_t junk[64] = {9, 9, 9};
    EXPECT_EQ(music_on_asset(nullptr, 23, sizeof junk, junk), 0);
    EXPECT_FALSE(music_started);
    EXPECT_EQ(music_time(), 0.0);
    EXPECT_EQ(music_on_asset(nullptr, 23, -5, junk), 0);
    EXPECT_EQ(music_time(), 0.0);
}

TEST(MusicPlayback, ClockRunsAndHoldsAtTheLengthOfTheStream) {
    // 0.25 s of a 1 kHz tone, then the stream ends.
    static std::vector<uint8_t> wav = wav_fixture(11025, [](int k) { return 0.5f * (float)std::sin(k * 0.1425); },
                                                  [](int k) { return 0.5f * (float)std::sin(k * 0.1425); });
    // No such driver: the default device cannot open, so playback falls back to SDL's dummy
    // driver and still starts, silently.
    setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
    testing::internal::CaptureStdout();
    int started = music_on_asset(nullptr, 23, (int32_t)wav.size(), wav.data());
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_NE(started, 0);
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(music_started);
    EXPECT_STREQ(SDL_GetCurrentAudioDriver(), "dummy");
    EXPECT_EQ(music_master_volume(), 0.5f);
    fft_count = 512;
    static uint8_t bytes[512];
    fft_bytes = bytes;
    if (!fft_cfg) fft_cfg = kiss_fftr_alloc(music_history_size, 0, nullptr, nullptr);
    std::free(fft_values);
    fft_values = nullptr;

    // The main thread reads the clock and analyses the history while the audio thread plays.
    const double length = 11025.0 / 44100.0;
    double last = 0.0, peak_bin = 0.0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        double t = music_time();
        ASSERT_GE(t, last);  // never runs backwards
        ASSERT_LE(t, length);
        last = t;
        spectrum_update();
        if (fft_values) peak_bin = std::max(peak_bin, (double)fft_values[23]);
        if (t == length) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(last, length);
    ASSERT_NE(fft_values, nullptr);
    EXPECT_GT(peak_bin, 0.3);  // 1 kHz is bin 23.2: the tone reached the spectrum
    // After the end the clock holds and the history turns silent.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(music_time(), length);
    const float* h = music_history_latest();
    for (int i = 0; i < music_history_size; i++) ASSERT_EQ(h[i], 0.0f) << i;
}

// ---------------------------------------------------------------------------------------------
// Offline playback (review captures): no device; the caller moves the stream.

TEST(MusicOffline, RenderToMovesTheClockAndTheHistory) {
    std::vector<uint8_t> wav = wav_fixture(3000, ramp_left, ramp_right);
    music_set_offline(true);
    ASSERT_NE(music_on_asset(nullptr, 23, (int32_t)wav.size(), wav.data()), 0);
    EXPECT_TRUE(music_started);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);  // no device was opened
    EXPECT_EQ(music_time(), 0.0);

    // Up to frame 1500: the history holds frames 476 to 1499 (mono k + 0.25).
    music_render_to(1500);
    EXPECT_EQ(music_time(), 1500.0 / 44100.0);
    const float* h = music_history_latest();
    for (int i = 0; i < music_history_size; i++) ASSERT_EQ(h[i], 476 + i + 0.25f) << i;

    // An earlier frame changes nothing.
    music_render_to(1000);
    EXPECT_EQ(music_time(), 1500.0 / 44100.0);
    EXPECT_EQ(music_history_latest()[1023], 1499.25f);

    // Past the end (3000 frames): the clock holds at the length, the history ends in silence.
    music_render_to(3600);
    EXPECT_EQ(music_time(), 3000.0 / 44100.0);
    h = music_history_latest();
    for (int i = 0; i < 424; i++) ASSERT_EQ(h[i], 2576 + i + 0.25f) << i;
    for (int i = 424; i < music_history_size; i++) ASSERT_EQ(h[i], 0.0f) << i;
}
