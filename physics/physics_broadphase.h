// physics_broadphase.h - the broad phase of a physics world: every pair of bodies whose boxes
// overlap, found anew on each collision pass by a parallel sweep and kept in Bullet's hashed
// pair cache (which the dispatcher, the island builder and the world read).
//
// A pass (calculateOverlappingPairs):
//   1. the live proxies are kept sorted by the low end of their box on the sweep axis (the
//      axis on which the sweep has the fewest box pairs to test, counted every few passes),
//      by insertion sort, since boxes move little from pass to pass;
//   2. in parallel, blocks of the sorted proxies each test their proxy against the ones that
//      follow it while their boxes can still meet on that axis, and against the few large
//      proxies (a bowl, a floor) that are kept out of the sweep so that no block scans the
//      whole list. A pair whose boxes met at the last pass too is in the cache already, or its
//      filter refused it: it is only counted when the filter accepts it. Any other pair is
//      looked up in the cache, and a new one that the filter accepts goes to the block's list;
//   3. in parallel, every pair of the cache whose boxes no longer meet is marked parted, and
//      those still meeting that the filter accepts are counted. The cache's pairs all met at the last pass, so when the two
//      counts differ, some pair refused at the last pass is accepted now (the filter's answer
//      can change: a full cache), and the sweep runs again, looking every pair up;
//   4. the releaser (the world's dispatcher) destroys the parted pairs' collision algorithms in
//      parallel; then, on the calling thread, the parted pairs leave the cache, and the
//      blocks' new pairs join it in block order.
// Looking up only the pairs whose boxes have just met keeps the sweep off the cache's hash
// table, which it would otherwise read once for every pair on every pass.
// Every step of the pass runs in the same order at any thread count, so the cache ends the
// same. Boxes are closed intervals: boxes that only touch make a pair.
//
// Memory: the proxies come from a pool of physics_max_bodies made up front and every working
// array is reserved for that many, so neither adding a body nor a pass allocates (a block's
// list of new pairs grows past its reserve only when one block meets over 256 new pairs in
// one pass). Bullet's own tree broad phase takes a proxy and tree nodes from the heap for each
// body added.
//
// Thread rule: one thread calls every method, but setAabb, which only stores the box on its
// proxy, may be called for different proxies on several threads at once (not during a pass);
// the pass itself uses the task scheduler.
// Depends on: Bullet's collision library, physics/physics_sched.h.
#pragma once

#include <BulletCollision/BroadphaseCollision/btBroadphaseInterface.h>
#include <BulletCollision/BroadphaseCollision/btBroadphaseProxy.h>
#include <BulletCollision/BroadphaseCollision/btOverlappingPairCache.h>
#include <LinearMath/btAlignedObjectArray.h>

#include <cstdint>

#include "physics/physics.h"

// What the broad phase asks of the world's dispatcher: to destroy the collision algorithms of
// the flagged pairs (pairs that parted), leaving their m_algorithm null, with the manifolds
// they release freed by the time it returns. It may run them in parallel.
class physics_pair_releaser {
public:
    virtual void release_algorithms(btBroadphasePair* pairs, const char* flagged, int count) = 0;

protected:
    ~physics_pair_releaser() = default;
};

class physics_broadphase : public btBroadphaseInterface {
public:
    // Proxies at most (one per body); createProxy returns null beyond.
    static const int max_proxies = physics_max_bodies;
    // Sorted proxies per block of the parallel sweep.
    static const int block_size = 16;
    // Boxes are widened by this much on every side for the pair test (as Bullet's tree broad
    // phase widens its leaves), so that a pair lasts while its bodies hover near each other.
    static constexpr float pair_margin = 0.05f;

    // The pair cache stays the caller's (it outlives the broad phase).
    explicit physics_broadphase(btOverlappingPairCache* pairs);
    ~physics_broadphase() override;

    btBroadphaseProxy* createProxy(const btVector3& aabb_min, const btVector3& aabb_max,
                                   int shape_type, void* user, int group, int mask,
                                   btDispatcher* dispatcher) override;
    void destroyProxy(btBroadphaseProxy* proxy, btDispatcher* dispatcher) override;
    void setAabb(btBroadphaseProxy* proxy, const btVector3& aabb_min, const btVector3& aabb_max,
                 btDispatcher* dispatcher) override;
    void getAabb(btBroadphaseProxy* proxy, btVector3& aabb_min,
                 btVector3& aabb_max) const override;
    // Both hand every proxy whose box meets the query's box to the callback (the callbacks
    // make the exact test).
    void rayTest(const btVector3& from, const btVector3& to, btBroadphaseRayCallback& callback,
                 const btVector3& aabb_min = btVector3(0, 0, 0),
                 const btVector3& aabb_max = btVector3(0, 0, 0)) override;
    void aabbTest(const btVector3& aabb_min, const btVector3& aabb_max,
                  btBroadphaseAabbCallback& callback) override;
    void calculateOverlappingPairs(btDispatcher* dispatcher) override;
    btOverlappingPairCache* getOverlappingPairCache() override { return pairs; }
    const btOverlappingPairCache* getOverlappingPairCache() const override { return pairs; }
    void getBroadphaseAabb(btVector3& aabb_min, btVector3& aabb_max) const override;
    void printStats() override {}

    int proxy_count() const { return live; }
    // The dispatcher that destroys parted pairs' algorithms before they leave the cache (none:
    // the cache destroys them one by one as it removes the pairs).
    void set_releaser(physics_pair_releaser* r) { releaser = r; }
    // Sweep of one block of the sorted proxies (called by the pass's parallel loop).
    void sweep_block(int block);

private:
    // A live proxy in sweep order: the low end of its box on the sweep axis, its unique id
    // (ties) and its pool index.
    struct sort_entry {
        float key;
        int uid;
        int index;
    };
    // A proxy's box and filter in sweep order; axis 0 is the sweep axis.
    struct sweep_box {
        float lo[3], hi[3];
        btBroadphaseProxy* proxy;
    };
    struct new_pair {
        btBroadphaseProxy* a;
        btBroadphaseProxy* b;
    };

    void compact();
    void choose_axis();
    void sort_proxies();
    void consider(btBroadphaseProxy* a, btBroadphaseProxy* b, int block);
    // The widened box (lo, then hi, the pass's sweep axis first) of pool slot i at this pass
    // and at the last. The boxes of one pass share an axis order, and whether two boxes meet
    // does not depend on it.
    const float* box_now(int i) const { return &boxes[now][6 * i]; }
    const float* box_then(int i) const { return &boxes[1 - now][6 * i]; }
    // Runs the sweep of step 2; sums what its blocks counted.
    int sweep(bool trust_last_pass);

    btOverlappingPairCache* pairs;
    btBroadphaseProxy* pool;          // max_proxies proxies
    btAlignedObjectArray<int> free_slots;
    btAlignedObjectArray<char> in_use;
    btAlignedObjectArray<sort_entry> order;  // the live proxies, sorted on the sweep axis
                                             // (and destroyed ones until compact)
    btAlignedObjectArray<sweep_box> small, large;
    btAlignedObjectArray<new_pair> found[max_proxies / block_size];
    int accepted[max_proxies / block_size];  // per block: pairs met at the last pass too
    btAlignedObjectArray<float> boxes[2];     // per pool slot, see box_now
    btAlignedObjectArray<char> has_box[2];    // per pool slot: its box at that pass was taken
    btAlignedObjectArray<char> is_large;      // per pool slot, this pass
    btAlignedObjectArray<char> parted;        // per cached pair at the pass's start: its
                                              // boxes no longer meet
    int now;                                  // which of boxes and has_box is this pass's
    bool trusted;                             // the sweep skips pairs met at the last pass
    int live;
    int removed;       // destroyed proxies whose entries are still in the order
    int next_uid;
    int axis;          // sweep axis, 0..2
    int other[2];      // the two other axes
    bool resort;       // the order must be sorted from scratch (axis changed)
    unsigned passes;   // passes so far (the axis is chosen again every few)
    physics_pair_releaser* releaser;
    static const int build_block = 256;  // sorted proxies per block of the box building
    int large_before[max_proxies / build_block + 1];  // large boxes in the blocks before
    // Scratch of choose_axis: each axis's low ends; per block of the order, the tests on each.
    btAlignedObjectArray<float> lows[3];
    long axis_tests[3 * (max_proxies / build_block)];
};
