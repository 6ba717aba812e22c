// physics_world.cpp - the physics world: process-wide services, set-up, layers and the step.
//
// The step (physics_system::step) makes one collision pass per call and then runs the
// integration sub-steps on the contacts that pass found:
//   1. gravity and damping for the whole dt, predicted motion for swept bounding boxes;
//   2. broad phase and narrow phase once;
//   3. per sub-step of h = dt / sub_steps: islands, the solver (num_velocity_steps
//      iterations at time step h), velocity clamping, integration by h with a sphere cast
//      against static bodies for every body that moves far enough (continuous collision);
//      before every sub-step but the first the contact points are refreshed from the new
//      poses, so penetration depths stay true without another narrow phase;
//   4. sleep bookkeeping for the whole dt.
// More sub-steps therefore cost only solver time, which is what keeps stacks and fast items
// stable where the food scene asks for several.
//
// Continuous collision: items move at up to about 140 units/s and are about one unit large,
// so with discrete collision alone they pass through thin static meshes, and a spinning item
// whose centre of mass reaches the far side of a one-sided mesh falls out. Every dynamic body
// with inner radius r (centre of mass to its nearest face) sweeps a sphere of radius
// (1 - p) r, p = linear_cast_max_penetration, along its motion against static bodies and
// stops at the hit. A body resting on a face keeps its centre r from it, so the sphere never
// holds back resting or sliding bodies; a sub-step that moves the centre less than p r cannot
// bring it within (1 - p) r of a surface it started r from, so shorter motions skip the cast.
//
// Threads: with Bullet built with its thread support, the loops over bodies (bounds, predicted
// motion, integration with its casts), the broad phase's sweep (physics_broadphase.h), the
// narrow phase over pairs, the contact refresh and the solver (the island pool, the batched
// solver for the one big island of a pile) run on the task scheduler's workers and the
// calling thread; the pair cache's updates, island building and sleep bookkeeping stay on the
// calling thread. The packaged Bullet has no threads: the same
// loops then run on the calling thread alone.
#include "physics/physics_world.h"
#include "physics/physics_broadphase.h"
#include "physics/physics_sched.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

// Broad-phase layer of each object layer.
static const broadphase_layer layer_broadphase[physics_object_layer_count] = {
    broadphase_unused, broadphase_unused, broadphase_unused, broadphase_static, broadphase_moving,
};

// ---------------------------------------------------------------------------------------------
// Layers

bool physics_layer_vs_broadphase(object_layer layer, broadphase_layer broadphase) {
    if (layer == object_layer_moving) {
        return broadphase == broadphase_static || broadphase == broadphase_moving;
    }
    if (layer == object_layer_static) return broadphase == broadphase_moving;
    return false;
}

bool physics_layer_pair_filter(object_layer a, object_layer b) {
    if (a == object_layer_moving) return b == object_layer_static || b == object_layer_moving;
    if (a == object_layer_static) return b == object_layer_moving;
    return false;
}

int physics_layer_group(object_layer layer) {
    return layer < physics_object_layer_count ? 1 << layer : 0;
}

int physics_layer_mask(object_layer layer) {
    int mask = 0;
    for (int b = 0; b < physics_object_layer_count; b++) {
        if (physics_layer_pair_filter(layer, (object_layer)b)) mask |= 1 << b;
    }
    return mask;
}

object_layer physics_proxy_layer(const btBroadphaseProxy* proxy) {
    int group = proxy->m_collisionFilterGroup;
    for (int layer = 0; layer < physics_object_layer_count; layer++) {
        if (group == 1 << layer) return (object_layer)layer;
    }
    return (object_layer)physics_object_layer_count;  // not a body of this module
}

// ---------------------------------------------------------------------------------------------
// Contact rules

// Friction combines as the geometric mean, restitution as the larger of the two: a bouncy
// item bounces on a dead floor (Bullet's default product would cancel every bounce).
static btScalar combine_friction(const btCollisionObject* a, const btCollisionObject* b) {
    return std::sqrt(a->getFriction() * b->getFriction());
}

static btScalar combine_restitution(const btCollisionObject* a, const btCollisionObject* b) {
    return btMax(a->getRestitution(), b->getRestitution());
}

// Smooths contacts on internal edges of triangle meshes (meshes carry CF_CUSTOM_MATERIAL_
// CALLBACK, so only their contacts come here).
static bool contact_added(btManifoldPoint& point, const btCollisionObjectWrapper* a, int part_a,
                          int index_a, const btCollisionObjectWrapper* b, int part_b,
                          int index_b) {
    if (a->getCollisionShape()->getShapeType() == TRIANGLE_SHAPE_PROXYTYPE) {
        btAdjustInternalEdgeContacts(point, a, b, part_a, index_a);
    } else if (b->getCollisionShape()->getShapeType() == TRIANGLE_SHAPE_PROXYTYPE) {
        btAdjustInternalEdgeContacts(point, b, a, part_b, index_b);
    }
    return true;
}

// Whether the previous pass of the world being stepped found physics_max_contact_constraints
// touching pairs (steps run one at a time; written on the calling thread before the narrow
// phase, only read by its threads).
static struct {
    bool contacts_full;
} pass_state;

// Narrow phase for one broad-phase pair. While the contact constraints are at capacity, pairs
// that have not met before are left out; pairs already in contact carry on.
static void near_callback(btBroadphasePair& pair, btCollisionDispatcher& dispatcher,
                          const btDispatcherInfo& info) {
    if (!pair.m_algorithm && pass_state.contacts_full) return;
    btCollisionDispatcher::defaultNearCallback(pair, dispatcher, info);
}

// ---------------------------------------------------------------------------------------------
// Services and the parallel loops

btDefaultCollisionConfiguration* physics_temp_allocator = nullptr;
btITaskScheduler* physics_job_system = nullptr;
btConstraintSolverPoolMt* physics_solver_pool = nullptr;
btConstraintSolver* physics_solver_mt = nullptr;

// Worker count asked for by physics_set_workers; negative: all of the scheduler's.
static struct {
    int requested_workers;
} services_state = {-1};

static void apply_workers(void) {
    int threads = services_state.requested_workers < 0 ? physics_job_system->getMaxNumThreads()
                                                      : services_state.requested_workers + 1;
    physics_job_system->setNumThreads(threads);  // clamped to 1 .. the pool
}

void physics_set_workers(int workers) {
    services_state.requested_workers = workers;
    if (physics_job_system) apply_workers();
}

int physics_workers(void) {
    return physics_job_system ? physics_job_system->getNumThreads() - 1 : 0;
}

static void services_create(void) {
    if (!physics_temp_allocator) {
        // Manifold pool sized by the contact constraints: one manifold (880 bytes) per
        // touching pair, 29 MB taken once; pairs near each other but not touching also hold
        // one, and beyond the pool Bullet takes them from the heap. Collision algorithms
        // come from the heap (physics_dispatcher), so their pool is left minimal.
        btDefaultCollisionConstructionInfo info;
        info.m_defaultMaxPersistentManifoldPoolSize = physics_max_contact_constraints;
        info.m_defaultMaxCollisionAlgorithmPoolSize = 1;
        physics_temp_allocator = new btDefaultCollisionConfiguration(info);
    }
    if (!physics_job_system) {
        // The module's scheduler starts hardware threads - 1 workers now (none on a machine
        // reporting one thread). The packaged Bullet has no thread support: its sequential
        // scheduler then runs every loop on the calling thread.
#if BT_THREADSAFE
        int hardware = (int)std::thread::hardware_concurrency();
        btITaskScheduler* scheduler = new physics_scheduler(std::max(hardware, 1) - 1);
#else
        btITaskScheduler* scheduler = btGetSequentialTaskScheduler();
#endif
        btSetTaskScheduler(scheduler);
        physics_job_system = scheduler;
        apply_workers();
        // Reserves: the big solver for a full pile (about three touching neighbours per body,
        // up to four points each), a pool solver for what the island manager hands it (small
        // islands, batched up to a few hundred bodies; without thread support the one pool
        // solver also takes the big island).
        int solvers = scheduler->getMaxNumThreads();
        btConstraintSolver* pool[BT_MAX_THREAD_COUNT];
        for (int i = 0; i < solvers; i++) {
            physics_pool_solver* solver = new physics_pool_solver();
#if BT_THREADSAFE
            solver->reserve(1024, 8192);
#else
            solver->reserve(physics_max_bodies + 1, 4 * 4 * physics_max_bodies);
#endif
            pool[i] = solver;
        }
        physics_solver_pool = new btConstraintSolverPoolMt(pool, solvers);
#if BT_THREADSAFE
        // Batches of 16 to 32 contact rows (Bullet's default: 50 to 100): a phase of a
        // thousand-item pile's solver iteration then has enough batches for every thread.
        btSequentialImpulseConstraintSolverMt::s_minBatchSize = 16;
        btSequentialImpulseConstraintSolverMt::s_maxBatchSize = 32;
        physics_big_solver* big = new physics_big_solver();
        big->reserve(physics_max_bodies + 1, 4 * 4 * physics_max_bodies, 4 * physics_max_bodies);
        physics_solver_mt = big;
#endif
    }
}

void physics_pool_solver::reserve(int bodies, int contacts) {
    m_tmpSolverBodyPool.reserve(bodies);
    m_tmpSolverContactConstraintPool.reserve(contacts);
    m_tmpSolverContactFrictionConstraintPool.reserve(2 * contacts);  // up to two directions
    m_orderTmpConstraintPool.reserve(contacts);
    m_orderFrictionConstraintPool.reserve(2 * contacts);
    m_kinematicBodyUniqueIdToSolverBodyTable.reserve(physics_max_bodies + 1);
}

void physics_big_solver::reserve(int bodies, int contacts, int manifolds) {
    m_tmpSolverBodyPool.reserve(bodies);
    m_tmpSolverContactConstraintPool.reserve(contacts);
    m_tmpSolverContactFrictionConstraintPool.reserve(contacts);  // one direction (the default)
    m_orderTmpConstraintPool.reserve(contacts);
    m_orderFrictionConstraintPool.reserve(contacts);
    m_kinematicBodyUniqueIdToSolverBodyTable.reserve(physics_max_bodies + 1);
    m_manifoldCachedInfoArray.reserve(manifolds);
    block_rows.reserve(2 * (manifolds / manifold_block + 2));
    m_rollingFrictionIndexTable.reserve(contacts);
    m_batchedContactConstraints.m_constraintIndices.reserve(contacts);
    // Batches: at most 128 grid chunks in each of 8 phases.
    m_batchedContactConstraints.m_batches.reserve(128 * 8);
    m_batchedContactConstraints.m_phases.reserve(64);
    m_batchedContactConstraints.m_phaseGrainSize.reserve(64);
    m_batchedContactConstraints.m_phaseOrder.reserve(64);
    // The batching's scratch (setupBatchedContactConstraints). Bullet's own batching, with its
    // scratch memory, is only reached by islands too small to batch, which it leaves unbatched.
    row_run.reserve(contacts);
    row_batch.reserve(contacts);
    body_cell.reserve(3 * bodies);
}


void physics_big_solver::convertContacts(btPersistentManifold** manifolds, int count,
                                         const btContactSolverInfo& info) {
    if (!m_useBatching || count == 0) {
        btSequentialImpulseConstraintSolverMt::convertContacts(manifolds, count, info);
        return;
    }
    if (m_fixedBodyId < 0) {
        m_fixedBodyId = m_tmpSolverBodyPool.size();
        m_tmpSolverBodyPool.resizeNoInitialize(m_fixedBodyId + 1);  // initSolverBody fills it
        initSolverBody(&m_tmpSolverBodyPool[m_fixedBodyId], nullptr, info.m_timeStep);
    }
    // Per block of manifolds, in parallel: their touching points, and each manifold's first
    // constraint index counted from the block's start. Then the blocks' starts (a running
    // count over the blocks), and the constraints themselves, in parallel. (A running count
    // over the manifolds on one thread would read every manifold's record back from the
    // thread that wrote it.)
    m_manifoldCachedInfoArray.resizeNoInitialize(count);
    btContactManifoldCachedInfo* cached = &m_manifoldCachedInfoArray[0];
    const int blocks = physics_block_count(count, manifold_block);
    block_rows.resizeNoInitialize(2 * (blocks + 1));
    int* starts = &block_rows[0];  // per block: first contact row, first rolling friction row
    physics_parallel_blocks(count, manifold_block, [this, cached, manifolds, &info, starts](
                                                       int b, int first, int end) {
        internalCollectContactManifoldCachedInfo(cached + first, manifolds + first, end - first,
                                                 info);
        int contacts = 0, rolling = 0;
        for (int m = first; m < end; m++) {
            cached[m].contactIndex = contacts;
            cached[m].rollingFrictionIndex = rolling;
            contacts += cached[m].numTouchingContacts;
            for (int i = 0; i < cached[m].numTouchingContacts; i++) {
                if (cached[m].contactHasRollingFriction[i]) rolling += 3;
            }
        }
        starts[2 * (b + 1)] = contacts;
        starts[2 * (b + 1) + 1] = rolling;
    });
    starts[0] = starts[1] = 0;
    for (int b = 0; b < blocks; b++) {
        starts[2 * (b + 1)] += starts[2 * b];
        starts[2 * (b + 1) + 1] += starts[2 * b + 1];
    }
    int contacts = starts[2 * blocks], rolling = starts[2 * blocks + 1];
    m_tmpSolverContactConstraintPool.resizeNoInitialize(contacts);
    m_rollingFrictionIndexTable.resizeNoInitialize(contacts);
    m_tmpSolverContactFrictionConstraintPool.resizeNoInitialize(contacts * m_numFrictionDirections);
    m_tmpSolverContactRollingFrictionConstraintPool.resizeNoInitialize(rolling);
    physics_parallel_blocks(count, manifold_block, [this, cached, starts](int b, int first,
                                                                          int end) {
        for (int m = first; m < end; m++) {
            cached[m].contactIndex += starts[2 * b];
            cached[m].rollingFrictionIndex += starts[2 * b + 1];
        }
        internalAllocContactConstraints(cached + first, end - first);
    });
    setupBatchedContactConstraints();
    setupAllContactConstraints(info);
}


// Bullet's grid batching (btBatchedConstraints, 2D grid) with the same phase and cell for every
// row, computed in parallel passes where Bullet's loops run on one thread:
//   - a run is a stretch of consecutive rows of one body pair; its number picks its phase,
//     unless its bodies lie in two neighbouring cells along an axis of the grid, which fixes
//     that axis's bit of the phase;
//   - the grid's cells are at least as large as the largest body-to-body offset of a row, one
//     axis (the one with the fewest cells) is collapsed, and the cells grow by 1.25 until the
//     grid has at most 128 chunks of 2 x 2 cells;
//   - a row's batch is the chunk, in its phase's offset of the grid, that holds the lower of its
//     bodies' cells on each axis.
// Rows of one batch keep their order. Which rows share a batch beyond that only decides what
// runs in parallel: a phase's batches share no moving body. Here consecutive cells of a phase
// are joined until a batch has s_minBatchSize rows, and the batches stay in cell order (Bullet
// sorts them by size), so one thread's run of a phase's batches covers about the same part of
// the pile in every phase and iteration, and the bodies it works on stay in its cache.
void physics_big_solver::setupBatchedContactConstraints() {
    btConstraintArray& rows = m_tmpSolverContactConstraintPool;
    const int row_count = rows.size();
    if (row_count < s_minBatchSize * 4 ||
        s_contactBatchingMethod != btBatchedConstraints::BATCHING_METHOD_SPATIAL_GRID_2D) {
        btSequentialImpulseConstraintSolverMt::setupBatchedContactConstraints();
        return;
    }
    const int body_count = m_tmpSolverBodyPool.size();
    const btSolverBody* bodies = &m_tmpSolverBodyPool[0];
    const btSolverConstraint* row = &rows[0];
    row_run.resizeNoInitialize(row_count);
    row_batch.resizeNoInitialize(row_count);
    body_cell.resizeNoInitialize(3 * body_count);
    int* run = &row_run[0];
    int* batch_of = &row_batch[0];
    int* cell = &body_cell[0];
    // Block b of count items: [begin, end).
    auto block = [](int count, int b, int& begin, int& end) {
        begin = (int)((long long)count * b / batch_blocks);
        end = (int)((long long)count * (b + 1) / batch_blocks);
    };
    // Runs f(b) for every block b, in parallel.
    auto each_block = [](const auto& f) {
        physics_parallel_for(batch_blocks, 1, [&f](int b0, int b1) {
            for (int b = b0; b < b1; b++) f(b);
        });
    };
    auto dynamic = [bodies](int i) { return bodies[i].internalGetInvMass().x() > btScalar(0); };
    auto run_start = [row](int i) {
        return i == 0 || row[i].m_solverBodyIdA != row[i - 1].m_solverBodyIdA ||
               row[i].m_solverBodyIdB != row[i - 1].m_solverBodyIdB;
    };

    // Runs begun in each block of rows; the box around the moving bodies.
    int block_runs[batch_blocks];
    btVector3 block_lo[batch_blocks], block_hi[batch_blocks];
    each_block([&](int b) {
        int begin, end, count = 0;
        block(row_count, b, begin, end);
        for (int i = begin; i < end; i++) count += run_start(i);
        block_runs[b] = count;
        btVector3 lo(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT), hi = -lo;
        block(body_count, b, begin, end);
        for (int i = begin; i < end; i++) {
            if (!dynamic(i)) continue;
            lo.setMin(bodies[i].getWorldTransform().getOrigin());
            hi.setMax(bodies[i].getWorldTransform().getOrigin());
        }
        block_lo[b] = lo;
        block_hi[b] = hi;
    });
    btVector3 lo(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT), hi = -lo;
    int first_run[batch_blocks];
    for (int b = 0, runs = 0; b < batch_blocks; b++) {
        first_run[b] = runs;
        runs += block_runs[b];
        lo.setMin(block_lo[b]);
        hi.setMax(block_hi[b]);
    }

    // Each row's run number; the largest offset between the two moving bodies of a run.
    btVector3 block_extent[batch_blocks];
    each_block([&](int b) {
        int begin, end;
        block(row_count, b, begin, end);
        btVector3 extent = btVector3(1, 1, 1) * 0.001;
        int r = first_run[b] - 1;
        for (int i = begin; i < end; i++) {
            if (run_start(i)) {
                r++;
                int a = row[i].m_solverBodyIdA, c = row[i].m_solverBodyIdB;
                if (dynamic(a) && dynamic(c)) {
                    btVector3 delta = bodies[c].getWorldTransform().getOrigin() -
                                      bodies[a].getWorldTransform().getOrigin();
                    extent.setMax(delta.absolute());
                }
            }
            run[i] = r;
        }
        block_extent[b] = extent;
    });
    btVector3 cell_size = btVector3(1, 1, 1) * 0.001;
    for (int b = 0; b < batch_blocks; b++) cell_size.setMax(block_extent[b]);

    // The grid, as Bullet sizes it.
    btVector3 grid_extent = hi - lo;
    grid_extent.setMax(btVector3(btScalar(1), btScalar(1), btScalar(1)));
    auto cells_along = [&grid_extent, &cell_size](int k) {
        return int(1.0 + grid_extent[k] / cell_size[k]);
    };
    int collapse = 0;
    for (int k = 0; k < 3; k++) {
        if (cells_along(k) < cells_along(collapse)) collapse = k;
    }
    cell_size[collapse] = grid_extent[collapse] * 2.0f;
    const int phase_mask = 7 & ~(1 << collapse);
    int chunk_dim[3], chunks;
    for (;;) {
        for (int k = 0; k < 3; k++) chunk_dim[k] = btMax(1, cells_along(k) / 2);
        chunks = chunk_dim[0] * chunk_dim[1] * chunk_dim[2];
        float float_chunks = float(chunk_dim[0]) * float(chunk_dim[1]) * float(chunk_dim[2]);
        if (chunks <= batch_max_chunks && float_chunks <= batch_max_chunks) break;
        cell_size *= 1.25;
    }
    const btVector3 inverse_cell = btVector3(1, 1, 1) / cell_size;
    each_block([&](int b) {
        int begin, end;
        block(body_count, b, begin, end);
        for (int i = begin; i < end; i++) {
            if (dynamic(i)) {
                btVector3 v = (bodies[i].getWorldTransform().getOrigin() - lo) * inverse_cell;
                cell[3 * i] = int(v.x());
                cell[3 * i + 1] = int(v.y());
                cell[3 * i + 2] = int(v.z());
            } else {
                cell[3 * i] = cell[3 * i + 1] = cell[3 * i + 2] = -1;
            }
        }
    });

    // Each row's batch (phase x chunks + chunk), counted per block.
    const int batch_ids = 8 * chunks;
    each_block([&](int b) {
        int* count = batch_counts[b];
        for (int j = 0; j < batch_ids; j++) count[j] = 0;
        int begin, end;
        block(row_count, b, begin, end);
        for (int i = begin; i < end; i++) {
            int a = row[i].m_solverBodyIdA, c = row[i].m_solverBodyIdB;
            int phase = run[i] & phase_mask;
            int coord[3];
            if (dynamic(a) && dynamic(c)) {
                for (int k = 0; k < 3; k++) {
                    int low = btMin(cell[3 * a + k], cell[3 * c + k]);
                    int high = btMax(cell[3 * a + k], cell[3 * c + k]);
                    if (low != high) {
                        if ((low & 1) == 0) {
                            phase &= ~(1 << k);
                        } else {
                            phase |= (1 << k);
                            phase &= phase_mask;
                        }
                    }
                    coord[k] = low;
                }
            } else {
                int d = dynamic(a) ? a : c;
                for (int k = 0; k < 3; k++) coord[k] = cell[3 * d + k];
            }
            int chunk[3];
            for (int k = 0; k < 3; k++) {
                chunk[k] = (coord[k] - ((phase >> k) & 1)) / 2;
                btClamp(chunk[k], 0, chunk_dim[k] - 1);
            }
            int id = phase * chunks + chunk[0] + chunk[1] * chunk_dim[0] +
                     chunk[2] * chunk_dim[0] * chunk_dim[1];
            batch_of[i] = id;
            count[id]++;
        }
    });

    // Where each block's rows of each batch go: batches in phase and cell order, blocks in order
    // within a batch. Each batch's rows (the blocks' counts added up in parallel, by ranges of
    // batches), then the batches' first rows on this thread, then each block's first row in
    // each batch, in parallel. The batches: consecutive cells of a phase joined up to the
    // minimum size.
    int* batch_first = batch_counts[batch_blocks];
    each_block([&](int b) {
        int begin, end;
        block(batch_ids, b, begin, end);
        for (int id = begin; id < end; id++) {
            int n = 0;
            for (int k = 0; k < batch_blocks; k++) n += batch_counts[k][id];
            batch_first[id] = n;
        }
    });
    btBatchedConstraints& out = m_batchedContactConstraints;
    out.m_constraintIndices.resizeNoInitialize(row_count);
    out.m_batches.resizeNoInitialize(0);
    out.m_phases.resizeNoInitialize(0);
    int placed = 0;
    for (int phase = 0; phase < 8; phase++) {
        if ((phase & phase_mask) != phase) continue;  // the collapsed axis's phases hold no rows
        int phase_begin = out.m_batches.size();
        int open = -1;  // first row of the batch being joined, -1 for none
        for (int id = phase * chunks; id < (phase + 1) * chunks; id++) {
            int first = placed;
            placed += batch_first[id];
            batch_first[id] = first;
            if (placed == first) continue;
            if (open < 0) open = first;
            if (placed - open >= s_minBatchSize) {
                out.m_batches.push_back(btBatchedConstraints::Range(open, placed));
                open = -1;
            }
        }
        if (open >= 0) out.m_batches.push_back(btBatchedConstraints::Range(open, placed));
        if (out.m_batches.size() > phase_begin) {
            out.m_phases.push_back(btBatchedConstraints::Range(phase_begin, out.m_batches.size()));
        }
    }
    each_block([&](int b) {
        int begin, end;
        block(batch_ids, b, begin, end);
        for (int id = begin; id < end; id++) {
            int next = batch_first[id];
            for (int k = 0; k < batch_blocks; k++) {
                int n = batch_counts[k][id];
                batch_counts[k][id] = next;
                next += n;
            }
        }
    });
    int* indices = &out.m_constraintIndices[0];
    each_block([&](int b) {
        int* next = batch_counts[b];
        int begin, end;
        block(row_count, b, begin, end);
        for (int i = begin; i < end; i++) indices[next[batch_of[i]]++] = i;
    });
    out.m_phaseOrder.resizeNoInitialize(out.m_phases.size());
    out.m_phaseGrainSize.resizeNoInitialize(out.m_phases.size());
    for (int p = 0; p < out.m_phases.size(); p++) {
        out.m_phaseOrder[p] = p;
        out.m_phaseGrainSize[p] = 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Dispatcher

physics_dispatcher::physics_dispatcher(btCollisionConfiguration* configuration)
    : btCollisionDispatcherMt(configuration, 40), side_task(nullptr), side_context(nullptr),
      touching(0) {
    // One batch list per possible thread index, whatever worker count is chosen later.
    m_batchManifoldsPtr.resize(BT_MAX_THREAD_COUNT);
    m_batchReleasePtr.resize(BT_MAX_THREAD_COUNT);
    // Room up front for a full world's manifolds (one per broad-phase pair at most), so that a
    // growing pile does not grow these arrays step after step.
    m_manifoldsPtr.reserve(physics_max_body_pairs);
    keyed.reserve(physics_max_body_pairs);
    misfits.reserve(physics_max_body_pairs);
    merged.reserve(physics_max_body_pairs);
    fresh.reserve(physics_max_body_pairs);
    for (int i = 0; i < (int)BT_MAX_THREAD_COUNT; i++) {
        m_batchManifoldsPtr[i].reserve(1024);
        m_batchReleasePtr[i].reserve(1024);
    }
}

// Collision algorithms come from one process-wide arena of fixed-size blocks, handed out
// through a free list per thread, so that the steady creation and release of algorithms (one
// per overlapping triangle and pass) neither takes a lock nor reaches the heap. Threads trade
// whole batches of blocks through a shared stock under a mutex: a thread that frees more than
// it allocates (the main thread releases the algorithms of parted pairs) hands batches back,
// one that runs dry takes a batch from the stock or cuts a fresh one from the arena. Larger
// requests, and any once the arena is used up, go to the heap; a block's address tells which.
namespace {

const size_t algorithm_block_size = 512;  // bytes; Bullet's algorithms are smaller
const int algorithm_batch = 256;          // blocks moved between a thread and the stock at once
const size_t algorithm_block_count = 65536;  // live algorithms of a full pile, with room

struct free_block {
    free_block* next;
};

struct thread_blocks {
    free_block* head;
    int count;
};
thread_local thread_blocks local_blocks = {nullptr, 0};

struct algorithm_arena {
    char* base;
    std::atomic<size_t> used_batches;
    std::mutex stock_mutex;
    btAlignedObjectArray<free_block*> stock;  // chains of algorithm_batch blocks

    algorithm_arena()
        : base((char*)btAlignedAlloc(algorithm_block_size * algorithm_block_count, 16)), used_batches(0) {
        stock.reserve((int)(algorithm_block_count / algorithm_batch));  // never grows past this
    }
    bool owns(const void* p) const {
        return base && (const char*)p >= base && (const char*)p < base + algorithm_block_size * algorithm_block_count;
    }
};

algorithm_arena& arena() {
    static algorithm_arena* a = new algorithm_arena();  // lives until the process ends
    return *a;
}

void refill(thread_blocks& t) {
    algorithm_arena& a = arena();
    {
        std::lock_guard<std::mutex> lock(a.stock_mutex);
        if (a.stock.size() > 0) {
            t.head = a.stock[a.stock.size() - 1];
            t.count = algorithm_batch;
            a.stock.pop_back();
            return;
        }
    }
    size_t batch = a.used_batches.fetch_add(1);
    if (!a.base || (batch + 1) * algorithm_batch > algorithm_block_count) return;
    char* first = a.base + batch * algorithm_batch * algorithm_block_size;
    for (int i = algorithm_batch - 1; i >= 0; i--) {
        free_block* b = (free_block*)(first + (size_t)i * algorithm_block_size);
        b->next = t.head;
        t.head = b;
    }
    t.count = algorithm_batch;
}

}  // namespace

void* physics_dispatcher::allocateCollisionAlgorithm(int size) {
    if ((size_t)size > algorithm_block_size) return btAlignedAlloc((size_t)size, 16);
    thread_blocks& t = local_blocks;
    if (!t.head) refill(t);
    if (!t.head) return btAlignedAlloc((size_t)size, 16);
    free_block* b = t.head;
    t.head = b->next;
    t.count--;
    return b;
}

void physics_dispatcher::freeCollisionAlgorithm(void* ptr) {
    algorithm_arena& a = arena();
    if (!a.owns(ptr)) {
        btAlignedFree(ptr);
        return;
    }
    thread_blocks& t = local_blocks;
    free_block* b = (free_block*)ptr;
    b->next = t.head;
    t.head = b;
    t.count++;
    if (t.count < 2 * algorithm_batch) return;
    // Hand one batch back: the first algorithm_batch blocks of the list.
    free_block* chain = t.head;
    free_block* last = chain;
    for (int i = 1; i < algorithm_batch; i++) last = last->next;
    t.head = last->next;
    last->next = nullptr;
    t.count -= algorithm_batch;
    std::lock_guard<std::mutex> lock(a.stock_mutex);
    a.stock.push_back(chain);
}

void physics_dispatcher::release_algorithms(btBroadphasePair* pairs, const char* flagged,
                                            int count) {
    m_batchUpdating = true;  // released manifolds go to per-thread lists
    physics_parallel_for(count, 256, [this, pairs, flagged](int begin, int end) {
        for (int k = begin; k < end; k++) {
            btBroadphasePair& pair = pairs[k];
            if (!flagged[k] || !pair.m_algorithm) continue;
            pair.m_algorithm->~btCollisionAlgorithm();
            freeCollisionAlgorithm(pair.m_algorithm);
            pair.m_algorithm = nullptr;
        }
    });
    m_batchUpdating = false;
    for (int t = 0; t < m_batchReleasePtr.size(); t++) {
        btAlignedObjectArray<btPersistentManifold*>& gone = m_batchReleasePtr[t];
        for (int j = 0; j < gone.size(); j++) releaseManifold(gone[j]);
        gone.resizeNoInitialize(0);
    }
}

// Sort key of a manifold: the broad-phase ids of its two bodies (one manifold per pair).
static uint64_t manifold_key(const btPersistentManifold* m) {
    uint32_t a = (uint32_t)m->getBody0()->getBroadphaseHandle()->m_uniqueId;
    uint32_t b = (uint32_t)m->getBody1()->getBroadphaseHandle()->m_uniqueId;
    return ((uint64_t)a << 32) | b;
}

void physics_dispatcher::dispatchAllCollisionPairs(btOverlappingPairCache* pairs,
                                                   const btDispatcherInfo& info,
                                                   btDispatcher* dispatcher) {
    (void)dispatcher;
    touching = 0;
    int pair_count = pairs->getNumOverlappingPairs();
    if (pair_count > 0) {
        btBroadphasePair* pair_array = pairs->getOverlappingPairArrayPtr();
        btNearCallback callback = getNearCallback();
        m_batchUpdating = true;  // new and released manifolds go to per-thread lists
        // The side task, if any, takes the loop's first grain of indices alone.
        const int side = side_task ? m_grainSize : 0;
        physics_parallel_for(pair_count + side, m_grainSize,
                             [pair_array, callback, this, &info, side](int begin, int end) {
            if (begin < side) {
                side_task(side_context);
                begin = side;
            }
            for (int i = begin; i < end; i++) callback(pair_array[i - side], *this, info);
        });
        m_batchUpdating = false;
    } else if (side_task) {
        side_task(side_context);
    }
    side_task = nullptr;
    // The array holds the last pass's sorted manifolds, less those the broad phase released
    // since (each release moves the last manifold into the freed slot). The pass's new
    // manifolds are kept apart until the end; those released during the pass leave now, in
    // the same way (one that the pass also made is not in the array yet: it joins it first).
    fresh.resizeNoInitialize(0);
    for (int t = 0; t < m_batchManifoldsPtr.size(); t++) {
        btAlignedObjectArray<btPersistentManifold*>& made = m_batchManifoldsPtr[t];
        for (int j = 0; j < made.size(); j++) fresh.push_back(made[j]);
        made.resizeNoInitialize(0);
    }
    for (int t = 0; t < m_batchReleasePtr.size(); t++) {
        btAlignedObjectArray<btPersistentManifold*>& gone = m_batchReleasePtr[t];
        for (int j = 0; j < gone.size(); j++) {
            btPersistentManifold* m = gone[j];
            int at = m->m_index1a;
            if (at < 0 || at >= m_manifoldsPtr.size() || m_manifoldsPtr[at] != m) {
                fresh.remove(m);
                m->m_index1a = m_manifoldsPtr.size();
                m_manifoldsPtr.push_back(m);
            }
            releaseManifold(m);
        }
        gone.resizeNoInitialize(0);
    }
    int old_count = m_manifoldsPtr.size();
    int n = old_count + fresh.size();
    if (n == 0) return;
    for (int j = 0; j < fresh.size(); j++) m_manifoldsPtr.push_back(fresh[j]);
    // Keys first, in parallel (each chases three pointers), so that the rest compares numbers;
    // the touching pairs are counted on the way.
    keyed.resizeNoInitialize(n);
    keyed_manifold* k = &keyed[0];
    btPersistentManifold** m = &m_manifoldsPtr[0];
    std::atomic<int> count(0);
    physics_parallel_for(n, 256, [k, m, &count](int begin, int end) {
        int c = 0;
        for (int i = begin; i < end; i++) {
            k[i].key = manifold_key(m[i]);
            k[i].manifold = m[i];
            c += m[i]->getNumContacts() > 0;
        }
        count.fetch_add(c);
    });
    touching = count.load();
    // The manifolds moved into freed slots came from the end of a sorted array, so each lies
    // above some manifold after it; every other old one lies below all that follow it. Those
    // stay, in order; the moved and the new ones are sorted apart and merged back.
    // Walked from the end, the kept ones gather in order at the end of the old part.
    misfits.resizeNoInitialize(0);
    int first_kept = old_count;
    uint64_t below = UINT64_MAX;  // least key after i among the old manifolds
    for (int i = old_count - 1; i >= 0; i--) {
        keyed_manifold e = k[i];
        if (e.key < below) {
            k[--first_kept] = e;  // at i or above: nothing unread is overwritten
            below = e.key;
        } else {
            misfits.push_back(e);
        }
    }
    for (int i = old_count; i < n; i++) misfits.push_back(k[i]);
    int moved = misfits.size();
    keyed_manifold* out = k;
    if (moved > 0) {
        keyed_manifold* f = &misfits[0];
        auto less = [](const keyed_manifold& a, const keyed_manifold& b) { return a.key < b.key; };
        std::sort(f, f + moved, less);  // keys are unique: one manifold per pair
        merged.resizeNoInitialize(n);
        std::merge(k + first_kept, k + old_count, f, f + moved, &merged[0], less);
        out = &merged[0];
    }
    physics_parallel_for(n, 256, [out, m](int begin, int end) {
        for (int i = begin; i < end; i++) {
            m[i] = out[i].manifold;
            m[i]->m_index1a = i;  // releaseManifold finds them by it
        }
    });
}

// ---------------------------------------------------------------------------------------------
// World

physics_world::physics_world()
    : system(nullptr), collision_steps(1), broadphase(nullptr), dispatcher(nullptr),
      body_storage(nullptr), step_start_poses(nullptr), body_count(0), contacts_full(false),
      phases() {
    settings.num_velocity_steps = 10;
    settings.baumgarte = 0.2f;
    settings.speculative_contact_distance = 0.02f;
    settings.linear_cast_max_penetration = 0.25f;
    settings.min_velocity_for_restitution = 1.0f;
    settings.time_before_sleep = 0.5f;
    settings.point_velocity_sleep_threshold = 0.03f;
    settings.allow_sleeping = true;
    settings.check_active_edges = true;
    for (int i = 0; i < physics_max_bodies; i++) {
        slots[i].body = nullptr;
        slots[i].shape = nullptr;
        slots[i].sequence = 0;
    }
}

physics_world::~physics_world() {
    if (system) physics_clear(this);
    delete system;
    delete dispatcher;
    btOverlappingPairCache* pairs = broadphase ? broadphase->getOverlappingPairCache() : nullptr;
    delete broadphase;  // does not own the pair cache it was given
    delete pairs;
    btAlignedFree(body_storage);
    btAlignedFree(step_start_poses);
}

bool physics_world::needBroadphaseCollision(btBroadphaseProxy* a, btBroadphaseProxy* b) const {
    object_layer la = physics_proxy_layer(a);
    object_layer lb = physics_proxy_layer(b);
    if (la >= physics_object_layer_count || lb >= physics_object_layer_count) return false;
    if (!physics_layer_vs_broadphase(la, layer_broadphase[lb])) return false;
    if (!physics_layer_vs_broadphase(lb, layer_broadphase[la])) return false;
    if (!physics_layer_pair_filter(la, lb)) return false;
    // Capacity: no new pair once the cache is full (pairs already in it stay).
    return broadphase->getOverlappingPairCache()->getNumOverlappingPairs() < physics_max_body_pairs;
}

// Broad-phase pair cache grown to the world's pair capacity at once: the cache doubles its array
// and hash tables as pairs come, which a growing pile would do step after step; it has no call
// to size them, so the set-up adds that many pairs of placeholder proxies and removes them
// (the cache keeps its size).
static btOverlappingPairCache* pair_cache_create(void) {
    btHashedOverlappingPairCache* pairs = new btHashedOverlappingPairCache();
    const int proxies = 363;  // 363 * 362 / 2 = 65,703 pairs, just over physics_max_body_pairs
    btBroadphaseProxy* placeholders = new btBroadphaseProxy[proxies];
    btVector3 zero(0.0f, 0.0f, 0.0f);
    for (int i = 0; i < proxies; i++) {
        placeholders[i] = btBroadphaseProxy(zero, zero, nullptr, -1, -1);
        placeholders[i].m_uniqueId = i + 1;
    }
    int added = 0;
    for (int a = 0; a < proxies && added < physics_max_body_pairs; a++) {
        for (int b = a + 1; b < proxies && added < physics_max_body_pairs; b++, added++) {
            pairs->addOverlappingPair(&placeholders[a], &placeholders[b]);
        }
    }
    added = 0;
    for (int a = 0; a < proxies && added < physics_max_body_pairs; a++) {
        for (int b = a + 1; b < proxies && added < physics_max_body_pairs; b++, added++) {
            pairs->removeOverlappingPair(&placeholders[a], &placeholders[b], nullptr);
        }
    }
    delete[] placeholders;
    return pairs;
}

void physics_world_setup(physics_world* world) {
    services_create();
    // Contact rules and the sleep time are process-wide in Bullet; every world sets the same.
    gCalculateCombinedFrictionCallback = combine_friction;
    gCalculateCombinedRestitutionCallback = combine_restitution;
    gContactAddedCallback = contact_added;
    gDeactivationTime = world->settings.time_before_sleep;
    gDisableDeactivation = !world->settings.allow_sleeping;

    world->body_storage =
        (btRigidBody*)btAlignedAlloc(sizeof(btRigidBody) * physics_max_bodies, 16);
    world->step_start_poses =
        (btTransform*)btAlignedAlloc(sizeof(btTransform) * physics_max_bodies, 16);
    physics_broadphase* broadphase = new physics_broadphase(pair_cache_create());
    world->broadphase = broadphase;
    world->broadphase->getOverlappingPairCache()->setOverlapFilterCallback(world);
    world->dispatcher = new physics_dispatcher(physics_temp_allocator);
    world->dispatcher->setNearCallback(near_callback);
    broadphase->set_releaser(world->dispatcher);
    physics_pair_register(world->dispatcher);
    world->system = new physics_system(world->dispatcher, world->broadphase, physics_solver_pool,
                                       physics_solver_mt, physics_temp_allocator, world);

    btContactSolverInfo& solver = world->system->getSolverInfo();
    solver.m_numIterations = world->settings.num_velocity_steps;
    solver.m_erp = world->settings.baumgarte;
    solver.m_restitutionVelocityThreshold = world->settings.min_velocity_for_restitution;
    // Each contact's friction rows are solved right after its normal row, in one pass over the
    // contacts per iteration: the batched solver then runs half as many parallel loops (each
    // pass over the contacts is one loop per batch phase), and friction always works with the
    // current normal impulse.
    solver.m_solverMode |= SOLVER_INTERLEAVE_CONTACT_AND_FRICTION_CONSTRAINTS;
    // Sleeping bodies' boxes do not move; the setters update a moved body's box themselves.
    world->system->setForceUpdateAllAabbs(false);
    world->system->setGravity(btVector3(0.0f, -9.81f, 0.0f));
}

physics_world* physics_world_create(void) {
    physics_world* world = new physics_world();
    physics_world_setup(world);
    return world;
}

void physics_set_gravity(physics_world* world, vec3 gravity) {
    world->system->setGravity(btVector3(gravity.x, gravity.y, gravity.z));
}

void physics_step(physics_world* world, float dt, int sub_steps) {
    world->system->step(dt, world->collision_steps, sub_steps);
}

// ---------------------------------------------------------------------------------------------
// Step

physics_system::physics_system(btDispatcher* dispatcher, btBroadphaseInterface* broadphase,
                               btConstraintSolverPoolMt* solver_pool, btConstraintSolver* solver_mt,
                               btCollisionConfiguration* configuration, physics_world* owner)
    : btDiscreteDynamicsWorldMt(dispatcher, broadphase, solver_pool, solver_mt, configuration),
      owner(owner) {
    // Swap Bullet's island manager for one with a filled island pool; it is made and freed the
    // way the base class makes and frees its own (aligned memory, destroyed in place).
    btSimulationIslandManagerMt* own = static_cast<btSimulationIslandManagerMt*>(m_islandManager);
    int batch = own->getMinimumSolverBatchSize();
    own->~btSimulationIslandManagerMt();
    btAlignedFree(own);
    void* memory = btAlignedAlloc(sizeof(physics_island_manager), 16);
    physics_island_manager* islands = new (memory) physics_island_manager();
    islands->setMinimumSolverBatchSize(batch);
    m_islandManager = islands;
    non_finite.resizeNoInitialize(physics_max_bodies);
    statics.reserve(physics_max_bodies);
    m_collisionObjects.reserve(physics_max_bodies);
    m_nonStaticRigidBodies.reserve(physics_max_bodies);
    getSimulationIslandManager()->getUnionFind().allocate(physics_max_bodies);
    statics_lo.reserve(physics_max_bodies);
    statics_hi.reserve(physics_max_bodies);
}

physics_island_manager::physics_island_manager() {
    // Bullet takes a free island whose capacity holds the new island's bodies and allocates a
    // new record otherwise, which a growing pile would do step after step. Pool: room for one
    // world-sized pile per large record and for the batches of small islands (at most 63
    // bodies each) and mid-sized piles in the others.
    for (int i = 0; i < island_pool_large + island_pool_small; i++) {
        Island* island = new Island();
        bool large = i < island_pool_large;
        island->bodyArray.reserve(large ? physics_max_bodies : 256);
        island->manifoldArray.reserve(large ? 8192 : 512);
        island->id = -1;
        island->isSleeping = false;
        m_allocatedIslands.push_back(island);
    }
    m_activeIslands.reserve(physics_max_bodies);
    m_freeIslands.reserve(physics_max_bodies);
    m_lookupIslandFromId.reserve(physics_max_bodies);
    pair_tags.reserve(2 * physics_max_body_pairs);
    manifold_islands.reserve(physics_max_body_pairs);
    union_scratch.reserve(3 * physics_max_bodies);
    island_names.reserve(physics_max_bodies);
    object_tags.reserve(physics_max_bodies);
    tags_count = pair_count = 0;
    island_start.reserve(physics_max_bodies + 1);
    sorted.reserve(physics_max_bodies);
    block_first.reserve(physics_max_bodies / tag_block + 2);
    unions_current = false;
}

void physics_unite_pairs(const int* tags, int pairs, int count, int* names,
                         btAlignedObjectArray<int>& scratch) {
    scratch.resizeNoInitialize(3 * count);
    if (count == 0) return;
    // Per element: parent, set size (at roots), and Bullet's root for the set (at roots).
    int* parent = &scratch[0];
    int* size = parent + count;
    int* label = size + count;
    for (int i = 0; i < count; i++) {
        parent[i] = i;
        size[i] = 1;
        label[i] = i;
    }
    auto root = [parent](int x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    };
    for (int k = 0; k < pairs; k++) {
        if (tags[2 * k] < 0) continue;
        int i = root(tags[2 * k]), j = root(tags[2 * k + 1]);
        if (i == j) continue;
        int name = label[j];  // Bullet puts the first set's root under the second's
        if (size[i] > size[j]) std::swap(i, j);
        parent[i] = j;
        size[j] += size[i];
        label[j] = name;
    }
    for (int i = 0; i < count; i++) names[i] = label[root(i)];
}

// The tags of Bullet's static-island variant of updateActivationState: the dynamic objects are
// numbered in their order in the object array. Then each pair's two tags, for the unions.
void physics_island_manager::prepare_unions(btCollisionWorld* world) {
    btCollisionObjectArray& objects = world->getCollisionObjectArray();
    const int count = objects.size();
    btCollisionObject** all = count > 0 ? &objects[0] : nullptr;
    object_tags.resizeNoInitialize(count);
    int* tag_of = count > 0 ? &object_tags[0] : nullptr;
    int blocks = physics_block_count(count, tag_block);
    block_first.resizeNoInitialize(blocks + 1);
    int* first = &block_first[0];
    first[0] = 0;
    physics_parallel_blocks(count, tag_block, [all, first](int b, int begin, int end) {
        int dynamic = 0;
        for (int i = begin; i < end; i++) dynamic += !all[i]->isStaticOrKinematicObject();
        first[b + 1] = dynamic;
    });
    for (int b = 0; b < blocks; b++) first[b + 1] += first[b];
    physics_parallel_blocks(count, tag_block, [all, first, tag_of](int b, int begin, int end) {
        int index = first[b];
        for (int i = begin; i < end; i++) {
            tag_of[i] = all[i]->isStaticOrKinematicObject() ? -1 : index++;
        }
    });
    tags_count = first[blocks];
    btOverlappingPairCache* cache = world->getPairCache();
    pair_count = cache->getNumOverlappingPairs();
    pair_tags.resizeNoInitialize(2 * pair_count);
    int* tags = pair_count > 0 ? &pair_tags[0] : nullptr;
    const btBroadphasePair* pairs = cache->getOverlappingPairArrayPtr();
    physics_parallel_for(pair_count, 512, [tags, pairs, tag_of](int begin, int end) {
        for (int i = begin; i < end; i++) {
            const btBroadphasePair& pair = pairs[i];
            const btCollisionObject* a = (const btCollisionObject*)pair.m_pProxy0->m_clientObject;
            const btCollisionObject* b = (const btCollisionObject*)pair.m_pProxy1->m_clientObject;
            bool merge = a && a->mergesSimulationIslands() && b && b->mergesSimulationIslands();
            tags[2 * i] = merge ? tag_of[a->getWorldArrayIndex()] : -1;
            tags[2 * i + 1] = merge ? tag_of[b->getWorldArrayIndex()] : -1;
        }
    });
    unions_current = false;
}

void physics_island_manager::unite() {
    island_names.resizeNoInitialize(tags_count);
    if (tags_count > 0) {
        physics_unite_pairs(pair_count > 0 ? &pair_tags[0] : nullptr, pair_count, tags_count,
                            &island_names[0], union_scratch);
    }
    unions_current = true;
}

// Bullet's updateActivationState (its static-island variant): the island tags, and the unions
// of the pass (made now unless the pass made them already).
void physics_island_manager::updateActivationState(btCollisionWorld* world,
                                                   btDispatcher* dispatcher) {
    (void)dispatcher;
    if (!unions_current) {
        prepare_unions(world);
        unite();
    }
    btCollisionObjectArray& objects = world->getCollisionObjectArray();
    btCollisionObject** all = objects.size() > 0 ? &objects[0] : nullptr;
    const int* tag_of = objects.size() > 0 ? &object_tags[0] : nullptr;
    physics_parallel_for(objects.size(), 256, [all, tag_of](int begin, int end) {
        for (int i = begin; i < end; i++) {
            btCollisionObject* object = all[i];
            if (tag_of[i] >= 0) object->setIslandTag(tag_of[i]);
            object->setCompanionId(-1);
            object->setHitFraction(1.0f);
        }
    });
    initUnionFind(tags_count);
    btUnionFind& sets = getUnionFind();
    for (int i = 0; i < tags_count; i++) sets.getElement(i).m_id = island_names[i];
}

// The root of tag x in Bullet's union-find, without Bullet's path compression (so that threads
// may read it together).
static int union_root(btUnionFind& sets, int x) {
    while (sets.getElement(x).m_id != x) x = sets.getElement(x).m_id;
    return x;
}

void physics_island_manager::store_island_tags(btCollisionWorld* world) {
    btCollisionObjectArray& objects = world->getCollisionObjectArray();
    btUnionFind* sets = &getUnionFind();
    btCollisionObject** all = objects.size() > 0 ? &objects[0] : nullptr;
    physics_parallel_for(objects.size(), 256, [all, sets](int begin, int end) {
        for (int i = begin; i < end; i++) {
            btCollisionObject* object = all[i];
            if (!object->isStaticOrKinematicObject()) {
                int tag = object->getIslandTag();  // its element (updateActivationState)
                object->setIslandTag(union_root(*sets, tag));
                sets->getElement(tag).m_sz = i;  // the object's index
                object->setCompanionId(-1);
            } else {
                object->setIslandTag(-1);
                object->setCompanionId(-2);
            }
        }
    });
}

// Bullet's buildIslands with a counting sort of the elements by island name (see the class),
// then Bullet's rule for sleeping: an island whose bodies all want to sleep sleeps; a body of
// an island that stays awake wakes.
void physics_island_manager::buildIslands(btDispatcher* dispatcher, btCollisionWorld* world) {
    (void)dispatcher;
    btUnionFind& sets = getUnionFind();
    int n = sets.getNumElements();
    if (n == 0) return;
    island_start.resizeNoInitialize(n + 1);
    sorted.resizeNoInitialize(n);
    int* start = &island_start[0];
    std::fill(start, start + n + 1, 0);
    for (int i = 0; i < n; i++) {
        int name = union_root(sets, i);
        sets.getElement(i).m_id = name;
        start[name + 1]++;
    }
    for (int i = 0; i < n; i++) start[i + 1] += start[i];
    for (int i = 0; i < n; i++) sorted[start[sets.getElement(i).m_id]++] = sets.getElement(i);
    for (int i = 0; i < n; i++) sets.getElement(i) = sorted[i];

    btCollisionObjectArray& objects = world->getCollisionObjectArray();
    for (int first = 0, end = 1; first < n; first = end) {
        int name = sets.getElement(first).m_id;
        for (end = first + 1; end < n && sets.getElement(end).m_id == name; end++) {
        }
        bool all_sleeping = true;
        for (int e = first; e < end && all_sleeping; e++) {
            btCollisionObject* object = objects[sets.getElement(e).m_sz];
            if (object->getIslandTag() == name &&
                (object->getActivationState() == ACTIVE_TAG ||
                 object->getActivationState() == DISABLE_DEACTIVATION)) {
                all_sleeping = false;
            }
        }
        for (int e = first; e < end; e++) {
            btCollisionObject* object = objects[sets.getElement(e).m_sz];
            if (object->getIslandTag() != name) continue;
            if (all_sleeping) {
                object->setActivationState(ISLAND_SLEEPING);
            } else if (object->getActivationState() == ISLAND_SLEEPING) {
                object->setActivationState(WANTS_DEACTIVATION);
                object->setDeactivationTime(0.0f);
            }
        }
    }
}

// Bullet's addManifoldsToIslands: each manifold of a pair that is not all asleep and that
// needs a response joins the island of its first body with a tag (else the second's).
void physics_island_manager::addManifoldsToIslands(btDispatcher* dispatcher) {
    int n = dispatcher->getNumManifolds();
    if (n == 0) return;
    manifold_islands.resizeNoInitialize(n);
    int* islands = &manifold_islands[0];
    btPersistentManifold** manifolds = dispatcher->getInternalManifoldPointer();
    physics_parallel_for(n, 512, [islands, manifolds, dispatcher](int begin, int end) {
        for (int i = begin; i < end; i++) {
            const btCollisionObject* a = manifolds[i]->getBody0();
            const btCollisionObject* b = manifolds[i]->getBody1();
            int island = -1;
            if (a->isKinematicObject() || b->isKinematicObject()) {
                island = -2;
            } else if ((a->getActivationState() != ISLAND_SLEEPING ||
                        b->getActivationState() != ISLAND_SLEEPING) &&
                       dispatcher->needsResponse(a, b)) {
                island = a->getIslandTag() >= 0 ? a->getIslandTag() : b->getIslandTag();
            }
            islands[i] = island;
        }
    });
    for (int i = 0; i < n; i++) {
        int island = islands[i];
        if (island == -2) {
            // Bullet's rule in full: kinematic bodies wake what they touch.
            btCollisionObject* a = (btCollisionObject*)manifolds[i]->getBody0();
            btCollisionObject* b = (btCollisionObject*)manifolds[i]->getBody1();
            if (a->getActivationState() == ISLAND_SLEEPING &&
                b->getActivationState() == ISLAND_SLEEPING) {
                continue;
            }
            if (a->isKinematicObject() && a->getActivationState() != ISLAND_SLEEPING &&
                a->hasContactResponse()) {
                b->activate();
            }
            if (b->isKinematicObject() && b->getActivationState() != ISLAND_SLEEPING &&
                b->hasContactResponse()) {
                a->activate();
            }
            if (!dispatcher->needsResponse(a, b)) continue;
            island = a->getIslandTag() >= 0 ? a->getIslandTag() : b->getIslandTag();
        }
        if (island < 0) continue;
        if (Island* target = getIsland(island)) target->manifoldArray.push_back(manifolds[i]);
    }
}

static double ms_since(std::chrono::steady_clock::time_point& mark) {
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    double ms = std::chrono::duration<double, std::milli>(now - mark).count();
    mark = now;
    return ms;
}

// Sphere cast result: the closest static body that the motion runs into.
struct static_cast_result : public btCollisionWorld::ClosestConvexResultCallback {
    static_cast_result(const btVector3& from, const btVector3& to, btCollisionObject* me)
        : ClosestConvexResultCallback(from, to), me(me) {
        m_collisionFilterGroup = physics_layer_group(object_layer_moving);
        m_collisionFilterMask = physics_layer_group(object_layer_static);
    }
    bool needsCollision(btBroadphaseProxy* proxy) const override {
        const btCollisionObject* object = (const btCollisionObject*)proxy->m_clientObject;
        return object != me && ClosestConvexResultCallback::needsCollision(proxy) &&
               object->isStaticObject() && object->hasContactResponse();
    }
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result,
                             bool normal_in_world) override {
        // Hits that the motion leaves or grazes are not hits.
        btVector3 normal = normal_in_world ? result.m_hitNormalLocal
                                           : result.m_hitCollisionObject->getWorldTransform()
                                                     .getBasis() * result.m_hitNormalLocal;
        if (normal.dot(m_convexToWorld - m_convexFromWorld) >= 0.0f) return 1.0f;
        return ClosestConvexResultCallback::addSingleResult(result, normal_in_world);
    }
    btCollisionObject* me;
};


// World bounds of a shape: exact for hulls (Bullet's own box of a rotated hull is the box of
// its rotated local box, which for a tilted flat piece is twice as large and multiplies the
// broad-phase pairs of a pile).
static void shape_bounds(const btCollisionShape* shape, const btTransform& t, btVector3& lo,
                         btVector3& hi) {
    if (shape->getShapeType() != physics_hull_shape_type) {
        shape->getAabb(t, lo, hi);
        return;
    }
    const btConvexHullShape* hull = (const btConvexHullShape*)shape;
    const btVector3* points = hull->getUnscaledPoints();
    const btMatrix3x3& basis = t.getBasis();
    btVector3 r0 = basis[0], r1 = basis[1], r2 = basis[2];
    btVector3 mn(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT), mx = -mn;
    for (int i = 0; i < hull->getNumPoints(); i++) {
        btVector3 p(r0.dot(points[i]), r1.dot(points[i]), r2.dot(points[i]));
        mn.setMin(p);
        mx.setMax(p);
    }
    btVector3 margin(hull->getMargin(), hull->getMargin(), hull->getMargin());
    lo = t.getOrigin() + mn - margin;
    hi = t.getOrigin() + mx + margin;
}

// Bounds of the active bodies at their pose, stretched over this step's predicted motion and
// widened by the contact distance.

void physics_system::bounds_range(int begin, int end) {
    btScalar distance = owner->settings.speculative_contact_distance;
    btVector3 pad(distance, distance, distance);
    for (int i = begin; i < end; i++) {
        btCollisionObject* object = m_collisionObjects[i];
        if (!object->isActive()) continue;
        btVector3 lo, hi;
        shape_bounds(object->getCollisionShape(), object->getWorldTransform(), lo, hi);
        if (!object->isStaticOrKinematicObject()) {
            btVector3 motion = object->getInterpolationWorldTransform().getOrigin() -
                               object->getWorldTransform().getOrigin();
            lo.setMin(lo + motion);
            hi.setMax(hi + motion);
        }
        // A body whose pose went non-finite or astronomically far leaves the simulation
        // instead of poisoning the broad phase (as Bullet's own update does).
        btScalar size2 = (hi - lo).length2();
        if (!(size2 < 1e12f) || !std::isfinite(lo.x() + lo.y() + lo.z())) {
            object->setActivationState(DISABLE_SIMULATION);
            continue;
        }
        m_broadphasePairCache->setAabb(object->getBroadphaseHandle(), lo - pad, hi + pad,
                                       m_dispatcher1);
    }
}

// Bounds of the active bodies at their pose, stretched over this step's predicted motion and
// widened by the contact distance, computed and written into the broad phase in parallel (the
// world's broad phase, physics_broadphase, only stores a box on its proxy).
void physics_system::updateAabbs() {
    physics_parallel_for(m_collisionObjects.size(), 64,
                         [this](int begin, int end) { bounds_range(begin, end); });
}

// The static bodies the sweeps of this step test, with their world boxes (taken on the calling
// thread before the step's loops; nothing moves a static body during a step).
void physics_system::collect_statics() {
    statics.resizeNoInitialize(0);
    statics_lo.resizeNoInitialize(0);
    statics_hi.resizeNoInitialize(0);
    for (int i = 0; i < m_collisionObjects.size(); i++) {
        btCollisionObject* object = m_collisionObjects[i];
        if (!object->isStaticObject() || !object->hasContactResponse()) continue;
        btVector3 lo, hi;
        object->getCollisionShape()->getAabb(object->getWorldTransform(), lo, hi);
        statics.push_back(object);
        statics_lo.push_back(lo);
        statics_hi.push_back(hi);
    }
}

// A sphere swept from one pose to another against the static bodies whose box its swept box
// meets (what btCollisionWorld::convexSweepTest does through the broad phase's ray test,
// which takes a fresh stack from the heap on every call). A food scene holds a few static
// bodies, so the plain loop is also the shorter one.
void physics_system::sweep_statics(const btConvexShape* shape, const btTransform& from,
                                   const btTransform& to, ConvexResultCallback& result) const {
    btVector3 shape_lo, shape_hi;
    shape->getAabb(btTransform::getIdentity(), shape_lo, shape_hi);
    btVector3 lo = from.getOrigin(), hi = from.getOrigin();
    lo.setMin(to.getOrigin());
    hi.setMax(to.getOrigin());
    lo += shape_lo;
    hi += shape_hi;
    for (int i = 0; i < statics.size(); i++) {
        if (result.m_closestHitFraction == 0.0f) return;
        btCollisionObject* object = statics[i];
        if (!TestAabbAgainstAabb2(lo, hi, statics_lo[i], statics_hi[i])) continue;
        if (!result.needsCollision(object->getBroadphaseHandle())) continue;
        objectQuerySingle(shape, from, to, object, object->getCollisionShape(),
                          object->getWorldTransform(), result, 0.0f);
    }
}

// Clamping, the continuous-collision cast against static bodies and integration by h for
// dynamic bodies begin to end - 1. Each body is touched by one thread only; the casts read
// the broad phase and the static bodies, which nothing writes during integration.
void physics_system::integrate_range(int begin, int end, float h) {
    const physics_settings& settings = owner->settings;
    for (int i = begin; i < end; i++) {
        btRigidBody* body = m_nonStaticRigidBodies[i];
        if (!body->isActive() || body->isStaticOrKinematicObject()) continue;

        // The maximum speeds hold on every sub-step.
        btVector3 v = body->getLinearVelocity();
        btScalar v2 = v.length2();
        if (v2 > physics_max_linear_velocity * physics_max_linear_velocity) {
            body->setLinearVelocity(v * (physics_max_linear_velocity / std::sqrt(v2)));
        }
        btVector3 w = body->getAngularVelocity();
        btScalar w2 = w.length2();
        if (w2 > physics_max_angular_velocity * physics_max_angular_velocity) {
            body->setAngularVelocity(w * (physics_max_angular_velocity / std::sqrt(w2)));
        }

        btTransform predicted;
        body->predictIntegratedTransform(h, predicted);
        btScalar inner = body->getCcdSweptSphereRadius();
        btVector3 from = body->getWorldTransform().getOrigin();
        btVector3 motion = predicted.getOrigin() - from;
        btScalar threshold = settings.linear_cast_max_penetration * inner;
        if (inner > 0.0f && motion.length2() > threshold * threshold) {
            btSphereShape sphere(inner - threshold);
            btTransform start = body->getWorldTransform();
            btTransform end_pose = start;
            end_pose.setOrigin(predicted.getOrigin());
            static_cast_result result(from, predicted.getOrigin(), body);
            sweep_statics(&sphere, start, end_pose, result);
            if (result.hasHit() && result.m_closestHitFraction < 1.0f) {
                body->predictIntegratedTransform(h * result.m_closestHitFraction, predicted);
            }
        }
        body->proceedToTransform(predicted);
    }
}

// Bullet's calculateSimulationIslands with the island manager's parallel tag store.
void physics_system::calculateSimulationIslands() {
    physics_island_manager* islands = (physics_island_manager*)getSimulationIslandManager();
    islands->updateActivationState(this, m_dispatcher1);
    btUnionFind& sets = islands->getUnionFind();
    for (int i = 0; i < m_predictiveManifolds.size(); i++) {
        const btCollisionObject* a = m_predictiveManifolds[i]->getBody0();
        const btCollisionObject* b = m_predictiveManifolds[i]->getBody1();
        if (a && !a->isStaticOrKinematicObject() && b && !b->isStaticOrKinematicObject()) {
            sets.unite(a->getIslandTag(), b->getIslandTag());
        }
    }
    for (int i = 0; i < m_constraints.size(); i++) {
        btTypedConstraint* constraint = m_constraints[i];
        if (!constraint->isEnabled()) continue;
        const btRigidBody& a = constraint->getRigidBodyA();
        const btRigidBody& b = constraint->getRigidBodyB();
        if (!a.isStaticOrKinematicObject() && !b.isStaticOrKinematicObject()) {
            sets.unite(a.getIslandTag(), b.getIslandTag());
        }
    }
    islands->store_island_tags(this);
}

void physics_system::updateActivationState(btScalar dt) {
    each_dynamic_body([dt](btRigidBody* body) {
        body->updateDeactivation(dt);
        if (body->wantsSleeping()) {
            if (body->isStaticOrKinematicObject()) {
                body->setActivationState(ISLAND_SLEEPING);
            } else {
                if (body->getActivationState() == ACTIVE_TAG) {
                    body->setActivationState(WANTS_DEACTIVATION);
                }
                if (body->getActivationState() == ISLAND_SLEEPING) {
                    body->setAngularVelocity(btVector3(0.0f, 0.0f, 0.0f));
                    body->setLinearVelocity(btVector3(0.0f, 0.0f, 0.0f));
                }
            }
        } else if (body->getActivationState() != DISABLE_DEACTIVATION) {
            body->setActivationState(ACTIVE_TAG);
        }
    });
}

void physics_system::clearForces() {
    each_dynamic_body([](btRigidBody* body) { body->clearForces(); });
}

void physics_system::applyGravity() {
    each_dynamic_body([](btRigidBody* body) {
        if (body->isActive()) body->applyGravity();
    });
}

void physics_system::solve_and_integrate(float h) {
    std::chrono::steady_clock::time_point mark = std::chrono::steady_clock::now();
    calculateSimulationIslands();
    owner->phases.islands += ms_since(mark);
    getSolverInfo().m_timeStep = h;
    solveConstraints(getSolverInfo());
    owner->phases.solver += ms_since(mark);
    physics_parallel_for(m_nonStaticRigidBodies.size(), 32,
                 [this, h](int begin, int end) { integrate_range(begin, end, h); });
    owner->phases.integrate += ms_since(mark);
}

// The collision pass (btCollisionWorld::performDiscreteCollisionDetection, timed).
void physics_system::collide() {
    std::chrono::steady_clock::time_point mark = std::chrono::steady_clock::now();
    updateAabbs();
    owner->phases.bounds += ms_since(mark);
    computeOverlappingPairs();
    owner->phases.broadphase += ms_since(mark);
    // The pass's island unions depend only on its pairs: one thread makes them while the
    // others start on the narrow phase.
    physics_island_manager* islands = (physics_island_manager*)getSimulationIslandManager();
    islands->prepare_unions(this);
    owner->dispatcher->side_task = [](void* context) { ((physics_island_manager*)context)->unite(); };
    owner->dispatcher->side_context = islands;
    m_dispatcher1->dispatchAllCollisionPairs(m_broadphasePairCache->getOverlappingPairCache(),
                                             getDispatchInfo(), m_dispatcher1);
    owner->phases.narrowphase += ms_since(mark);
}

static bool body_finite(const btRigidBody* body) {
    const btTransform& t = body->getWorldTransform();
    const btMatrix3x3& r = t.getBasis();
    float sum = t.getOrigin().x() + t.getOrigin().y() + t.getOrigin().z();
    for (int row = 0; row < 3; row++) sum += r[row].x() + r[row].y() + r[row].z();
    const btVector3& v = body->getLinearVelocity();
    const btVector3& w = body->getAngularVelocity();
    sum += v.x() + v.y() + v.z() + w.x() + w.y() + w.z();
    return std::isfinite(sum);  // a NaN or an infinity in any term makes the sum one
}

// A body the solver has driven out of the finite numbers would hand NaN poses to the scene
// and spread them through its contacts on the next step. (Bullet's implicit gyroscopic step
// squares a body's principal moments in single precision, which overflows above about 1.8e19:
// a cube of half side about 1,280 at the hull density.) Such a body goes back to its pose at the
// start of this step, at rest, and leaves the simulation for good (its id stays valid and
// reads that pose), with one line.
void physics_system::guard_finite() {
    int n = m_nonStaticRigidBodies.size();
    std::atomic<int> found(0);
    physics_parallel_for(n, 256, [this, &found](int begin, int end) {
        for (int i = begin; i < end; i++) {
            if (!body_finite(m_nonStaticRigidBodies[i])) non_finite[found.fetch_add(1)] = i;
        }
    });
    int count = found.load();
    if (count == 0) return;
    // Found in any order; handled by slot, so that the world ends the same at any thread count.
    btRigidBody* bodies[physics_max_bodies];
    for (int k = 0; k < count; k++) bodies[k] = m_nonStaticRigidBodies[non_finite[k]];
    std::sort(bodies, bodies + count);
    for (int k = 0; k < count; k++) {
        btRigidBody* body = bodies[k];
        int slot = (int)(body - owner->body_storage);
        const btTransform& pose = owner->step_start_poses[slot];
        body->setWorldTransform(pose);
        body->setInterpolationWorldTransform(pose);
        body->setLinearVelocity(btVector3(0.0f, 0.0f, 0.0f));
        body->setAngularVelocity(btVector3(0.0f, 0.0f, 0.0f));
        body->setInterpolationLinearVelocity(btVector3(0.0f, 0.0f, 0.0f));
        body->setInterpolationAngularVelocity(btVector3(0.0f, 0.0f, 0.0f));
        body->clearForces();
        removeRigidBody(body);
        std::printf("physics: body %d stopped at its last finite pose and left the simulation\n",
                    slot);
    }
    std::fflush(stdout);
}

void physics_system::step(float dt, int collision_steps, int sub_steps) {
    if (sub_steps < 1) sub_steps = 1;
    if (collision_steps < 1) collision_steps = 1;
    // A negative or non-finite dt steps like 0: collision only, nothing moves.
    if (!(dt > 0.0f) || !std::isfinite(dt)) dt = 0.0f;
    float pass_dt = dt / (float)collision_steps;
    physics_phase_times& phases = owner->phases;
    phases = physics_phase_times();
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    // Every dynamic body's pose is finite here (the setters refuse others, the guard below
    // stops bodies that lose it): keep them for the guard.
    btRigidBody* storage = owner->body_storage;
    btTransform* poses = owner->step_start_poses;
    each_dynamic_body([storage, poses](btRigidBody* body) {
        poses[body - storage] = body->getWorldTransform();
    });

    collect_statics();

    for (int pass = 0; pass < collision_steps; pass++) {
        applyGravity();
        predictUnconstraintMotion(pass_dt);
        btDispatcherInfo& info = getDispatchInfo();
        info.m_timeStep = pass_dt;
        info.m_stepCount = 0;
        pass_state.contacts_full = owner->contacts_full;
        collide();
        int touching = owner->dispatcher->touching_pairs();
        owner->contacts_full = touching >= physics_max_contact_constraints;

        // The solver divides by the time step, so a zero step stops after collision.
        if (pass_dt > 0.0f) {
            float h = pass_dt / (float)sub_steps;
            for (int s = 0; s < sub_steps; s++) {
                if (s > 0) {
                    btPersistentManifold** manifolds = m_dispatcher1->getInternalManifoldPointer();
                    physics_parallel_for(m_dispatcher1->getNumManifolds(), 64,
                                 [manifolds](int begin, int end) {
                        for (int m = begin; m < end; m++) {
                            manifolds[m]->refreshContactPoints(
                                manifolds[m]->getBody0()->getWorldTransform(),
                                manifolds[m]->getBody1()->getWorldTransform());
                        }
                    });
                }
                solve_and_integrate(h);
            }
        } else {
            calculateSimulationIslands();
        }
        updateActivationState(pass_dt);
        clearForces();
    }
    guard_finite();
    // Workers go to sleep until the next step instead of spinning: the frame's rendering
    // needs the cores (Bullet's own stepSimulation does the same).
    physics_job_system->sleepWorkerThreadsHint();
    double total = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                             start).count();
    phases.rest = total - phases.bounds - phases.broadphase - phases.narrowphase -
                  phases.islands - phases.solver - phases.integrate;
}
