// scenes_launch.cpp - food_launch: start poses of every item by the pattern of env. Only the
// bodies are posed (place leaves a sleeping body asleep, turn wakes it, throw replaces the
// linear velocity); the update copies the poses into the nodes.
//
//   1         slab at y -64 flying up (items 0..127), slab at y 64 flying down (the rest)
//   2         from x = -50 or 50 toward the middle
//   3, 13     disc drop: radius 15 around y 16
//   6, 11     narrow column at heights 100 to 110, no throw
//   7         from around (0, 5, 80) toward the origin
//   9, 14     nothing
//   others    slab at y -64 flying up
#include "scenes/scenes.h"

// The last item of the upward group of pattern 1.
static const int upward_last = 127;

static void place(body_id body, vec3 p) { physics_set_position(food_state.world, body, false, p); }
static void turn(body_id body) { physics_set_rotation(food_state.world, body, true, food_random_rotation()); }
static void throw_at(body_id body, vec3 v) { physics_set_velocity(food_state.world, body, v); }

static void launch_item(int env, int i, body_id body) {
    rng_state* rng = &food_state.rng;
    switch (env) {
        case 1: {
            turn(body);
            float x = 32.0f * food_rand_r();
            float y = 4.0f * food_rand_r();
            float z = 4.0f * food_rand_r();
            bool up = i <= upward_last;
            place(body, vec3_make(x, up ? y - 64.0f : y + 64.0f, z));
            float g = rng_gauss(rng);
            throw_at(body, vec3_make(0.0f, up ? 50.0f * g + 50.0f : -50.0f * g - 50.0f, 0.0f));
            break;
        }
        case 2: {
            float s = food_rand_r();
            float g = rng_gauss(rng);
            float y = 8.0f * food_rand_r() + 8.0f;
            float z = 16.0f * food_rand_r();
            place(body, vec3_make(s < 0.0f ? -50.0f : 50.0f, y, z));
            turn(body);
            float speed = 20.0f * g + 100.0f;
            throw_at(body, vec3_make(s < 0.0f ? speed : -speed, 0.0f, 0.0f));
            break;
        }
        case 3:
        case 13: {
            float x, z;
            do {
                x = 15.0f * food_rand_r();
                z = 15.0f * food_rand_r();
            } while (z * z + x * x > 225.0f);
            float g = rng_gauss(rng);
            place(body, vec3_make(x, 4.0f * g + 16.0f, z));
            turn(body);
            float g1 = rng_gauss(rng);
            float g2 = rng_gauss(rng);
            float g3 = rng_gauss(rng);
            throw_at(body, vec3_make(g1, -20.0f - 2.0f * g2, g3));
            break;
        }
        case 6:
        case 11: {
            float g1 = rng_gauss(rng);
            float u = food_rand_u();
            float g2 = rng_gauss(rng);
            place(body, vec3_make(3.0f * g1, 10.0f * u + 100.0f, 3.0f * g2));
            turn(body);
            break;
        }
        case 7: {
            float g0 = rng_gauss(rng);
            float k = -(25.0f * g0 + 50.0f);
            float g1 = rng_gauss(rng);
            float g2 = rng_gauss(rng);
            float g3 = rng_gauss(rng);
            vec3 p = vec3_make(8.0f * g1, 8.0f * g2 + 5.0f, 16.0f * g3 + 80.0f);
            vec3 v = vec3_scale(vec3_normalize(p), k);
            place(body, p);
            turn(body);
            throw_at(body, vec3_make(v.x, v.y + 4.0f, v.z));
            break;
        }
        case 9:
        case 14:
            break;
        default: {
            float x = 48.0f * food_rand_r();
            float y = 4.0f * food_rand_r() - 64.0f;
            float z = 4.0f * food_rand_r();
            place(body, vec3_make(x, y, z));
            turn(body);
            float g = rng_gauss(rng);
            throw_at(body, vec3_make(0.0f, 50.0f * g + 50.0f, 0.0f));
            break;
        }
    }
}

void food_launch(int env) {
    food_scene_state& st = food_state;
    for (int i = 0; i < st.item_count; i++) launch_item(env, i, node_body(st.scene, st.items[i]));
}
