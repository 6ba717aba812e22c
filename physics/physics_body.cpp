// physics_body.cpp - body helpers: create, pose, push and read back bodies; clear the world.
//
// Every body lives in one slot of its world's fixed pool; its id is the slot index with the
// slot's sequence number above it, so clearing the world (which bumps every used slot's
// sequence) makes all earlier ids stale. New bodies are added asleep.
#include "physics/physics_world.h"

#include <cmath>
#include <new>

static const uint32_t body_index_bits = 23;
static const uint32_t body_index_mask = (1u << body_index_bits) - 1u;

static body_id make_id(int32_t index, uint8_t sequence) {
    return ((uint32_t)sequence << body_index_bits) | (uint32_t)index;
}

btRigidBody* physics_body_object(physics_world* world, body_id body) {
    if (!world || body == body_id_none) return nullptr;
    uint32_t index = body & body_index_mask;
    if (index >= (uint32_t)world->body_count) return nullptr;
    const physics_body_slot& slot = world->slots[index];
    if (!slot.body || make_id((int32_t)index, slot.sequence) != body) return nullptr;
    return slot.body;
}

// The shape's mass frame of a live body (identity for spheres and meshes).
static const btTransform& body_frame(physics_world* world, body_id body) {
    return world->slots[body & body_index_mask].shape->frame;
}

// Puts a body for the shape into the next free slot; body_id_none when the world is full.
static body_id add_body(physics_world* world, physics_shape* shape, bool dynamic,
                        bool zero_mass_rule) {
    if (world->body_count >= physics_max_bodies) return body_id_none;

    float mass = 0.0f;
    btVector3 inertia(0.0f, 0.0f, 0.0f);
    if (dynamic) {
        mass = shape->mass;
        inertia = shape->inertia;
        if (mass == 0.0f && zero_mass_rule) {
            // A shape without volume gets the solid box of its local bounds at density 1.
            btVector3 lo, hi;
            shape->shape->getAabb(btTransform::getIdentity(), lo, hi);
            btVector3 size = hi - lo;
            mass = size.x() * size.y() * size.z();
            inertia = btVector3(size.y() * size.y() + size.z() * size.z(),
                                size.x() * size.x() + size.z() * size.z(),
                                size.x() * size.x() + size.y() * size.y()) * (mass / 12.0f);
        }
    }

    btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape->shape, inertia);
    info.m_startWorldTransform = shape->frame;  // pose: identity at the origin
    info.m_friction = physics_friction;
    info.m_restitution = physics_restitution;
    // Bullet keeps (1 - d)^dt of the speed; this d loses the stated fraction per second
    // the way a per-second damping rate does.
    info.m_linearDamping = 1.0f - std::exp(-physics_linear_damping);
    info.m_angularDamping = 1.0f - std::exp(-physics_angular_damping);
    // Point velocity threshold: a point at the outer radius moves at w * r.
    float threshold = world->settings.point_velocity_sleep_threshold;
    info.m_linearSleepingThreshold = threshold;
    info.m_angularSleepingThreshold =
        shape->outer_radius > 0.0f ? threshold / shape->outer_radius : threshold;

    int32_t index = world->body_count;
    physics_body_slot& slot = world->slots[index];
    btRigidBody* rigid = new (&world->body_storage[index]) btRigidBody(info);
    if (dynamic) {
        rigid->setCcdSweptSphereRadius(shape->inner_radius);
    } else {
        rigid->setCollisionFlags(rigid->getCollisionFlags() | btCollisionObject::CF_STATIC_OBJECT);
        if (shape->edge_info && world->settings.check_active_edges) {
            rigid->setCollisionFlags(rigid->getCollisionFlags() |
                                     btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK);
        }
    }
    object_layer layer = dynamic ? object_layer_moving : object_layer_static;
    world->system->addRigidBody(rigid, physics_layer_group(layer), physics_layer_mask(layer));
    rigid->setActivationState(ISLAND_SLEEPING);

    physics_shape_retain(shape);
    slot.body = rigid;
    slot.shape = shape;
    world->body_count = index + 1;
    return make_id(index, slot.sequence);
}

body_id physics_add_body(physics_world* world, shape_id shape, bool dynamic) {
    physics_shape* entry = shape_list_get(shape);
    if (!entry) return body_id_none;
    return add_body(world, entry, dynamic, true);
}

body_id physics_add_sphere(physics_world* world, bool dynamic, float radius) {
    if (!(radius > 0.0f) || !std::isfinite(radius)) return body_id_none;
    if (world->body_count >= physics_max_bodies) return body_id_none;
    physics_shape* sphere = new physics_shape();
    sphere->shape = new btSphereShape(radius);
    sphere->frame.setIdentity();
    sphere->mass = physics_density * (4.0f / 3.0f) * 3.14159265f * radius * radius * radius;
    float moment = 0.4f * sphere->mass * radius * radius;
    sphere->inertia = btVector3(moment, moment, moment);
    sphere->inner_radius = radius;
    sphere->outer_radius = radius;
    sphere->refs = 1;
    body_id id = add_body(world, sphere, dynamic, false);
    physics_shape_release(sphere);  // the body holds the only reference now
    return id;
}

// Moves the body to a new pose (program frame) and refreshes its bounding box.
static void set_pose(physics_world* world, body_id body, btRigidBody* rigid,
                     const btTransform& pose, bool activate) {
    rigid->setCenterOfMassTransform(pose * body_frame(world, body));
    world->system->updateSingleAabb(rigid);
    if (activate) rigid->activate(false);  // static bodies stay as they are
}

static btTransform body_pose(physics_world* world, body_id body, btRigidBody* rigid) {
    return rigid->getWorldTransform() * body_frame(world, body).inverse();
}

void physics_set_position(physics_world* world, body_id body, bool activate, vec3 position) {
    btRigidBody* rigid = physics_body_object(world, body);
    if (!rigid || !std::isfinite(position.x + position.y + position.z)) return;
    btTransform pose = body_pose(world, body, rigid);
    pose.setOrigin(btVector3(position.x, position.y, position.z));
    set_pose(world, body, rigid, pose, activate);
}

void physics_set_rotation(physics_world* world, body_id body, bool activate, quat rotation) {
    btRigidBody* rigid = physics_body_object(world, body);
    float length2 = rotation.x * rotation.x + rotation.y * rotation.y + rotation.z * rotation.z +
                    rotation.w * rotation.w;
    if (!rigid || !(length2 > 0.0f) || !std::isfinite(length2)) return;  // no rotation to take
    btTransform pose = body_pose(world, body, rigid);
    pose.setRotation(btQuaternion(rotation.x, rotation.y, rotation.z, rotation.w));
    set_pose(world, body, rigid, pose, activate);
}

void physics_set_velocity(physics_world* world, body_id body, vec3 velocity) {
    btRigidBody* rigid = physics_body_object(world, body);
    if (!rigid || rigid->isStaticOrKinematicObject()) return;
    btVector3 v(velocity.x, velocity.y, velocity.z);
    btScalar v2 = v.length2();
    if (!std::isfinite(v2)) return;
    if (v2 > physics_max_linear_velocity * physics_max_linear_velocity) {
        v *= physics_max_linear_velocity / std::sqrt(v2);
    }
    rigid->setLinearVelocity(v);  // of the centre of mass
    if (v2 > 0.0f) rigid->activate(false);
}

void physics_set_friction_restitution(physics_world* world, body_id body, float friction,
                                      float restitution) {
    btRigidBody* rigid = physics_body_object(world, body);
    if (!rigid) return;
    rigid->setFriction(friction);
    rigid->setRestitution(restitution);
}

vec3 physics_body_position(physics_world* world, body_id body) {
    btRigidBody* rigid = physics_body_object(world, body);
    if (!rigid) return vec3_make(0.0f, 0.0f, 0.0f);
    btVector3 p = body_pose(world, body, rigid).getOrigin();
    return vec3_make(p.x(), p.y(), p.z());
}

mat4 physics_body_transform(physics_world* world, body_id body) {
    btRigidBody* rigid = physics_body_object(world, body);
    if (!rigid) return mat4_diagonal(1.0f);
    btTransform pose = body_pose(world, body, rigid);
    const btMatrix3x3& basis = pose.getBasis();
    mat4 m = mat4_diagonal(1.0f);
    for (int c = 0; c < 3; c++) {
        for (int r = 0; r < 3; r++) m.m[4 * c + r] = basis[r][c];
    }
    m.m[12] = pose.getOrigin().x();
    m.m[13] = pose.getOrigin().y();
    m.m[14] = pose.getOrigin().z();
    return m;
}

void physics_clear(physics_world* world) {
    // Drop every broad-phase pair first, one by one from the end of the cache: removing a body
    // otherwise scans all pairs once per body.
    btOverlappingPairCache* pairs = world->broadphase->getOverlappingPairCache();
    while (pairs->getNumOverlappingPairs() > 0) {
        btBroadphasePair& last = pairs->getOverlappingPairArray()[pairs->getNumOverlappingPairs() - 1];
        pairs->removeOverlappingPair(last.m_pProxy0, last.m_pProxy1, world->dispatcher);
    }
    for (int32_t i = 0; i < world->body_count; i++) {
        physics_body_slot& slot = world->slots[i];
        if (!slot.body) continue;
        world->system->removeRigidBody(slot.body);
        slot.body->~btRigidBody();
        physics_shape_release(slot.shape);
        slot.body = nullptr;
        slot.shape = nullptr;
        slot.sequence = (uint8_t)(slot.sequence + 1);
    }
    world->body_count = 0;
}
