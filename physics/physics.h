// physics.h - the physics world over Bullet: world and layers, body helpers, shape builders and
// the shape list.
//
// Notes:
//   - Main thread only. A step runs on Bullet's task scheduler (hardware threads - 1 workers
//     and the calling thread) and returns when it is done; with the packaged Bullet, which
//     has no thread support, on the calling thread alone. The same calls give the same
//     motion every run.
//   - Bodies are named by 32-bit ids (index in the low 23 bits, an 8-bit sequence number
//     above); body_id_none names no body. An id goes stale when its body is destroyed: the
//     setters then do nothing and the readers give the origin / the identity.
//   - Shapes are built once (model loading) and named by their index in the shape list;
//     -1 means the build failed.
//   - Units: world units, seconds, radians; rotations are unit quaternions (x, y, z, w).
// Depends on: Bullet 3.24 (inside physics/ only), core/core_math.h.
#pragma once

#include <cstdint>

#include "core/core_math.h"

// ---------------------------------------------------------------------------------------------
// Layers

typedef uint16_t object_layer;
typedef uint8_t broadphase_layer;

// Object layers 0 to 2 exist in the layer tables but no body uses them.
static const object_layer object_layer_unused = 0;
static const object_layer object_layer_static = 3;  // static bodies: environment models
static const object_layer object_layer_moving = 4;  // dynamic bodies: items, greetings, balls
static const int physics_object_layer_count = 5;

static const broadphase_layer broadphase_static = 0;
static const broadphase_layer broadphase_moving = 1;
static const broadphase_layer broadphase_unused = 2;
static const int physics_broadphase_layer_count = 3;

// ---------------------------------------------------------------------------------------------
// Capacities of a world. The food scene caps itself at 3200 items, which stays below them.

static const int physics_max_bodies = 4096;
static const int physics_max_body_pairs = 65536;
static const int physics_max_contact_constraints = 32768;  // body pairs in contact

// ---------------------------------------------------------------------------------------------
// World

// The one physics world class; its definition lives inside physics/ (physics_world.h).
class physics_world;

// Creates a world with the fixed capacities and layers, gravity (0, -9.81, 0). The
// process-wide services are created by the first call and shared by every later world.
physics_world* physics_world_create(void);

// Sets the world's gravity (units/s^2); it acts from the next step on.
void physics_set_gravity(physics_world* world, vec3 gravity);

// Advances the world by dt seconds (0 allowed) with one collision pass and sub_steps
// integration sub-steps (values below 1 count as 1). Blocks until done.
void physics_step(physics_world* world, float dt, int sub_steps);

// True when a body on the object layer may meet bodies of the broad-phase layer.
bool physics_layer_vs_broadphase(object_layer layer, broadphase_layer broadphase);

// True when bodies on object layers a and b may collide.
bool physics_layer_pair_filter(object_layer a, object_layer b);

// ---------------------------------------------------------------------------------------------
// Bodies

typedef uint32_t body_id;
static const body_id body_id_none = 0xFFFFFFFFu;

// Index into the shape list; -1 names a failed build.
typedef int32_t shape_id;

// Creates a body for shape list entry shape (static on object_layer_static, dynamic on
// object_layer_moving) at the origin, asleep. body_id_none for a bad shape id or a full world.
body_id physics_add_body(physics_world* world, shape_id shape, bool dynamic);

// The same for a new sphere of the given radius (density 1000), owned by that body alone.
// body_id_none for a radius that is not positive and finite, or a full world.
body_id physics_add_sphere(physics_world* world, bool dynamic, float radius);

// Moves the body; activate true wakes it, false leaves a sleeping body asleep. A non-finite
// position is ignored.
void physics_set_position(physics_world* world, body_id body, bool activate, vec3 position);

// Turns the body (the quaternion is normalised); activate true wakes it, false leaves a
// sleeping body asleep. A zero or non-finite quaternion is ignored.
void physics_set_rotation(physics_world* world, body_id body, bool activate, quat rotation);

// Replaces the linear velocity of a dynamic body (units/s, clamped to the maximum linear
// speed 500) and wakes it unless the velocity is zero; static bodies ignore it.
void physics_set_velocity(physics_world* world, body_id body, vec3 velocity);

// Sets the body's friction and restitution.
void physics_set_friction_restitution(physics_world* world, body_id body, float friction,
                                      float restitution);

// The body's position; (0, 0, 0) for a stale id.
vec3 physics_body_position(physics_world* world, body_id body);

// The body's rotation and position as a column-major matrix; the identity for a stale id.
mat4 physics_body_transform(physics_world* world, body_id body);

// Removes and destroys every body of the world; every earlier id goes stale.
void physics_clear(physics_world* world);

// ---------------------------------------------------------------------------------------------
// Shapes and the shape list

// A built shape: the Bullet shape and its mass frame (opaque outside physics/).
struct physics_shape;

// Builds the convex hull of n points (x, y, z floats each), prints "  %d convex planes" and
// appends it to the shape list. -1 for no points, a flat / degenerate cloud, or a coordinate
// that is not finite or exceeds 10,000 in magnitude (so that mass and inertia stay finite).
shape_id shape_from_hull(int32_t n, const float* points);

// Builds a static triangle mesh of vertex_count points and index_count / 3 triangles of
// 16-bit indices and appends it. -1 when no valid triangle remains or an index is out of range.
shape_id shape_from_mesh(int32_t vertex_count, const float* vertices, int32_t index_count,
                         const uint16_t* indices);

// Appends a shape to the list, which takes one reference; used by the two builders.
void shape_list_add(physics_shape* shape);

// Number of shapes in the list; the valid ids are 0 to count - 1.
int32_t shape_list_count(void);

// Entry id of the list, or null for an id outside it.
physics_shape* shape_list_get(shape_id id);

// Releases the list's references, last entry first, and its storage (registered at exit).
void shape_list_free(void);
