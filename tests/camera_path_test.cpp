// camera_path_test.cpp - the food camera over the whole embedded timeline, frame by frame at
// 60 frames a second: the view direction (target - eye) turns smoothly except at cuts and on
// the few short shake hits. The eye comes from the scene's own camera code, no rendering.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/core_frame.h"
#include "core/core_track.h"
#include "scenes/scenes.h"

namespace {

// Largest turn of the view direction from one frame to the next, degrees (240 degrees a
// second). A cut may jump any amount.
const double max_turn_degrees = 4.0;

// The shake (camera mode 2) plays only on these impact rows, one row (9 frames) each: drop 1,
// its second half, the plate, the mill doors and the four impacts of drop 3.
struct hit {
    int from, to;  // rows [from, to)
};
const hit shake_hits[] = {{256, 257}, {320, 321}, {384, 385}, {536, 537},
                         {992, 993}, {1024, 1025}, {1056, 1057}, {1088, 1089}};

// Tracks that move the eye or the target; a step key of any of them is a cut.
const int eye_tracks[] = {track_cam_at_x, track_cam_at_y, track_cam_at_z, track_cam_dist, track_cam_index,
                          track_cam_x,    track_cam_y,    track_cam_z};

struct key {
    int32_t row;
    int8_t type;
};

// Rows and types of an embedded track file, decoded here independently of the player.
std::vector<key> file_keys(int track) {
    const track_file& f = track_files[track];
    std::vector<key> keys;
    if (!f.data || f.size < 4) return keys;
    auto i32 = [&](uint64_t at) {
        uint32_t u = f.data[at] | f.data[at + 1] << 8 | f.data[at + 2] << 16 | (uint32_t)f.data[at + 3] << 24;
        int32_t v;
        std::memcpy(&v, &u, 4);
        return v;
    };
    int32_t n = i32(0);
    for (int32_t k = 0; k < n; ++k) keys.push_back({i32(4 + 9 * (uint64_t)k), (int8_t)f.data[12 + 9 * (uint64_t)k]});
    return keys;
}

// Rows at which some eye track leaves a step segment (its value may jump there).
std::vector<int> cut_rows() {
    std::vector<int> rows;
    for (int track : eye_tracks) {
        std::vector<key> k = file_keys(track);
        for (size_t i = 1; i < k.size(); ++i)
            if (k[i - 1].type == 0) rows.push_back(k[i].row);
    }
    return rows;
}

bool cut_between(const std::vector<int>& cuts, double row0, double row1) {
    for (int r : cuts)
        if (row0 < r && r <= row1) return true;
    return false;
}

bool in_hit(double row) {
    for (const hit& h : shake_hits)
        if (row >= h.from && row < h.to) return true;
    return false;
}

struct view {
    int mode;
    double row;
    vec3 dir;
    bool food;  // the food scene plays (track "part" is 2); the camera is unseen otherwise
};

view view_at(uint64_t frame) {
    double time = (double)frame / 60.0;
    app_time = (float)time;
    app_row = (float)(time * rows_per_second);
    food_camera c = food_camera_from_tracks();
    vec3 eye = food_camera_eye(c, app_time);
    bool food = sync_get_val(tracks[track_part], (double)app_row) == 2.0;
    return {c.mode, (double)app_row, vec3_normalize(vec3_sub(c.target, eye)), food};
}

double angle_degrees(vec3 a, vec3 b) {
    double d = (double)a.x * b.x + (double)a.y * b.y + (double)a.z * b.z;
    return std::acos(std::fmax(-1.0, std::fmin(1.0, d))) * 180.0 / 3.141592653589793;
}

class CameraPath : public ::testing::Test {
protected:
    static void SetUpTestSuite() { track_setup(); }
    static void TearDownTestSuite() {
        sync_destroy_device(track_device);
        track_device = nullptr;
    }
};

TEST_F(CameraPath, TurnsSmoothlyBetweenCutsAndHits) {
    std::vector<int> cuts = cut_rows();
    ASSERT_FALSE(cuts.empty());
    const uint64_t frames = (uint64_t)std::ceil(1260.0 / rows_per_second * 60.0);
    view prev = view_at(0);
    // Frames that turn too far, reported as runs of rows with their worst turn.
    int jerks = 0, runs = 0;
    double run_from = -1, run_to = -1, run_worst = 0;
    int run_mode = 0;
    std::string report;
    auto close_run = [&]() {
        if (run_from < 0) return;
        if (runs++ < 40) {
            char line[128];
            std::snprintf(line, sizeof line, "rows %.2f-%.2f mode %d: up to %.2f deg a frame\n", run_from, run_to,
                          run_mode, run_worst);
            report += line;
        }
        run_from = -1;
    };
    for (uint64_t f = 1; f <= frames; ++f) {
        view v = view_at(f);
        bool shaking = (prev.mode == 2 && in_hit(prev.row)) || (v.mode == 2 && in_hit(v.row));
        double turn = 0.0;
        if (prev.food && v.food && !shaking && !cut_between(cuts, std::floor(prev.row), std::floor(v.row)))
            turn = angle_degrees(prev.dir, v.dir);
        if (turn > max_turn_degrees) {
            ++jerks;
            if (run_from < 0) run_from = prev.row, run_worst = 0, run_mode = v.mode;
            run_to = v.row;
            run_worst = std::fmax(run_worst, turn);
        } else {
            close_run();
        }
        prev = v;
    }
    close_run();
    EXPECT_EQ(jerks, 0) << report;
}

TEST_F(CameraPath, ShakeOnlyOnTheHits) {
    for (uint64_t f = 0; f * rows_per_second / 60.0 < 1260.0; ++f) {
        view v = view_at(f);
        if (v.food && v.mode == 2) {
            ASSERT_TRUE(in_hit(v.row)) << "row " << v.row;
        }
    }
    for (const hit& h : shake_hits) {
        app_row = (float)h.from + 0.5f;
        EXPECT_EQ(food_camera_from_tracks().mode, 2) << h.from;
    }
}

// The check itself: a wobble at full shake strength over a smooth stretch is caught.
TEST_F(CameraPath, FullShakeTurnsFasterThanTheBound) {
    food_camera c = {2, vec3_make(90.0f, 10.0f, 0.0f), vec3_make(0.0f, 0.0f, 0.0f), 100.0f, 0.0f, 75.0f};
    double worst = 0.0;
    vec3 prev = vec3_normalize(vec3_sub(c.target, food_camera_eye(c, 0.0f)));
    for (int f = 1; f <= 60; ++f) {
        vec3 d = vec3_normalize(vec3_sub(c.target, food_camera_eye(c, (float)f / 60.0f)));
        worst = std::fmax(worst, angle_degrees(prev, d));
        prev = d;
    }
    EXPECT_GT(worst, max_turn_degrees);
}

}  // namespace
