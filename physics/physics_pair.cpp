// physics_pair.cpp - narrow phase of hull pairs with a cached separating axis.
//
// In a pile most broad-phase pairs of hulls are near each other without touching, and
// Bullet runs a full GJK distance query on every one of them on every pass. A separating
// axis found once stays separating while the bodies move a little, and checking it costs
// two support points. So each pair keeps the last axis that separated it; while that axis
// (or the line between the centres) still shows a gap wider than the contact distance, the
// pair is known not to touch and only its old contact points are dropped; otherwise Bullet's
// convex-convex algorithm runs as usual. The test is exact: a gap along any axis proves
// there is no contact, so the contacts found are the same.
//
// A touching pair whose relative pose has moved less than 1 mm and 2 degrees since its last
// query keeps its contact points (refreshed to the new poses) instead of a new query.
//
// Threads: each pair is processed by one thread of the narrow phase at a time; the state
// below belongs to its pair, and the depth solver has none.
#include "physics/physics_world.h"

#include <BulletCollision/CollisionDispatch/btConvexConvexAlgorithm.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btPointCollector.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>

#include <cmath>
#include <new>

// Relative motion below which a touching pair keeps its contacts: 1 mm, 2 degrees (the
// cosine of half of it).
static const float physics_pair_cache_max_delta_position_sq = 1e-6f;
static const float physics_pair_cache_cos_max_delta_rotation_div2 = 0.99984771f;

// Gap between the two shapes (margins included) along the unit axis d, pointing from a to b.
static btScalar gap_along(const btConvexShape* a, const btTransform& ta, const btConvexShape* b,
                          const btTransform& tb, const btVector3& d) {
    btVector3 pa = ta(a->localGetSupportVertexWithoutMarginNonVirtual(d * ta.getBasis()));
    btVector3 pb = tb(b->localGetSupportVertexWithoutMarginNonVirtual(-d * tb.getBasis()));
    return (pb - pa).dot(d) - a->getMarginNonVirtual() - b->getMarginNonVirtual();
}

struct hull_pair_algorithm : public btConvexConvexAlgorithm {
    hull_pair_algorithm(btPersistentManifold* manifold, const btCollisionAlgorithmConstructionInfo& ci,
                        const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b,
                        btConvexPenetrationDepthSolver* depth)
        : btConvexConvexAlgorithm(manifold, ci, a, b, depth, 0, 0), axis(0.0f, 1.0f, 0.0f),
          has_axis(false), has_contacts(false), threshold(0.0f), has_threshold(false),
          may_have_contacts(true) {}

    void processCollision(const btCollisionObjectWrapper* wa, const btCollisionObjectWrapper* wb,
                          const btDispatcherInfo& info, btManifoldResult* result) override {
        const btConvexShape* a = (const btConvexShape*)wa->getCollisionShape();
        const btConvexShape* b = (const btConvexShape*)wb->getCollisionShape();
        const btTransform& ta = wa->getWorldTransform();
        const btTransform& tb = wb->getWorldTransform();
        btPersistentManifold* manifold = (btPersistentManifold*)getManifold();
        if (manifold && !has_threshold) {
            threshold = manifold->getContactBreakingThreshold();
            has_threshold = true;
        }
        btScalar distance = has_threshold ? threshold
                                          : a->getContactBreakingThreshold(gContactBreakingThreshold);
        // Body pair cache: a touching pair whose relative pose has hardly changed keeps its
        // contacts, only refreshed to the new poses.
        btTransform relative = ta.inverseTimes(tb);
        if (has_contacts && manifold && manifold->getNumContacts() > 0 &&
            (relative.getOrigin() - last_position).length2() <
                physics_pair_cache_max_delta_position_sq &&
            std::fabs(relative.getRotation().dot(last_rotation)) >
                physics_pair_cache_cos_max_delta_rotation_div2) {
            manifold->refreshContactPoints(manifold->getBody0()->getWorldTransform(),
                                           manifold->getBody1()->getWorldTransform());
            may_have_contacts = manifold->getNumContacts() > 0;
            return;
        }
        has_contacts = false;
        if (separated(a, ta, b, tb, distance)) {
            if (may_have_contacts && manifold) {
                if (manifold->getNumContacts() > 0) {
                    manifold->refreshContactPoints(manifold->getBody0()->getWorldTransform(),
                                                   manifold->getBody1()->getWorldTransform());
                }
                may_have_contacts = manifold->getNumContacts() > 0;
            }
            return;
        }
        btConvexConvexAlgorithm::processCollision(wa, wb, info, result);
        manifold = (btPersistentManifold*)getManifold();
        may_have_contacts = manifold && manifold->getNumContacts() > 0;
        has_axis = false;
        if (manifold && manifold->getNumContacts() > 0) {  // touching: no axis
            has_contacts = true;
            last_position = relative.getOrigin();
            last_rotation = relative.getRotation();
            return;
        }
        // Not touching, but no quick axis: ask GJK for the separating direction.
        btVoronoiSimplexSolver simplex;
        btGjkPairDetector gjk(a, b, &simplex, nullptr);
        btDiscreteCollisionDetectorInterface::ClosestPointInput input;
        input.m_transformA = ta;
        input.m_transformB = tb;
        btPointCollector points;
        gjk.getClosestPoints(input, points, nullptr);
        btVector3 v = gjk.getCachedSeparatingAxis();
        if (v.length2() > 1e-12f) {
            v.normalize();
            keep_if_separating(a, ta, b, tb, distance, v);
            if (!has_axis) keep_if_separating(a, ta, b, tb, distance, -v);
        }
    }

    // True when the cached axis or the line between the centres shows a gap wider than the
    // contact distance; the axis that did is kept.
    bool separated(const btConvexShape* a, const btTransform& ta, const btConvexShape* b,
                   const btTransform& tb, btScalar distance) {
        if (has_axis && gap_along(a, ta, b, tb, axis) > distance) return true;
        has_axis = false;
        btVector3 centres = tb.getOrigin() - ta.getOrigin();
        if (centres.length2() <= 1e-12f) return false;
        keep_if_separating(a, ta, b, tb, distance, centres.normalized());
        return has_axis;
    }

    void keep_if_separating(const btConvexShape* a, const btTransform& ta, const btConvexShape* b,
                            const btTransform& tb, btScalar distance, const btVector3& d) {
        if (gap_along(a, ta, b, tb, d) > distance) {
            axis = d;
            has_axis = true;
        }
    }

    btVector3 axis;  // world space, from the first body to the second
    bool has_axis;
    // Pose of the second body in the first one's frame at the last query.
    btVector3 last_position;
    btQuaternion last_rotation;
    bool has_contacts;  // the last query found contacts
    // The manifold's contact breaking threshold, which stays as it was made. Kept here, with
    // the flag below, so that a pair kept apart by its axis does not read its manifold.
    btScalar threshold;
    bool has_threshold;
    // False when the manifold has had no contact point since this algorithm's last look (only
    // this algorithm adds points to it; the step's refreshes only remove them).
    bool may_have_contacts;
};

struct hull_pair_create : public btCollisionAlgorithmCreateFunc {
    btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& ci,
                                                   const btCollisionObjectWrapper* a,
                                                   const btCollisionObjectWrapper* b) override {
        // Called on the narrow phase's threads; the dispatcher allocates from the heap.
        void* memory = ci.m_dispatcher1->allocateCollisionAlgorithm(sizeof(hull_pair_algorithm));
        return new (memory) hull_pair_algorithm(ci.m_manifold, ci, a, b, &depth);
    }
    btGjkEpaPenetrationDepthSolver depth;
};

void physics_pair_register(btCollisionDispatcher* dispatcher) {
    static hull_pair_create create;
    dispatcher->registerCollisionCreateFunc(physics_hull_shape_type, physics_hull_shape_type,
                                            &create);
}
