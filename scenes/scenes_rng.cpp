// scenes_rng.cpp - the food scene's two random sources: a xoroshiro128+ generator (rotation
// and shift constants 55, 14, 36) read through the polar method for normal deviates, and the
// C library's rand(), which nothing in the program seeds, for uniform values.
#include "scenes/scenes.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

static const double pi_double = 3.141592653589793;

static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// Returns s0 + s1 from before the transition.
static uint64_t next_output(rng_state* rng) {
    uint64_t s0 = rng->s0, s1 = rng->s1;
    uint64_t out = s0 + s1;
    uint64_t t = s1 ^ s0;
    rng->s0 = rotl(s0, 55) ^ t ^ (t << 14);
    rng->s1 = rotl(t, 36);
    return out;
}

// The top 52 bits of the output as the fraction of a double in [1, 2), minus 1.
static double to_unit_double(uint64_t out) {
    uint64_t bits = (out >> 12) | 0x3FF0000000000000ull;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d - 1.0;
}

double rng_next_double(rng_state* rng) { return to_unit_double(next_output(rng)); }

void rng_seed(rng_state* rng, uint32_t seed) {
    if (seed == 0) seed = 2373719;
    rng->s0 = (uint64_t)(uint32_t)(seed * 0xBA5EBA11u);
    rng->s1 = (uint64_t)(uint32_t)(seed * 0x1337u);
    next_output(rng);
    next_output(rng);
    rng->pair_u = 0.0;
    rng->pair_v = 0.0;
    rng->pair_s = 0.0;
    rng->has_spare = 0;
}

float rng_gauss(rng_state* rng) {
    if (rng->has_spare == 1) {
        rng->has_spare = 0;
        return (float)(rng->pair_v * std::sqrt(-2.0 * std::log(rng->pair_s) / rng->pair_s));
    }
    float a, b;
    double q;
    do {
        float ua = (float)rng_next_double(rng);
        float ub = (float)rng_next_double(rng);
        a = 2.0f * ua - 1.0f;
        b = 2.0f * ub - 1.0f;
        q = (double)a * (double)a + (double)b * (double)b;
    } while (!(q < 1.0 && q != 0.0));
    rng->pair_u = a;
    rng->pair_v = b;
    rng->pair_s = q;
    rng->has_spare = 1;
    return (float)((double)a * std::sqrt(-2.0 * std::log(q) / q));
}

float food_rand_u() { return (float)std::rand() * 0x1p-31f; }

float food_rand_r() { return 2.0f * food_rand_u() - 1.0f; }

quat food_random_rotation() {
    float r1 = food_rand_r();
    float r2 = food_rand_r();
    float r3 = food_rand_r();
    float r4 = food_rand_r();
    return quat_from_axis_angle(vec3_normalize(vec3_make(r1, r2, r3)), (float)((double)r4 * pi_double));
}
