// physics_world.h - internals of the physics module: the world class, body slots, shape
// records and the process-wide services. Included by physics/ sources and the module's tests
// only; every other module uses physics/physics.h.
//
// Frames: Bullet moves a body's centre of mass and keeps its inertia diagonal, so a hull is
// stored in its principal frame (origin at the centre of mass, axes along the principal
// moments). A body's pose as the program sees it (the shape's own origin) is
// bullet_transform * frame^-1; spheres and meshes have the identity frame.
#pragma once

#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>

#include "physics/physics.h"

// Density of hulls and spheres, kg per cubic unit.
static const float physics_density = 1000.0f;
// Body settings shared by static and dynamic bodies.
static const float physics_friction = 0.2f;
static const float physics_restitution = 0.0f;
static const float physics_linear_damping = 0.05f;   // fraction of speed lost per second
static const float physics_angular_damping = 0.05f;
static const float physics_max_linear_velocity = 500.0f;                       // units/s
static const float physics_max_angular_velocity = 0.25f * 3.14159265f * 60.0f;  // rad/s

// Solver and sleep settings of a world; they never change after set-up.
struct physics_settings {
    int num_velocity_steps;                // solver iterations per integration sub-step
    float baumgarte;                       // fraction of penetration removed per step
    float speculative_contact_distance;    // contacts are kept this far apart (units)
    float linear_cast_max_penetration;     // CCD keeps the centre of mass this fraction of
                                           // the inner radius short of a face's distance
    float min_velocity_for_restitution;    // slower approach does not bounce (units/s)
    float time_before_sleep;               // seconds below the sleep threshold
    float point_velocity_sleep_threshold;  // units/s of any point of the body
    bool allow_sleeping;
    bool check_active_edges;               // smooth internal mesh edges
};

// A shape of the shape list, or the private sphere of one body. Counted: the list holds one
// reference, every body one more; the last release frees the Bullet objects.
struct physics_shape {
    btCollisionShape* shape;
    btTransform frame;         // principal frame in shape coordinates (see file comment)
    float mass;                // at the shape's density; 0 for meshes
    btVector3 inertia;         // principal moments at that mass
    float inner_radius;        // centre of mass to the nearest face (for CCD)
    float outer_radius;        // centre of mass to the farthest point; sleep threshold
    int32_t planes;            // face planes of a hull
    int32_t refs;
    // Triangle mesh storage; Bullet's mesh shape points into these.
    btTriangleIndexVertexArray* mesh_arrays;
    btTriangleInfoMap* edge_info;
    float* mesh_vertices;
    int32_t* mesh_indices;
};

void physics_shape_retain(physics_shape* shape);
void physics_shape_release(physics_shape* shape);

// One entry of a world's body pool. The slot keeps its sequence number across reuse so that
// the ids of destroyed bodies go stale.
struct physics_body_slot {
    btRigidBody* body;       // null while the slot is free
    physics_shape* shape;    // counted reference
    uint8_t sequence;
};

class physics_world;

// Bullet's dynamics world with the step of this module: one collision pass, then the
// integration sub-steps on the contacts it found (physics_world.cpp).
class physics_system : public btDiscreteDynamicsWorld {
public:
    physics_system(btDispatcher* dispatcher, btBroadphaseInterface* broadphase,
                   btConstraintSolver* solver, btCollisionConfiguration* configuration,
                   physics_world* owner);
    void step(float dt, int collision_steps, int sub_steps);
    btAlignedObjectArray<btRigidBody*>& dynamic_bodies() { return m_nonStaticRigidBodies; }

protected:
    void updateAabbs() override;

private:
    void solve_and_integrate(float h);
    void integrate(float h);
    physics_world* owner;
};

// The world. Bullet asks it about every broad-phase pair (btOverlapFilterCallback).
class physics_world : public btOverlapFilterCallback {
public:
    physics_world();
    virtual ~physics_world();
    bool needBroadphaseCollision(btBroadphaseProxy* a, btBroadphaseProxy* b) const override;

    physics_settings settings;
    physics_system* system;           // owned
    int32_t collision_steps;          // collision passes per physics_step: 1
    btBroadphaseInterface* broadphase;
    btCollisionDispatcher* dispatcher;
    btRigidBody* body_storage;        // physics_max_bodies bodies, constructed in place
    physics_body_slot slots[physics_max_bodies];
    int32_t body_count;               // slots 0 to body_count - 1 are in use
    bool contacts_full;               // last pass found the maximum of touching pairs
};

// Process-wide services, created by the first world and shared by all later ones: the
// collision pools (manifolds and collision algorithms, the step's scratch memory) and the
// constraint solver (its work arrays). Both run on the calling thread.
extern btDefaultCollisionConfiguration* physics_temp_allocator;
extern btSequentialImpulseConstraintSolver* physics_job_system;

// Gives hull pairs of the dispatcher the narrow phase with a cached separating axis.
void physics_pair_register(btCollisionDispatcher* dispatcher);

// Runs the set-up of a constructed world (called by physics_world_create).
void physics_world_setup(physics_world* world);

// The Bullet body of a live id, or null for a stale id or body_id_none.
btRigidBody* physics_body_object(physics_world* world, body_id body);

// Object layer of a broad-phase proxy (stored as the bit 1 << layer in its filter group).
object_layer physics_proxy_layer(const btBroadphaseProxy* proxy);

// Filter group and mask bits for a body on the object layer.
int physics_layer_group(object_layer layer);
int physics_layer_mask(object_layer layer);
