// The capture tool shows what the program shows: a captured frame equals the frame that the
// program draws at the same row when its playback is fed the same samples, spectrum bars
// included. The program side here plays the audio device itself: before each frame it hands
// the data callback device-sized buffers up to the frame's time, as the device thread would.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "audio/audio.h"
#include "gfx/gfx.h"

namespace {

const int width = 640, height = 360;
const double step = 0.05;  // 20 frames a second keeps the run short
// A rings flash: bars of the spectrum over the whole row, rings, overlay 4 pulsing.
const int row = 217;

struct sim_clock {
    uint64_t frame;
};

// The capture tool's clock: frame k at k steps, timer ticks one step ahead.
uint64_t clock_ticks(void* user) {
    return (uint64_t)std::llround((double)(((sim_clock*)user)->frame + 1) * step * 1e9);
}
double clock_music(void* user) { return (double)((sim_clock*)user)->frame * step; }

// Feeds the data callback as the device would, in buffers of at most 512 frames, until the
// stream has reached `frame`.
void play_device_to(uint64_t frame, uint64_t* fed) {
    static float buffer[512 * 2];
    while (*fed < frame) {
        uint64_t n = frame - *fed < 512 ? frame - *fed : 512;
        music_data_callback(&music_dec, (uint8_t*)buffer, (int)(n * 2 * sizeof(float)));
        *fed += n;
    }
}

int count_files(const char* dir) {
    int n = 0;
    DIR* d = opendir(dir);
    if (!d) return -1;
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

void remove_dir(const char* dir) {
    std::string cmd = std::string("rm -rf ") + dir;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace

// A run of thousands of pictures stopped by SIGTERM or SIGINT ends after at most the frame
// that was under way, with status 1.
TEST(Capture, EndsOnTerminationSignals) {
    for (int sig : {SIGTERM, SIGINT}) {
        char dir[] = "/tmp/capture_signal_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            freopen("/dev/null", "w", stderr);
            execl(ZELKO_CAPTURE, "capture", "--out", dir, "--size", "64x36", "--step", "0.05",
                  "--rows", "0:4000:1", (char*)nullptr);
            _exit(127);
        }
        // Wait until pictures are being written (at most a minute), then signal.
        int before = 0;
        for (int k = 0; k < 600 && before < 3; k++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            before = count_files(dir);
        }
        ASSERT_GE(before, 3) << "signal " << sig;
        before = count_files(dir);
        ASSERT_EQ(kill(pid, sig), 0);
        int status = 0;
        pid_t done = 0;
        for (int k = 0; k < 300 && done == 0; k++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            done = waitpid(pid, &status, WNOHANG);
        }
        if (done == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "capture still running 30 s after signal " << sig;
        } else {
            EXPECT_TRUE(WIFEXITED(status)) << "signal " << sig;
            EXPECT_EQ(WEXITSTATUS(status), 1) << "signal " << sig;
            EXPECT_LE(count_files(dir), before + 2) << "signal " << sig;
        }
        remove_dir(dir);
    }
}

TEST(Capture, FrameEqualsTheProgramsFrameFedTheSameSamples) {
    // 1. The capture tool, as a reviewer runs it.
    char dir[] = "/tmp/capture_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string cmd = std::string(ZELKO_CAPTURE) + " --out " + dir + " --size 640x360 --step 0.05 --row " +
                      std::to_string(row) + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string png = std::string(dir) + "/row-0217.png";
    int w = 0, h = 0, n = 0;
    unsigned char* captured = stbi_load(png.c_str(), &w, &h, &n, 4);
    ASSERT_NE(captured, nullptr);
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    std::remove(png.c_str());
    rmdir(dir);

    // 2. The program's frame loop at the same steps, its playback fed by "the device".
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    music_set_offline(true);  // no device thread: this test is the device
    sim_clock clock = {0};
    app_clock_override co = {clock_ticks, clock_music, &clock};
    app_set_clock_override(&co);
    app_desc desc = app_description();
    desc.hidden = true;
    desc.width = width;
    desc.height = height;
    ASSERT_TRUE(app_window_open(&desc));
    app_init();
    uint64_t fed = 0;
    const double t_row = row / rows_per_second;
    std::vector<unsigned char> px((size_t)width * height * 4);
    for (;; clock.frame++) {
        app_window_poll();
        double t = clock_music(&clock);
        if (music_started) play_device_to((uint64_t)std::llround(t * music_dec.sample_rate), &fed);
        app_frame();
        if (t >= t_row - 1e-9) break;
        app_window_swap();
    }
    gfx_read_window_pixels(0, 0, width, height, px.data());
    EXPECT_EQ(app_part, 1) << "the row is a rings flash";
    // The bars are the music's: a good part of the row stands clearly above the floor.
    ASSERT_NE(fft_values, nullptr);
    int tall = 0;
    for (int i = 0; i < fft_count; i++) tall += fft_values[i] > 0.05f;
    EXPECT_GT(tall, 32);
    app_cleanup();
    app_window_close();
    app_set_clock_override(nullptr);

    // 3. The two pictures agree pixel for pixel.
    size_t differing = 0, lit = 0;
    for (size_t i = 0; i < px.size(); i += 4) {
        differing += px[i] != captured[i] || px[i + 1] != captured[i + 1] || px[i + 2] != captured[i + 2];
        lit += (px[i] | px[i + 1] | px[i + 2]) != 0;
    }
    stbi_image_free(captured);
    EXPECT_GT(lit, px.size() / 8) << "the frame shows a picture";
    EXPECT_EQ(differing, 0u) << "of " << px.size() / 4 << " pixels";
}
