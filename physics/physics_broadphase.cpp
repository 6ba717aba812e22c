// physics_broadphase.cpp - the sweep broad phase (physics_broadphase.h).
#include "physics/physics_broadphase.h"

#include <LinearMath/btAabbUtil2.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "physics/physics_sched.h"

// A proxy longer than this many times the mean box length on the sweep axis is tested against
// every swept proxy instead of being swept itself (a bowl or a floor under a pile).
static const float large_factor = 16.0f;
// The sweep axis is chosen every this many passes, and changes when another axis needs this
// many times fewer box tests.
static const int axis_period = 32;
static const float axis_hysteresis = 1.25f;
// Insertion sort gives up for a full sort after this many moves per proxy.
static const int max_moves_per_proxy = 8;

physics_broadphase::physics_broadphase(btOverlappingPairCache* pairs)
    : pairs(pairs), pool(nullptr), now(0), trusted(false), live(0), removed(0), next_uid(0),
      axis(0), resort(true), passes(0), releaser(nullptr) {
    other[0] = 1;
    other[1] = 2;
    pool = (btBroadphaseProxy*)btAlignedAlloc(sizeof(btBroadphaseProxy) * max_proxies, 16);
    free_slots.reserve(max_proxies);
    for (int i = max_proxies - 1; i >= 0; i--) free_slots.push_back(i);
    in_use.resize(max_proxies, 0);
    order.reserve(max_proxies);
    small.reserve(max_proxies);
    for (int a = 0; a < 3; a++) lows[a].reserve(max_proxies);
    large.reserve(max_proxies);
    for (int b = 0; b < max_proxies / block_size; b++) found[b].reserve(256);
    for (int k = 0; k < 2; k++) {
        boxes[k].resize(6 * max_proxies, 0.0f);
        has_box[k].resize(max_proxies, 0);
    }
    is_large.resize(max_proxies, 0);
    parted.reserve(physics_max_body_pairs);  // the filter keeps the cache within it
}

physics_broadphase::~physics_broadphase() { btAlignedFree(pool); }

btBroadphaseProxy* physics_broadphase::createProxy(const btVector3& aabb_min,
                                                   const btVector3& aabb_max, int shape_type,
                                                   void* user, int group, int mask,
                                                   btDispatcher* dispatcher) {
    (void)shape_type;
    (void)dispatcher;
    if (free_slots.size() == 0) return nullptr;
    if (removed > 0) compact();  // a freed slot may be taken again now
    int index = free_slots[free_slots.size() - 1];
    free_slots.pop_back();
    btBroadphaseProxy* proxy = new (&pool[index]) btBroadphaseProxy(aabb_min, aabb_max, user,
                                                                    group, mask);
    proxy->m_uniqueId = ++next_uid;  // as Bullet's broad phases number them: from 1, never reused
    in_use[index] = 1;
    has_box[1 - now][index] = 0;  // it had no box at the last pass (the slot's old one is stale)
    sort_entry entry = {aabb_min[axis], proxy->m_uniqueId, index};
    order.push_back(entry);  // the next pass sorts it into place
    live++;
    return proxy;
}

void physics_broadphase::destroyProxy(btBroadphaseProxy* proxy, btDispatcher* dispatcher) {
    int index = (int)(proxy - pool);
    if (index < 0 || index >= max_proxies || !in_use[index]) return;
    pairs->removeOverlappingPairsContainingProxy(proxy, dispatcher);
    // Its entry leaves the order at the next compaction (clearing a world removes every body).
    in_use[index] = 0;
    free_slots.push_back(index);
    live--;
    removed++;
}

// Drops the entries of destroyed proxies from the order, keeping the others' sequence.
void physics_broadphase::compact() {
    int kept = 0;
    for (int k = 0; k < order.size(); k++) {
        if (in_use[order[k].index]) order[kept++] = order[k];
    }
    order.resizeNoInitialize(kept);
    removed = 0;
}

void physics_broadphase::setAabb(btBroadphaseProxy* proxy, const btVector3& aabb_min,
                                 const btVector3& aabb_max, btDispatcher* dispatcher) {
    (void)dispatcher;
    proxy->m_aabbMin = aabb_min;
    proxy->m_aabbMax = aabb_max;
}

void physics_broadphase::getAabb(btBroadphaseProxy* proxy, btVector3& aabb_min,
                                 btVector3& aabb_max) const {
    aabb_min = proxy->m_aabbMin;
    aabb_max = proxy->m_aabbMax;
}

void physics_broadphase::rayTest(const btVector3& from, const btVector3& to,
                                 btBroadphaseRayCallback& callback, const btVector3& aabb_min,
                                 const btVector3& aabb_max) {
    btVector3 lo = from, hi = from;
    lo.setMin(to);
    hi.setMax(to);
    lo += aabb_min;
    hi += aabb_max;
    aabbTest(lo, hi, callback);
}

void physics_broadphase::aabbTest(const btVector3& aabb_min, const btVector3& aabb_max,
                                  btBroadphaseAabbCallback& callback) {
    for (int k = 0; k < order.size(); k++) {
        if (!in_use[order[k].index]) continue;
        btBroadphaseProxy* proxy = &pool[order[k].index];
        if (TestAabbAgainstAabb2(aabb_min, aabb_max, proxy->m_aabbMin, proxy->m_aabbMax)) {
            callback.process(proxy);
        }
    }
}

void physics_broadphase::getBroadphaseAabb(btVector3& aabb_min, btVector3& aabb_max) const {
    if (live == 0) {
        aabb_min.setValue(0.0f, 0.0f, 0.0f);
        aabb_max.setValue(0.0f, 0.0f, 0.0f);
        return;
    }
    aabb_min.setValue(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT);
    aabb_max = -aabb_min;
    for (int k = 0; k < order.size(); k++) {
        if (!in_use[order[k].index]) continue;
        const btBroadphaseProxy& proxy = pool[order[k].index];
        aabb_min.setMin(proxy.m_aabbMin);
        aabb_max.setMax(proxy.m_aabbMax);
    }
}

// The axis along which the sweep meets the fewest boxes, counted: per axis, the low ends
// sorted, then for every box the low ends inside its extent (what the sweep would test).
// Chosen again every axis_period passes; kept unless another axis needs axis_hysteresis times
// fewer tests (every change costs a full sort).
void physics_broadphase::choose_axis() {
    if (passes++ % axis_period != 0 || live < 2) return;
    // Per axis, the boxes' low ends sorted (the three axes in parallel), then per box the low
    // ends within its extent, counted in parallel by blocks and added up in block order.
    for (int a = 0; a < 3; a++) lows[a].resizeNoInitialize(0);
    for (int k = 0; k < order.size(); k++) {
        if (!in_use[order[k].index]) continue;
        for (int a = 0; a < 3; a++) lows[a].push_back(pool[order[k].index].m_aabbMin[a]);
    }
    physics_parallel_for(3, 1, [this](int begin, int end) {
        for (int a = begin; a < end; a++) {
            float* first = &lows[a][0];
            float* last = first + lows[a].size();
            for (float* v = first; v < last; v++) {
                if (!(*v == *v)) *v = BT_LARGE_FLOAT;  // a NaN would break the sort's order
            }
            std::sort(first, last);
        }
    });
    const int n = order.size(), blocks = physics_block_count(n, build_block);
    long* counts = axis_tests;
    physics_parallel_blocks(n, build_block, [this, counts](int b, int begin, int end) {
        long c[3] = {0, 0, 0};
        for (int k = begin; k < end; k++) {
            if (!in_use[order[k].index]) continue;
            const btBroadphaseProxy& proxy = pool[order[k].index];
            for (int a = 0; a < 3; a++) {
                const float* first = &lows[a][0];
                const float* last = first + lows[a].size();
                c[a] += std::upper_bound(first, last, proxy.m_aabbMax[a]) -
                        std::lower_bound(first, last, proxy.m_aabbMin[a]);
            }
        }
        for (int a = 0; a < 3; a++) counts[3 * b + a] = c[a];
    });
    long tests[3] = {0, 0, 0};
    for (int b = 0; b < blocks; b++) {
        for (int a = 0; a < 3; a++) tests[a] += counts[3 * b + a];
    }
    int best = axis;
    for (int a = 0; a < 3; a++) {
        if ((double)tests[a] * axis_hysteresis < (double)tests[best]) best = a;
    }
    if (best == axis) return;
    axis = best;
    other[0] = (axis + 1) % 3;
    other[1] = (axis + 2) % 3;
    resort = true;
}

static bool entry_less(const float ka, int ua, const float kb, int ub) {
    return ka < kb || (ka == kb && ua < ub);
}

void physics_broadphase::sort_proxies() {
    int n = order.size();
    sort_entry* e = n > 0 ? &order[0] : nullptr;
    physics_parallel_for(n, 256, [this, e](int begin, int end) {
        for (int k = begin; k < end; k++) {
            float key = pool[e[k].index].m_aabbMin[axis];
            e[k].key = key == key ? key : BT_LARGE_FLOAT;  // a NaN would break the sort's order
        }
    });
    if (!resort) {
        // Nearly sorted: insertion sort, unless it turns out to be far from it.
        long moves = 0, limit = (long)max_moves_per_proxy * n;
        for (int k = 1; k < n && moves <= limit; k++) {
            sort_entry x = e[k];
            int m = k;
            while (m > 0 && entry_less(x.key, x.uid, e[m - 1].key, e[m - 1].uid)) {
                e[m] = e[m - 1];
                m--;
            }
            moves += k - m;
            e[m] = x;
        }
        if (moves <= limit) return;
    }
    std::sort(e, e + n, [](const sort_entry& a, const sort_entry& b) {
        return entry_less(a.key, a.uid, b.key, b.uid);
    });
    resort = false;
}

// Whether two widened boxes meet on all three axes (closed intervals).
static bool boxes_meet(const float* slo, const float* shi, const float* tlo, const float* thi) {
    return tlo[0] <= shi[0] && slo[0] <= thi[0] && tlo[1] <= shi[1] && slo[1] <= thi[1] &&
           tlo[2] <= shi[2] && slo[2] <= thi[2];
}

// A pair whose boxes meet. Trusting the last pass, one whose boxes met then too is only
// counted (when its filter takes it); any other is left alone when the cache holds it
// already, else kept for the cache when its filter takes it. Reads the cache only (the pass
// writes it after the sweep).
void physics_broadphase::consider(btBroadphaseProxy* a, btBroadphaseProxy* b, int block) {
    int ia = (int)(a - pool), ib = (int)(b - pool);
    if (trusted && has_box[1 - now][ia] && has_box[1 - now][ib]) {
        const float* s = box_then(ia);
        const float* t = box_then(ib);
        if (boxes_meet(s, s + 3, t, t + 3)) {
            // In the cache, or refused: checked by the count.
            if (pairs->needsBroadphaseCollision(a, b)) accepted[block]++;
            return;
        }
    }
    if (pairs->findPair(a, b)) return;
    if (!pairs->needsBroadphaseCollision(a, b)) return;
    new_pair p = {a, b};
    found[block].push_back(p);
}

void physics_broadphase::sweep_block(int block) {
    found[block].resizeNoInitialize(0);
    accepted[block] = 0;
    int n = small.size();
    int end = std::min(n, (block + 1) * block_size);
    const sweep_box* boxes = n > 0 ? &small[0] : nullptr;
    const sweep_box* big = large.size() > 0 ? &large[0] : nullptr;
    int big_count = large.size();
    for (int i = block * block_size; i < end; i++) {
        const sweep_box& s = boxes[i];
        for (int j = i + 1; j < n && boxes[j].lo[0] <= s.hi[0]; j++) {
            const sweep_box& t = boxes[j];
            if (t.lo[1] <= s.hi[1] && s.lo[1] <= t.hi[1] && t.lo[2] <= s.hi[2] &&
                s.lo[2] <= t.hi[2]) {
                consider(s.proxy, t.proxy, block);
            }
        }
        for (int j = 0; j < big_count; j++) {
            const sweep_box& t = big[j];
            if (boxes_meet(s.lo, s.hi, t.lo, t.hi)) consider(s.proxy, t.proxy, block);
        }
    }
}

int physics_broadphase::sweep(bool trust_last_pass) {
    trusted = trust_last_pass;
    int blocks = (small.size() + block_size - 1) / block_size;
    physics_parallel_for(blocks, 1, [this](int begin, int end) {
        for (int b = begin; b < end; b++) sweep_block(b);
    });
    int count = 0;
    for (int b = 0; b < blocks; b++) count += accepted[b];
    return count;
}

void physics_broadphase::calculateOverlappingPairs(btDispatcher* dispatcher) {
    now = 1 - now;  // the last pass's boxes become "then"
    std::fill(&has_box[now][0], &has_box[now][0] + max_proxies, 0);
    if (removed > 0) compact();
    choose_axis();
    sort_proxies();

    // Boxes in sweep order, the large ones apart.
    int n = order.size();
    double length = 0.0;
    for (int k = 0; k < n; k++) {
        const btBroadphaseProxy& proxy = pool[order[k].index];
        length += (double)proxy.m_aabbMax[axis] - (double)proxy.m_aabbMin[axis];
    }
    float large_length = n > 0 ? (float)(large_factor * length / n) : 0.0f;
    // In parallel, by blocks of the order: the boxes, whether each is large, and the large
    // ones per block; then each box goes to its place in small or large, in sweep order.
    const int build_blocks = physics_block_count(n, build_block);
    int* first_large = large_before;
    first_large[0] = 0;
    physics_parallel_blocks(n, build_block, [this, n, large_length, first_large](int b, int begin,
                                                                                  int end) {
        int count = 0;
        for (int k = begin; k < end; k++) {
            int index = order[k].index;
            const btBroadphaseProxy& proxy = pool[index];
            float* kept = &boxes[now][6 * index];
            kept[0] = proxy.m_aabbMin[axis] - pair_margin;
            kept[3] = proxy.m_aabbMax[axis] + pair_margin;
            for (int a = 0; a < 2; a++) {
                kept[a + 1] = proxy.m_aabbMin[other[a]] - pair_margin;
                kept[a + 4] = proxy.m_aabbMax[other[a]] + pair_margin;
            }
            has_box[now][index] = 1;
            is_large[index] = n > 2 && kept[3] - kept[0] > large_length;
            count += is_large[index];
        }
        first_large[b + 1] = count;
    });
    for (int b = 0; b < build_blocks; b++) first_large[b + 1] += first_large[b];
    large.resizeNoInitialize(first_large[build_blocks]);
    small.resizeNoInitialize(n - first_large[build_blocks]);
    physics_parallel_blocks(n, build_block, [this, first_large](int b, int begin, int end) {
        int to_large = first_large[b], to_small = begin - first_large[b];
        for (int k = begin; k < end; k++) {
            int index = order[k].index;
            const float* kept = box_now(index);
            sweep_box& box = is_large[index] ? large[to_large++] : small[to_small++];
            box.proxy = &pool[index];
            std::copy(kept, kept + 3, box.lo);
            std::copy(kept + 3, kept + 6, box.hi);
        }
    });

    int met_again = sweep(true);
    // Mark the cache's pairs whose boxes parted; count those still meeting that the sweep counted.
    btBroadphasePairArray& array = pairs->getOverlappingPairArray();
    int cached = array.size();
    std::atomic<int> known(0);
    btBroadphasePair* cache_pairs = cached > 0 ? &array[0] : nullptr;
    parted.resizeNoInitialize(cached);
    char* gone = cached > 0 ? &parted[0] : nullptr;
    physics_parallel_for(cached, 256, [this, cache_pairs, gone, &known](int begin, int end) {
        int c = 0;
        for (int k = begin; k < end; k++) {
            btBroadphasePair& pair = cache_pairs[k];
            int i0 = (int)(pair.m_pProxy0 - pool), i1 = (int)(pair.m_pProxy1 - pool);
            const float* s = box_now(i0);
            const float* t = box_now(i1);
            gone[k] = !boxes_meet(s, s + 3, t, t + 3);
            if (gone[k]) continue;
            if (!(is_large[i0] && is_large[i1]) &&
                pairs->needsBroadphaseCollision(pair.m_pProxy0, pair.m_pProxy1)) {
                c++;
            }
        }
        known.fetch_add(c);
    });
    if (met_again != known.load()) sweep(false);
    // Large against large, here (a few at most).
    for (int i = 0; i < large.size(); i++) {
        for (int j = i + 1; j < large.size(); j++) {
            const sweep_box& s = large[i];
            const sweep_box& t = large[j];
            if (!boxes_meet(s.lo, s.hi, t.lo, t.hi)) continue;
            // Kept when the cache holds it already, added unless the filter refuses it.
            pairs->addOverlappingPair(s.proxy, t.proxy);
        }
    }

    // Parted pairs leave, from the end: removing a pair moves the last one into its place,
    // and that one has been looked at already. The pairs added since the marking meet now.
    if (releaser && cached > 0) releaser->release_algorithms(&array[0], gone, cached);
    for (int k = cached - 1; k >= 0; k--) {
        if (gone[k]) {
            pairs->removeOverlappingPair(array[k].m_pProxy0, array[k].m_pProxy1, dispatcher);
        }
    }
    int blocks = (small.size() + block_size - 1) / block_size;
    for (int b = 0; b < blocks; b++) {
        for (int k = 0; k < found[b].size(); k++) {
            pairs->addOverlappingPair(found[b][k].a, found[b][k].b);
        }
    }
}
