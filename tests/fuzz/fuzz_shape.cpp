// fuzz_shape.cpp - the shape builders over any points and triangles: a hull build prints its
// one plane line and gives -1 or a shape of finite positive mass; a mesh build gives -1 or a
// mesh. A built shape then meets a ball of radius 0.5 for a few steps, and every pose stays
// finite.
//
// Input: byte 0 even: a hull of the points that follow (12 bytes each); odd: a mesh, bytes 1-2
// its vertex count v (little-endian), then v points, then 16-bit indices.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "physics/physics_world.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

physics_world* world = nullptr;

bool finite_pose(body_id body) {
    mat4 t = physics_body_transform(world, body);
    for (float v : t.m)
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    physics_set_workers(1);
    world = physics_world_create();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    bool hull = (data[0] & 1) == 0;
    std::vector<float> points;
    std::vector<uint16_t> indices;
    size_t at = 1;
    size_t count = (size - 1) / 12;
    if (!hull) {
        if (size < 3) return 0;
        count = (size_t)data[1] | ((size_t)data[2] << 8);
        at = 3;
        if (count * 12 > size - at) count = (size - at) / 12;
    }
    points.resize(count * 3);
    if (count) std::memcpy(points.data(), data + at, count * 12);
    at += count * 12;
    if (!hull) {
        indices.resize((size - at) / 2);
        if (!indices.empty()) std::memcpy(indices.data(), data + at, indices.size() * 2);
    }

    shape_id id;
    if (hull) {
        fuzz_capture capture;
        fuzz_capture_begin(&capture);
        id = shape_from_hull((int32_t)count, points.data());
        std::vector<std::string> lines = fuzz_capture_end(&capture);
        FUZZ_CHECK(lines.size() == 1);
        int planes = -1;
        char tail = 0;
        FUZZ_CHECK(std::sscanf(lines[0].c_str(), "  %d convex plane%c", &planes, &tail) == 2);
        FUZZ_CHECK(fuzz_starts_with(lines[0], "  ") && planes >= 0);
        FUZZ_CHECK(id < 0 || planes >= 4);
    } else {
        id = shape_from_mesh((int32_t)count, points.data(), (int32_t)indices.size(),
                             indices.empty() ? nullptr : indices.data());
    }
    FUZZ_CHECK(id == -1 || (id >= 0 && id < shape_list_count()));
    if (id >= 0) {
        const physics_shape* shape = shape_list_get(id);
        FUZZ_CHECK(std::isfinite(shape->outer_radius) && shape->outer_radius >= 0.0f);
        if (hull) {
            FUZZ_CHECK(std::isfinite(shape->mass) && shape->mass > 0.0f);
            for (int axis = 0; axis < 3; axis++)
                FUZZ_CHECK(std::isfinite(shape->inertia[axis]) && shape->inertia[axis] >= 0.0f);
        }
        body_id body = physics_add_body(world, id, hull);
        FUZZ_CHECK(body != body_id_none);
        // The ball starts on the first point, lifted by its radius: touching or close.
        vec3 at_point = vec3_make(points[0], points[1] + 0.5f, points[2]);
        body_id ball = physics_add_sphere(world, true, 0.5f);
        physics_set_position(world, body, true, vec3_make(0, 0, 0));
        physics_set_position(world, ball, true, at_point);
        for (int step = 0; step < 4; step++) {
            physics_step(world, 1.0f / 60.0f, 1);
            FUZZ_CHECK(finite_pose(body) && finite_pose(ball));
        }
        physics_clear(world);
    }
    // The list would otherwise grow with every input; ids start at 0 again.
    shape_list_free();
    return 0;
}
