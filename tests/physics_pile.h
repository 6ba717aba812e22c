// physics_pile.h - the pile of chips in a bowl that the physics benchmark times and the
// physics tests step (test tooling).
//
// N chip-like hulls (24 points on a bumpy disc of radius 1, 0.2 thick) in layers of a 12 x 12
// grid 2.5 units apart, from 4 units up, fall into a static triangle-mesh bowl (a disc of
// radius 20 at y = 0, its rim rising to radius 30 at y = 15, 48 segments) under gravity -50,
// friction 0.2, restitution 0.8; the placement jitter and rotations come from a fixed seed.
#pragma once

#include <cstdint>
#include <vector>

#include "physics/physics.h"

// The chip hull and the bowl mesh, built once per process (the hull prints its plane line).
shape_id pile_chip_shape(void);
shape_id pile_bowl_shape(void);

// Clears the world, sets the pile's gravity and adds the bowl and n chips, awake.
std::vector<body_id> pile_fill(physics_world* world, int n);

// The food scene's sub-steps for n items: 4 up to 1024, 2 up to 2048, 1 above.
int pile_sub_steps(int n);

// Items within the bowl's bounds (a margin of 1 unit around them).
int pile_in_bowl(physics_world* world, const std::vector<body_id>& items);

// FNV-1a hash of the bits of every item's pose matrix: equal hashes, equal motion.
uint64_t pile_hash(physics_world* world, const std::vector<body_id>& items);
