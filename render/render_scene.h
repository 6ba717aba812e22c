// render_scene.h - the render scene graph and its drawing: pooled cameras, meshes, lights,
// materials and a node tree addressed by generation handles; the lit and the shadow pass that
// walk the tree, gather lights and draw items, sort them and draw them.
//
// Handles: (generation << 16) | slot, slot 0 meaning none. A slot's generation counts how
// often the slot was allocated and survives scene_reset. Operations use only the slot part and
// never test the generation: a handle kept across scene_reset acts on whatever now occupies
// its slot. Callers pass handles allocated in the right pool; only the parent argument of
// node_add and node_clone may be 0.
//
// The graph creates no GPU objects and no physics bodies: meshes and materials name buffers,
// images and pipelines owned by the model records, nodes name bodies owned by the physics world.
//
// Uniform blocks: the records below are the exact std140 layouts of the blocks of
// scene_metallic_shader (vs_params, light_params, metallic_params) and of the shadow program
// (vs_shadow_params), sent as they are.
//
// Thread rule: main thread only, no locks.
#pragma once

#include <cstdint>

#include "core/core_math.h"
#include "gfx/gfx.h"

typedef uint32_t scene_handle;

// Pool sizes (entries; entry 0 is never handed out). They bound one environment of the food
// scene: 3 cameras, 7 lights, 255 primitives of instanced models, 4095 nodes (root included).
enum {
    scene_max_cameras = 4,
    scene_max_meshes = 256,
    scene_max_lights = 8,
    scene_max_materials = 256,
    scene_max_nodes = 4096,
};

// Lights that one pass gathers; later lights in walk order are ignored.
enum { scene_max_pass_lights = 4 };

// Node flag: the node is drawn into the shadow map.
enum { node_casts_shadow = 2 };

// Characters of a node name, the terminating NUL included (15 significant).
enum { scene_node_name_size = 16 };

// The fragment image slot of scene_metallic_shader that receives the shadow map.
enum { scene_shadow_image_slot = 4 };

// vs_params: vertex stage, uniform block slot 0.
struct vs_params {
    mat4 world;      // the node's world matrix
    mat4 view_proj;  // camera projection x view
    mat4 light_wvp;  // shadow_bias x light projection x light view, applied to world positions
    vec3 eye_pos;    // camera eye, world space
    float eye_pos_w; // 0
};

// light_params: fragment stage, uniform block slot 0.
struct light_params {
    vec4 light_pos[4];    // xyz: world translation of the light's node (direction to the light)
    vec4 light_color[4];  // rgb colour, a intensity
    float extra;          // 0
    float pad0;
    vec2 shadowMapSize;   // texels
    vec3 lightDir;        // light camera eye, normalised
    float lightDir_w;     // 0
};

// metallic_params: fragment stage, uniform block slot 1; a material's factors.
struct metallic_params {
    vec4 base_color_factor;
    vec3 emissive_factor;
    float metallic_factor;
    float roughness_factor;
    float pad[3];
};

// vs_shadow_params: vertex stage slot 0 of the shadow program.
struct vs_shadow_params {
    mat4 mvp;  // light projection x light view x world
};

static_assert(sizeof(vs_params) == 208, "vs_params is 208 bytes");
static_assert(sizeof(light_params) == 160, "light_params is 160 bytes");
static_assert(sizeof(metallic_params) == 48, "metallic_params is 48 bytes");
static_assert(sizeof(vs_shadow_params) == 64, "vs_shadow_params is 64 bytes");

// Every pool entry starts with generation (allocations of the slot so far) and slot (the
// entry's own slot while allocated, 0 while free).
struct scene_camera {
    uint32_t generation;
    uint32_t slot;
    vec3 eye;  // as last given to camera_look_at
    mat4 view;
    mat4 proj;
};

struct scene_light {
    uint32_t generation;
    uint32_t slot;
    vec3 color;  // linear RGB
    float intensity;
};

struct scene_mesh {
    uint32_t generation;
    uint32_t slot;
    // Vertex buffers 0..2 (positions, normals, texcoords), 16-bit index buffer, fragment
    // images 0..3; fs image 4 receives the shadow map at every lit draw.
    gfx_bindings bindings;
    gfx_bindings shadow_bindings;  // positions and indices only
    int32_t element_count;
};

struct scene_material {
    uint32_t generation;
    uint32_t slot;
    metallic_params params;
    gfx_pipeline pipeline;
    int32_t shadow_image_slot;  // always scene_shadow_image_slot
};

struct scene_node {
    uint32_t generation;
    uint32_t slot;
    scene_handle first_child;
    scene_handle next_sibling;
    scene_handle parent;
    uint32_t flags;  // node_casts_shadow
    scene_handle camera;
    scene_handle mesh;
    scene_handle light;
    scene_handle material;
    char name[scene_node_name_size];
    uint32_t body;  // physics body id; the graph only stores it
    mat4 local;     // relative to the parent
};

// The whole graph: one allocation, zero-filled at creation.
struct scene {
    scene_camera cameras[scene_max_cameras];
    scene_mesh meshes[scene_max_meshes];
    scene_light lights[scene_max_lights];
    scene_material materials[scene_max_materials];
    scene_node nodes[scene_max_nodes];
    scene_handle root;
};

// The slot part of a handle.
inline uint32_t scene_handle_slot(scene_handle h) { return h & 0xFFFFu; }

// ---------------------------------------------------------------------------------------------
// Scene

// A new zero-filled graph holding the root ("root", identity, handle generation 1 slot 1);
// null when the record cannot be allocated. Owned by the caller (scene_destroy releases it).
scene* scene_create();
// Releases a record made by scene_create (null: nothing happens).
void scene_destroy(scene* s);
scene_handle scene_root(scene* s);
// Frees every camera, mesh, light, material and every node but the root; generations stay.
void scene_reset(scene* s);
// The oldest node after the root whose name equals name byte for byte, or 0. The search stops
// at the first free node slot.
scene_handle scene_find_node(scene* s, const char* name);

// ---------------------------------------------------------------------------------------------
// Cameras, lights, meshes, materials (each add returns 0 when its pool is full)

// eye (0, 0, 0), view and proj identity.
scene_handle scene_add_camera(scene* s);
// fov in radians (converted to degrees in double precision); proj = mat4_perspective.
void camera_set_perspective(scene* s, scene_handle camera, float fov, float aspect, float near_z,
                            float far_z);
// proj = mat4_ortho of the six values.
void camera_set_ortho(scene* s, scene_handle camera, float left, float right, float bottom,
                      float top, float near_z, float far_z);
// eye = eye; view = mat4_look_at(eye, center, up).
void camera_look_at(scene* s, scene_handle camera, vec3 eye, vec3 center, vec3 up);
// color (0, 0, 0), intensity 0.
scene_handle scene_add_light(scene* s);
void light_set(scene* s, scene_handle light, vec3 color, float intensity);
// A mesh drawing element_count indices through bindings; shadow bindings all zero.
scene_handle scene_add_mesh(scene* s, int element_count, gfx_bindings bindings);
void mesh_set_shadow_bindings(scene* s, scene_handle mesh, gfx_bindings bindings);
// A material drawn with pipeline; params all zero, shadow image slot 4.
scene_handle scene_add_material(scene* s, gfx_pipeline pipeline);
// Copies the whole block.
void material_set_params(scene* s, scene_handle material, const metallic_params* params);

// ---------------------------------------------------------------------------------------------
// Nodes

// A node with local identity and nothing else, attached as the last child of parent (not
// attached when parent is 0).
scene_handle node_add(scene* s, scene_handle parent);
// A copy of the subtree of src (names, flags, what the nodes carry, local matrices; bodies 0)
// attached as the last child of parent; 0 and nothing written when the pool is full at its
// first node. parent must not lie inside the subtree of src.
scene_handle node_clone(scene* s, scene_handle src, scene_handle parent);
// Sets or clears node_casts_shadow on node and all its descendants; other bits unchanged.
void node_set_casts_shadow(scene* s, scene_handle node, bool value);
void node_set_camera(scene* s, scene_handle node, scene_handle camera);
void node_set_mesh(scene* s, scene_handle node, scene_handle mesh);
void node_set_light(scene* s, scene_handle node, scene_handle light);
void node_set_material(scene* s, scene_handle node, scene_handle material);
void node_set_body(scene* s, scene_handle node, uint32_t body);
// Keeps the first 15 characters (null: the empty name).
void node_set_name(scene* s, scene_handle node, const char* name);
// local = translation by position (rotation and scale are dropped).
void node_set_position(scene* s, scene_handle node, vec3 position);
void node_set_matrix(scene* s, scene_handle node, mat4 m);
scene_handle node_camera(scene* s, scene_handle node);
scene_handle node_light(scene* s, scene_handle node);
uint32_t node_body(scene* s, scene_handle node);
// The translation column of local: relative to the parent, not the world position.
vec3 node_position(scene* s, scene_handle node);

// ---------------------------------------------------------------------------------------------
// Drawing

// Maps light clip space to [0, 1] in x and y, z unchanged: columns (0.5, 0, 0, 0),
// (0, 0.5, 0, 0), (0, 0, 1, 0), (0.5, 0.5, 0, 1).
extern const mat4 shadow_bias;

struct scene_draw_item {
    scene_node* node;
    mat4 world;
};

// What one pass gathers: lights (lit pass) and one draw item per drawn node.
struct scene_render_context {
    scene* s;
    int light_count;
    light_params lights;
    int item_count;
    scene_draw_item items[scene_max_nodes];
};

// Draws every reachable node that carries a mesh, lit and shadowed, into the open pass:
// camera and light_camera are camera handles.
void scene_render(scene* s, scene_handle camera, scene_handle light_camera);
// Draws every reachable node with a mesh and node_casts_shadow into the open (shadow) pass.
void scene_render_shadow(scene* s, scene_handle light_camera);

// The walk and sort of both passes, without drawing (tests and benchmarks): resets ctx, walks
// from the root, sorts the items in the pass's order. Lights are gathered in the lit pass only;
// the lights block is not completed (shadowMapSize, lightDir stay 0).
void scene_collect_draws(scene* s, bool shadow_pass, scene_render_context* ctx);
