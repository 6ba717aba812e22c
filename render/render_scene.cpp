// render_scene.cpp - the render scene graph (fixed pools, lowest-free-slot allocation,
// generation handles, the node tree and its edits) and its two passes (walk, draw list, sort,
// uniform uploads, draws).
//
// Nodes are freed only all at once (scene_reset) and allocation takes the lowest free slot, so
// the allocated nodes always occupy one unbroken run of slots from slot 1; scene_find_node
// relies on that and stops at the first free slot.
#include "render/render_scene.h"

#include "render/render_target.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static scene_handle make_handle(uint32_t generation, uint32_t slot) {
    return ((generation & 0xFFFFu) << 16) | slot;
}

// Lowest free slot of a pool (entries 1..count-1): every field reset but the generation,
// which counts one more allocation. 0 and nothing changed when the pool is full.
template <typename T>
static T* take_slot(T* pool, int count) {
    for (int i = 1; i < count; i++) {
        if (pool[i].slot != 0) continue;
        uint32_t generation = pool[i].generation + 1;
        pool[i] = T{};
        pool[i].generation = generation;
        pool[i].slot = (uint32_t)i;
        return &pool[i];
    }
    return nullptr;
}

template <typename T>
static scene_handle handle_of(const T* entry) {
    return entry ? make_handle(entry->generation, entry->slot) : 0;
}

// Entry of a handle's slot. A slot beyond the pool (a handle of another pool) lands on entry 0,
// which is never handed out, so a wrong handle cannot reach outside the record.
template <typename T, int N>
static T* entry_at(T (&pool)[N], scene_handle h) {
    uint32_t slot = scene_handle_slot(h);
    return &pool[slot < (uint32_t)N ? slot : 0];
}

static scene_node* node_at(scene* s, scene_handle h) { return entry_at(s->nodes, h); }
static scene_camera* camera_at(scene* s, scene_handle h) { return entry_at(s->cameras, h); }
static scene_light* light_at(scene* s, scene_handle h) { return entry_at(s->lights, h); }
static scene_mesh* mesh_at(scene* s, scene_handle h) { return entry_at(s->meshes, h); }
static scene_material* material_at(scene* s, scene_handle h) { return entry_at(s->materials, h); }

scene* scene_create() {
    scene* s = (scene*)std::calloc(1, sizeof(scene));
    if (!s) {
        std::fprintf(stderr, "scene_create: out of memory (%zu bytes)\n", sizeof(scene));
        return nullptr;
    }
    scene_node* root = take_slot(s->nodes, scene_max_nodes);
    root->local = mat4_diagonal(1.0f);
    std::snprintf(root->name, sizeof root->name, "%s", "root");
    s->root = handle_of(root);
    return s;
}

void scene_destroy(scene* s) { std::free(s); }

scene_handle scene_root(scene* s) { return s->root; }

void scene_reset(scene* s) {
    node_at(s, s->root)->first_child = 0;
    for (scene_camera& c : s->cameras) c.slot = 0;
    for (scene_mesh& m : s->meshes) m.slot = 0;
    for (scene_light& l : s->lights) l.slot = 0;
    for (scene_material& m : s->materials) m.slot = 0;
    for (int i = 2; i < scene_max_nodes; i++) s->nodes[i].slot = 0;
}

scene_handle scene_find_node(scene* s, const char* name) {
    if (!name) return 0;
    for (int i = 2; i < scene_max_nodes; i++) {
        const scene_node& n = s->nodes[i];
        if (n.slot == 0) return 0;
        if (std::strcmp(n.name, name) == 0) return handle_of(&n);
    }
    return 0;
}

scene_handle scene_add_camera(scene* s) {
    scene_camera* c = take_slot(s->cameras, scene_max_cameras);
    if (!c) return 0;
    c->view = mat4_diagonal(1.0f);
    c->proj = mat4_diagonal(1.0f);
    return handle_of(c);
}

void camera_set_perspective(scene* s, scene_handle camera, float fov, float aspect, float near_z,
                            float far_z) {
    float degrees = (float)((double)fov / 3.141592653589793 * 180.0);
    camera_at(s, camera)->proj = mat4_perspective(degrees, aspect, near_z, far_z);
}

void camera_set_ortho(scene* s, scene_handle camera, float left, float right, float bottom,
                      float top, float near_z, float far_z) {
    camera_at(s, camera)->proj = mat4_ortho(left, right, bottom, top, near_z, far_z);
}

void camera_look_at(scene* s, scene_handle camera, vec3 eye, vec3 center, vec3 up) {
    scene_camera* c = camera_at(s, camera);
    c->eye = eye;
    c->view = mat4_look_at(eye, center, up);
}

scene_handle scene_add_light(scene* s) { return handle_of(take_slot(s->lights, scene_max_lights)); }

void light_set(scene* s, scene_handle light, vec3 color, float intensity) {
    scene_light* l = light_at(s, light);
    l->color = color;
    l->intensity = intensity;
}

scene_handle scene_add_mesh(scene* s, int element_count, gfx_bindings bindings) {
    scene_mesh* m = take_slot(s->meshes, scene_max_meshes);
    if (!m) return 0;
    m->bindings = bindings;
    m->element_count = element_count;
    return handle_of(m);
}

void mesh_set_shadow_bindings(scene* s, scene_handle mesh, gfx_bindings bindings) {
    mesh_at(s, mesh)->shadow_bindings = bindings;
}

void mesh_set_bounds(scene* s, scene_handle mesh, vec3 min, vec3 max) {
    scene_mesh* m = mesh_at(s, mesh);
    m->has_bounds = 1;
    m->bounds_min = min;
    m->bounds_max = max;
}

scene_handle scene_add_material(scene* s, gfx_pipeline pipeline) {
    scene_material* m = take_slot(s->materials, scene_max_materials);
    if (!m) return 0;
    m->pipeline = pipeline;
    m->shadow_image_slot = scene_shadow_image_slot;
    return handle_of(m);
}

void material_set_params(scene* s, scene_handle material, const metallic_params* params) {
    material_at(s, material)->params = *params;
}

// Appends child as the last child of parent; parent 0 leaves it detached.
static void attach_last(scene* s, scene_handle parent, scene_handle child) {
    if (scene_handle_slot(parent) == 0) return;
    node_at(s, child)->parent = parent;
    scene_node* p = node_at(s, parent);
    if (scene_handle_slot(p->first_child) == 0) {
        p->first_child = child;
        return;
    }
    // The chain is at most one link per node slot; the bound guards a corrupted chain.
    scene_node* c = node_at(s, p->first_child);
    for (int guard = 0; scene_handle_slot(c->next_sibling) != 0 && guard < scene_max_nodes; guard++)
        c = node_at(s, c->next_sibling);
    c->next_sibling = child;
}

scene_handle node_add(scene* s, scene_handle parent) {
    scene_node* n = take_slot(s->nodes, scene_max_nodes);
    if (!n) return 0;
    n->local = mat4_diagonal(1.0f);
    scene_handle h = handle_of(n);
    attach_last(s, parent, h);
    return h;
}

scene_handle node_clone(scene* s, scene_handle src, scene_handle parent) {
    scene_handle h = node_add(s, parent);
    if (!h) return 0;
    scene_node* copy = node_at(s, h);
    const scene_node* from = node_at(s, src);
    std::memcpy(copy->name, from->name, sizeof copy->name);
    copy->flags = from->flags;
    copy->camera = from->camera;
    copy->mesh = from->mesh;
    copy->light = from->light;
    copy->material = from->material;
    copy->local = from->local;
    for (scene_handle c = from->first_child; scene_handle_slot(c) != 0;
         c = node_at(s, c)->next_sibling) {
        // A full pool ends the copy; the part copied so far stays attached.
        if (!node_clone(s, c, h)) break;
    }
    return h;
}

void node_set_casts_shadow(scene* s, scene_handle node, bool value) {
    scene_node* n = node_at(s, node);
    if (value)
        n->flags |= node_casts_shadow;
    else
        n->flags &= ~(uint32_t)node_casts_shadow;
    for (scene_handle c = n->first_child; scene_handle_slot(c) != 0; c = node_at(s, c)->next_sibling)
        node_set_casts_shadow(s, c, value);
}

void node_set_camera(scene* s, scene_handle node, scene_handle camera) { node_at(s, node)->camera = camera; }
void node_set_mesh(scene* s, scene_handle node, scene_handle mesh) { node_at(s, node)->mesh = mesh; }
void node_set_light(scene* s, scene_handle node, scene_handle light) { node_at(s, node)->light = light; }
void node_set_material(scene* s, scene_handle node, scene_handle material) {
    node_at(s, node)->material = material;
}
void node_set_body(scene* s, scene_handle node, uint32_t body) { node_at(s, node)->body = body; }

void node_set_name(scene* s, scene_handle node, const char* name) {
    scene_node* n = node_at(s, node);
    std::snprintf(n->name, sizeof n->name, "%s", name ? name : "");
}

void node_set_position(scene* s, scene_handle node, vec3 position) {
    node_at(s, node)->local = mat4_translate(position);
}

void node_set_matrix(scene* s, scene_handle node, mat4 m) { node_at(s, node)->local = m; }
scene_handle node_camera(scene* s, scene_handle node) { return node_at(s, node)->camera; }
scene_handle node_light(scene* s, scene_handle node) { return node_at(s, node)->light; }
uint32_t node_body(scene* s, scene_handle node) { return node_at(s, node)->body; }

vec3 node_position(scene* s, scene_handle node) {
    const mat4& m = node_at(s, node)->local;
    return vec3_make(m.m[12], m.m[13], m.m[14]);
}

// ---------------------------------------------------------------------------------------------
// Drawing: walk, draw list, sort, draws.

const mat4 shadow_bias = {{
    0.5f, 0.0f, 0.0f, 0.0f,
    0.0f, 0.5f, 0.0f, 0.0f,
    0.0f, 0.0f, 1.0f, 0.0f,
    0.5f, 0.5f, 0.0f, 1.0f,
}};

// One instanced draw: count consecutive entries of the instance array from first, all of the
// draw-list item item's mesh and material.
struct draw_run {
    int item;
    int first;
    int count;
};

// Module state of the two passes. The context, the walk stack and the instance array live
// here rather than on the stack (about 1.1 MB together); each pass resets what it uses, so
// nothing carries over but the stream buffer.
static struct {
    scene_render_context ctx;
    // World matrix of each level of the current path from the root (depth < node count).
    mat4 world_stack[scene_max_nodes];
    scene* sort_context;  // set only while a lit-pass sort runs
    mat4 instances[scene_max_nodes];  // per drawn item, in draw order
    draw_run runs[scene_max_nodes];
    gfx_buffer instance_buffer;  // stream, scene_instance_passes full passes per frame
} draw_state;

// Depth-first walk from the root, each node before its children, children in attachment
// order; world = parent world x local. Iterative over the tree links, and it visits at most
// one node per node slot, so a damaged tree cannot loop or overflow the stack.
static void collect(scene_render_context* ctx, bool shadow_pass) {
    scene* s = ctx->s;
    scene_handle h = s->root;
    int depth = 0;
    for (int visits = 0; visits < scene_max_nodes; visits++) {
        scene_node* n = node_at(s, h);
        mat4 parent = depth == 0 ? mat4_diagonal(1.0f) : draw_state.world_stack[depth - 1];
        mat4 world = mat4_mul(parent, n->local);
        draw_state.world_stack[depth] = world;
        if (!shadow_pass && scene_handle_slot(n->light) != 0 &&
            ctx->light_count < scene_max_pass_lights) {
            const scene_light* l = light_at(s, n->light);
            vec4 p = mat4_mul_vec4(world, vec4_make(0.0f, 0.0f, 0.0f, 1.0f));
            ctx->lights.light_pos[ctx->light_count] = vec4_make(p.x, p.y, p.z, 0.0f);
            ctx->lights.light_color[ctx->light_count] =
                vec4_make(l->color.x, l->color.y, l->color.z, l->intensity);
            ctx->light_count++;
        }
        if (scene_handle_slot(n->mesh) != 0 && (!shadow_pass || (n->flags & node_casts_shadow))) {
            scene_draw_item& item = ctx->items[ctx->item_count++];
            item.node = n;
            item.world = world;
        }
        // Next node: first child, else the next sibling of the nearest ancestor-or-self.
        if (scene_handle_slot(n->first_child) != 0 && depth + 1 < scene_max_nodes) {
            h = n->first_child;
            depth++;
            continue;
        }
        while (depth > 0 && scene_handle_slot(node_at(s, h)->next_sibling) == 0) {
            h = node_at(s, h)->parent;
            depth--;
        }
        if (depth == 0) return;
        h = node_at(s, h)->next_sibling;
    }
}

// Lit pass: same material -> by mesh; else by pipeline id when the pipelines differ, else by
// material. Whole 32-bit handles, generation included.
static bool before_lit(const scene_draw_item& a, const scene_draw_item& b) {
    const scene_node* x = a.node;
    const scene_node* y = b.node;
    if (x->material == y->material) return x->mesh < y->mesh;
    uint32_t px = material_at(draw_state.sort_context, x->material)->pipeline.id;
    uint32_t py = material_at(draw_state.sort_context, y->material)->pipeline.id;
    if (px != py) return px < py;
    return x->material < y->material;
}

static bool before_shadow(const scene_draw_item& a, const scene_draw_item& b) {
    return a.node->mesh < b.node->mesh;
}

void scene_collect_draws(scene* s, bool shadow_pass, scene_render_context* ctx) {
    ctx->s = s;
    ctx->light_count = 0;
    ctx->lights = light_params{};
    ctx->item_count = 0;
    collect(ctx, shadow_pass);
    scene_draw_item* end = ctx->items + ctx->item_count;
    if (shadow_pass) {
        std::sort(ctx->items, end, before_shadow);
    } else {
        draw_state.sort_context = s;
        std::sort(ctx->items, end, before_lit);
        draw_state.sort_context = nullptr;
    }
}

bool scene_box_outside(const mat4* clip_from_object, vec3 min, vec3 max) {
    // Per plane, a bit that stays set while every corner so far lies beyond it.
    unsigned beyond_all = 0x3Fu;
    for (int c = 0; c < 8 && beyond_all; c++) {
        vec4 p = vec4_make(c & 1 ? max.x : min.x, c & 2 ? max.y : min.y, c & 4 ? max.z : min.z, 1.0f);
        vec4 q = mat4_mul_vec4(*clip_from_object, p);
        float margin = 1e-5f * std::fabs(q.w) + 1e-6f;
        unsigned beyond = 0;
        if (q.x < -q.w - margin) beyond |= 1u;
        if (q.x > q.w + margin) beyond |= 2u;
        if (q.y < -q.w - margin) beyond |= 4u;
        if (q.y > q.w + margin) beyond |= 8u;
        if (q.z < -q.w - margin) beyond |= 16u;
        if (q.z > q.w + margin) beyond |= 32u;
        beyond_all &= beyond;
    }
    return beyond_all != 0;
}

// The frame's instance stream, made on first use and again after the graphics layer was set
// up anew. Returns the byte offset of count matrices of the instance array appended to it.
static int append_instances(int count) {
    if (gfx_query_buffer_state(draw_state.instance_buffer) != GFX_RESOURCESTATE_VALID) {
        gfx_buffer_desc d = {};
        d.size = (size_t)scene_instance_passes * scene_max_nodes * scene_instance_stride;
        d.usage = GFX_USAGE_STREAM;
        d.label = "scene-instances";
        draw_state.instance_buffer = gfx_make_buffer(&d);
    }
    return gfx_append_buffer(draw_state.instance_buffer, draw_state.instances,
                             (size_t)count * scene_instance_stride);
}

// Adds one instance with matrix m for draw-list item i, extending the open run when item i has
// the same mesh (and, in the lit pass, material) as the run's item.
static void add_instance(int* run_count, int* instance_count, int i, const mat4& m, bool by_material) {
    const scene_draw_item* items = draw_state.ctx.items;
    draw_run* open = *run_count > 0 ? &draw_state.runs[*run_count - 1] : nullptr;
    const scene_node* n = items[i].node;
    bool same = open && items[open->item].node->mesh == n->mesh &&
                (!by_material || items[open->item].node->material == n->material);
    if (!same) {
        open = &draw_state.runs[(*run_count)++];
        *open = draw_run{i, *instance_count, 0};
    }
    draw_state.instances[(*instance_count)++] = m;
    open->count++;
}

static bool culled(const scene_mesh* mesh, const mat4& clip_from_object) {
    return mesh->has_bounds && scene_box_outside(&clip_from_object, mesh->bounds_min, mesh->bounds_max);
}

void scene_render(scene* s, scene_handle camera, scene_handle light_camera) {
    const scene_camera* cam = camera_at(s, camera);
    const scene_camera* light = camera_at(s, light_camera);
    mat4 view_proj = mat4_mul(cam->proj, cam->view);
    mat4 light_wvp = mat4_mul(shadow_bias, mat4_mul(light->proj, light->view));
    scene_render_context* ctx = &draw_state.ctx;
    scene_collect_draws(s, false, ctx);
    float size = (float)shadow_map_size();
    ctx->lights.shadowMapSize = vec2_make(size, size);
    ctx->lights.lightDir = vec3_normalize(light->eye);
    if (ctx->item_count == 0) return;
    gfx_image shadow_map = shadow_map_image();
    int runs = 0, instances = 0;
    for (int i = 0; i < ctx->item_count; i++) {
        const scene_draw_item& item = ctx->items[i];
        const scene_material* m = material_at(s, item.node->material);
        scene_mesh* mesh = mesh_at(s, item.node->mesh);
        // The slot is always 4; the check keeps a damaged material inside the image array.
        if (m->shadow_image_slot >= 0 && m->shadow_image_slot < GFX_MAX_STAGE_IMAGES)
            mesh->bindings.fs_images[m->shadow_image_slot] = shadow_map;
        if (culled(mesh, mat4_mul(view_proj, item.world))) continue;
        add_instance(&runs, &instances, i, item.world, true);
    }
    if (runs == 0) return;
    int offset = append_instances(instances);
    vs_params vs = {};
    vs.view_proj = view_proj;
    vs.light_wvp = light_wvp;
    vs.eye_pos = cam->eye;
    uint32_t applied_pipeline = 0;
    scene_handle applied_material = 0;
    for (int r = 0; r < runs; r++) {
        const draw_run& run = draw_state.runs[r];
        const scene_node* n = ctx->items[run.item].node;
        const scene_material* m = material_at(s, n->material);
        const scene_mesh* mesh = mesh_at(s, n->mesh);
        if (m->pipeline.id != applied_pipeline || r == 0) {
            gfx_apply_pipeline(m->pipeline);
            applied_pipeline = m->pipeline.id;
            applied_material = 0;
            gfx_apply_uniforms(GFX_SHADERSTAGE_FS, 0, &ctx->lights, sizeof ctx->lights);
        }
        gfx_bindings b = mesh->bindings;
        b.vertex_buffers[scene_instance_buffer] = draw_state.instance_buffer;
        b.vertex_buffer_offsets[scene_instance_buffer] = offset + run.first * scene_instance_stride;
        gfx_apply_bindings(&b);
        vs.world = draw_state.instances[run.first];
        gfx_apply_uniforms(GFX_SHADERSTAGE_VS, 0, &vs, sizeof vs);
        if (n->material != applied_material) {
            gfx_apply_uniforms(GFX_SHADERSTAGE_FS, 1, &m->params, sizeof m->params);
            applied_material = n->material;
        }
        gfx_draw(0, mesh->element_count, run.count);
    }
}

void scene_render_shadow(scene* s, scene_handle light_camera) {
    const scene_camera* light = camera_at(s, light_camera);
    mat4 light_vp = mat4_mul(light->proj, light->view);
    scene_render_context* ctx = &draw_state.ctx;
    scene_collect_draws(s, true, ctx);
    int runs = 0, instances = 0;
    for (int i = 0; i < ctx->item_count; i++) {
        const scene_draw_item& item = ctx->items[i];
        mat4 mvp = mat4_mul(light_vp, item.world);
        if (culled(mesh_at(s, item.node->mesh), mvp)) continue;
        add_instance(&runs, &instances, i, mvp, false);
    }
    if (runs == 0) return;
    int offset = append_instances(instances);
    gfx_apply_pipeline(shadow_pipeline());
    for (int r = 0; r < runs; r++) {
        const draw_run& run = draw_state.runs[r];
        const scene_mesh* mesh = mesh_at(s, ctx->items[run.item].node->mesh);
        gfx_bindings b = mesh->shadow_bindings;
        b.vertex_buffers[scene_shadow_instance_buffer] = draw_state.instance_buffer;
        b.vertex_buffer_offsets[scene_shadow_instance_buffer] = offset + run.first * scene_instance_stride;
        gfx_apply_bindings(&b);
        vs_shadow_params vs;
        vs.mvp = draw_state.instances[run.first];
        gfx_apply_uniforms(GFX_SHADERSTAGE_VS, 0, &vs, sizeof vs);
        gfx_draw(0, mesh->element_count, run.count);
    }
}
