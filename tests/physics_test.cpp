// physics_test.cpp - physics world, layers, body helpers and shape builders.
//
// Expected values are hand calculations: masses from volume x density, free fall by
// semi-implicit Euler, rotations by the math helpers' own axis-angle matrix.
//
// ZELKO_PHYSICS_WORKERS chooses the worker threads of every step (CTest runs the program at
// 1 and at 14); unset, the scheduler's own hardware threads - 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "physics/physics_broadphase.h"
#include "physics/physics_sched.h"
#include "physics/physics_world.h"
#include "tests/physics_pile.h"
#include "tests/test_alloc_count.h"

namespace {

const int worker_choice = [] {
    const char* text = std::getenv("ZELKO_PHYSICS_WORKERS");
    int workers = text ? std::atoi(text) : -1;
    physics_set_workers(workers);
    return workers;
}();

// Corners of an axis-aligned box.
std::vector<float> box_points(vec3 lo, vec3 hi) {
    std::vector<float> p;
    for (int i = 0; i < 8; i++) {
        p.push_back(i & 1 ? hi.x : lo.x);
        p.push_back(i & 2 ? hi.y : lo.y);
        p.push_back(i & 4 ? hi.z : lo.z);
    }
    return p;
}

// A flat square of two triangles at height y, half size h.
shape_id floor_mesh(float y, float h) {
    const float v[] = {-h, y, -h, h, y, -h, h, y, h, -h, y, h};
    const uint16_t i[] = {0, 2, 1, 0, 3, 2};
    return shape_from_mesh(4, v, 6, i);
}

shape_id quiet_hull(const std::vector<float>& p) {
    testing::internal::CaptureStdout();
    shape_id id = shape_from_hull((int32_t)(p.size() / 3), p.data());
    testing::internal::GetCapturedStdout();
    return id;
}

int thread_count() {
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d) return -1;
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// True when the last collision pass found a contact point between the two bodies.
bool touching(physics_world* w, body_id a, body_id b) {
    btRigidBody* ra = physics_body_object(w, a);
    btRigidBody* rb = physics_body_object(w, b);
    for (int m = 0; m < w->dispatcher->getNumManifolds(); m++) {
        btPersistentManifold* manifold = w->dispatcher->getManifoldByIndexInternal(m);
        bool pair = (manifold->getBody0() == ra && manifold->getBody1() == rb) ||
                    (manifold->getBody0() == rb && manifold->getBody1() == ra);
        if (pair && manifold->getNumContacts() > 0) return true;
    }
    return false;
}

void move_to_layer(physics_world* w, body_id id, object_layer layer) {
    btRigidBody* body = physics_body_object(w, id);
    w->system->removeRigidBody(body);
    w->system->addRigidBody(body, physics_layer_group(layer), physics_layer_mask(layer));
}

// A fresh pile of n items stepped steps times at the food scene's sub-steps on the given
// worker count: the hash of its poses and the items left in the bowl.
std::pair<uint64_t, int> pile_run(int workers, int n, int steps) {
    physics_set_workers(workers);
    physics_world* w = physics_world_create();
    std::vector<body_id> pile = pile_fill(w, n);
    for (int s = 0; s < steps; s++) physics_step(w, 1.0f / 60.0f, pile_sub_steps(n));
    std::pair<uint64_t, int> result(pile_hash(w, pile), pile_in_bowl(w, pile));
    delete w;
    return result;
}

struct world_fixture : testing::Test {
    void SetUp() override { world = physics_world_create(); }
    void TearDown() override { delete world; }
    // An awake ball at the origin under gravity (0, g, 0), nothing else in the world.
    body_id falling_ball(float g) {
        body_id s = physics_add_sphere(world, true, 0.5f);
        physics_set_position(world, s, true, vec3_make(0.0f, 0.0f, 0.0f));
        physics_set_gravity(world, vec3_make(0.0f, g, 0.0f));
        return s;
    }
    physics_world* world = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// World and layers

TEST(physics_layers, tables_and_live_pairs) {
    // Row: object layer; columns: collides with layers 0 to 4, meets broad-phase 0 to 2.
    struct row { int layer; bool pair[5]; bool broadphase[3]; };
    const row rows[] = {
        {0, {false, false, false, false, false}, {false, false, false}},
        {1, {false, false, false, false, false}, {false, false, false}},
        {2, {false, false, false, false, false}, {false, false, false}},
        {3, {false, false, false, false, true}, {false, true, false}},
        {4, {false, false, false, true, true}, {true, true, false}},
    };
    for (const row& r : rows) {
        for (int b = 0; b < 5; b++) {
            EXPECT_EQ(physics_layer_pair_filter((object_layer)r.layer, (object_layer)b), r.pair[b])
                << r.layer << " vs layer " << b;
        }
        for (int b = 0; b < 3; b++) {
            EXPECT_EQ(physics_layer_vs_broadphase((object_layer)r.layer, (broadphase_layer)b),
                      r.broadphase[b]) << r.layer << " vs broad phase " << b;
        }
    }

    // The same rules between real overlapping bodies, through the world's pair filter and a
    // collision pass. Layers 0 to 2 are reached by moving a dynamic sphere there.
    for (const row& ra : rows) {
        for (const row& rb : rows) {
            physics_world* w = physics_world_create();
            body_id a = physics_add_sphere(w, ra.layer != 3, 1.0f);
            body_id b = physics_add_sphere(w, rb.layer != 3, 1.0f);
            if (ra.layer < 3) move_to_layer(w, a, (object_layer)ra.layer);
            if (rb.layer < 3) move_to_layer(w, b, (object_layer)rb.layer);
            physics_set_position(w, a, true, vec3_make(0.0f, 0.0f, 0.0f));
            physics_set_position(w, b, true, vec3_make(0.5f, 0.0f, 0.0f));
            physics_step(w, 0.0f, 1);
            bool expect = ra.pair[rb.layer];
            EXPECT_EQ(w->needBroadphaseCollision(physics_body_object(w, a)->getBroadphaseHandle(),
                                                 physics_body_object(w, b)->getBroadphaseHandle()),
                      expect) << ra.layer << " with " << rb.layer;
            EXPECT_EQ(touching(w, a, b), expect) << ra.layer << " with " << rb.layer;
            delete w;
        }
    }
}

TEST(physics_world_services, second_world_reuses_them) {
    physics_world* first = physics_world_create();
    btDefaultCollisionConfiguration* pools = physics_temp_allocator;
    btITaskScheduler* jobs = physics_job_system;
    ASSERT_NE(pools, nullptr);
    ASSERT_NE(jobs, nullptr);
    int threads = thread_count();
    physics_world* second = physics_world_create();
    EXPECT_EQ(physics_temp_allocator, pools);
    EXPECT_EQ(physics_job_system, jobs);
    EXPECT_EQ(thread_count(), threads);
    // Both worlds step on the shared services.
    body_id a = physics_add_sphere(first, true, 0.5f);
    body_id b = physics_add_sphere(second, true, 0.5f);
    physics_set_position(first, a, true, vec3_make(0.0f, 10.0f, 0.0f));
    physics_set_position(second, b, true, vec3_make(0.0f, 10.0f, 0.0f));
    physics_step(first, 0.1f, 1);
    physics_step(second, 0.1f, 1);
    EXPECT_LT(physics_body_position(first, a).y, 10.0f);
    EXPECT_LT(physics_body_position(second, b).y, 10.0f);
    delete second;
    delete first;
}

TEST_F(world_fixture, gravity_change_acts_on_next_step) {
    body_id s = falling_ball(-10.0f);
    physics_step(world, 0.1f, 1);
    // v = -1, y = v dt = -0.1 (semi-implicit Euler).
    EXPECT_NEAR(physics_body_position(world, s).y, -0.1f, 1e-3f);
    physics_set_gravity(world, vec3_make(0.0f, 10.0f, 0.0f));
    physics_step(world, 0.1f, 1);
    // v = -1 + 1 = 0 up to damping (0.5 % of 1 per 0.1 s): y stays at -0.1.
    EXPECT_NEAR(physics_body_position(world, s).y, -0.1f, 1e-3f);
    physics_step(world, 0.1f, 1);
    EXPECT_NEAR(physics_body_position(world, s).y, 0.0f, 2e-3f);
}

TEST_F(world_fixture, sub_steps_integrate_the_whole_dt) {
    body_id s = falling_ball(-10.0f);
    physics_step(world, 0.4f, 4);
    // Four sub-steps of 0.1 s: v = -1, -2, -3, -4; y = -(1 + 2 + 3 + 4) x 0.1 = -1.
    EXPECT_NEAR(physics_body_position(world, s).y, -1.0f, 1e-2f);
}

TEST_F(world_fixture, dt_zero_runs_collision_and_moves_nothing) {
    body_id floor = physics_add_body(world, floor_mesh(0.0f, 5.0f), false);
    body_id s = physics_add_sphere(world, true, 0.5f);
    physics_set_position(world, s, true, vec3_make(1.0f, 0.4f, 1.0f));
    physics_set_velocity(world, s, vec3_make(0.0f, -3.0f, 0.0f));
    physics_step(world, 0.0f, 4);
    vec3 p = physics_body_position(world, s);
    EXPECT_EQ(p.x, 1.0f);
    EXPECT_EQ(p.y, 0.4f);
    EXPECT_EQ(p.z, 1.0f);
    EXPECT_TRUE(touching(world, s, floor));
}

// ---------------------------------------------------------------------------------------------
// Bodies

TEST_F(world_fixture, masses_by_shape_kind) {
    // A mesh spanning 2 x 2 x 2 has no volume: a dynamic body gets the solid box of its
    // bounds at density 1, mass 8; a static body gets none.
    const float v[] = {-1, -1, -1, 1, -1, -1, 1, 1, 1, -1, 1, 1};
    const uint16_t idx[] = {0, 1, 2, 0, 2, 3};
    shape_id mesh = shape_from_mesh(4, v, 6, idx);
    ASSERT_GE(mesh, 0);
    btRigidBody* dyn = physics_body_object(world, physics_add_body(world, mesh, true));
    btRigidBody* stat = physics_body_object(world, physics_add_body(world, mesh, false));
    EXPECT_NEAR(1.0f / dyn->getInvMass(), 8.0f, 1e-4f);
    EXPECT_NEAR(1.0f / dyn->getInvInertiaDiagLocal().x(), 8.0f / 12.0f * 8.0f, 1e-3f);
    EXPECT_EQ(stat->getInvMass(), 0.0f);

    // A hull keeps its density mass: a 1 x 2 x 3 box is 6000; inertia m (b^2 + c^2) / 12.
    shape_id hull = quiet_hull(box_points(vec3_make(0, 0, 0), vec3_make(1, 2, 3)));
    ASSERT_GE(hull, 0);
    btRigidBody* box = physics_body_object(world, physics_add_body(world, hull, true));
    EXPECT_NEAR(1.0f / box->getInvMass(), 6000.0f, 0.5f);
    btVector3 inv = box->getInvInertiaDiagLocal();
    std::vector<float> moments = {1.0f / inv.x(), 1.0f / inv.y(), 1.0f / inv.z()};
    std::sort(moments.begin(), moments.end());
    EXPECT_NEAR(moments[0], 6000.0f * (1 + 4) / 12.0f, 1.0f);
    EXPECT_NEAR(moments[1], 6000.0f * (1 + 9) / 12.0f, 1.0f);
    EXPECT_NEAR(moments[2], 6000.0f * (4 + 9) / 12.0f, 1.0f);
    EXPECT_EQ(physics_body_object(world, physics_add_body(world, hull, false))->getInvMass(), 0.0f);

    // A sphere: 1000 x 4/3 pi r^3.
    btRigidBody* ball = physics_body_object(world, physics_add_sphere(world, true, 2.0f));
    EXPECT_NEAR(1.0f / ball->getInvMass(), 1000.0f * 4.0f / 3.0f * 3.14159265f * 8.0f, 1.0f);

    // Shapes that failed or never existed give no body.
    EXPECT_EQ(physics_add_body(world, -1, true), body_id_none);
    EXPECT_EQ(physics_add_body(world, shape_list_count(), true), body_id_none);
    EXPECT_EQ(physics_add_sphere(world, true, 0.0f), body_id_none);
}

TEST_F(world_fixture, placing_a_sleeping_body) {
    body_id s = physics_add_sphere(world, true, 0.5f);
    btRigidBody* body = physics_body_object(world, s);
    EXPECT_FALSE(body->isActive());  // added asleep
    physics_set_position(world, s, false, vec3_make(3.0f, 4.0f, 5.0f));
    EXPECT_FALSE(body->isActive());
    physics_step(world, 1.0f / 60.0f, 1);
    vec3 p = physics_body_position(world, s);
    EXPECT_EQ(p.x, 3.0f);
    EXPECT_EQ(p.y, 4.0f);  // did not fall
    EXPECT_EQ(p.z, 5.0f);

    physics_set_position(world, s, true, vec3_make(3.0f, 4.0f, 5.0f));
    EXPECT_TRUE(body->isActive());
    physics_step(world, 1.0f / 60.0f, 1);
    EXPECT_LT(physics_body_position(world, s).y, 4.0f);
}

TEST_F(world_fixture, resting_body_falls_asleep) {
    physics_add_body(world, floor_mesh(0.0f, 5.0f), false);
    body_id s = physics_add_sphere(world, true, 0.5f);
    physics_set_position(world, s, true, vec3_make(0.0f, 0.6f, 0.0f));
    for (int i = 0; i < 60 * 3; i++) physics_step(world, 1.0f / 60.0f, 1);
    EXPECT_FALSE(physics_body_object(world, s)->isActive());
    EXPECT_NEAR(physics_body_position(world, s).y, 0.5f, 0.03f);
}

TEST_F(world_fixture, clear_removes_every_body) {
    shape_id floor = floor_mesh(0.0f, 5.0f);
    body_id ids[3] = {physics_add_body(world, floor, false), physics_add_sphere(world, true, 1.0f),
                      physics_add_sphere(world, false, 1.0f)};
    physics_set_position(world, ids[1], true, vec3_make(1.0f, 2.0f, 3.0f));
    ASSERT_EQ(world->system->getNumCollisionObjects(), 3);
    physics_clear(world);
    EXPECT_EQ(world->system->getNumCollisionObjects(), 0);
    for (body_id id : ids) {
        EXPECT_EQ(physics_body_object(world, id), nullptr);
        vec3 p = physics_body_position(world, id);
        EXPECT_TRUE(p.x == 0.0f && p.y == 0.0f && p.z == 0.0f);
        mat4 m = physics_body_transform(world, id);
        for (int k = 0; k < 16; k++) EXPECT_EQ(m.m[k], k % 5 == 0 ? 1.0f : 0.0f);
        physics_set_position(world, id, true, vec3_make(9.0f, 9.0f, 9.0f));  // does nothing
    }
    // New bodies reuse the slots under new ids; the old ids stay stale.
    body_id fresh = physics_add_sphere(world, true, 1.0f);
    EXPECT_NE(fresh, ids[0]);
    EXPECT_EQ(physics_body_object(world, ids[0]), nullptr);
    EXPECT_EQ(physics_body_position(world, fresh).x, 0.0f);
    EXPECT_EQ(physics_body_position(world, body_id_none).x, 0.0f);
}

TEST_F(world_fixture, transform_of_rotation_at_position) {
    // An off-centre hull, so the body's centre of mass is not its origin.
    shape_id hull = quiet_hull(box_points(vec3_make(1, 0, 0), vec3_make(3, 1, 2)));
    ASSERT_GE(hull, 0);
    body_id b = physics_add_body(world, hull, true);
    mat4 start = physics_body_transform(world, b);
    for (int k = 0; k < 16; k++) EXPECT_NEAR(start.m[k], k % 5 == 0 ? 1.0f : 0.0f, 1e-6f);

    vec3 axis = vec3_normalize(vec3_make(1.0f, 2.0f, 3.0f));
    float angle = 0.7f;
    vec3 p = vec3_make(4.0f, -5.0f, 6.0f);
    physics_set_rotation(world, b, false, quat_from_axis_angle(axis, angle));
    physics_set_position(world, b, false, p);
    mat4 m = physics_body_transform(world, b);
    mat4 r = mat4_rotate(angle / deg_to_rad_factor, axis);
    for (int c = 0; c < 3; c++) {
        for (int row = 0; row < 3; row++) EXPECT_NEAR(m.m[4 * c + row], r.m[4 * c + row], 1e-5f);
        EXPECT_EQ(m.m[4 * c + 3], 0.0f);
    }
    EXPECT_NEAR(m.m[12], p.x, 1e-5f);
    EXPECT_NEAR(m.m[13], p.y, 1e-5f);
    EXPECT_NEAR(m.m[14], p.z, 1e-5f);
    EXPECT_EQ(m.m[15], 1.0f);
    vec3 q = physics_body_position(world, b);
    EXPECT_NEAR(q.x, p.x, 1e-5f);
    EXPECT_NEAR(q.y, p.y, 1e-5f);
    EXPECT_NEAR(q.z, p.z, 1e-5f);

    // Poses that are no poses leave the body where it is.
    physics_set_position(world, b, true, vec3_make(NAN, 0.0f, 0.0f));
    physics_set_rotation(world, b, true, quat_make(0.0f, 0.0f, 0.0f, 0.0f));
    physics_set_rotation(world, b, true, quat_make(INFINITY, 0.0f, 0.0f, 1.0f));
    mat4 same = physics_body_transform(world, b);
    for (int k = 0; k < 16; k++) EXPECT_EQ(same.m[k], m.m[k]);
}

TEST_F(world_fixture, velocity_is_capped) {
    body_id s = physics_add_sphere(world, true, 0.5f);
    physics_set_velocity(world, s, vec3_make(0.0f, -1000.0f, 0.0f));
    btRigidBody* body = physics_body_object(world, s);
    EXPECT_TRUE(body->isActive());
    EXPECT_NEAR(body->getLinearVelocity().y(), -500.0f, 1e-3f);
    physics_set_gravity(world, vec3_make(0.0f, -100.0f, 0.0f));
    body->setAngularVelocity(btVector3(0.0f, 100.0f, 0.0f));
    physics_step(world, 1.0f / 60.0f, 1);
    EXPECT_LE(body->getLinearVelocity().length(), 500.0f + 1e-3f);
    EXPECT_LE(body->getAngularVelocity().length(), 47.12389f + 1e-3f);
}

// ---------------------------------------------------------------------------------------------
// Contacts

TEST_F(world_fixture, contact_rules_and_bounce) {
    body_id floor = physics_add_body(world, floor_mesh(0.0f, 20.0f), false);
    body_id ball = physics_add_sphere(world, true, 0.5f);
    body_id dead = physics_add_sphere(world, true, 0.5f);
    physics_set_friction_restitution(world, ball, 0.8f, 0.8f);
    physics_set_friction_restitution(world, dead, 0.2f, 0.0f);
    physics_set_position(world, ball, true, vec3_make(-5.0f, 5.0f, 0.0f));
    physics_set_position(world, dead, true, vec3_make(5.0f, 5.0f, 0.0f));
    physics_set_gravity(world, vec3_make(0.0f, -9.81f, 0.0f));

    float ball_peak = 0.0f, dead_peak = 0.0f;
    bool landed = false, checked = false;
    for (int i = 0; i < 240; i++) {
        physics_step(world, 1.0f / 60.0f, 1);
        float y = physics_body_position(world, ball).y;
        if (!landed && y < 0.6f) landed = true;
        if (landed) ball_peak = std::max(ball_peak, y);
        if (i > 90) dead_peak = std::max(dead_peak, physics_body_position(world, dead).y);
        if (!checked && touching(world, ball, floor)) {
            // Geometric mean of 0.8 and 0.2, larger of 0.8 and 0.
            btPersistentManifold* m = nullptr;
            for (int k = 0; k < world->dispatcher->getNumManifolds(); k++) {
                btPersistentManifold* c = world->dispatcher->getManifoldByIndexInternal(k);
                if (c->getNumContacts() > 0 &&
                    (c->getBody0() == physics_body_object(world, ball) ||
                     c->getBody1() == physics_body_object(world, ball))) m = c;
            }
            ASSERT_NE(m, nullptr);
            EXPECT_NEAR(m->getContactPoint(0).m_combinedFriction, 0.4f, 1e-6f);
            EXPECT_NEAR(m->getContactPoint(0).m_combinedRestitution, 0.8f, 1e-6f);
            checked = true;
        }
    }
    EXPECT_TRUE(checked);
    // Dropped from 4.5 above its rest height with restitution 0.8: about 0.64 x 4.5 = 2.9.
    EXPECT_GT(ball_peak, 0.5f + 2.0f);
    EXPECT_LT(ball_peak, 0.5f + 4.5f);
    EXPECT_LT(dead_peak, 0.6f);  // the dead ball does not bounce
}

TEST_F(world_fixture, hull_pairs_meet_part_and_meet_again) {
    // Two unit cubes, the second placed at each offset in turn (collision pass only): the
    // pair's cached separating axis must never hide a contact, nor keep a lost one.
    shape_id cube = quiet_hull(box_points(vec3_make(-0.5f, -0.5f, -0.5f), vec3_make(0.5f, 0.5f, 0.5f)));
    ASSERT_GE(cube, 0);
    body_id a = physics_add_body(world, cube, true);
    body_id b = physics_add_body(world, cube, true);
    physics_set_gravity(world, vec3_make(0.0f, 0.0f, 0.0f));
    physics_set_position(world, a, true, vec3_make(0.0f, 0.0f, 0.0f));
    struct pose { vec3 at; float turn; bool touching; };  // turn about y, radians
    const pose poses[] = {
        {{0.0f, 0.99f, 0.0f}, 0.0f, true},    // resting on top
        {{0.0f, 1.2f, 0.0f}, 0.0f, false},    // lifted: gap 0.2
        {{0.0f, 1.2f, 0.0f}, 0.5f, false},    // turned in place, still apart
        {{0.9f, 0.9f, 0.0f}, 0.0f, true},     // edge to edge, off the old axis
        {{1.3f, 0.0f, 0.0f}, 0.0f, false},    // beside, gap 0.3
        {{0.0f, 0.0f, 1.3f}, 0.8f, false},    // beside on z, turned: an edge 0.09 away
        {{0.0f, 0.0f, 0.98f}, 0.0f, true},    // face to face on z
    };
    for (const pose& p : poses) {
        physics_set_rotation(world, b, true, quat_from_axis_angle(vec3_make(0, 1, 0), p.turn));
        physics_set_position(world, b, true, p.at);
        physics_set_position(world, a, true, vec3_make(0.0f, 0.0f, 0.0f));
        physics_step(world, 0.0f, 1);
        EXPECT_EQ(touching(world, a, b), p.touching)
            << p.at.x << " " << p.at.y << " " << p.at.z << " turn " << p.turn;
    }
}

TEST(physics_contacts, fast_items_do_not_pass_thin_meshes) {
    // A chip (flat or on edge), a cube and a ball thrown at 140 units/s under gravity -100 at
    // a single-sided thin square, at the food scene's sub-step counts.
    std::vector<float> chip;
    for (int k = 0; k < 12; k++) {
        float a = 6.2831853f * (float)k / 12.0f;
        chip.insert(chip.end(), {std::cos(a), 0.1f, std::sin(a), std::cos(a), -0.1f, std::sin(a)});
    }
    shape_id chip_shape = quiet_hull(chip);
    shape_id cube_shape = quiet_hull(box_points(vec3_make(-0.5f, -0.5f, -0.5f),
                                                vec3_make(0.5f, 0.5f, 0.5f)));
    ASSERT_GE(chip_shape, 0);
    ASSERT_GE(cube_shape, 0);
    shape_id floor = floor_mesh(0.0f, 100.0f);  // wide enough that nothing rolls off
    struct item { shape_id shape; float roll; };  // roll about x in radians
    const item items[] = {{chip_shape, 0.0f}, {chip_shape, 1.5707963f}, {cube_shape, 0.3f},
                          {-1, 0.0f}};
    for (const item& it : items) {
        for (int sub_steps : {1, 2, 4}) {
            physics_world* w = physics_world_create();
            physics_add_body(w, floor, false);
            physics_set_gravity(w, vec3_make(0.0f, -100.0f, 0.0f));
            body_id b = it.shape >= 0 ? physics_add_body(w, it.shape, true)
                                      : physics_add_sphere(w, true, 0.5f);
            physics_set_friction_restitution(w, b, 0.2f, 0.8f);
            physics_set_rotation(w, b, true, quat_from_axis_angle(vec3_make(1, 0, 0), it.roll));
            physics_set_position(w, b, true, vec3_make(0.3f, 3.0f, -0.2f));
            physics_set_velocity(w, b, vec3_make(0.0f, -140.0f, 0.0f));
            float lowest = 10.0f;
            for (int i = 0; i < 120; i++) {
                physics_step(w, 1.0f / 60.0f, sub_steps);
                lowest = std::min(lowest, physics_body_position(w, b).y);
            }
            EXPECT_GT(lowest, 0.0f) << "shape " << it.shape << " roll " << it.roll << " sub-steps "
                                    << sub_steps;
            EXPECT_GT(physics_body_position(w, b).y, 0.0f);
            delete w;
        }
    }
}

TEST(physics_pile, same_motion_every_run_at_any_worker_count) {
    // A pile in one big island (the batched solver's path) with new pairs on every pass:
    // fresh worlds stepped alike end in bit-identical poses, also on a single worker.
    const int items = 400;
    auto run = [&](int workers) { return pile_run(workers, items, 90); };
    std::pair<uint64_t, int> first = run(worker_choice);
    int workers = physics_workers();
    EXPECT_GT(first.second, items * 9 / 10);  // bouncy chips; the bowl holds thousands
    EXPECT_EQ(run(worker_choice), first) << workers << " workers";
    EXPECT_EQ(run(1), first) << "1 worker against " << workers;
    physics_set_workers(worker_choice);
}

// A body whose motion leaves the finite numbers is put back at its pose from the step's start
// and taken out of the simulation, with one line; no pose read back is NaN. Hulls are bounded
// so that the solver keeps finite numbers with them, and physics_set_velocity refuses NaN, so
// the NaN is written into the body's velocity behind the module's back, as a broken solve
// would leave it.
TEST(physics_guard, non_finite_bodies_rest_at_their_last_finite_pose) {
    physics_world* w = physics_world_create();
    body_id ball = physics_add_sphere(w, true, 0.5f);
    physics_set_position(w, ball, true, vec3_make(0.0f, 10.0f, 0.0f));
    for (int step = 0; step < 5; step++) physics_step(w, 1.0f / 60.0f, 1);
    vec3 before = physics_body_position(w, ball);
    EXPECT_LT(before.y, 10.0f);  // it fell: the steps ran
    physics_body_object(w, ball)->setLinearVelocity(btVector3(NAN, 0.0f, 0.0f));
    testing::internal::CaptureStdout();
    for (int step = 0; step < 5; step++) physics_step(w, 1.0f / 60.0f, 1);
    std::string out = testing::internal::GetCapturedStdout();
    mat4 t = physics_body_transform(w, ball);
    for (int k = 0; k < 16; k++) EXPECT_TRUE(std::isfinite(t.m[k])) << k;
    EXPECT_EQ(out, "physics: body 0 stopped at its last finite pose and left the simulation\n");
    vec3 p = physics_body_position(w, ball);
    EXPECT_EQ(p.x, before.x);
    EXPECT_EQ(p.y, before.y);
    EXPECT_EQ(p.z, before.z);
    EXPECT_EQ(w->system->getNumCollisionObjects(), 0);
    delete w;
}

// Steps of a pile allocate nothing, counted in Bullet's allocator too: the working arrays are
// reserved up front and the continuous-collision sweeps take no stack from the heap. Pile
// sizes on both solver paths: small islands and the batched one of a big pile, at 4 and 1
// sub-steps.
TEST(physics_pile, steps_allocate_nothing) {
    for (int n : {60, 400, 2100}) {
        physics_world* w = physics_world_create();
        pile_fill(w, n);
        for (int s = 0; s < 120; s++) physics_step(w, 1.0f / 60.0f, pile_sub_steps(n));
        allocations = 0;
        bullet_allocations = 0;
        count_allocations = true;
        for (int s = 0; s < 30; s++) physics_step(w, 1.0f / 60.0f, pile_sub_steps(n));
        count_allocations = false;
        EXPECT_EQ(allocations.load(), 0u) << n << " items";
        EXPECT_EQ(bullet_allocations.load(), 0u) << n << " items";
        delete w;
    }
}

// ---------------------------------------------------------------------------------------------
// Broad phase

// The pairs after each pass are exactly the box pairs that meet (widened by the margin) and
// that the filter takes, through moves, removals and additions, with a box far longer than the
// others (kept out of the sweep) and boxes that only touch; passes and new proxies allocate
// nothing once the pool exists.
TEST(physics_broadphase, pairs_are_the_boxes_that_meet) {
    physics_world* world = physics_world_create();  // the services: the scheduler of the pass
    btHashedOverlappingPairCache cache;
    // Bullet's group and mask rule, and no new pair at all while closed (as a full cache
    // refuses them): pairs refused then must join once it opens, though their boxes met before.
    struct closing_filter : btOverlapFilterCallback {
        bool closed = false;
        bool needBroadphaseCollision(btBroadphaseProxy* a, btBroadphaseProxy* b) const override {
            return !closed && (a->m_collisionFilterGroup & b->m_collisionFilterMask) &&
                   (b->m_collisionFilterGroup & a->m_collisionFilterMask);
        }
    } filter;
    cache.setOverlapFilterCallback(&filter);
    physics_broadphase broadphase(&cache);
    struct proxy_box { btBroadphaseProxy* proxy; btVector3 lo, hi; };
    std::vector<proxy_box> live;
    uint32_t seed = 12345;
    auto uniform = [&seed](float lo, float hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * (float)(seed >> 8) / 16777216.0f;
    };
    // Group 1 meets group 1 and 2; group 2 (the "static" ones) never meets group 2.
    auto add = [&](btVector3 lo, btVector3 hi, int group) {
        int mask = group == 1 ? 3 : 1;
        btBroadphaseProxy* p = broadphase.createProxy(lo, hi, 0, nullptr, group, mask, nullptr);
        ASSERT_NE(p, nullptr);
        live.push_back({p, lo, hi});
    };
    auto random_box = [&](btVector3& lo, btVector3& hi) {
        lo = btVector3(uniform(-10, 10), uniform(0, 8), uniform(-10, 10));
        hi = lo + btVector3(uniform(0.2f, 1.5f), uniform(0.05f, 0.6f), uniform(0.2f, 1.5f));
    };
    add(btVector3(-12, -1, -12), btVector3(12, 2, 12), 2);    // a floor under everything
    add(btVector3(-12, -1, 11.9f), btVector3(12, 30, 12), 2);  // a wall, meets the floor only
    // Two boxes 1.5 x margin apart along x: they meet once widened.
    float m = physics_broadphase::pair_margin;
    add(btVector3(30, 0, 0), btVector3(31, 1, 1), 1);
    add(btVector3(31 + 1.5f * m, 0, 0), btVector3(32, 1, 1), 1);
    for (int i = 0; i < 600; i++) {
        btVector3 lo, hi;
        random_box(lo, hi);
        add(lo, hi, 1);
    }
    auto expected_pairs = [&]() {
        std::vector<std::pair<int, int>> want;
        for (size_t a = 0; a < live.size(); a++) {
            for (size_t b = a + 1; b < live.size(); b++) {
                const proxy_box& p = live[a];
                const proxy_box& q = live[b];
                bool meet = true;
                for (int k = 0; k < 3; k++) {
                    meet = meet && p.lo[k] - m <= q.hi[k] + m && q.lo[k] - m <= p.hi[k] + m;
                }
                bool filter = (p.proxy->m_collisionFilterGroup & q.proxy->m_collisionFilterMask) &&
                              (q.proxy->m_collisionFilterGroup & p.proxy->m_collisionFilterMask);
                if (!meet || !filter) continue;
                int u = p.proxy->m_uniqueId, v = q.proxy->m_uniqueId;
                want.push_back(std::make_pair(std::min(u, v), std::max(u, v)));
            }
        }
        std::sort(want.begin(), want.end());
        return want;
    };
    auto cached_pairs = [&]() {
        std::vector<std::pair<int, int>> have;
        btBroadphasePairArray& array = cache.getOverlappingPairArray();
        for (int k = 0; k < array.size(); k++) {
            int u = array[k].m_pProxy0->m_uniqueId, v = array[k].m_pProxy1->m_uniqueId;
            have.push_back(std::make_pair(std::min(u, v), std::max(u, v)));
        }
        std::sort(have.begin(), have.end());
        return have;
    };
    for (int round = 0; round < 40; round++) {
        if (round == 20) {
            allocations = 0;
            bullet_allocations = 0;
            count_allocations = true;
        }
        // Every round: a third of the boxes move a little, a few jump, a few leave, a few come.
        for (size_t i = 4; i < live.size(); i++) {
            if (i % 3 == (size_t)round % 3) {
                btVector3 d(uniform(-0.3f, 0.3f), uniform(-0.3f, 0.3f), uniform(-0.3f, 0.3f));
                live[i].lo += d;
                live[i].hi += d;
            } else if (i % 97 == (size_t)round % 97) {
                random_box(live[i].lo, live[i].hi);
            } else {
                continue;
            }
            broadphase.setAabb(live[i].proxy, live[i].lo, live[i].hi, nullptr);
        }
        for (int k = 0; k < 5 && round > 0; k++) {
            size_t victim = 4 + (size_t)(uniform(0, 1) * (float)(live.size() - 4));
            broadphase.destroyProxy(live[victim].proxy, nullptr);
            live.erase(live.begin() + (long)victim);
        }
        for (int k = 0; k < 5 && round > 0; k++) {
            btVector3 lo, hi;
            random_box(lo, hi);
            add(lo, hi, 1);
        }
        filter.closed = round == 8 || round == 9;
        broadphase.calculateOverlappingPairs(nullptr);
        if (round >= 20) continue;  // counting: the brute force allocates
        std::vector<std::pair<int, int>> want = expected_pairs(), have = cached_pairs();
        if (filter.closed) {  // pairs that still meet stay; new ones wait
            EXPECT_TRUE(std::includes(want.begin(), want.end(), have.begin(), have.end()));
            EXPECT_LT(have.size(), want.size()) << "round " << round;
            continue;
        }
        ASSERT_EQ(have, want) << "round " << round;
        if (round == 0) {
            // the two near boxes, and a dense pile
            EXPECT_TRUE(std::binary_search(want.begin(), want.end(), std::make_pair(3, 4)));
            EXPECT_GT(want.size(), 250u);
        }
    }
    count_allocations = false;
    EXPECT_EQ(allocations.load(), 0u);
    EXPECT_EQ(bullet_allocations.load(), 0u);
    ASSERT_EQ(cached_pairs(), expected_pairs());
    EXPECT_EQ(broadphase.proxy_count(), (int)live.size());
    delete world;
}

// ---------------------------------------------------------------------------------------------
// Scheduler

namespace {

// Loop bodies from callables.
template <typename F>
struct for_body : btIParallelForBody {
    explicit for_body(F f) : f(f) {}
    void forLoop(int begin, int end) const override { f(begin, end); }
    F f;
};
template <typename F>
for_body<F> make_for(F f) { return for_body<F>(f); }

template <typename F>
struct sum_body : btIParallelSumBody {
    explicit sum_body(F f) : f(f) {}
    btScalar sumLoop(int begin, int end) const override { return f(begin, end); }
    F f;
};
template <typename F>
sum_body<F> make_sum(F f) { return sum_body<F>(f); }

// States (/proc stat letters) of the process's threads named physics_worker.
std::string worker_states() {
    std::string states;
    DIR* d = opendir("/proc/self/task");
    if (!d) return states;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string dir = std::string("/proc/self/task/") + e->d_name;
        std::string name, stat;
        std::getline(std::ifstream(dir + "/comm"), name);
        std::getline(std::ifstream(dir + "/stat"), stat);
        size_t paren = stat.rfind(')');
        if (name == "physics_worker" && paren != std::string::npos && paren + 2 < stat.size()) {
            states += stat[paren + 2];
        }
    }
    closedir(d);
    return states;
}

}  // namespace

TEST(physics_sched, every_index_once_in_chunks_of_the_grain) {
    physics_scheduler sched(6);
    // n, grain: empty, one chunk, uneven chunks, chunks above the cap (made larger).
    struct loop_case { int begin, end, grain; };
    const loop_case cases[] = {{0, 0, 1}, {5, 3, 1}, {0, 1, 1}, {3, 10, 100}, {0, 7, 1},
                               {10, 1010, 7}, {0, 50000, 1}, {-20, 20, 3}};
    for (const loop_case& c : cases) {
        int n = std::max(c.end - c.begin, 0);
        for (int repeat = 0; repeat < 50; repeat++) {
            std::vector<std::atomic<int>> hits(n);
            std::atomic<int> calls{0}, too_long{0};
            auto body = make_for([&](int b, int e) {
                calls++;
                // Chunks are the grain long (the last may be shorter) unless over the cap.
                if (e - b > c.grain && n <= c.grain * physics_sched_max_chunks) too_long++;
                for (int i = b; i < e; i++) hits[i - c.begin]++;
            });
            sched.parallelFor(c.begin, c.end, c.grain, body);
            for (int i = 0; i < n; i++) ASSERT_EQ(hits[i].load(), 1) << "index " << i + c.begin;
            EXPECT_EQ(too_long.load(), 0);
            EXPECT_LE(calls.load(), physics_sched_max_chunks);
            if (n == 0) {
                EXPECT_EQ(calls.load(), 0);
            }
        }
    }
    EXPECT_EQ(sched.parallelSum(4, 4, 1, make_sum([](int, int) { return 1.0f; })), 0.0f);
}

// Five threads share 8 chunks: ranges {0}, {1, 2}, {3}, {4, 5}, {6, 7}. Chunk 4 sleeps; the
// loop returns only after it, and chunk 5, left in the sleeper's range, is taken by another.
TEST(physics_sched, loop_waits_for_a_slow_chunk) {
    physics_scheduler sched(4);
    std::atomic<bool> slow_done{false};
    std::atomic<int> chunks{0};
    std::thread::id ran_on[8];
    auto body = make_for([&](int b, int) {
        ran_on[b] = std::this_thread::get_id();
        if (b == 4) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            slow_done = true;
        }
        chunks++;
    });
    for (int repeat = 0; repeat < 3; repeat++) {
        slow_done = false;
        chunks = 0;
        sched.parallelFor(0, 8, 1, body);
        EXPECT_TRUE(slow_done.load());
        EXPECT_EQ(chunks.load(), 8);
        EXPECT_NE(ran_on[5], ran_on[4]);
    }
}

TEST(physics_sched, sums_are_exact_and_the_same_at_any_thread_count) {
    physics_scheduler sched(14);
    // Whole numbers below 2^24 add exactly in float: 1 per index.
    auto ones = make_sum([](int b, int e) { return (btScalar)(e - b); });
    EXPECT_EQ(sched.parallelSum(0, 1000000, 64, ones), 1000000.0f);
    EXPECT_EQ(sched.parallelSum(0, 5, 64, ones), 5.0f);
    // Fractions round on every addition: the chunk-ordered sum gives the same bits at every
    // thread count and on every run.
    auto tenths = make_sum([](int b, int e) {
        btScalar s = 0.0f;
        for (int i = b; i < e; i++) s += 0.1f * (btScalar)(i % 97);
        return s;
    });
    sched.setNumThreads(1);
    btScalar alone = sched.parallelSum(0, 200000, 100, tenths);
    for (int threads : {2, 5, 15, 15}) {
        sched.setNumThreads(threads);
        EXPECT_EQ(sched.getNumThreads(), threads);
        EXPECT_EQ(sched.parallelSum(0, 200000, 100, tenths), alone) << threads;
    }
    sched.setNumThreads(99);
    EXPECT_EQ(sched.getNumThreads(), 15);
    sched.setNumThreads(0);
    EXPECT_EQ(sched.getNumThreads(), 1);
    EXPECT_EQ(sched.parallelSum(0, 200000, 100, tenths), alone);
}

TEST(physics_sched, nested_loops_run_inside_their_chunk) {
    physics_scheduler sched(8);
    const int outer = 40, inner = 300;
    std::vector<std::atomic<int>> hits(outer * inner);
    std::atomic<int> sums_wrong{0};
    auto body = make_for([&](int b, int e) {
        for (int i = b; i < e; i++) {
            auto in = make_for([&, i](int ib, int ie) {
                for (int j = ib; j < ie; j++) hits[i * inner + j]++;
            });
            sched.parallelFor(0, inner, 10, in);
            auto count = make_sum([](int sb, int se) { return (btScalar)(se - sb); });
            if (sched.parallelSum(0, inner, 10, count) != (btScalar)inner) sums_wrong++;
        }
    });
    sched.parallelFor(0, outer, 1, body);
    for (int k = 0; k < outer * inner; k++) ASSERT_EQ(hits[k].load(), 1) << k;
    EXPECT_EQ(sums_wrong.load(), 0);
}

TEST(physics_sched, idle_workers_go_to_sleep) {
    physics_scheduler sched(4);
    std::atomic<int> n{0};
    auto body = make_for([&](int b, int e) { n += e - b; });
    // Without the hint after their spin, with it at once; both within a bounded wait.
    for (bool hint : {false, true}) {
        sched.parallelFor(0, 1000, 1, body);
        if (hint) sched.sleepWorkerThreadsHint();
        std::string states;
        for (int wait = 0; wait < 200; wait++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            states = worker_states();
            if (states.find_first_not_of('S') == std::string::npos) break;
        }
        EXPECT_GE(states.size(), 4u);
        EXPECT_EQ(states.find_first_not_of('S'), std::string::npos) << states;
    }
    EXPECT_EQ(n.load(), 2000);
}

// The pile stepped on 14 workers while every core runs other busy threads (bounded: they stop
// when the pile is done, or after 2 minutes) moves exactly as on 1 worker.
TEST(physics_load, pile_under_busy_cores_matches_one_worker) {
    uint64_t alone = pile_run(1, 400, 90).first;
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    int cores = std::max(1, (int)std::thread::hardware_concurrency());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (int i = 0; i < cores; i++) {
        busy.emplace_back([&stop, deadline] {
            volatile uint64_t x = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                for (int k = 0; k < 100000; k++) x = x + k;
                if (std::chrono::steady_clock::now() > deadline) break;
            }
        });
    }
    uint64_t loaded = pile_run(14, 400, 90).first;
    stop = true;
    for (std::thread& t : busy) t.join();
    EXPECT_EQ(loaded, alone);
    physics_set_workers(worker_choice);
}

// ---------------------------------------------------------------------------------------------
// Shapes

TEST(physics_shapes, hull_keeps_only_needed_points) {
    // A cube of side 2 sampled like a render mesh: an 11 x 11 grid on each face, 726 points.
    std::vector<float> cube;
    for (int axis = 0; axis < 3; axis++) {
        for (float side : {-1.0f, 1.0f}) {
            for (int i = 0; i <= 10; i++) {
                for (int j = 0; j <= 10; j++) {
                    float p[3];
                    p[axis] = side;
                    p[(axis + 1) % 3] = -1.0f + 0.2f * (float)i;
                    p[(axis + 2) % 3] = -1.0f + 0.2f * (float)j;
                    cube.insert(cube.end(), {p[0], p[1], p[2]});
                }
            }
        }
    }
    testing::internal::CaptureStdout();
    shape_id id = shape_from_hull((int32_t)(cube.size() / 3), cube.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "  6 convex planes\n");
    ASSERT_GE(id, 0);
    physics_shape* shape = shape_list_get(id);
    EXPECT_EQ(((btConvexHullShape*)shape->shape)->getNumPoints(), 8);
    EXPECT_NEAR(shape->mass, 8000.0f, 1.0f);
    EXPECT_NEAR(shape->shape->getMargin(), 0.05f, 1e-6f);

    // 400 points on a unit sphere: far fewer support points, volume close to 4/3 pi.
    std::vector<float> ball;
    for (int i = 0; i < 400; i++) {
        float y = 1.0f - 2.0f * ((float)i + 0.5f) / 400.0f, r = std::sqrt(1.0f - y * y);
        float a = 2.3999632f * (float)i;
        ball.insert(ball.end(), {r * std::cos(a), y, r * std::sin(a)});
    }
    shape_id sphere = quiet_hull(ball);
    ASSERT_GE(sphere, 0);
    EXPECT_LT(((btConvexHullShape*)shape_list_get(sphere)->shape)->getNumPoints(), 200);
    EXPECT_NEAR(shape_list_get(sphere)->mass, 1000.0f * 4.18879f, 0.06f * 4188.79f);
}

// The big solver's own batching against Bullet's, on a made-up pile: bodies on a jittered
// lattice (a few of them fixed), runs of 1 to 4 rows between neighbours. Every
// row must land in the same phase as in Bullet's batching, once; rows of a batch in order; and
// no moving body in two batches of one phase.
namespace {
struct batching_probe : public physics_big_solver {
    // Returns the row count.
    int fill(int seed) {
        m_tmpSolverBodyPool.resizeNoInitialize(0);
        m_tmpSolverContactConstraintPool.resizeNoInitialize(0);
        unsigned state = (unsigned)seed * 2654435761u + 1u;
        auto next = [&state] {
            state = state * 1664525u + 1013904223u;
            return (float)(state >> 8) / 16777216.0f;
        };
        const int side = 14, layers = 4;
        for (int i = 0; i < side * side * layers; i++) {
            btSolverBody body;
            std::memset(static_cast<void*>(&body), 0, sizeof(body));  // plain data
            body.m_worldTransform.setIdentity();
            body.m_worldTransform.setOrigin(btVector3((float)(i % side) + 0.3f * next(),
                                                      (float)(i / (side * side)) + 0.3f * next(),
                                                      (float)((i / side) % side) + 0.3f * next()));
            float inv = (i == 0 || i % 37 == 5) ? 0.0f : 1.0f;  // a few fixed bodies
            body.internalSetInvMass(btVector3(inv, inv, inv));
            m_tmpSolverBodyPool.push_back(body);
        }
        int n = m_tmpSolverBodyPool.size();
        for (int a = 0; a < n; a++) {
            for (int b = a + 1; b < n; b++) {
                btVector3 d = m_tmpSolverBodyPool[b].m_worldTransform.getOrigin() -
                              m_tmpSolverBodyPool[a].m_worldTransform.getOrigin();
                bool a_moves = m_tmpSolverBodyPool[a].internalGetInvMass().x() > 0.0f;
                bool b_moves = m_tmpSolverBodyPool[b].internalGetInvMass().x() > 0.0f;
                if (d.length() > 1.45f || (!a_moves && !b_moves)) continue;
                // A run of 1 to 4 rows of the pair, in either order.
                bool swap = next() < 0.5f;
                int rows = 1 + (int)(4.0f * next());
                for (int r = 0; r < rows; r++) {
                    btSolverConstraint row;
                    std::memset(static_cast<void*>(&row), 0, sizeof(row));  // plain data
                    row.m_solverBodyIdA = swap ? b : a;
                    row.m_solverBodyIdB = swap ? a : b;
                    m_tmpSolverContactConstraintPool.push_back(row);
                }
            }
        }
        return m_tmpSolverContactConstraintPool.size();
    }
    // Phase (its place among the phases with rows) of each row, -1 for none; false when a row
    // appears twice, a batch's rows are out of order, or a moving body is in two batches of a
    // phase.
    bool phases_of(const btBatchedConstraints& batched, std::vector<int>& phase) const {
        phase.assign(m_tmpSolverContactConstraintPool.size(), -1);
        for (int p = 0; p < batched.m_phases.size(); p++) {
            std::vector<int> owner(m_tmpSolverBodyPool.size(), -1);
            for (int b = batched.m_phases[p].begin; b < batched.m_phases[p].end; b++) {
                const btBatchedConstraints::Range& range = batched.m_batches[b];
                for (int k = range.begin; k < range.end; k++) {
                    int i = batched.m_constraintIndices[k];
                    if (phase[i] != -1) return false;
                    if (k > range.begin && batched.m_constraintIndices[k - 1] >= i) return false;
                    phase[i] = p;
                    const btSolverConstraint& row = m_tmpSolverContactConstraintPool[i];
                    for (int body : {row.m_solverBodyIdA, row.m_solverBodyIdB}) {
                        if (!(m_tmpSolverBodyPool[body].internalGetInvMass().x() > 0.0f)) continue;
                        if (owner[body] != -1 && owner[body] != b) return false;
                        owner[body] = b;
                    }
                }
            }
        }
        return true;
    }
    void compare() {
        btBatchedConstraints reference;
        btAlignedObjectArray<char> scratch;
        reference.setup(&m_tmpSolverContactConstraintPool, m_tmpSolverBodyPool,
                        btBatchedConstraints::BATCHING_METHOD_SPATIAL_GRID_2D, s_minBatchSize,
                        s_maxBatchSize, &scratch);
        setupBatchedContactConstraints();
        std::vector<int> want, got;
        ASSERT_TRUE(phases_of(reference, want));
        ASSERT_TRUE(phases_of(m_batchedContactConstraints, got));
        EXPECT_EQ(m_batchedContactConstraints.m_phases.size(), reference.m_phases.size());
        ASSERT_EQ(got.size(), want.size());
        int differ = 0;
        for (size_t i = 0; i < got.size(); i++) differ += got[i] != want[i] || got[i] < 0;
        EXPECT_EQ(differ, 0) << "of " << got.size() << " rows";
    }
};
}  // namespace

TEST(physics_solver, batching_puts_every_row_in_bullets_phase) {
    physics_world* world = physics_world_create();  // the scheduler the passes run on
    batching_probe probe;
    for (int seed = 1; seed <= 4; seed++) {
        ASSERT_GT(probe.fill(seed), 1000);
        probe.compare();
    }
    delete world;
}

// The islands' unions: the sets and their names (roots) that Bullet's own union-find gives for
// the same pairs in the same order. Pair lists: random pairs (some skipped with -1, some of an
// element with itself, repeats), and chains walked forwards and backwards, which grow the
// longest paths in Bullet's unbalanced trees.
TEST(physics_islands, unions_give_bullets_sets_and_names) {
    struct pair_case {
        int elements, pairs;
        int kind;  // 0 random, 1 chain i-(i+1), 2 chain (i+1)-i from the top
    };
    const pair_case cases[] = {{1, 0, 0}, {2, 1, 0}, {50, 40, 0}, {800, 1200, 0}, {3000, 9000, 0},
                               {3000, 2000, 0}, {500, 499, 1}, {500, 499, 2}};
    btAlignedObjectArray<int> scratch;
    for (const pair_case& c : cases) {
        for (int seed = 1; seed <= 3; seed++) {
            unsigned state = (unsigned)seed * 2654435761u + (unsigned)c.elements;
            auto next = [&state](int n) {
                state = state * 1664525u + 1013904223u;
                return (int)((state >> 8) % (unsigned)n);
            };
            std::vector<int> tags(2 * c.pairs);
            for (int k = 0; k < c.pairs; k++) {
                if (c.kind == 1) {
                    tags[2 * k] = k;
                    tags[2 * k + 1] = k + 1;
                } else if (c.kind == 2) {
                    tags[2 * k] = c.elements - 1 - k;
                    tags[2 * k + 1] = c.elements - 2 - k;
                } else {
                    tags[2 * k] = next(10) == 0 ? -1 : next(c.elements);
                    tags[2 * k + 1] = next(10) == 0 ? tags[2 * k] : next(c.elements);
                }
            }
            btUnionFind bullet;
            bullet.reset(c.elements);
            for (int k = 0; k < c.pairs; k++) {
                if (tags[2 * k] >= 0) bullet.unite(tags[2 * k], tags[2 * k + 1]);
            }
            std::vector<int> names(c.elements, -1);
            physics_unite_pairs(tags.data(), c.pairs, c.elements, names.data(), scratch);
            int wrong = 0;
            for (int i = 0; i < c.elements; i++) wrong += names[i] != bullet.find(i);
            EXPECT_EQ(wrong, 0) << c.elements << " elements, " << c.pairs << " pairs, kind "
                                << c.kind << ", seed " << seed;
        }
    }
}

TEST(physics_shapes, hull_support_matches_bullets_own) {
    // Bullet's scalar support over the same points is the reference: the same point, also on
    // ties (axis directions on a box pick the first of four), for 9 points (a padded lane).
    std::vector<float> p = box_points(vec3_make(-1, -2, -3), vec3_make(1, 2, 3));
    p.insert(p.end(), {0.0f, 2.5f, 0.0f});
    physics_hull_shape ours;
    btConvexHullShape reference;
    for (size_t i = 0; i < p.size(); i += 3) {
        btVector3 v(p[i], p[i + 1], p[i + 2]);
        ours.addPoint(v, false);
        reference.addPoint(v, false);
    }
    ours.recalcLocalAabb();
    ours.finish();
    std::vector<btVector3> directions = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1},
                                         {1, 1, 0}, {0, 0, 0}, {-1, -1, -1}};
    for (int k = 0; k < 64; k++) {
        float a = 0.7f * (float)k, b = 1.3f * (float)k;
        directions.push_back(btVector3(std::cos(a) * std::sin(b), std::cos(b), std::sin(a) * std::sin(b)));
    }
    for (const btVector3& d : directions) {
        btVector3 got = ours.localGetSupportingVertexWithoutMargin(d);
        btVector3 want = reference.localGetSupportingVertexWithoutMargin(d);
        EXPECT_TRUE(got == want) << d.x() << " " << d.y() << " " << d.z() << ": " << got.x()
                                 << " " << got.y() << " " << got.z();
    }
}

TEST(physics_shapes, one_plane_line_per_hull_and_consecutive_ids) {
    std::vector<float> flat = box_points(vec3_make(0, 0, 0), vec3_make(1, 0, 1));
    std::vector<float> cube = box_points(vec3_make(0, 0, 0), vec3_make(1, 1, 1));
    const float tetra[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float mesh_v[] = {0, 0, 0, 1, 0, 0, 0, 0, 1};
    const uint16_t mesh_i[] = {0, 1, 2};

    testing::internal::CaptureStdout();
    shape_id first = shape_from_hull(8, cube.data());
    shape_id none = shape_from_hull(0, nullptr);
    shape_id flat_id = shape_from_hull(8, flat.data());
    shape_id mesh = shape_from_mesh(3, mesh_v, 3, mesh_i);
    shape_id bad_mesh = shape_from_mesh(3, mesh_v, 2, mesh_i);
    shape_id tet = shape_from_hull(4, tetra);
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, "  6 convex planes\n  0 convex planes\n  0 convex planes\n  4 convex planes\n");
    ASSERT_GE(first, 0);
    EXPECT_EQ(none, -1);
    EXPECT_EQ(flat_id, -1);
    EXPECT_EQ(mesh, first + 1);
    EXPECT_EQ(bad_mesh, -1);
    EXPECT_EQ(tet, first + 2);
    EXPECT_EQ(shape_list_count(), tet + 1);
    EXPECT_NEAR(shape_list_get(tet)->mass, 1000.0f / 6.0f, 0.01f);

    // A shape built after the bodies were cleared still appends at the end.
    physics_world* w = physics_world_create();
    physics_add_body(w, mesh, false);
    physics_clear(w);
    EXPECT_EQ(quiet_hull(cube), tet + 1);
    delete w;
}

// Triangles from indices; slivers (an edge below twice Bullet's vertex threshold of 1e-4) are
// left out before Bullet's internal-edge pass sees them; coordinates beyond 10,000 fail the mesh.
TEST(physics_shapes, mesh_triangles_from_indices) {
    struct mesh_case {
        const char* what;
        std::vector<float> vertices;
        std::vector<uint16_t> indices;
        int triangles;  // -1: the build fails
    };
    const std::vector<float> square = {0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1};
    const float nan = std::nanf("");
    const mesh_case cases[] = {
        {"seventh index ignored", square, {0, 1, 2, 0, 2, 3, 1}, 2},
        {"ignored even when it names no vertex", square, {0, 1, 2, 0, 2, 3, 99}, 2},
        {"a triangle without area is dropped", square, {0, 1, 2, 1, 1, 3}, 1},
        {"an index past the vertices fails the mesh", square, {0, 1, 2, 0, 2, 9}, -1},
        {"nothing left", square, {0, 0, 0}, -1},
        // A sliver with two vertices 1e-5 apart (area above the zero cut) meeting a triangle
        // at one of them: Bullet matched both sliver vertices to that one and read a fourth.
        {"sliver at a neighbour", {0, 0, 0, 1e-5f, 0, 0, 0, 0, 20, 0, 0, -1, -1, 0, 0},
         {0, 1, 2, 0, 3, 4}, 1},
        {"edges of 3e-4 stay", {0, 0, 0, 3e-4f, 0, 0, 0, 3e-4f, 1, 0, 0, -1, -1, 0, 0},
         {0, 1, 2, 0, 3, 4}, 2},
        {"edge of 1.9e-4 goes", {0, 0, 0, 1.9e-4f, 0, 0, 0, 0, 1, 0, 0, -1, -1, 0, 0},
         {0, 1, 2, 0, 3, 4}, 1},
        {"only slivers", {0, 0, 0, 1e-5f, 0, 0, 0, 0, 20}, {0, 1, 2}, -1},
        {"coordinate at the bound", {-1e4f, 0, 0, 1e4f, 0, 0, 0, 0, 1e4f}, {0, 1, 2}, 1},
        {"coordinate past the bound", {0, 0, 0, 10001, 0, 0, 0, 0, 1}, {0, 1, 2}, -1},
        {"coordinate of 1e30", {0, 0, 0, 1, 0, 0, 0, 1e30f, 1}, {0, 1, 2}, -1},
        {"unused vertex of 1e30", {0, 0, 0, 1, 0, 0, 0, 0, 1, 1e30f, 0, 0}, {0, 1, 2}, -1},
        {"not a number", {0, 0, 0, 1, 0, 0, 0, nan, 1}, {0, 1, 2}, -1},
    };
    for (const mesh_case& c : cases) {
        SCOPED_TRACE(c.what);
        shape_id id = shape_from_mesh((int32_t)(c.vertices.size() / 3), c.vertices.data(),
                                      (int32_t)c.indices.size(), c.indices.data());
        if (c.triangles < 0) {
            EXPECT_EQ(id, -1);
            continue;
        }
        ASSERT_GE(id, 0);
        btBvhTriangleMeshShape* mesh = (btBvhTriangleMeshShape*)shape_list_get(id)->shape;
        const btTriangleIndexVertexArray* arrays =
            (const btTriangleIndexVertexArray*)mesh->getMeshInterface();
        EXPECT_EQ(arrays->getIndexedMeshArray()[0].m_numTriangles, c.triangles);
        EXPECT_EQ(shape_list_get(id)->mass, 0.0f);
    }
}

// Hull coordinates are bounded by 500 in magnitude. The bound comes from this table's cubes:
// each, built, is stepped with a ball of radius 0.5 resting on a face, against another face
// and at a corner, through the public calls only; every pose stays finite. Cubes larger than
// the bound are refused (a cube of half side 1,300 stepped to NaN in the first step).
// A sliver: three points within 0.03 of each other and one 560 away. Its least principal
// moment is below float precision of the largest; rounding must not make it negative.
TEST(physics_shapes, sliver_hull_has_no_negative_moment) {
    const uint32_t bits[] = {0x00000000u, 0x00c00000u, 0xbcbc7100u, 0x434147bcu, 0x43b24343u,
                             0x43bcbcbcu, 0xbcbc00bcu, 0x00bcbcbcu, 0x00000000u, 0x00000000u,
                             0x00000000u, 0x00760000u};
    std::vector<float> p(12);
    std::memcpy(p.data(), bits, sizeof(bits));
    shape_id id = quiet_hull(p);
    ASSERT_GE(id, 0);
    const physics_shape* shape = shape_list_get(id);
    for (int axis = 0; axis < 3; axis++) {
        EXPECT_TRUE(std::isfinite(shape->inertia[axis]) && shape->inertia[axis] >= 0.0f)
            << "axis " << axis << ": " << shape->inertia[axis];
    }
}

TEST(physics_shapes, hull_bound_keeps_the_step_finite) {
    struct bound_case {
        float half;  // half side of a cube centred at the origin
        bool built;
    };
    const bound_case cases[] = {
        {0.5f, true},  {10, true},    {100, true},   {250, true},   {500, true},
        {500.5f, false}, {1300, false}, {1400, false}, {1e4f, false}, {6.5e13f, false},
    };
    for (const bound_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "half side " << c.half);
        shape_id id = quiet_hull(box_points(vec3_make(-c.half, -c.half, -c.half),
                                            vec3_make(c.half, c.half, c.half)));
        EXPECT_EQ(id >= 0, c.built);
        if (id < 0) continue;
        const float h = c.half, r = 0.5f;
        const vec3 ball_at[] = {vec3_make(0.2f * h, h + r, -0.3f * h), vec3_make(h + r, 0, 0),
                                vec3_make(h + 0.3f * r, h + 0.3f * r, h + 0.3f * r)};
        for (vec3 at : ball_at) {
            physics_world* w = physics_world_create();
            body_id cube = physics_add_body(w, id, true);
            body_id ball = physics_add_sphere(w, true, r);
            physics_set_position(w, cube, true, vec3_make(0, 0, 0));
            physics_set_position(w, ball, true, at);
            for (int step = 0; step < 10; step++) physics_step(w, 1.0f / 60.0f, 1);
            mat4 tc = physics_body_transform(w, cube), tb = physics_body_transform(w, ball);
            for (int k = 0; k < 16; k++) {
                ASSERT_TRUE(std::isfinite(tc.m[k]) && std::isfinite(tb.m[k]))
                    << "ball at " << at.x << " " << at.y << " " << at.z << ", element " << k;
            }
            delete w;
        }
    }
    // Off-centre hulls are bounded by their coordinates, not their size.
    EXPECT_EQ(quiet_hull(box_points(vec3_make(-1, -1, -1), vec3_make(1, 1, 501))), -1);
    EXPECT_GE(quiet_hull(box_points(vec3_make(499, -500, 499), vec3_make(500, -499, 500))), 0);
}

// A hull at the bound keeps finite mass and inertia: thrown, it flies as a point mass would.
TEST(physics_shapes, hull_at_the_bound_flies) {
    shape_id id = quiet_hull(box_points(vec3_make(-500, -500, -500), vec3_make(500, 500, 500)));
    ASSERT_GE(id, 0);
    physics_world* w = physics_world_create();
    body_id b = physics_add_body(w, id, true);
    physics_set_velocity(w, b, vec3_make(3, 5, -2));
    physics_set_rotation(w, b, true, quat_make(0.1f, 0.2f, 0.3f, 0.9f));
    for (int step = 0; step < 120; step++) physics_step(w, 1.0f / 60.0f, 1);
    mat4 t = physics_body_transform(w, b);
    for (int k = 0; k < 16; k++) EXPECT_TRUE(std::isfinite(t.m[k])) << k;
    // Thrown up at 5 units/s from the origin: 5 t - g t^2 / 2 after t = 2 s.
    EXPECT_NEAR(physics_body_position(w, b).y, 5.0f * 2.0f - 9.81f * 2.0f, 0.5f);
    delete w;
}
