// physics_rows.cpp - the sequential-impulse solvers' row updates on SSE registers.
//
// Bullet's row solvers (a contact or friction row with limits, a split-impulse penetration
// row) come in a scalar reference form and SSE forms, and Bullet compiles the SSE forms only
// on macOS, so elsewhere every row of every iteration runs the scalar form. These are the
// scalar forms' exact arithmetic on SSE registers: the same operations on the same operands in
// the same order (a dot product is (x x' + y y') + z z', as btVector3::dot; a vector update
// multiplies lane by lane in the reference's order), so every result is bit for bit the same
// and the motion does not change. Lane 3 of each vector is left as it was.
//
// The split-impulse row also leaves out Bullet's count of split-impulse recoveries, a global
// statistic that nothing reads and that islands solved at the same time raced on.
#include "physics/physics_world.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

inline __m128 load(const btVector3& v) { return _mm_loadu_ps(static_cast<const btScalar*>(v)); }

// Lanes 0 to 2 of a + b, lane 3 of a.
inline void add_xyz(btVector3& a, __m128 b) {
    const __m128 xyz = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    btScalar* p = static_cast<btScalar*>(a);
    _mm_storeu_ps(p, _mm_add_ps(_mm_loadu_ps(p), _mm_and_ps(b, xyz)));
}

// (a.x b.x + a.y b.y) + a.z b.z, btVector3::dot's order.
inline float dot3(__m128 a, __m128 b) {
    __m128 p = _mm_mul_ps(a, b);
    __m128 s = _mm_add_ss(p, _mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1)));
    return _mm_cvtss_f32(_mm_add_ss(s, _mm_movehl_ps(p, p)));
}

// Body velocity change by a row's impulse: linear += ((n * inverse mass) * impulse) * linear
// factor, angular += angular component * (impulse * angular factor), as btSolverBody's
// internalApplyImpulse and internalApplyPushImpulse compute them.
inline void apply(btSolverBody& body, btVector3& linear, btVector3& angular, const btVector3& normal,
                  const btVector3& angular_component, float impulse) {
    if (!body.m_originalBody) return;
    __m128 s = _mm_set1_ps(impulse);
    __m128 l = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(load(normal), load(body.internalGetInvMass())), s),
                          load(body.m_linearFactor));
    __m128 a = _mm_mul_ps(load(angular_component), _mm_mul_ps(load(body.m_angularFactor), s));
    add_xyz(linear, l);
    add_xyz(angular, a);
}

// The impulse change a row asks for, before clamping.
inline float row_delta(float rhs, float applied, const btSolverConstraint& c, const btVector3& lin_a,
                       const btVector3& ang_a, const btVector3& lin_b, const btVector3& ang_b) {
    float delta = rhs - applied * c.m_cfm;
    const float dv1 = dot3(load(c.m_contactNormal1), load(lin_a)) +
                      dot3(load(c.m_relpos1CrossNormal), load(ang_a));
    const float dv2 = dot3(load(c.m_contactNormal2), load(lin_b)) +
                      dot3(load(c.m_relpos2CrossNormal), load(ang_b));
    delta -= dv1 * c.m_jacDiagABInv;
    delta -= dv2 * c.m_jacDiagABInv;
    return delta;
}

// Clamps a row's accumulated impulse to its limits (the upper one only where the row has
// one) and returns the change that was applied.
template <bool upper_limit>
inline float clamp(btScalar& applied, float delta, const btSolverConstraint& c) {
    const float sum = applied + delta;
    if (sum < c.m_lowerLimit) {
        delta = c.m_lowerLimit - applied;
        applied = c.m_lowerLimit;
    } else if (upper_limit && sum > c.m_upperLimit) {
        delta = c.m_upperLimit - applied;
        applied = c.m_upperLimit;
    } else {
        applied = sum;
    }
    return delta;
}

// A velocity row: with both limits (friction) or with a lower limit only (contact).
template <bool upper_limit>
btScalar row_velocity(btSolverBody& a, btSolverBody& b, const btSolverConstraint& c) {
    float delta = row_delta(c.m_rhs, c.m_appliedImpulse, c, a.m_deltaLinearVelocity,
                            a.m_deltaAngularVelocity, b.m_deltaLinearVelocity, b.m_deltaAngularVelocity);
    delta = clamp<upper_limit>(c.m_appliedImpulse, delta, c);
    apply(a, a.m_deltaLinearVelocity, a.m_deltaAngularVelocity, c.m_contactNormal1, c.m_angularComponentA, delta);
    apply(b, b.m_deltaLinearVelocity, b.m_deltaAngularVelocity, c.m_contactNormal2, c.m_angularComponentB, delta);
    return delta * (1. / c.m_jacDiagABInv);  // in double, as the reference
}

// A split-impulse row: the same on the push and turn velocities, for penetration only.
btScalar row_split(btSolverBody& a, btSolverBody& b, const btSolverConstraint& c) {
    float delta = 0.0f;
    if (c.m_rhsPenetration) {
        delta = row_delta(c.m_rhsPenetration, c.m_appliedPushImpulse, c, a.m_pushVelocity,
                          a.m_turnVelocity, b.m_pushVelocity, b.m_turnVelocity);
        delta = clamp<false>(c.m_appliedPushImpulse, delta, c);
        apply(a, a.m_pushVelocity, a.m_turnVelocity, c.m_contactNormal1, c.m_angularComponentA, delta);
        apply(b, b.m_pushVelocity, b.m_turnVelocity, c.m_contactNormal2, c.m_angularComponentB, delta);
    }
    return delta * (1. / c.m_jacDiagABInv);
}

}  // namespace

void physics_rows_install(btSingleConstraintRowSolver& generic, btSingleConstraintRowSolver& lower_limit,
                          btSingleConstraintRowSolver& split) {
    generic = row_velocity<true>;
    lower_limit = row_velocity<false>;
    split = row_split;
}

#else

void physics_rows_install(btSingleConstraintRowSolver&, btSingleConstraintRowSolver&,
                          btSingleConstraintRowSolver&) {}

#endif
