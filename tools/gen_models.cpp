// gen_models.cpp - draws the seven embedded models at build time: the five environments
// (donkey, mill, face, plate, pyramid), the greeting pieces and the ingredients, written as
// glTF 2.0 binary files.
//
// Usage: gen_models --out DIR   (writes donkey.glb mill.glb face.glb plate.glb pyramid.glb
//                                 greetings.glb ingredients.glb)
//
// Everything is deterministic: fixed seeds, no clock, no file input. Sizes are world units
// (the food scene drops items from heights of 16 to 200 and recycles them below fixed floors,
// so every environment is sized and placed around those numbers; see each builder). Colours
// follow the overlay cards' palette (assets/overlays.txt).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/model_glb.h"
#include "tools/model_mesh.h"
#include "tools/model_texture.h"

static const float pi = 3.14159265358979f;

// ---------------------------------------------------------------------------------------------
// Palette (sRGB hex) and texture sizes

static const uint32_t col_cream = 0xFAECBF, col_orange = 0xF7AD28, col_red = 0xDD6C42;
static const uint32_t col_green = 0xCAE1A9, col_ink = 0x140C19;

static const int tex_item = 256;         // ingredients and greeting pieces
static const int tex_environment = 512;  // environment materials
static const int tex_large = 1024;       // the faces and the pyramid's stone

// ---------------------------------------------------------------------------------------------
// Shared shape helpers

// Moves the vertices from first on by fn and recomputes smooth normals.
static void deform(mesh* m, int first, v3 (*fn)(v3)) {
    for (int i = first; i < mesh_vertex_count(*m); i++) {
        v3 p = fn(V3(m->pos[3 * i], m->pos[3 * i + 1], m->pos[3 * i + 2]));
        m->pos[3 * i] = p.x;
        m->pos[3 * i + 1] = p.y;
        m->pos[3 * i + 2] = p.z;
    }
    mesh_smooth_normals(m, first);
}

// A polygon of n corners on an ellipse (half widths a, b), starting at angle a0.
static std::vector<v2> ngon(int n, float a, float b, float a0) {
    std::vector<v2> p;
    for (int i = 0; i < n; i++) {
        float t = a0 + 2 * pi * i / n;
        p.push_back({a * std::cos(t), b * std::sin(t)});
    }
    return p;
}

// A rectangle of half widths (a, b) with corners rounded by r, k points per corner.
static std::vector<v2> rounded_rect(float a, float b, float r, int k) {
    std::vector<v2> p;
    const float cx[4] = {a - r, -(a - r), -(a - r), a - r};
    const float cy[4] = {b - r, b - r, -(b - r), -(b - r)};
    for (int c = 0; c < 4; c++)
        for (int i = 0; i < k; i++) {
            float t = (c + (float)i / (k - 1)) * 0.5f * pi;
            p.push_back({cx[c] + r * std::cos(t), cy[c] + r * std::sin(t)});
        }
    return p;
}

// A triangle of side s with corners rounded by r (k points per corner), one corner toward +z.
static std::vector<v2> rounded_triangle(float s, float r, int k) {
    std::vector<v2> p;
    float R = s / std::sqrt(3.0f) - r * 2.0f;  // corner-circle centres
    for (int c = 0; c < 3; c++) {
        float a = pi * 0.5f + c * 2 * pi / 3;
        for (int i = 0; i < k; i++) {
            float t = a - pi / 3 + (2 * pi / 3) * i / (k - 1);
            p.push_back({R * std::cos(a) + r * std::cos(t), R * std::sin(a) + r * std::sin(t)});
        }
    }
    return p;
}


// Periodic 3D-ish noise on a direction (for bumpy blobs): a few fixed waves.
static float wave_noise(v3 d, float seed) {
    float s = 0;
    for (int k = 1; k <= 4; k++) {
        float f = 1.7f * k;
        s += std::sin(f * d.x + seed * k) * std::sin(f * d.y + 2.1f * seed) * std::cos(f * d.z - seed) / k;
    }
    return s;
}

// ---------------------------------------------------------------------------------------------
// Ingredients (asset 22)

// Tortilla chip: toasted corn yellow with darker blisters, ridges across u, salt specks.
static tex_sample tex_chip(float u, float v) {
    tex_sample s = tex_plain(0xE8B44E, 0.6f, 0.0f);
    float blister = noise_fbm(u, v, 6, 4, 11);
    float toast = smooth01(0.55f, 0.8f, blister);
    tex_sample dark = tex_plain(0xA0581F, 0.7f, 0);
    s = tex_mix(s, dark, toast * 0.75f);
    float ridge = 0.5f + 0.5f * std::sin(2 * pi * (u * 24 + 0.3f * noise_value(u, v, 8, 3)));
    s.height = ridge * 1.2f + blister * 2.0f;
    float speck = noise_cells(u, v, 24, 5);
    if (speck < 0.09f) s = tex_mix(s, tex_plain(0xFFF6E0, 0.3f, 0), 0.85f);
    s.occlusion = 0.85f + 0.15f * ridge;
    return s;
}

static tex_sample tex_cheese(float u, float v) {
    tex_sample s = tex_plain(0xF29A1E, 0.42f, 0);
    float n = noise_fbm(u, v, 4, 4, 21);
    s = tex_mix(s, tex_plain(0xFFC043, 0.35f, 0), n * 0.6f);
    float pit = noise_cells(u, v, 6, 22);
    s.height = n * 1.5f - (pit < 0.12f ? (0.12f - pit) * 40 : 0);
    if (pit < 0.1f) s.occlusion = 0.7f;
    return s;
}

static tex_sample tex_bean(float u, float v) {
    tex_sample s = tex_plain(0x5A1E16, 0.28f, 0);
    float n = noise_fbm(u, v, 4, 4, 31);
    s = tex_mix(s, tex_plain(0x8E3A22, 0.3f, 0), smooth01(0.5f, 0.8f, n));
    s.height = n * 1.2f;
    // The pale eye of the bean on one side.
    float du = std::fabs(u - 0.5f), dv = std::fabs(v - 0.5f);
    if (du < 0.06f && dv < 0.025f) s = tex_mix(s, tex_plain(0xE8DCC0, 0.5f, 0), 0.9f);
    return s;
}

static tex_sample tex_corn(float u, float v) {
    tex_sample s = tex_plain(0xF5C02A, 0.32f, 0);
    float n = noise_fbm(u, v, 4, 3, 41);
    s = tex_mix(s, tex_plain(0xFFE07A, 0.25f, 0), n * 0.5f);
    s.height = n;
    return s;
}

// Jalapeño slice: glossy dark green skin on the outer band (v < 0.3), pale flesh inside with
// seeds.
static tex_sample tex_jalapeno(float u, float v) {
    float n = noise_fbm(u, v, 8, 3, 51);
    if (v < 0.3f) {
        tex_sample s = tex_plain(0x2F6B1E, 0.22f, 0);
        s = tex_mix(s, tex_plain(0x4C8F2A, 0.25f, 0), n * 0.6f);
        s.height = n * 0.8f;
        return s;
    }
    tex_sample s = tex_plain(0xB9D68A, 0.45f, 0);
    float seed = noise_cells(u, v, 10, 52);
    if (seed < 0.22f) s = tex_mix(s, tex_plain(0xF4EFC8, 0.4f, 0), 0.9f);
    s.height = n + (seed < 0.22f ? 2.0f : 0);
    return s;
}

static tex_sample tex_meat(float u, float v) {
    float n = noise_fbm(u, v, 8, 5, 61);
    tex_sample s = tex_mix(tex_plain(0x5C3018, 0.75f, 0), tex_plain(0x9A5B34, 0.6f, 0), n);
    float crumb = noise_cells(u, v, 14, 62);
    s.height = n * 4 + (crumb < 0.3f ? (0.3f - crumb) * 8 : 0);
    if (crumb > 0.55f) s = tex_mix(s, tex_plain(0x3A1C0E, 0.85f, 0), 0.6f);
    s.occlusion = 0.7f + 0.3f * n;
    return s;
}

// Onion piece: translucent white with purple-tinted layer lines along u.
static tex_sample tex_onion(float u, float v) {
    float line = 0.5f + 0.5f * std::sin(2 * pi * (v * 6 + 0.2f * noise_value(u, v, 4, 71)));
    tex_sample s = tex_mix(tex_plain(0xF1ECE0, 0.25f, 0), tex_plain(0xC79BC6, 0.3f, 0), line * line * 0.5f);
    s.height = line * 0.8f;
    return s;
}

// Tomato dice: red with lighter flesh and a few seeds.
static tex_sample tex_tomato(float u, float v) {
    float n = noise_fbm(u, v, 4, 4, 81);
    tex_sample s = tex_mix(tex_plain(0xC7271B, 0.22f, 0), tex_plain(0xE85B3C, 0.3f, 0), n);
    float seed = noise_cells(u, v, 5, 82);
    if (seed < 0.12f) s = tex_mix(s, tex_plain(0xF2D27A, 0.3f, 0), 0.8f);
    s.height = n + (seed < 0.12f ? 1.5f : 0);
    return s;
}

// A chip: a rounded triangle slab, bent (curl lifts the corners, twist makes a saddle).
struct chip_shape {
    float side, thickness, curl, twist;
};
static const chip_shape chip_shapes[4] = {
    {3.4f, 0.3f, 0.05f, 0.0f},
    {3.0f, 0.3f, 0.10f, 0.03f},
    {3.8f, 0.32f, 0.03f, 0.06f},
    {3.2f, 0.3f, 0.0f, 0.09f},
};
static float g_curl, g_twist;
static v3 bend_chip(v3 p) { return V3(p.x, p.y + g_curl * (p.x * p.x + p.z * p.z) + g_twist * (p.x * p.x - p.z * p.z), p.z); }

static mesh chip_mesh(const chip_shape& c) {
    mesh m;
    std::vector<v2> outline = rounded_triangle(c.side, 0.35f, 4);
    // The caps are fans from the centre: a ring of interior points lets the bend show.
    mesh_prism(&m, outline, -c.thickness * 0.5f, c.thickness * 0.5f, 0.06f, 0.3f);
    g_curl = c.curl;
    g_twist = c.twist;
    for (int i = 0; i < mesh_vertex_count(m); i++) {
        v3 p = bend_chip(V3(m.pos[3 * i], m.pos[3 * i + 1], m.pos[3 * i + 2]));
        m.pos[3 * i + 1] = p.y;
    }
    return m;
}

static glb_doc build_ingredients() {
    glb_doc g = glb_new(false);
    int chip = glb_material(&g, "chip", texture_paint(tex_item, 0.5f, tex_chip), 1, 1);
    int cheese = glb_material(&g, "cheese", texture_paint(tex_item, 0.4f, tex_cheese), 1, 1);
    int bean = glb_material(&g, "bean", texture_paint(tex_item, 0.4f, tex_bean), 1, 1);
    int corn = glb_material(&g, "corn", texture_paint(tex_item, 0.4f, tex_corn), 1, 1);
    int jalapeno = glb_material(&g, "jalapeno", texture_paint(tex_item, 0.4f, tex_jalapeno), 1, 1);
    int meat = glb_material(&g, "meat", texture_paint(tex_item, 0.5f, tex_meat), 1, 1);
    int onion = glb_material(&g, "onion", texture_paint(tex_item, 0.4f, tex_onion), 1, 1);
    int tomato = glb_material(&g, "tomato", texture_paint(tex_item, 0.4f, tex_tomato), 1, 1);

    mesh m;
    // Cheese: a bevelled cube of side 1.1.
    mesh_prism(&m, rounded_rect(0.55f, 0.55f, 0.08f, 2), -0.55f, 0.55f, 0.08f, 0.8f);
    glb_node(&g, "cheese", glb_mesh(&g, "cheese", m, cheese), V3(0, 0, 0));

    // Bean: a kidney of 1.5 x 0.8 x 1.0.
    m = mesh();
    mesh_blob(&m, V3(0, 0, 0), V3(0.75f, 0.4f, 0.5f), 8, 12, 1, [](v3 d) { return -0.18f * std::max(0.0f, d.z) * (1 - std::fabs(d.x)); });
    glb_node(&g, "bean", glb_mesh(&g, "bean", m, bean), V3(0, 0, 0));

    // Corn kernel: a wedge, wide at the crown (+y) and narrow at the root.
    m = mesh();
    mesh_blob(&m, V3(0, 0, 0), V3(0.45f, 0.42f, 0.3f), 6, 10, 1, [](v3 d) { return 0.1f * d.y - 0.25f * std::max(0.0f, -d.y) * (d.x * d.x); });
    glb_node(&g, "corn", glb_mesh(&g, "corn", m, corn), V3(0, 0, 0));

    // Jalapeño ring: a short tube, skin outside (v < 0.3 of the profile) and flesh inside.
    m = mesh();
    {
        std::vector<v2> ring = {{0.85f, -0.17f}, {0.85f, 0.17f}, {0.55f, 0.17f}, {0.55f, -0.17f}, {0.85f, -0.17f}};
        mesh_lathe(&m, ring, 14, 2, 0.3f / 0.34f);
    }
    glb_node(&g, "jalapeno", glb_mesh(&g, "jalapeno", m, jalapeno), V3(0, 0, 0));

    // Meat blobs: two lumpy crumbles.
    m = mesh();
    mesh_blob(&m, V3(0, 0, 0), V3(0.75f, 0.6f, 0.7f), 7, 11, 1, [](v3 d) { return 0.22f * wave_noise(d, 1.3f); });
    glb_node(&g, "meatblob1", glb_mesh(&g, "meatblob1", m, meat), V3(0, 0, 0));
    m = mesh();
    mesh_blob(&m, V3(0, 0, 0), V3(0.95f, 0.55f, 0.6f), 7, 11, 1, [](v3 d) { return 0.25f * wave_noise(d, 4.1f); });
    glb_node(&g, "meatblob2", glb_mesh(&g, "meatblob2", m, meat), V3(0, 0, 0));

    // Onion: a curved petal piece.
    m = mesh();
    mesh_blob(&m, V3(0, 0, 0), V3(0.9f, 0.14f, 0.45f), 6, 12, 1, [](v3) { return 0.0f; });
    deform(&m, 0, [](v3 p) { return V3(p.x, p.y + 0.4f * p.x * p.x, p.z); });
    glb_node(&g, "onion", glb_mesh(&g, "onion", m, onion), V3(0, 0, 0));

    // Tomato dice: a bevelled cube of side 0.95.
    m = mesh();
    mesh_prism(&m, rounded_rect(0.48f, 0.48f, 0.1f, 2), -0.48f, 0.48f, 0.1f, 0.9f);
    glb_node(&g, "tomatodice", glb_mesh(&g, "tomatodice", m, tomato), V3(0, 0, 0));

    const char* chip_names[4] = {"chip001", "chip002", "chip003", "chip004"};
    for (int k = 0; k < 4; k++) glb_node(&g, chip_names[k], glb_mesh(&g, chip_names[k], chip_mesh(chip_shapes[k]), chip), V3(0, 0, 0));

    glb_node(&g, "Light", -1, V3(4, 10, 6));
    glb_node(&g, "Camera", -1, V3(0, 3, 8));
    return g;
}

// ---------------------------------------------------------------------------------------------
// Greeting pieces (asset 5)

// The twelve greeting nodes, in the model's node order; the food scene takes them in ascending
// byte order of the names (Cheddar Flux first, Tortilla Orbit last).
struct greeting {
    const char* name;
    uint32_t colour;
    int corners;  // plaque outline: 4 rounded rectangle, else a regular polygon
};
static const greeting greetings[12] = {
    {"Quesonauts", col_orange, 6},     {"Salsa Syntax", col_red, 4},    {"Cheddar Flux", 0xF2C230, 8},
    {"Pico Pixel", col_green, 5},      {"Tortilla Orbit", col_cream, 4}, {"Guac Rocket", 0x7DBA4A, 6},
    {"Elote Shader", 0xF5D04A, 4},     {"Frijol Tracker", 0xB0553A, 5}, {"Nacho Vector", col_orange, 3},
    {"Chipotle Loop", 0xC0392B, 8},    {"Crema Raster", 0xF4F0E6, 6},   {"Tomatillo Sync", 0x9CC96B, 4},
};

static uint32_t g_plaque_colour;
static tex_sample tex_plaque(float u, float v) {
    float n = noise_fbm(u, v, 4, 4, 91);
    tex_sample s = tex_plain(g_plaque_colour, 0.35f, 0);
    s = tex_mix(s, tex_plain(col_ink, 0.5f, 0), n * 0.15f);
    // A border band and a chunky diagonal stripe pattern.
    float stripe = std::sin(2 * pi * (u + v) * 4);
    if (stripe > 0.85f) s = tex_mix(s, tex_plain(col_cream, 0.3f, 0), 0.5f);
    s.height = n * 1.5f + (stripe > 0.85f ? 1.0f : 0);
    return s;
}

static glb_doc build_greetings() {
    glb_doc g = glb_new(true);
    for (int k = 0; k < 12; k++) {
        const greeting& gr = greetings[k];
        g_plaque_colour = gr.colour;
        int material = glb_material(&g, gr.name, texture_paint(tex_item, 0.4f, tex_plaque), 1, 1);
        std::vector<v2> outline = gr.corners == 4 ? rounded_rect(4.5f, 2.6f, 0.8f, 4) : ngon(gr.corners, 3.6f, 3.6f, 0.3f * k);
        mesh m;
        mesh_prism(&m, outline, -0.6f, 0.6f, 0.25f, 0.12f);
        glb_node(&g, gr.name, glb_mesh(&g, gr.name, m, material), V3(0, 0, 0));
    }
    glb_node(&g, "Light", -1, V3(10, 30, 10));
    glb_node(&g, "Camera", -1, V3(0, 20, 30));
    return g;
}

// ---------------------------------------------------------------------------------------------
// Plate and bowls (asset 3)

// A dish: the profile of a solid of revolution from the inner floor curve y(r) for r in
// [0, radius], given as points; the outside follows it wall units lower and wider.
static std::vector<v2> dish_profile(const std::vector<v2>& inner, float wall) {
    std::vector<v2> p;
    // Outside, from the bottom centre outward and up.
    for (v2 q : inner) p.push_back({q.x * (1 + wall / inner.back().x), q.y - wall});
    v2 rim = inner.back();
    p.push_back({rim.x + wall, rim.y});
    p.push_back({rim.x + wall * 0.4f, rim.y + wall * 0.5f});
    p.push_back({rim.x - wall * 0.2f, rim.y + wall * 0.3f});
    // Inside, from the rim down to the centre.
    for (int i = (int)inner.size() - 1; i >= 0; i--) p.push_back(inner[i]);
    return p;
}

static std::vector<v2> parabola(float radius, float depth, float flat, int n) {
    std::vector<v2> p;
    for (int i = 0; i <= n; i++) {
        float r = radius * i / n;
        float t = r < flat ? 0 : (r - flat) / (radius - flat);
        p.push_back({r, depth * t * t});
    }
    return p;
}

static uint32_t g_glaze, g_band;
static tex_sample tex_ceramic(float u, float v) {
    float n = noise_fbm(u, v, 8, 4, 101);
    tex_sample s = tex_mix(tex_plain(g_glaze, 0.12f, 0), tex_plain(0xFFFFFF, 0.1f, 0), n * 0.25f);
    // Painted bands near the rim (the profile's v runs from the outside bottom over the rim).
    float band = std::fabs(std::fmod(v * 3.0f, 1.0f) - 0.5f);
    if (band < 0.05f) s = tex_mix(s, tex_plain(g_band, 0.15f, 0), 0.9f);
    float dot = noise_cells(u, v, 16, 102);
    if (dot < 0.1f) s = tex_mix(s, tex_plain(g_band, 0.15f, 0), 0.8f);
    s.height = n * 0.6f + (band < 0.05f ? 0.6f : 0);
    return s;
}

static glb_doc build_plate() {
    glb_doc g = glb_new(true);
    g_glaze = col_cream;
    g_band = col_red;
    int plate_mat = glb_material(&g, "plate", texture_paint(tex_environment, 0.3f, tex_ceramic), 1, 1);
    g_glaze = col_green;
    g_band = col_orange;
    int bowl_mat = glb_material(&g, "bowl", texture_paint(tex_environment, 0.3f, tex_ceramic), 1, 1);

    // Plate: radius 26 with a rim 3.2 high; the disc drops (radius 15) land on its flat floor.
    mesh m;
    {
        std::vector<v2> inner = {{0, 0}, {8, 0}, {16, 0.2f}, {20, 0.8f}, {23, 2.0f}, {25, 3.2f}};
        mesh_lathe(&m, dish_profile(inner, 0.8f), 64, 6, 1.0f / 30);
    }
    int plate = glb_mesh(&g, "Plate", m, plate_mat);
    // Bowl1: radius 21, 11 deep.
    m = mesh();
    mesh_lathe(&m, dish_profile(parabola(21, 11, 5, 10), 1.0f), 64, 6, 1.0f / 30);
    int bowl1 = glb_mesh(&g, "Bowl1", m, bowl_mat);
    // Bowl2: radius 36, 15 deep, set low and toward +z so that the stream thrown from
    // (0, 17, -40) at 60 units/s (gravity -98) falls into it.
    m = mesh();
    mesh_lathe(&m, dish_profile(parabola(36, 15, 8, 12), 1.2f), 72, 8, 1.0f / 40);
    int bowl2 = glb_mesh(&g, "Bowl2", m, bowl_mat);

    glb_node(&g, "Plate", plate, V3(0, 0, 0));
    glb_node(&g, "Light", -1, V3(20, 60, 20));
    glb_node(&g, "Bowl1", bowl1, V3(0, 0, 0));
    glb_node(&g, "Bowl2", bowl2, V3(0, -22, 6));
    glb_node(&g, "Camera", -1, V3(0, 40, 60));
    return g;
}

// ---------------------------------------------------------------------------------------------
// Pyramid (asset 4)

// Stone blocks in rows: sand-grey, with joints and carved marks.
static tex_sample tex_stone(float u, float v) {
    float n = noise_fbm(u, v, 8, 5, 111);
    tex_sample s = tex_mix(tex_plain(0xB9A27E, 0.85f, 0), tex_plain(0xD9C59A, 0.8f, 0), n);
    float rows = v * 8, row = std::floor(rows);
    float cols = u * 4 + (std::fmod(row, 2.0f) ? 0.5f : 0.0f);
    float fu = cols - std::floor(cols), fv = rows - row;
    float joint = std::min(std::min(fu, 1 - fu) * 4, std::min(fv, 1 - fv) * 2);
    float groove = smooth01(0.0f, 0.08f, joint);
    s = tex_mix(tex_plain(0x6B5B45, 0.95f, 0), s, groove);
    s.height = groove * 6 + n * 3;
    s.occlusion = 0.6f + 0.4f * groove;
    // Moss and soot toward some blocks.
    float moss = noise_fbm(u, v, 4, 3, 112);
    if (moss > 0.62f) s = tex_mix(s, tex_plain(0x6E7F3A, 0.9f, 0), (moss - 0.62f) * 3);
    return s;
}

static glb_doc build_pyramid() {
    glb_doc g = glb_new(true);
    int stone = glb_material(&g, "stone", texture_paint(tex_large, 0.35f, tex_stone), 1, 1);
    // Ten steps of 18 units, each 18 narrower on every side, from a base of half width 240 at
    // height 0 up to a top platform of half width 78 at height 180. The streams enter above the
    // platform near z = 30 to 50 moving +z, so they land on it and tumble down the +z steps;
    // what falls past the base goes below 0 and is recycled.
    mesh m;
    const int steps = 10;
    const float step_h = 18, inset = 18, base = 240;
    for (int k = 0; k < steps; k++) {
        float h = base - inset * k;
        mesh_box(&m, V3(0, step_h * (k + 0.5f), 0), V3(h, step_h * 0.5f, h), 1.0f / 48);
    }
    // A small temple on the back half of the top.
    mesh_box(&m, V3(0, 180 + 12, -45), V3(28, 12, 22), 1.0f / 48);
    mesh_box(&m, V3(0, 180 + 26, -45), V3(32, 2, 26), 1.0f / 48);
    glb_node(&g, "Light", -1, V3(100, 400, 100));
    glb_node(&g, "pyra", glb_mesh(&g, "pyra", m, stone), V3(0, 0, 0));
    glb_node(&g, "Camera", -1, V3(0, 250, 400));
    return g;
}

// ---------------------------------------------------------------------------------------------
// Mill (asset 1)

static tex_sample tex_metal(float u, float v) {
    float n = noise_fbm(u, v, 8, 5, 121);
    tex_sample s = tex_mix(tex_plain(col_orange, 0.45f, 0.0f), tex_plain(0xE89A1A, 0.5f, 0), n);
    float rust = noise_fbm(u, v, 4, 4, 122);
    if (rust > 0.6f) s = tex_mix(s, tex_plain(0x7A3B1E, 0.8f, 0.2f), smooth01(0.6f, 0.75f, rust));
    float rivet = noise_cells(u * 1.0f, v, 12, 123);
    s.height = n * 1.5f + (rivet < 0.12f ? 3 : 0);
    float seam = std::fabs(std::fmod(u * 8, 1.0f) - 0.5f);
    if (seam > 0.47f) s.height -= 2, s.occlusion = 0.7f;
    else s.occlusion = 1;
    return s;
}

static tex_sample tex_wood(float u, float v) {
    float n = noise_fbm(u, v, 4, 4, 131);
    float grain = 0.5f + 0.5f * std::sin(2 * pi * (v * 16 + 3 * n));
    tex_sample s = tex_mix(tex_plain(0x7A4A26, 0.7f, 0), tex_plain(0xB07840, 0.6f, 0), grain);
    float plank = std::fabs(std::fmod(u * 6, 1.0f) - 0.5f);
    s.height = grain * 2 - (plank > 0.46f ? 3 : 0);
    s.occlusion = plank > 0.46f ? 0.6f : 1;
    return s;
}

static glb_doc build_mill() {
    glb_doc g = glb_new(false);
    int metal = glb_material(&g, "metal", texture_paint(tex_environment, 0.4f, tex_metal), 1, 1);
    int wood = glb_material(&g, "wood", texture_paint(tex_environment, 0.4f, tex_wood), 1, 1);

    // Wheel: a paddle wheel turning about z, centre (0, -32, 0), radius 24, 18 wide. The food
    // scene turns its body about its own origin, so the geometry is centred on it.
    mesh wheel;
    {
        std::vector<v2> hub = {{0, -10}, {3.5f, -10}, {3.5f, 10}, {0, 10}};
        mesh_lathe(&wheel, hub, 24, 2, 0.1f);
        for (int side = -1; side <= 1; side += 2) {
            float z = side * 9.5f;
            std::vector<v2> ring = {{15, z - 0.4f}, {25, z - 0.4f}, {25, z + 0.4f}, {15, z + 0.4f}, {15, z - 0.4f}};
            mesh_lathe(&wheel, ring, 48, 4, 0.2f);
        }
        mesh_transform(&wheel, 0, xform_rotate(V3(1, 0, 0), pi * 0.5f, V3(0, 0, 0)));  // lathe axis y -> z
        for (int k = 0; k < 8; k++) {
            int first = mesh_vertex_count(wheel);
            mesh_box(&wheel, V3(14, 0, 0), V3(10.5f, 0.5f, 9.2f), 1.0f / 12);
            mesh_transform(&wheel, first, xform_rotate(V3(0, 0, 1), k * pi / 4, V3(0, 0, 0)));
        }
    }
    // Funnel: from a throat of radius 12 at height 19 up to a mouth of radius 42 at 72; the chips
    // thrown from (0, 100, 0) at (-20, -40, 25) cross height 72 about 15 units from the axis.
    mesh funnel;
    {
        std::vector<v2> p = {{13.2f, 19}, {43.6f, 71}, {43.6f, 73}, {42, 73}, {12, 20.2f}, {12, 19}, {13.2f, 19}};
        mesh_lathe(&funnel, p, 64, 8, 1.0f / 20);
    }
    // Doors: two slabs closing the throat, hinged on z-parallel lines at x = +12 and -12, height
    // 19 (their node origins). door1 spans x from -12.5 to 0 of its hinge and swings down under a
    // +90 degree turn about z; door2 is door1 turned half round about y, so the two share their
    // triangles.
    mesh door1;
    mesh_box(&door1, V3(-6.25f, -0.6f, 0), V3(6.25f, 0.6f, 13), 1.0f / 12);
    mesh door2 = door1;
    for (int i = 0; i < mesh_vertex_count(door2); i++) {
        door2.pos[3 * i] = -door2.pos[3 * i];
        door2.pos[3 * i + 2] = -door2.pos[3 * i + 2];
        door2.nrm[3 * i] = -door2.nrm[3 * i];
        door2.nrm[3 * i + 2] = -door2.nrm[3 * i + 2];
    }
    // Helix: a spiral chute of two turns around a post, from height -62 down to -182, that
    // catches what the wheel throws off and lets it run down out of the mill.
    mesh helix;
    {
        auto ramp = [](float s, float t, float lift) {
            float a = t * 4 * pi, r = 17 + 16 * s;
            return V3(r * std::cos(a), -62 - 120 * t + lift, r * std::sin(a));
        };
        // ds x dt faces down for s outward, so the top runs s inward.
        mesh_surface(&helix, 4, 160, 1, 24, [&](float s, float t) { return ramp(1 - s, t, 0); });
        mesh_surface(&helix, 4, 160, 1, 24, [&](float s, float t) { return ramp(s, t, -1.0f); });
        // Outer rail.
        mesh_surface(&helix, 2, 160, 1, 24, [&](float s, float t) {
            float a = t * 4 * pi;
            return V3(33 * std::cos(a), -62 - 120 * t - 1 + 4 * s, 33 * std::sin(a));
        });
        mesh_surface(&helix, 2, 160, 1, 24, [&](float s, float t) {
            float a = t * 4 * pi;
            return V3(32.4f * std::cos(a), -62 - 120 * t - 1 + 4 * (1 - s), 32.4f * std::sin(a));
        });
        std::vector<v2> post = {{0, -190}, {17, -190}, {17, -50}, {0, -50}};
        mesh_lathe(&helix, post, 32, 4, 1.0f / 20);
    }

    int wheel_mesh = glb_mesh(&g, "wheel", wheel, wood);
    int helix_mesh = glb_mesh(&g, "helix", helix, wood);
    int door1_mesh = glb_mesh(&g, "door1", door1, metal);
    int door2_mesh = glb_mesh_shared_indices(&g, "door2", door2, metal, door1_mesh);
    int funnel_mesh = glb_mesh(&g, "door_funnel", funnel, metal);
    glb_node(&g, "wheel", wheel_mesh, V3(0, -32, 0));
    glb_node(&g, "helix", helix_mesh, V3(0, 0, 0));
    glb_node(&g, "door1", door1_mesh, V3(12, 19, 0));
    glb_node(&g, "door2", door2_mesh, V3(-12, 19, 0));
    glb_node(&g, "door_funnel", funnel_mesh, V3(0, 0, 0));
    glb_node(&g, "Light", -1, V3(50, 150, 80));
    glb_node(&g, "Camera", -1, V3(0, 40, 160));
    return g;
}

// ---------------------------------------------------------------------------------------------
// Faces (asset 2)

// A head seen from +z: an ellipsoidal front of half widths (a, b) around (0, cy), bulging to
// z_front from its rim at z_rim, with features added by relief(x, y) (units along z), and a
// rounded back. Texture coordinates map the front's bounding box onto the picture.
struct head_shape {
    float a, b, cy, z_rim, depth_front, depth_back;
    float (*relief)(float x, float y);
};

static void head_mesh(mesh* m, const head_shape& h) {
    int first = mesh_vertex_count(*m);
    mesh_surface(m, 144, 72, 1, 1, [&](float s, float t) {
        float ang = -2 * pi * s, r = t;
        float x = h.a * r * std::cos(ang), y = h.cy + h.b * r * std::sin(ang);
        float z = h.z_rim + h.depth_front * std::sqrt(std::max(0.0f, 1 - r * r)) + h.relief(x, y - h.cy) * (1 - r * r * r * r);
        return V3(x, y, z);
    });
    mesh_surface(m, 72, 24, 1, 1, [&](float s, float t) {
        float ang = 2 * pi * s, r = t;
        float x = h.a * r * std::cos(ang), y = h.cy + h.b * r * std::sin(ang);
        return V3(x, y, h.z_rim - h.depth_back * std::sqrt(std::max(0.0f, 1 - r * r)));
    });
    for (int i = first; i < mesh_vertex_count(*m); i++) {
        m->uv[2 * i] = (m->pos[3 * i] + h.a) / (2 * h.a);
        m->uv[2 * i + 1] = (h.cy + h.b - m->pos[3 * i + 1]) / (2 * h.b);
    }
}

static float blob2(float x, float y, float cx, float cy, float rx, float ry) {
    float d = ((x - cx) * (x - cx)) / (rx * rx) + ((y - cy) * (y - cy)) / (ry * ry);
    return d < 1 ? std::sqrt(1 - d) : 0;
}

// The face's mouth: an ellipse (half widths 16 x 9) centred 3 below the head's centre, sunk 18
// deep, with raised lips; eyes and nose bulge.
static const float face_mouth_cy = -3, face_mouth_a = 16, face_mouth_b = 9;
static float face_relief(float x, float y) {
    float d = std::sqrt((x * x) / (face_mouth_a * face_mouth_a) + ((y - face_mouth_cy) * (y - face_mouth_cy)) / (face_mouth_b * face_mouth_b));
    float mouth = -20 * (1 - smooth01(0.92f, 1.0f, d));
    float lips = 2.5f * smooth01(0.9f, 1.0f, d) * (1 - smooth01(1.05f, 1.35f, d));
    float eyes = 4 * blob2(x, y, -11, 13, 5, 5.5f) + 4 * blob2(x, y, 11, 13, 5, 5.5f);
    float nose = 5 * blob2(x, y, 0, 5, 4, 5);
    return mouth + lips + eyes + nose;
}

// Face2's mouth: a round hole of radius 8 at the model origin, 12 below the head's centre, so
// that the stream spawned at its origin flies out of it.
static float face2_relief(float x, float y) {
    float d = std::sqrt(x * x + (y + 12) * (y + 12)) / 8;
    float mouth = -16 * (1 - smooth01(0.9f, 1.0f, d));
    float lips = 3 * smooth01(0.88f, 1.0f, d) * (1 - smooth01(1.1f, 1.5f, d));
    float eyes = 5 * blob2(x, y, -12, 9, 6, 6.5f) + 5 * blob2(x, y, 12, 9, 6, 6.5f);
    float nose = 5 * blob2(x, y, 0, -1, 4, 5);
    return mouth + lips + eyes + nose;
}

static uint32_t g_skin;
static const head_shape* g_head;
// Painted face: skin with freckles, dark eyes with a highlight, red lips, dark mouth inside.
static tex_sample tex_face(float u, float v) {
    const head_shape& h = *g_head;
    float x = u * 2 * h.a - h.a, y = h.b - v * 2 * h.b;
    float n = noise_fbm(u, v, 8, 4, 141);
    tex_sample s = tex_mix(tex_plain(g_skin, 0.55f, 0), tex_plain(col_red, 0.55f, 0), n * 0.25f);
    float freckle = noise_cells(u, v, 40, 142);
    if (freckle < 0.12f) s = tex_mix(s, tex_plain(0xA0522D, 0.6f, 0), 0.5f);
    s.height = n * 2;
    float rel = h.relief(x, y);
    if (rel < -1) {  // mouth inside
        s = tex_mix(tex_plain(0x4A0F14, 0.6f, 0), tex_plain(0x8A1F2A, 0.5f, 0), n);
        s.occlusion = 0.5f;
    } else if (rel > 0.6f && std::fabs(y - (h.relief == face_relief ? face_mouth_cy : -12)) < 14 && rel < 3.5f &&
               std::fabs(x) < 20) {
        s = tex_mix(s, tex_plain(0xC0392B, 0.3f, 0), 0.85f);  // lips
    }
    float ex = std::fabs(x) - (h.relief == face_relief ? 11 : 12), ey = y - (h.relief == face_relief ? 13 : 9);
    float e = std::sqrt(ex * ex + ey * ey);
    if (e < 5) s = tex_plain(0xFFFFFF, 0.2f, 0);
    if (e < 2.6f) s = tex_plain(col_ink, 0.15f, 0);
    if (std::sqrt((ex + 0.8f) * (ex + 0.8f) + (ey - 0.9f) * (ey - 0.9f)) < 0.7f) s = tex_plain(0xFFFFFF, 0.1f, 0);
    // Eyebrows.
    float by = y - (h.relief == face_relief ? 21 : 18);
    if (std::fabs(by + 0.05f * ex * ex) < 1.2f && std::fabs(ex) < 6) s = tex_plain(col_ink, 0.8f, 0), s.height = 4;
    return s;
}

static tex_sample tex_teeth(float u, float v) {
    float n = noise_fbm(u, v, 8, 3, 151);
    tex_sample s = tex_mix(tex_plain(0xFFFBEF, 0.25f, 0), tex_plain(0xEADFC0, 0.3f, 0), n);
    s.height = n;
    return s;
}

static mesh teeth_row(bool top) {
    // Eight teeth 3 wide on a line at z = 2 to 5; bottom teeth stand on y = -3 with their tips at
    // 0, the top row is the same turned half round about z.
    mesh m;
    for (int k = 0; k < 8; k++) {
        float x = -10.5f + 3 * k;
        int first = mesh_vertex_count(m);
        mesh_prism(&m, rounded_rect(1.4f, 1.6f, 0.5f, 3), -3.2f, 0, 0.45f, 0.3f);
        mesh_transform(&m, first, xform_translate(V3(x, 0, 3.3f)));
    }
    if (top) mesh_transform(&m, 0, xform_rotate(V3(0, 0, 1), pi, V3(0, 0, 0)));
    return m;
}

static glb_doc build_face() {
    glb_doc g = glb_new(true);
    // Face: head of half width 30 around the origin's height + 2, front at about z = +6; the
    // items thrown from (0, 5, 80) toward the origin land in its mouth.
    static const head_shape face = {30, 32, 3, -16, 22, 18, face_relief};
    // Face2: the big stomp face, placed at (0, 17, -40) by the food scene; its mouth is at the
    // node origin.
    static const head_shape face2 = {34, 36, 12, -20, 19, 20, face2_relief};
    g_head = &face;
    g_skin = col_orange;
    int face_mat = glb_material(&g, "face", texture_paint(tex_large, 0.3f, tex_face), 1, 1);
    g_head = &face2;
    g_skin = col_green;
    int face2_mat = glb_material(&g, "face2", texture_paint(tex_large, 0.3f, tex_face), 1, 1);
    int teeth_mat = glb_material(&g, "teeth", texture_paint(tex_environment, 0.3f, tex_teeth), 1, 1);

    mesh m;
    head_mesh(&m, face);
    int face_mesh = glb_mesh(&g, "Face", m, face_mat);
    m = mesh();
    head_mesh(&m, face2);
    int face2_mesh = glb_mesh(&g, "Face2", m, face2_mat);
    int bottom = glb_mesh(&g, "TeethBottom", teeth_row(false), teeth_mat);
    int top = glb_mesh(&g, "TeethTop", teeth_row(true), teeth_mat);

    glb_node(&g, "TeethBottom", bottom, V3(0, 0, 0));
    glb_node(&g, "Face", face_mesh, V3(0, 0, 0));
    glb_node(&g, "Light", -1, V3(30, 60, 80));
    glb_node(&g, "TeethTop", top, V3(0, 0, 0));
    glb_node(&g, "Face2", face2_mesh, V3(0, 17, -40));
    glb_node(&g, "Camera", -1, V3(0, 5, 100));
    return g;
}

// ---------------------------------------------------------------------------------------------
// Donkey (asset 0)

// Piñata paper: rows of fringed crepe in bright colours running around the body.
static tex_sample tex_pinata(float u, float v) {
    static const uint32_t band_colours[8] = {0xF06BA8, col_orange, 0x4FC3E8, col_cream, 0x8BD35A, col_red, 0xB57BE0, 0xF7E04A};
    float rows = v * 16;
    int row = (int)std::floor(rows);
    float f = rows - row;
    uint32_t c = band_colours[((row % 8) + 8) % 8];
    float n = noise_fbm(u, v, 8, 3, 161);
    tex_sample s = tex_plain(c, 0.8f, 0);
    s = tex_mix(s, tex_plain(0xFFFFFF, 0.8f, 0), n * 0.15f);
    // Fringe strips: cuts across u in the lower part of each row; each row overlaps the next.
    float strip = std::fabs(std::fmod(u * 96 + row * 0.5f, 1.0f) - 0.5f);
    float cut = f > 0.35f && strip > 0.44f ? 1.0f : 0.0f;
    s.height = f * 5 - cut * 3 + n * 1.5f;
    s.occlusion = 0.75f + 0.25f * f - cut * 0.3f;
    if (f < 0.06f) s.occlusion = 0.55f;
    return s;
}

// One half of the donkey: half of a hollow barrel body along z (the cut at z = 0), its two
// legs, and the head (front) or the tail (back). sign +1 front (z > 0), -1 back.
static mesh donkey_half(float sign) {
    mesh m;
    // Barrel: radius 8 around the line y = -4.5 (top at +3.5), 17 long each side, shell 0.8.
    std::vector<v2> p = {{8, 0}, {8, 12}, {6.5f, 15.6f}, {3.5f, 17}, {0, 17.4f}, {0, 16.6f}, {3.2f, 16.2f}, {5.8f, 14.9f}, {7.2f, 11.8f}, {7.2f, 0}, {8, 0}};
    mesh_lathe(&m, p, 40, 3, 1.0f / 6);
    mesh_transform(&m, 0, xform_rotate(V3(1, 0, 0), sign * pi * 0.5f, V3(0, -4.5f, 0)));
    // Legs.
    for (int side = -1; side <= 1; side += 2) {
        int first = mesh_vertex_count(m);
        std::vector<v2> leg = {{0, -28}, {2.0f, -28}, {2.2f, -25}, {1.7f, -20}, {2.3f, -12}, {2.6f, -6}, {0, -6}};
        mesh_lathe(&m, leg, 16, 1, 1.0f / 6);
        mesh_transform(&m, first, xform_translate(V3(side * 4.6f, 0, sign * 10)));
    }
    if (sign > 0) {
        // Neck and head.
        int first = mesh_vertex_count(m);
        std::vector<v2> neck = {{4.2f, 0}, {3.4f, 12}, {0, 12.5f}};
        mesh_lathe(&m, neck, 20, 2, 1.0f / 6);
        mesh_transform(&m, first, xform_rotate(V3(1, 0, 0), 0.55f, V3(0, -1, 14)));
        mesh_blob(&m, V3(0, 11.5f, 22.5f), V3(4.2f, 4.4f, 7), 10, 18, 2, [](v3) { return 0.0f; });
        for (int side = -1; side <= 1; side += 2) {
            first = mesh_vertex_count(m);
            std::vector<v2> ear = {{0, 0}, {1.6f, 0}, {1.2f, 4}, {0, 7}};
            mesh_lathe(&m, ear, 10, 1, 1.0f / 6);
            mesh_transform(&m, first, xform_rotate(V3(0, 0, 1), side * -0.35f, V3(side * 2.2f, 14.5f, 19)));
        }
    } else {
        int first = mesh_vertex_count(m);
        std::vector<v2> tail = {{0, 0}, {1.2f, 0}, {0.4f, 9}, {0, 9.2f}};
        mesh_lathe(&m, tail, 10, 1, 1.0f / 6);
        mesh_transform(&m, first, xform_rotate(V3(1, 0, 0), -2.4f, V3(0, 0, -16.5f)));
    }
    return m;
}

static glb_doc build_donkey() {
    glb_doc g = glb_new(false);
    int paper = glb_material(&g, "pinata", texture_paint(tex_environment, 0.35f, tex_pinata), 1, 1);
    int front = glb_mesh(&g, "DonkeyFront", donkey_half(1), paper);
    int back = glb_mesh(&g, "DonkeyBack", donkey_half(-1), paper);
    glb_node(&g, "Camera", -1, V3(60, 10, 60));
    glb_node(&g, "DonkeyFront", front, V3(0, 0, 0));
    glb_node(&g, "DonkeyBack", back, V3(0, 0, 0));
    glb_node(&g, "Light", -1, V3(30, 60, 30));
    return g;
}

// ---------------------------------------------------------------------------------------------

static bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "gen_models: cannot write %s\n", path.c_str());
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) std::fprintf(stderr, "gen_models: writing %s failed\n", path.c_str());
    return ok;
}

int main(int argc, char** argv) {
    std::string out;
    for (int i = 1; i + 1 < argc; i++)
        if (std::strcmp(argv[i], "--out") == 0) out = argv[i + 1];
    if (out.empty()) {
        std::fprintf(stderr, "usage: gen_models --out DIR\n");
        return 2;
    }
    struct {
        const char* file;
        glb_doc (*build)();
    } models[] = {
        {"donkey.glb", build_donkey}, {"mill.glb", build_mill},           {"face.glb", build_face},
        {"plate.glb", build_plate},   {"pyramid.glb", build_pyramid},     {"greetings.glb", build_greetings},
        {"ingredients.glb", build_ingredients},
    };
    for (const auto& m : models)
        if (!write_file(out + "/" + m.file, glb_bytes(m.build()))) return 1;
    return 0;
}
