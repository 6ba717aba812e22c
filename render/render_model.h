// render_model.h - glTF 2.0 binary models turned into GPU buffers, textures, materials and
// physics shapes, and put into the render scene graph and the physics world.
//
// A model holds four immutable buffers with the geometry of all its primitives (16-bit
// indices, float3 positions, float3 normals, float2 texture coordinates); each primitive
// addresses its part through byte offsets in its bindings. Every model primitive is drawn
// through one pipeline (scene_metallic_shader), created by the first model_load together with
// three 8 x 8 default textures.
//
// What a file must satisfy, else it is refused with one line on standard output and a null
// model (nothing is allocated): glTF 2.0 binary with every buffer inside its binary chunk and
// its JSON nested at most model_json_max_depth levels; at most model_max_images images, each
// in a buffer view or named by a file path; every primitive a triangle list with 16-bit
// indices that address its own vertices, and float3 POSITION, float3 NORMAL and float2
// TEXCOORD_n attributes of one common count; every accessor used filling its buffer view
// exactly (offset 0, no stride, length = count x element size). A model without primitives
// loads with no buffers (handles 0).
//
// Images in buffer views are decoded at once (stb_image) and given mip chains; images with a
// file path are read through the fetch service (gfx/gfx_fetch.h) and arrive during a later
// fetch_dowork. A texture that cannot be decoded prints "Error decoding image!", a file that
// cannot be read "Failed to load <path>!"; either way its handle never becomes valid and draws
// that bind it are skipped.
//
// Lifetime: models, the pipeline and the default textures live until the process ends.
// Thread rule: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/core_math.h"
#include "gfx/gfx.h"
#include "physics/physics.h"
#include "render/render_scene.h"

// The embedded models have 3 to 36 images; image handles live in a fixed array.
enum { model_max_images = 64 };
// Deepest nesting of arrays and objects in the JSON chunk, the root object being level 1. The
// parser recurses once per level, so a small file of nested brackets would overflow the stack;
// glTF's own structure needs 8 levels, the rest is room for extras.
enum { model_json_max_depth = 64 };
// Characters of a node name, NUL included (31 significant).
enum { model_node_name_size = 32 };
// Buffer of one fetched image file: larger files fail to load.
enum { model_fetch_buffer_size = 409600 };

// Third argument of model_load: which physics shape each primitive gets (hull tested first).
enum model_shape_flags {
    model_shape_hull = 1,  // one convex hull per primitive
    model_shape_mesh = 2,  // one triangle mesh per primitive
};

struct model_primitive {
    shape_id shape;  // -1 when none was built
    // Vertex buffers 0..2 with byte offsets 12 v, 12 v, 8 v (v = first vertex), index buffer
    // with byte offset 2 i (i = first index); fs images 0..3 normal, metallic-roughness, base
    // colour, emissive.
    gfx_bindings bindings;
    int index_count;
    metallic_params material;
};

struct model_node {
    char name[model_node_name_size];
    int prim_count;
    model_primitive* prims;
    vec3 translation;  // (0, 0, 0) when absent
    quat rotation;     // (0, 0, 0, 1) when absent; scale and matrix are not read
};

struct model {
    gfx_image images[model_max_images];  // per glTF image, in image order
    int node_count;                      // glTF nodes that have a mesh
    model_node* nodes;                   // in glTF node order
    gfx_buffer index_buffer;
    gfx_buffer position_buffer;
    gfx_buffer normal_buffer;
    gfx_buffer texcoord_buffer;
};

// The program's loaded models, filled by the frame loop's first-frame loading (null until then,
// or when a model was refused): assets 0..5, and asset 22.
extern model* env_models[6];
extern model* ingredients_model;

// asset_callback of the glTF assets: *(model**)user = model_load(size, bytes, flags), with
// model_shape_hull for assets 5 and 22 and model_shape_mesh for the others. Returns 0.
int model_asset_loaded(void* user, int asset_id, int32_t size, const uint8_t* bytes);

// Loads one glTF binary from memory (see the requirements above); null when refused. The
// first call creates the pipeline and the default textures. Synchronous except for images
// with a file path.
model* model_load(size_t size, const void* bytes, int flags);

// The pipeline of every model primitive (0 until the first model_load).
gfx_pipeline model_pipeline();

// ---------------------------------------------------------------------------------------------
// Instancing

// True when the glTF node of that name is to be instantiated; user is the caller's string.
typedef bool (*model_filter_fn)(const char* user, const char* node_name);

// Adds a node "gltf scene" under the scene root and, below it, one node per primitive of every
// accepted model node (null filter: all), each with its own material and mesh, casting
// shadows, with a static body at the glTF node's translation and rotation. Returns the
// "gltf scene" node (0 for a null model).
scene_handle model_instantiate(model* m, scene* s, physics_world* world, model_filter_fn filter,
                               const char* filter_user);
// The nodes of the first model node named name (primitive 0 under the scene root, the others
// its children), identity matrices, no bodies, no shadow flag. 0 when no node has that name
// or the first one has no primitives.
scene_handle model_make_node(model* m, const char* name, scene* s);
// The shape of primitive 0 of the first node named name that has primitives; -1 when none.
shape_id model_mesh_shape(model* m, const char* name);
