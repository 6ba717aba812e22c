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
#include <BulletCollision/CollisionDispatch/btCollisionDispatcherMt.h>
#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <BulletDynamics/ConstraintSolver/btSequentialImpulseConstraintSolverMt.h>
#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorldMt.h>
#include <LinearMath/btThreads.h>

#include "physics/physics.h"
#include "physics/physics_broadphase.h"
#include "physics/physics_sched.h"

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

// Convex hull shape with a 4-wide support function. Bullet's own hull support (a scalar loop
// over every point, Bullet on Linux being built without SIMD) runs in every GJK iteration of
// the narrow phase. Points are kept a second time as x, y, z lanes; the support point found
// is the one Bullet's loop would pick (the first of the largest dot products, the same
// single-precision products and sums), so contacts do not change. The shape reports
// physics_hull_shape_type, which routes Bullet's support queries to the virtual below.
static const int physics_hull_shape_type = CUSTOM_CONVEX_SHAPE_TYPE;

class physics_hull_shape : public btConvexHullShape {
public:
    physics_hull_shape();
    ~physics_hull_shape() override;
    // Copies the points into the lanes; call once after the last addPoint.
    void finish();
    btVector3 localGetSupportingVertexWithoutMargin(const btVector3& dir) const override;
    const char* getName() const override { return "physics_hull"; }

private:
    float* lanes;      // x of points 0..3, y of 0..3, z of 0..3, then points 4..7, ...
    int lane_groups;   // groups of 4 points; the last is padded with copies of point 0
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

// The collision dispatcher of a world. Pairs are processed on the task scheduler's threads
// (btCollisionDispatcherMt); on top of that:
//   - collision algorithms come from free lists of fixed-size blocks, one list per thread
//     (physics_world.cpp): the hull-versus-mesh path makes one algorithm per overlapping
//     triangle on every pass, and Bullet's shared pool would serialise every thread on its
//     lock, the heap would be reached thousands of times a step;
//   - after every pass the manifolds are sorted by the broad-phase ids of their two bodies.
//     Threads append the manifolds of new pairs in whatever order they finish; sorted, the
//     islands and the solver see the same order at any worker count, so a run plays the same
//     way every time.
class physics_dispatcher : public btCollisionDispatcherMt, public physics_pair_releaser {
public:
    explicit physics_dispatcher(btCollisionConfiguration* configuration);
    // In parallel; the manifolds the algorithms release are freed after, on the calling thread.
    void release_algorithms(btBroadphasePair* pairs, const char* flagged, int count) override;
    void* allocateCollisionAlgorithm(int size) override;
    void freeCollisionAlgorithm(void* ptr) override;
    void dispatchAllCollisionPairs(btOverlappingPairCache* pairs, const btDispatcherInfo& info,
                                   btDispatcher* dispatcher) override;
    // Body pairs with at least one contact point after the last pass.
    int touching_pairs() const { return touching; }
    // A task for the next pass to run alongside its pairs, on one of its threads (then
    // cleared).
    void (*side_task)(void* context);
    void* side_context;

private:
    struct keyed_manifold {
        uint64_t key;
        btPersistentManifold* manifold;
    };
    btAlignedObjectArray<keyed_manifold> keyed, misfits, merged;  // sort scratch of a pass
    btAlignedObjectArray<btPersistentManifold*> fresh;  // manifolds the pass made
    int touching;
};

// Wall-clock milliseconds of the phases of the last physics_step (benchmark tooling).
struct physics_phase_times {
    double bounds;        // body boxes: computed in parallel, written into the broad phase
    double broadphase;    // pair search
    double narrowphase;   // contact points of every pair
    double islands;       // island union-find, all sub-steps
    double solver;        // island sorting and the solver, all sub-steps
    double integrate;     // clamping, continuous collision and integration, all sub-steps
    double rest;          // gravity, predicted motion, contact refresh, sleep bookkeeping
};

// Sets a solver's three row updates (a row with both limits, a row with a lower limit, a
// split-impulse penetration row) to SSE forms with the same results as Bullet's scalar
// reference rows, bit for bit; leaves them where SSE is not available (physics_rows.cpp).
void physics_rows_install(btSingleConstraintRowSolver& generic, btSingleConstraintRowSolver& lower_limit,
                          btSingleConstraintRowSolver& split);

// A Bullet solver that takes its row updates from physics_rows_install after each set-up:
// Bullet's set-up sets its own rows again whenever the solver mode differs from the last
// solve's.
template <typename Solver>
class physics_rows_solver : public Solver {
protected:
    btScalar solveGroupCacheFriendlySetup(btCollisionObject** bodies, int body_count,
                                          btPersistentManifold** manifolds, int manifold_count,
                                          btTypedConstraint** constraints, int constraint_count,
                                          const btContactSolverInfo& info, btIDebugDraw* draw) override {
        btScalar r = Solver::solveGroupCacheFriendlySetup(bodies, body_count, manifolds, manifold_count,
                                                          constraints, constraint_count, info, draw);
        physics_rows_install(this->m_resolveSingleConstraintRowGeneric,
                             this->m_resolveSingleConstraintRowLowerLimit,
                             this->m_resolveSplitPenetrationImpulse);
        return r;
    }
};

// Bullet's constraint solvers with their working arrays reserved up front, so that a growing
// pile's steps do not grow them: the pool's plain solvers for small islands (and batches of
// them) and the batched multithreaded solver for the one big island (physics_world.cpp).
class physics_pool_solver : public physics_rows_solver<btSequentialImpulseConstraintSolver> {
public:
    void reserve(int bodies, int contacts);
};

class physics_big_solver : public physics_rows_solver<btSequentialImpulseConstraintSolverMt> {
public:
    void reserve(int bodies, int contacts, int manifolds);

protected:
    // The batched path's contact set-up, with the manifolds' cached data in the reserved member
    // array instead of the array Bullet's own set-up takes from the heap on every call.
    void convertContacts(btPersistentManifold** manifolds, int count,
                         const btContactSolverInfo& info) override;
    // Bullet's grid batching of the contact rows, in parallel passes (physics_world.cpp).
    void setupBatchedContactConstraints() override;

private:
    static const int batch_max_chunks = 128;  // grid chunks of 2 x 2 cells, as in Bullet
    static const int batch_blocks = 16;       // blocks of rows and bodies of the passes
    static const int manifold_block = 128;    // manifolds per block of convertContacts
    btAlignedObjectArray<int> block_rows;     // per block of manifolds: its first rows
    btAlignedObjectArray<int> row_run;        // per row: the number of its run of one body pair
    btAlignedObjectArray<int> row_batch;      // per row: its batch (phase x chunks + chunk)
    btAlignedObjectArray<int> body_cell;      // per solver body: its grid cell, 3 ints
    // Rows per block and batch, then where they go; the last row: per batch, its rows, then
    // its first row.
    int batch_counts[batch_blocks + 1][8 * batch_max_chunks];
};

// Unites the elements tags[2k] and tags[2k + 1] of count elements for every k < pairs whose
// first tag is not negative, in that order, into the sets that Bullet's btUnionFind::unite
// would make, and gives each element its set's name as Bullet's would name it (its root:
// uniting a and b puts a's root under b's) in names. Bullet's union-find has no balancing, so
// a pile's paths grow long; here the unions run on a union-find balanced by set size that
// carries each set's Bullet root along. scratch: 3 ints per element.
void physics_unite_pairs(const int* tags, int pairs, int count, int* names,
                         btAlignedObjectArray<int>& scratch);

// Bullet's island manager with its pool of island records made up front, so that steps of a
// growing pile allocate no records (physics_world.cpp).
//
// Both passes over every pair and manifold that island building makes are split in two: what
// each pair or manifold says (island tags, whether it counts) is read in parallel into an
// array, then used on one thread in the same order as Bullet's own loops, so the islands come
// out the same. The passes over every body run in parallel.
//
// The islands are Bullet's: each one is named by the root that Bullet's union-find would give
// it (uniting a and b puts a's root under b's), and they come in the order of those names.
// Two things differ from Bullet's code, not in what they give:
//   - the unions run on physics_unite_pairs;
//   - the bodies of an island come in their tag order (a counting sort) where Bullet's
//     quicksort leaves them in an order of its own. The order of the bodies within an island
//     only numbers them in the solver; the motion does not depend on it.
class physics_island_manager : public btSimulationIslandManagerMt {
public:
    physics_island_manager();
    // The unions of a collision pass serve all its sub-steps: the pairs and the tags they
    // unite do not change between them. prepare_unions (after the broad phase, on the calling
    // thread) numbers the tags and reads each pair's; unite then makes the unions, on any one
    // thread, while the narrow phase runs (it reads neither the pairs' tags nor the names).
    void prepare_unions(btCollisionWorld* world);
    void unite();
    void updateActivationState(btCollisionWorld* world, btDispatcher* dispatcher) override;
    // Bullet's storeIslandActivationState (which is not virtual): each dynamic body's island
    // tag becomes its island's name. Called after updateActivationState and any further unions.
    void store_island_tags(btCollisionWorld* world);
    void buildIslands(btDispatcher* dispatcher, btCollisionWorld* world) override;
    static const int island_pool_large = 16;   // each holds every body of a full world
    static const int island_pool_small = 128;  // each holds 256 bodies

protected:
    void addManifoldsToIslands(btDispatcher* dispatcher) override;

private:
    // Per pair: the island tags of its two bodies to unite, or -1. Per manifold: the island it
    // joins, -1 for none, -2 for one that Bullet's own rule must decide (a kinematic body).
    btAlignedObjectArray<int> pair_tags;
    btAlignedObjectArray<int> manifold_islands;
    btAlignedObjectArray<int> union_scratch;  // of physics_unite_pairs
    btAlignedObjectArray<int> object_tags;    // per object (world array index): its tag, -1
    btAlignedObjectArray<int> island_names;   // per tag: its island's name after the unions
    int tags_count, pair_count;               // of the last prepare_unions
    bool unions_current;                      // island_names holds this pass's unions
    // The counting sort of buildIslands: bodies per island name, then where each island starts.
    btAlignedObjectArray<int> island_start;
    btAlignedObjectArray<btElement> sorted;
    static const int tag_block = 256;       // objects per block of the tag numbering
    btAlignedObjectArray<int> block_first;  // first tag of each block
};

// Bullet's multithreaded dynamics world with the step of this module: one collision pass,
// then the integration sub-steps on the contacts it found (physics_world.cpp).
class physics_system : public btDiscreteDynamicsWorldMt {
public:
    physics_system(btDispatcher* dispatcher, btBroadphaseInterface* broadphase,
                   btConstraintSolverPoolMt* solver_pool, btConstraintSolver* solver_mt,
                   btCollisionConfiguration* configuration, physics_world* owner);
    void step(float dt, int collision_steps, int sub_steps);
    btAlignedObjectArray<btRigidBody*>& dynamic_bodies() { return m_nonStaticRigidBodies; }
    void integrate_range(int begin, int end, float h);
    void bounds_range(int begin, int end);
    // Stops every dynamic body whose pose or velocity is no longer finite (after a step).
    void guard_finite();
    void collect_statics();
    void sweep_statics(const btConvexShape* shape, const btTransform& from, const btTransform& to,
                       ConvexResultCallback& result) const;

protected:
    void updateAabbs() override;
    // Bullet's, with the loops over every body in parallel (each body's state is its own).
    void calculateSimulationIslands() override;
    void updateActivationState(btScalar dt) override;
    void clearForces() override;
    void applyGravity() override;

private:
    // f(body) for every dynamic body, in parallel.
    template <typename F>
    void each_dynamic_body(const F& f) {
        btRigidBody** bodies = m_nonStaticRigidBodies.size() > 0 ? &m_nonStaticRigidBodies[0]
                                                                 : nullptr;
        physics_parallel_for(m_nonStaticRigidBodies.size(), 256, [bodies, &f](int begin, int end) {
            for (int i = begin; i < end; i++) f(bodies[i]);
        });
    }
    void collide();
    void solve_and_integrate(float h);
    physics_world* owner;
    // Indices (into the dynamic bodies) of the bodies the guard found non-finite; room for all.
    btAlignedObjectArray<int> non_finite;
    // Static bodies the continuous-collision sweeps test, with their world boxes.
    btAlignedObjectArray<btCollisionObject*> statics;
    btAlignedObjectArray<btVector3> statics_lo, statics_hi;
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
    physics_dispatcher* dispatcher;
    btRigidBody* body_storage;        // physics_max_bodies bodies, constructed in place
    btTransform* step_start_poses;    // per slot: the pose at the start of the last step
    physics_body_slot slots[physics_max_bodies];
    int32_t body_count;               // slots 0 to body_count - 1 are in use
    bool contacts_full;               // last pass found the maximum of touching pairs
    physics_phase_times phases;       // of the last step
};

// Process-wide services, created by the first world and shared by all later ones:
//   - physics_temp_allocator: the collision configuration with its pools (manifolds, the
//     step's scratch memory);
//   - physics_job_system: the module's task scheduler (physics_sched.h) with hardware
//     threads - 1 worker threads, installed as Bullet's scheduler; with the packaged Bullet,
//     which has no threads, Bullet's sequential scheduler;
//   - physics_solver_pool: one sequential-impulse solver per thread for the small islands,
//     physics_solver_mt: the batched multithreaded solver for large islands (null without
//     thread support, where the pool solves those too).
// Thread rule: worlds are created and stepped on the main thread only, one step at a time.
extern btDefaultCollisionConfiguration* physics_temp_allocator;
extern btITaskScheduler* physics_job_system;
extern btConstraintSolverPoolMt* physics_solver_pool;
extern btConstraintSolver* physics_solver_mt;

// Test and benchmark tooling: steps use this many worker threads besides the calling one
// (at most the scheduler's, hardware threads - 1); a negative count restores that maximum.
// Taken at once when the services exist, otherwise when they are created.
void physics_set_workers(int workers);

// Worker threads the steps use now (0 before the services exist or without thread support).
int physics_workers(void);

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
