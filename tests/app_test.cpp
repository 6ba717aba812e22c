// Tests of the frame loop's pure pieces, the math helpers and the asset table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/app.h"
#include "core/core_asset.h"
#include "core/core_math.h"

namespace {

// Elements are compared in storage order, so a failure message names the raw index into m. A
// tolerance of 0 asks for equal values but still lets -0.0 match 0.0, unlike the byte comparison
// in mat_equal.
void expect_mat(const mat4& m, const float (&expected)[16], float tol) {
    for (int i = 0; i < 16; i++) EXPECT_NEAR(m.m[i], expected[i], tol) << "element " << i;
}

// Compares bytes, so two matrices that differ only in the sign of a zero count as different.
bool mat_equal(const mat4& a, const mat4& b) { return std::memcmp(a.m, b.m, sizeof a.m) == 0; }

}  // namespace

TEST(Refresh, RoundsLapsInsideATolerance) {
    // Laps are in nanoseconds: 1/60 s is 16666667. The 60 Hz row reaches 1000000 to either side
    // with both ends excluded, so 15666667 stays as it is while 15666668 snaps. A lap that matches
    // no rate, such as 10000000 or 33333333, comes back unchanged.
    struct row { uint64_t lap, expected; } rows[] = {
        {16200000, 16666667},   // 60 Hz
        {15666667, 15666667},   // exactly the lower bound: not strictly inside
        {15666668, 16666667},
        {17666666, 16666667},
        {17666667, 17666667},   // exactly the upper bound
        {10000000, 10000000},   // no 100 Hz row
        {13900000, 13888889},   // 72 Hz
        {13333000, 13333333},   // 75 Hz
        {11700000, 11764706},   // 85 Hz
        {11111111, 11111111},   // 90 Hz
        {8000000, 8333333},     // 120 Hz
        {7200000, 6944445},     // 144 Hz
        {4000000, 4166667},     // 240 Hz
        {0, 0},
        {33333333, 33333333},
    };
    for (const row& r : rows) EXPECT_EQ(app_round_to_common_refresh_rate(r.lap), r.expected) << r.lap;
}

TEST(PartIndex, TruncatesAndClampsNegatives) {
    // Converting NaN or an out-of-range double to int is undefined in C++, so these inputs must be
    // caught before the cast; they give 0. 2147483647.0 still fits and must pass through.
    // 2.9999999999 gives 2 only while the value stays a double, since as a float it would round to
    // 3.
    struct row { double value; int expected; } rows[] = {
        {0.9, 0}, {1.0, 1}, {2.5, 2}, {3.0, 3}, {-0.5, 0}, {-2.0, 0}, {2.9999999999, 2},
        {NAN, 0}, {1e20, 0}, {-1e20, 0}, {2147483647.0, 2147483647},
    };
    for (const row& r : rows) EXPECT_EQ(app_part_index(r.value), r.expected) << r.value;
    EXPECT_EQ(app_part_index(3.0) % 3, 0);  // 3.0 selects slot 0, the empty scene
}

TEST(AppDescription, OneWindowOfTheDemo) {
    app_desc d = app_description();
    EXPECT_EQ(d.width, 1280);
    EXPECT_EQ(d.height, 720);
    EXPECT_EQ(d.sample_count, 1);
    EXPECT_FALSE(d.high_dpi);
    EXPECT_FALSE(d.fullscreen);
    EXPECT_STREQ(d.window_title, "zelko zelko zelko");
    // The callbacks are compared by address and not run here.
    EXPECT_EQ(d.init_cb, &app_init);
    EXPECT_EQ(d.frame_cb, &app_frame);
    EXPECT_EQ(d.cleanup_cb, &app_cleanup);
}

TEST(Math, Normalize) {
    // A zero vector has no direction; it must come back as zeros, not as the NaN that 0 / 0 would
    // give.
    vec3 z = vec3_normalize(vec3_make(0, 0, 0));
    EXPECT_EQ(z.x, 0.0f);
    EXPECT_EQ(z.y, 0.0f);
    EXPECT_EQ(z.z, 0.0f);
    vec3 n = vec3_normalize(vec3_make(3, 0, 4));
    EXPECT_FLOAT_EQ(n.x, 0.6f);
    EXPECT_EQ(n.y, 0.0f);
    EXPECT_FLOAT_EQ(n.z, 0.8f);
}

TEST(Math, EqualityIsExact) {
    // Comparison is by float value: -0.0 equals 0.0 and NaN differs even from itself. 3.0000002f
    // is the next float after 3, so no tolerance is allowed.
    EXPECT_TRUE(vec3_equal(vec3_make(0, 0, 0), vec3_make(-0.0f, 0, 0)));
    EXPECT_FALSE(vec3_equal(vec3_make(NAN, 0, 0), vec3_make(NAN, 0, 0)));
    EXPECT_FALSE(vec3_equal(vec3_make(1, 2, 3), vec3_make(1, 2, 3.0000002f)));
}

TEST(Math, IdentityAndProductOrder) {
    mat4 id = mat4_diagonal(1.0f);
    const float expected_id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    expect_mat(id, expected_id, 0.0f);
    mat4 a = mat4_mul(mat4_rotate(30, vec3_make(1, 2, 3)), mat4_translate(vec3_make(4, 5, 6)));
    // Multiplying by ones and zeros rounds nothing, so the product can be checked byte for byte on
    // both sides.
    EXPECT_TRUE(mat_equal(mat4_mul(a, id), a));
    EXPECT_TRUE(mat_equal(mat4_mul(id, a), a));
    // translate x scale scales first, then moves: (1, 1, 1) -> (2, 3, 4) + (10, 20, 30).
    mat4 ts = mat4_mul(mat4_translate(vec3_make(10, 20, 30)), mat4_scale(vec3_make(2, 3, 4)));
    vec4 p = mat4_mul_vec4(ts, vec4_make(1, 1, 1, 1));
    EXPECT_EQ(p.x, 12.0f);
    EXPECT_EQ(p.y, 23.0f);
    EXPECT_EQ(p.z, 34.0f);
    EXPECT_EQ(p.w, 1.0f);
}

TEST(Math, ProductIsRowTimesColumn) {
    // Hand calculation with non-commuting matrices: a = translate(1,0,0), b = scale(2,1,1).
    // a x b has m(0,0) = 2 and translation 1; b x a has m(0,0) = 2 and translation 2.
    mat4 ab = mat4_mul(mat4_translate(vec3_make(1, 0, 0)), mat4_scale(vec3_make(2, 1, 1)));
    mat4 ba = mat4_mul(mat4_scale(vec3_make(2, 1, 1)), mat4_translate(vec3_make(1, 0, 0)));
    // Matrices are stored column by column: m[0] is row 0 of the first column, m[12] is row 0 of
    // the fourth, the x translation.
    EXPECT_EQ(ab.m[0], 2.0f);
    EXPECT_EQ(ab.m[12], 1.0f);
    EXPECT_EQ(ba.m[12], 2.0f);
}

TEST(Math, Rotate) {
    // mat4_rotate takes degrees, while quat_from_axis_angle takes radians.
    vec4 r = mat4_mul_vec4(mat4_rotate(90, vec3_make(0, 0, 1)), vec4_make(1, 0, 0, 1));
    EXPECT_NEAR(r.x, 0.0f, 1e-6f);
    EXPECT_NEAR(r.y, 1.0f, 1e-6f);
    EXPECT_NEAR(r.z, 0.0f, 1e-6f);
    EXPECT_EQ(r.w, 1.0f);
    // The axis is normalized first, so its length must not affect the result.
    EXPECT_TRUE(mat_equal(mat4_rotate(90, vec3_make(0, 0, 5)), mat4_rotate(90, vec3_make(0, 0, 1))));
    // A zero axis stays zero when normalized, which leaves only the cosine on the diagonal. The
    // tolerance is 0, so the angle has to be converted with this same single-precision factor.
    float c = std::cos(40.0f * 0.017453292f);
    const float diag[16] = {c, 0, 0, 0, 0, c, 0, 0, 0, 0, c, 0, 0, 0, 0, 1};
    expect_mat(mat4_rotate(40, vec3_make(0, 0, 0)), diag, 0.0f);
    // Right-handed about x: y goes to z.
    vec4 yx = mat4_mul_vec4(mat4_rotate(90, vec3_make(1, 0, 0)), vec4_make(0, 1, 0, 0));
    EXPECT_NEAR(yx.z, 1.0f, 1e-6f);
}

TEST(Math, LookAt) {
    mat4 v = mat4_look_at(vec3_make(0, 0, 1), vec3_make(0, 0, 0), vec3_make(0, 1, 0));
    const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 1};
    expect_mat(v, expected, 0.0f);
    // A camera at (5, 0, 0) looking at the origin sees the origin 5 units ahead (-z).
    mat4 side = mat4_look_at(vec3_make(5, 0, 0), vec3_make(0, 0, 0), vec3_make(0, 1, 0));
    vec4 o = mat4_mul_vec4(side, vec4_make(0, 0, 0, 1));
    EXPECT_NEAR(o.x, 0.0f, 1e-6f);
    EXPECT_NEAR(o.z, -5.0f, 1e-6f);
}

TEST(Math, PerspectiveAndOrthoDepthRange) {
    mat4 p = mat4_perspective(90, 1, 0.1f, 100.0f);
    // Half of 90 degrees is 45, whose cotangent is 1. With -1 in m[11] and 0 in m[15], the
    // resulting w is -z, the distance in front of the camera.
    EXPECT_NEAR(p.m[0], 1.0f, 1e-6f);
    EXPECT_NEAR(p.m[5], 1.0f, 1e-6f);
    EXPECT_EQ(p.m[11], -1.0f);
    EXPECT_EQ(p.m[15], 0.0f);
    mat4 p2 = mat4_perspective(60, 2, 0.1f, 100.0f);
    // The aspect ratio divides only the x scale, so at aspect 2 the y scale is twice as large.
    EXPECT_FLOAT_EQ(p2.m[5], 2.0f * p2.m[0]);
    struct row { float n, f; } rows[] = {{0.1f, 100.0f}, {1.0f, 500.0f}, {0.5f, 2.0f}};
    for (const row& r : rows) {
        mat4 m = mat4_perspective(70, 16.0f / 9.0f, r.n, r.f);
        // The camera looks down -z, so the near and far planes lie at -n and -f. They must land on
        // -1 and 1, for the perspective matrix only after dividing by w.
        vec4 a = mat4_mul_vec4(m, vec4_make(0, 0, -r.n, 1));
        vec4 b = mat4_mul_vec4(m, vec4_make(0, 0, -r.f, 1));
        EXPECT_NEAR(a.z / a.w, -1.0f, 1e-5f);
        EXPECT_NEAR(b.z / b.w, 1.0f, 1e-4f);
        mat4 o = mat4_ortho(-3, 5, -2, 7, r.n, r.f);
        EXPECT_NEAR(mat4_mul_vec4(o, vec4_make(0, 0, -r.n, 1)).z, -1.0f, 1e-5f);
        EXPECT_NEAR(mat4_mul_vec4(o, vec4_make(0, 0, -r.f, 1)).z, 1.0f, 1e-5f);
        // The bounds are off-centre on purpose of the check: x has centre 1 and half-width 4, so 5
        // maps to (5 - 1) / 4 = 1; y has centre 2.5 and half-height 4.5, so 7 maps to 1 too.
        vec4 corner = mat4_mul_vec4(o, vec4_make(5, 7, -r.n, 1));
        EXPECT_NEAR(corner.x, 1.0f, 1e-6f);
        EXPECT_NEAR(corner.y, 1.0f, 1e-6f);
    }
}

TEST(Math, QuatFromAxisAngleTakesRadians) {
    // The axis has length 2; without normalizing it, y would be 2 instead of sin(pi / 2) = 1.
    quat q = quat_from_axis_angle(vec3_make(0, 2, 0), 3.14159265f);
    EXPECT_EQ(q.x, 0.0f);
    EXPECT_NEAR(q.y, 1.0f, 1e-6f);
    EXPECT_EQ(q.z, 0.0f);
    EXPECT_NEAR(q.w, 0.0f, 1e-6f);
    quat id = quat_from_axis_angle(vec3_make(1, 0, 0), 0.0f);
    EXPECT_EQ(id.x, 0.0f);
    EXPECT_EQ(id.w, 1.0f);
    EXPECT_FLOAT_EQ(deg_to_rad(180.0f), 3.14159265f);
}

TEST(Math, ColorFromArgb) {
    // Alpha is the top byte of the input but the last component of the result. The last two rows
    // differ only in alpha, so the colour must not be multiplied by it.
    struct row { uint32_t argb; float r, g, b, a; } rows[] = {
        {0xFF000000u, 0, 0, 0, 1},
        {0x00FAECBFu, 250 / 255.0f, 236 / 255.0f, 191 / 255.0f, 0},
        {0xFFF7AD28u, 247 / 255.0f, 173 / 255.0f, 40 / 255.0f, 1},
        {0x00F7AD28u, 247 / 255.0f, 173 / 255.0f, 40 / 255.0f, 0},
    };
    for (const row& r : rows) {
        vec4 c = color_from_argb(r.argb);
        EXPECT_EQ(c.x, r.r);
        EXPECT_EQ(c.y, r.g);
        EXPECT_EQ(c.z, r.b);
        EXPECT_EQ(c.w, r.a);
    }
}

namespace {
// Records what on_asset received. The data pointer is borrowed from the asset table, not a copy.
struct capture {
    int calls;
    int id;
    int32_t size;
    const uint8_t* data;
};
// A plain function cannot hold state, so the capture travels through the user pointer.
int on_asset(void* user, int id, int32_t size, const uint8_t* data) {
    capture* c = (capture*)user;
    c->calls++;
    c->id = id;
    c->size = size;
    c->data = data;
    return 0;
}
}  // namespace

TEST(Assets, AbsentIdsCallNothing) {
    // An absent id is recognised only by the callback not running, so the call count is what gets
    // checked.
    for (asset_id id : {18u, 19u, 20u, 21u, 24u, 100u, 0xFFFFFFFFu}) {
        capture c = {};
        asset_get(id, on_asset, &c);
        EXPECT_EQ(c.calls, 0) << id;
    }
}

TEST(Assets, PresentIdsHandOverTheSameBytes) {
    int present = 0;
    for (asset_id id = 0; id <= 23; id++) {
        capture a = {}, b = {};
        asset_get(id, on_asset, &a);
        asset_get(id, on_asset, &b);
        EXPECT_LE(a.calls, 1);
        EXPECT_EQ(a.calls, b.calls);
        // Gaps in the id range are allowed; the remaining checks need a delivered asset.
        if (!a.calls) continue;
        present++;
        EXPECT_EQ(a.id, (int)id);
        EXPECT_GT(a.size, 0);
        // Compares addresses, not contents: both calls must hand out the same storage.
        EXPECT_EQ(a.data, b.data);
    }
    // Without this the loop would pass even if each id were absent.
    EXPECT_GT(present, 0) << "no asset is embedded at all";
}
