// core_math.h - vectors, matrices, quaternions and packed colours.
//
// Conventions every caller relies on:
//   - single precision throughout; helpers take values and return values, no state;
//   - column vectors, column-major storage: element (row r, column c) is m[4c + r],
//     column 3 (m[12], m[13], m[14]) holds the translation; A x B applies B first;
//   - right-handed view space looking down -z, clip depth -1 (near) to +1 (far);
//   - mat4_rotate and mat4_perspective take degrees, quat_from_axis_angle radians.
// Operand and summation orders are fixed so results are bit-reproducible.
#pragma once

#include <cmath>
#include <cstdint>

struct vec2 { float x, y; };
struct vec3 { float x, y, z; };
struct vec4 { float x, y, z, w; };
struct mat4 { float m[16]; };
// (x, y, z) vector part, w scalar part.
struct quat { float x, y, z, w; };

// Single-precision pi/180 and pi/360.
static const float deg_to_rad_factor = 0.017453292f;
static const float half_deg_to_rad_factor = 0.008726646f;

inline float deg_to_rad(float degrees) { return degrees * deg_to_rad_factor; }

inline vec2 vec2_make(float x, float y) { vec2 v = {x, y}; return v; }
inline vec3 vec3_make(float x, float y, float z) { vec3 v = {x, y, z}; return v; }
inline vec4 vec4_make(float x, float y, float z, float w) { vec4 v = {x, y, z, w}; return v; }
// No normalisation.
inline quat quat_make(float x, float y, float z, float w) { quat q = {x, y, z, w}; return q; }

inline vec3 vec3_add(vec3 a, vec3 b) { return vec3_make(a.x + b.x, a.y + b.y, a.z + b.z); }
inline vec3 vec3_sub(vec3 a, vec3 b) { return vec3_make(a.x - b.x, a.y - b.y, a.z - b.z); }
inline vec3 vec3_scale(vec3 v, float s) { return vec3_make(v.x * s, v.y * s, v.z * s); }
inline vec4 vec4_scale(vec4 v, float s) { return vec4_make(v.x * s, v.y * s, v.z * s, v.w * s); }

// Exact float comparison: NaN is unequal to everything, 0 equals -0.
inline bool vec3_equal(vec3 a, vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// (x x' + y y') + z z'
inline float vec3_dot(vec3 a, vec3 b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
inline vec3 vec3_cross(vec3 a, vec3 b) {
    return vec3_make(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// Zero length gives (0, 0, 0); a NaN length takes the scaling path.
inline vec3 vec3_normalize(vec3 v) {
    float length = std::sqrt((v.x * v.x + v.y * v.y) + v.z * v.z);
    if (length == 0.0f) return vec3_make(0.0f, 0.0f, 0.0f);
    float r = 1.0f / length;
    return vec3_make(v.x * r, v.y * r, v.z * r);
}

inline mat4 mat4_diagonal(float d) {
    mat4 r = {};
    r.m[0] = d; r.m[5] = d; r.m[10] = d; r.m[15] = d;
    return r;
}

// a x b: r(row, col) = sum over k = 0..3 of a(row, k) b(k, col), k ascending.
inline mat4 mat4_mul(mat4 a, mat4 b) {
    mat4 r;
    for (int c = 0; c < 4; c++) {
        for (int row = 0; row < 4; row++) {
            float s = a.m[0 * 4 + row] * b.m[c * 4 + 0];
            s += a.m[1 * 4 + row] * b.m[c * 4 + 1];
            s += a.m[2 * 4 + row] * b.m[c * 4 + 2];
            s += a.m[3 * 4 + row] * b.m[c * 4 + 3];
            r.m[c * 4 + row] = s;
        }
    }
    return r;
}

// v.x col0 + v.y col1 + v.z col2 + v.w col3, summed in that order.
inline vec4 mat4_mul_vec4(mat4 m, vec4 v) {
    vec4 r;
    r.x = ((m.m[0] * v.x + m.m[4] * v.y) + m.m[8] * v.z) + m.m[12] * v.w;
    r.y = ((m.m[1] * v.x + m.m[5] * v.y) + m.m[9] * v.z) + m.m[13] * v.w;
    r.z = ((m.m[2] * v.x + m.m[6] * v.y) + m.m[10] * v.z) + m.m[14] * v.w;
    r.w = ((m.m[3] * v.x + m.m[7] * v.y) + m.m[11] * v.z) + m.m[15] * v.w;
    return r;
}

inline mat4 mat4_translate(vec3 t) {
    mat4 r = mat4_diagonal(1.0f);
    r.m[12] = t.x; r.m[13] = t.y; r.m[14] = t.z;
    return r;
}

inline mat4 mat4_scale(vec3 s) {
    mat4 r = mat4_diagonal(1.0f);
    r.m[0] = s.x; r.m[5] = s.y; r.m[10] = s.z;
    return r;
}

// Rotation by angle degrees about axis through the origin, counter-clockwise seen from the
// axis tip. A zero axis gives diag(c, c, c, 1).
inline mat4 mat4_rotate(float angle, vec3 axis) {
    mat4 r = mat4_diagonal(1.0f);
    vec3 a = vec3_normalize(axis);
    float x = a.x, y = a.y, z = a.z;
    float rad = angle * deg_to_rad_factor;
    float s = std::sin(rad), c = std::cos(rad);
    float k = 1.0f - c;
    r.m[0] = x * x * k + c;     r.m[4] = x * y * k - z * s; r.m[8] = x * z * k + y * s;
    r.m[1] = x * y * k + z * s; r.m[5] = y * y * k + c;     r.m[9] = y * z * k - x * s;
    r.m[2] = x * z * k - y * s; r.m[6] = y * z * k + x * s; r.m[10] = z * z * k + c;
    return r;
}

// View matrix: the camera looks down its -z with u = s x f as up. Degenerate input
// (eye == center, up parallel to the view direction) gives a degenerate matrix silently.
inline mat4 mat4_look_at(vec3 eye, vec3 center, vec3 up) {
    vec3 f = vec3_normalize(vec3_sub(center, eye));
    vec3 s = vec3_normalize(vec3_cross(f, up));
    vec3 u = vec3_cross(s, f);
    mat4 r = {};
    r.m[0] = s.x;  r.m[4] = s.y;  r.m[8] = s.z;
    r.m[1] = u.x;  r.m[5] = u.y;  r.m[9] = u.z;
    r.m[2] = -f.x; r.m[6] = -f.y; r.m[10] = -f.z;
    r.m[12] = -vec3_dot(s, eye);
    r.m[13] = -vec3_dot(u, eye);
    r.m[14] = vec3_dot(f, eye);
    r.m[15] = 1.0f;
    return r;
}

// fov in degrees spans the horizontal when aspect = width / height.
// z = -near maps to depth -1, z = -far to +1.
inline mat4 mat4_perspective(float fov, float aspect, float near_z, float far_z) {
    float t = std::tan(fov * half_deg_to_rad_factor);
    mat4 r = {};
    r.m[0] = 1.0f / t;
    r.m[5] = aspect / t;
    r.m[10] = (near_z + far_z) / (near_z - far_z);
    r.m[11] = -1.0f;
    r.m[14] = (near_z + near_z) * far_z / (near_z - far_z);
    r.m[15] = 0.0f;
    return r;
}

// z = -near maps to -1, z = -far to +1.
inline mat4 mat4_ortho(float left, float right, float bottom, float top, float near_z, float far_z) {
    mat4 r = {};
    r.m[0] = 2.0f / (right - left);
    r.m[5] = 2.0f / (top - bottom);
    r.m[10] = 2.0f / (near_z - far_z);
    r.m[12] = (left + right) / (left - right);
    r.m[13] = (bottom + top) / (bottom - top);
    r.m[14] = (near_z + far_z) / (near_z - far_z);
    r.m[15] = 1.0f;
    return r;
}

// angle in radians; the axis need not be unit length but must not be zero.
inline quat quat_from_axis_angle(vec3 axis, float angle) {
    float length = std::sqrt((axis.x * axis.x + axis.y * axis.y) + axis.z * axis.z);
    float half = angle * 0.5f;
    float s = std::sin(half), c = std::cos(half);
    return quat_make(axis.x * s / length, axis.y * s / length, axis.z * s / length, c);
}

// 0xAARRGGBB -> (r, g, b, a), each byte / 255.
inline vec4 color_from_argb(uint32_t argb) {
    return vec4_make((float)((argb >> 16) & 0xFFu) / 255.0f, (float)((argb >> 8) & 0xFFu) / 255.0f,
                     (float)(argb & 0xFFu) / 255.0f, (float)((argb >> 24) & 0xFFu) / 255.0f);
}
