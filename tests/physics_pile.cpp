// physics_pile.cpp - the chip pile of the physics benchmark and tests (physics_pile.h).
#include "tests/physics_pile.h"

#include <cmath>
#include <cstdio>

// Builds two shapes, drops chips of the one into a bowl of the other, and measures where they end
// up. The shapes are cached in function statics, so one pair serves all worlds and outlives a
// clear. A run calls pile_fill, steps the world itself with pile_sub_steps, then passes the
// returned ids to pile_in_bowl and pile_hash. Those ids go stale at the next fill of that world.
static const int bowl_segments = 48;

shape_id pile_chip_shape(void) {
    // -2 means not built yet. A failed build returns -1, which is kept too, so it is not retried.
    static shape_id id = -2;
    if (id != -2) return id;
    std::vector<float> p;
    for (int k = 0; k < 12; k++) {
        float a = 6.2831853f * (float)k / 12.0f;
        float r = 1.0f + 0.06f * std::sin(5.0f * a);        // bumpy rim
        // Both points of a pair share the lift, so the thickness stays 0.2: at k = 3 the radius is
        // 1.06 and the heights are 0.07 and -0.13.
        float lift = 0.03f * std::sin(3.0f * a);             // and a wavy face
        p.insert(p.end(), {r * std::cos(a), 0.1f + lift, r * std::sin(a)});
        p.insert(p.end(), {r * std::cos(a), -0.1f + lift, r * std::sin(a)});
    }
    std::fflush(stdout);
    id = shape_from_hull(24, p.data());
    return id;
}

shape_id pile_bowl_shape(void) {
    static shape_id id = -2;
    if (id != -2) return id;
    std::vector<float> v = {0.0f, 0.0f, 0.0f};
    for (int ring = 0; ring < 2; ring++) {
        float r = ring == 0 ? 20.0f : 30.0f, y = ring == 0 ? 0.0f : 15.0f;
        for (int k = 0; k < bowl_segments; k++) {
            float a = 6.2831853f * (float)k / (float)bowl_segments;
            v.insert(v.end(), {r * std::cos(a), y, r * std::sin(a)});
        }
    }
    std::vector<uint16_t> idx;
    for (int k = 0; k < bowl_segments; k++) {
        // Vertex 0 is the centre, 1 to 48 the inner ring, 49 to 96 the rim. The modulo closes the
        // ring: k = 47 gives a = 48, b = 1, c = 96, d = 49.
        uint16_t a = (uint16_t)(1 + k), b = (uint16_t)(1 + (k + 1) % bowl_segments);
        uint16_t c = (uint16_t)(a + bowl_segments), d = (uint16_t)(b + bowl_segments);
        // Faces up / inward (counter-clockwise seen from inside the bowl).
        idx.insert(idx.end(), {0, b, a, a, b, d, a, d, c});
    }
    id = shape_from_mesh((int32_t)(v.size() / 3), v.data(), (int32_t)idx.size(), idx.data());
    return id;
}

// Deterministic uniform numbers in [0, 1).
struct lcg {
    uint32_t s;
    float next() {
        s = s * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly, so the largest result, 16777215 / 16777216, stays
        // below 1.
        return (float)(s >> 8) / 16777216.0f;
    }
};

std::vector<body_id> pile_fill(physics_world* world, int n) {
    shape_id chip = pile_chip_shape();
    physics_clear(world);
    physics_set_gravity(world, vec3_make(0.0f, -50.0f, 0.0f));
    physics_add_body(world, pile_bowl_shape(), false);
    std::vector<body_id> items;
    lcg rng = {12345u};
    const int per_row = 12;
    for (int i = 0; i < n; i++) {
        // Item 150 is in layer 1, cell 6: column 6, row 0, so x starts at 1.25 and y is 6.5.
        int layer = i / (per_row * per_row), cell = i % (per_row * per_row);
        vec3 p = vec3_make(-13.75f + 2.5f * (float)(cell % per_row) + 0.3f * rng.next(),
                           4.0f + 2.5f * (float)layer,
                           -13.75f + 2.5f * (float)(cell / per_row) + 0.3f * rng.next());
        vec3 axis = vec3_normalize(vec3_make(rng.next() - 0.5f, rng.next() - 0.5f,
                                             rng.next() - 0.5f));
        body_id b = physics_add_body(world, chip, true);
        physics_set_friction_restitution(world, b, 0.2f, 0.8f);
        physics_set_position(world, b, false, p);
        // Bodies are added asleep and the position call leaves them so; the true here wakes the
        // chip.
        physics_set_rotation(world, b, true, quat_from_axis_angle(axis, 6.2831853f * rng.next()));
        items.push_back(b);
    }
    return items;
}

int pile_sub_steps(int n) { return n <= 1024 ? 4 : n <= 2048 ? 2 : 1; }

// Pass only live ids: a removed body reads back at the origin, which counts as inside. A NaN
// position fails the comparisons and is not counted.
int pile_in_bowl(physics_world* world, const std::vector<body_id>& items) {
    int in_bowl = 0;
    for (body_id b : items) {
        vec3 p = physics_body_position(world, b);
        float r = std::sqrt(p.x * p.x + p.z * p.z);
        if (p.y > -1.0f && p.y < 16.0f + 1.0f && r < 31.0f) in_bowl++;
    }
    return in_bowl;
}

uint64_t pile_hash(physics_world* world, const std::vector<body_id>& items) {
    uint64_t hash = 1469598103934665603ull;
    for (body_id b : items) {
        mat4 m = physics_body_transform(world, b);
        const unsigned char* bytes = (const unsigned char*)m.m;
        // Hashing bytes makes the last bit count, even 0 against -0, and the order of items
        // matters too.
        for (size_t k = 0; k < sizeof(m.m); k++) hash = (hash ^ bytes[k]) * 1099511628211ull;
    }
    return hash;
}
