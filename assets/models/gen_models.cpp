// gen_models.cpp - draws the seven embedded models at build time: the five environments
// (donkey, mill, face, plate, pyramid), the greeting pieces and the ingredients, written as
// glTF 2.0 binary files.
//
// Usage: gen_models --font FONT --out DIR   (FONT: the greeting plaques' lettering; writes
//        donkey.glb mill.glb face.glb plate.glb pyramid.glb greetings.glb ingredients.glb)
//
// Everything is deterministic: fixed seeds, no clock, no input but the font. Sizes are world units
// (the food scene drops items from heights of 16 to 200 and recycles them below fixed floors,
// so every environment is sized and placed around those numbers; see each builder). Colours
// start from the overlay cards' palette (assets/overlays/overlays.txt), kept well below white: under the
// scene's key light of intensity 8 to 10 and its tone curve a pale albedo comes out near white,
// and the glow lifts it further.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "assets/models/model_glb.h"
#include "assets/models/model_mesh.h"
#include "assets/models/model_texture.h"
#include "assets/overlays/overlay_raster.h"
#include "assets/overlays/overlay_text.h"

static const float pi = 3.14159265358979f;

// ---------------------------------------------------------------------------------------------
// Palette (sRGB hex) and texture sizes

static const uint32_t col_orange = 0xF7AD28, col_red = 0xDD6C42;
static const uint32_t col_green = 0x7FB04A, col_ink = 0x140C19;  // the cards' pale green, deepened

static const int tex_item = 256;         // ingredients
static const int tex_environment = 512;  // environment materials
static const int tex_large = 1024;       // the faces and the pyramid's stone

// A material's pictures with the roughness picture and the normal map at a fraction of the base
// colour's size (halvings each); the first-frame load decodes and mips every picture.
static texture_set paint(int size, float bump, const tex_fn& fn, int orm_halvings, int normal_halvings) {
    texture_set t = texture_paint(size, bump, fn);
    texture_shrink(&t, orm_halvings, normal_halvings);
    return t;
}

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
    tex_sample s = tex_plain(0xC98522, 0.6f, 0.0f);
    float blister = noise_fbm(u, v, 6, 4, 11);
    float toast = smooth01(0.5f, 0.75f, blister);
    tex_sample dark = tex_plain(0x7A3A0E, 0.7f, 0);
    s = tex_mix(s, dark, toast * 0.85f);
    s = tex_mix(s, tex_plain(0xDDA43C, 0.55f, 0), smooth01(0.45f, 0.2f, blister) * 0.6f);
    float ridge = 0.5f + 0.5f * std::sin(2 * pi * (u * 24 + 0.3f * noise_value(u, v, 8, 3)));
    s.height = ridge * 1.2f + blister * 2.0f;
    float speck = noise_cells(u, v, 24, 5);
    if (speck < 0.09f) s = tex_mix(s, tex_plain(0xE6D2A8, 0.3f, 0), 0.85f);
    s.occlusion = 0.85f + 0.15f * ridge;
    return s;
}

static tex_sample tex_cheese(float u, float v) {
    tex_sample s = tex_plain(0xE3860E, 0.42f, 0);
    float n = noise_fbm(u, v, 4, 4, 21);
    s = tex_mix(s, tex_plain(0xF0A52E, 0.35f, 0), n * 0.6f);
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

// Red onion piece: glossy white flesh with magenta layer lines along u.
static tex_sample tex_onion(float u, float v) {
    float line = 0.5f + 0.5f * std::sin(2 * pi * (v * 6 + 0.2f * noise_value(u, v, 4, 71)));
    tex_sample s = tex_mix(tex_plain(0xF3E9EE, 0.22f, 0), tex_plain(0xA8307A, 0.3f, 0), line * line * line * 0.9f);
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
// Chips are thicker than real ones (a tenth of their side): thinner hulls get pressed through
// static surfaces under a pile at the mill's gravity of -100.
static const chip_shape chip_shapes[4] = {
    {4.2f, 0.45f, 0.04f, 0.0f},
    {3.8f, 0.45f, 0.08f, 0.02f},
    {4.6f, 0.48f, 0.025f, 0.045f},
    {4.0f, 0.45f, 0.0f, 0.07f},
};

static mesh chip_mesh(const chip_shape& c) {
    mesh m;
    std::vector<v2> outline = rounded_triangle(c.side, 0.4f, 3);
    // The caps are fans from the centre, so the bend folds each cap toward its corners.
    mesh_prism(&m, outline, -c.thickness * 0.5f, c.thickness * 0.5f, 0.1f, 0.25f);
    for (int i = 0; i < mesh_vertex_count(m); i++) {
        float x = m.pos[3 * i], z = m.pos[3 * i + 2];
        m.pos[3 * i + 1] += c.curl * (x * x + z * z) + c.twist * (x * x - z * z);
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
    // Cheese: a bevelled cube of side 1.3.
    mesh_prism(&m, rounded_rect(0.65f, 0.65f, 0.1f, 2), -0.65f, 0.65f, 0.1f, 0.7f);
    glb_node(&g, "cheese", glb_mesh(&g, "cheese", m, cheese), V3(0, 0, 0));

    // Bean: a kidney of 1.9 x 1.0 x 1.25.
    m = mesh();
    mesh_blob(&m, V3(0, 0, 0), V3(0.95f, 0.5f, 0.62f), 6, 10, 1, [](v3 d) { return -0.18f * std::max(0.0f, d.z) * (1 - std::fabs(d.x)); });
    glb_node(&g, "bean", glb_mesh(&g, "bean", m, bean), V3(0, 0, 0));

    // Corn kernel: a wedge, a rounded crown (+y) narrowing to the root.
    m = mesh();
    mesh_blob(&m, V3(0, 0, 0), V3(0.75f, 0.7f, 0.48f), 5, 8, 1, [](v3 d) { return 0.08f * d.y - 0.45f * std::max(0.0f, -d.y) * (1 - d.y * d.y); });
    glb_node(&g, "corn", glb_mesh(&g, "corn", m, corn), V3(0, 0, 0));

    // Jalapeño ring: a short tube, skin outside (v < 0.3 of the profile) and flesh inside.
    m = mesh();
    {
        std::vector<v2> ring = {{1.05f, -0.22f}, {1.05f, 0.22f}, {0.7f, 0.22f}, {0.7f, -0.22f}, {1.05f, -0.22f}};
        mesh_lathe(&m, ring, 14, 2, 0.3f / 0.44f);
    }
    glb_node(&g, "jalapeno", glb_mesh(&g, "jalapeno", m, jalapeno), V3(0, 0, 0));

    // Meat blobs: two lumpy crumbles.
    m = mesh();
    mesh_blob(&m, V3(0, 0, 0), V3(0.9f, 0.72f, 0.85f), 6, 9, 1, [](v3 d) { return 0.22f * wave_noise(d, 1.3f); });
    glb_node(&g, "meatblob1", glb_mesh(&g, "meatblob1", m, meat), V3(0, 0, 0));
    m = mesh();
    mesh_blob(&m, V3(0, 0, 0), V3(1.15f, 0.66f, 0.72f), 6, 9, 1, [](v3 d) { return 0.25f * wave_noise(d, 4.1f); });
    glb_node(&g, "meatblob2", glb_mesh(&g, "meatblob2", m, meat), V3(0, 0, 0));

    // Onion: a curved petal piece.
    m = mesh();
    mesh_blob(&m, V3(0, 0, 0), V3(1.2f, 0.28f, 0.6f), 5, 10, 1, [](v3) { return 0.0f; });
    deform(&m, 0, [](v3 p) { return V3(p.x, p.y + 0.3f * p.x * p.x, p.z); });
    glb_node(&g, "onion", glb_mesh(&g, "onion", m, onion), V3(0, 0, 0));

    // Tomato dice: a bevelled cube of side 1.15.
    m = mesh();
    mesh_prism(&m, rounded_rect(0.58f, 0.58f, 0.12f, 2), -0.58f, 0.58f, 0.12f, 0.8f);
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
// byte order of the names (Cheddar Flux first, Tortilla Orbit last). Names are made up.
struct greeting {
    const char* name;
    uint32_t colour;
    int corners;  // plaque outline: 4 rounded rectangle, else a stretched regular polygon
};
static const greeting greetings[12] = {
    {"Quesonauts", col_orange, 6},     {"Salsa Syntax", col_red, 4},    {"Cheddar Flux", 0xF2C230, 8},
    {"Pico Pixel", col_green, 6},      {"Tortilla Orbit", 0xC9A35A, 4}, {"Guac Rocket", 0x7DBA4A, 8},
    {"Elote Shader", 0xF5D04A, 4},     {"Frijol Tracker", 0xB0553A, 6}, {"Nacho Vector", col_orange, 8},
    {"Chipotle Loop", 0xC0392B, 4},    {"Crema Raster", 0xA89C84, 6},   {"Tomatillo Sync", 0x9CC96B, 8},
};

// Plaque: half widths along x and z, thickness; its lettering fills the top face, whose
// texture coordinates span the face once (the picture's 2:1 matches the face's).
static const float plaque_a = 6.5f, plaque_b = 3.25f, plaque_half_thickness = 0.8f;

// The lettering's font, read once by main.
static ov_font lettering_font;

// A plaque's colour with its lettering (signed distances in overlay-field pixels).
static tex_sample tex_plaque(float u, float v, uint32_t colour, const ov_field& letters) {
    float n = noise_fbm(u, v, 4, 4, 91);
    tex_sample s = tex_plain(colour, 0.35f, 0);
    s = tex_mix(s, tex_plain(col_ink, 0.5f, 0), n * 0.12f);
    float stripe = std::sin(2 * pi * (u * 2 + v) * 6);
    if (stripe > 0.9f) s = tex_mix(s, tex_plain(0xFFFFFF, 0.3f, 0), 0.25f);
    s.height = n * 1.5f;
    // Lettering: white faces with an ink outline, raised.
    int x = std::min(overlay_width - 1, (int)(u * overlay_width)), y = std::min(overlay_height - 1, (int)(v * overlay_height));
    float d = letters.d[(size_t)y * overlay_width + x];
    if (d < 14) s = tex_mix(s, tex_plain(col_ink, 0.4f, 0), std::min(1.0f, (14 - d) / 2));
    if (d < 0) s = tex_mix(s, tex_plain(0xFFFDF5, 0.3f, 0), std::min(1.0f, -d / 2));
    s.height += 6 * smooth01(14, -6, d);
    return s;
}

// The name in one or two lines, as large as fits the face.
static void letter_name(const char* name, ov_field* letters) {
    field_clear(letters);
    std::string text = name, lines[2] = {text, ""};
    size_t space = text.find(' ');
    int count = 1;
    if (space != std::string::npos) lines[0] = text.substr(0, space), lines[1] = text.substr(space + 1), count = 2;
    ov_text_style style = {count == 2 ? 190.0f : 230.0f, 0, 0, 0};
    float widest = 0;
    for (int k = 0; k < count; k++) widest = std::max(widest, text_width(&lettering_font, &style, lines[k]));
    // Stretched polygons leave less room toward their corners: keep to the middle 70%.
    if (widest > 0.7f * overlay_width) style.size *= 0.7f * overlay_width / widest;
    for (int k = 0; k < count; k++) {
        float cy = count == 2 ? (k ? 330.0f : 170.0f) : 250.0f;
        text_add_to_field(letters, &lettering_font, &style, lines[k], overlay_width * 0.5f, cy, 0);
    }
}

static glb_doc build_greetings() {
    glb_doc g = glb_new(true);
    ov_field letters;
    for (int k = 0; k < 12; k++) {
        const greeting& gr = greetings[k];
        letter_name(gr.name, &letters);
        tex_fn fn = [&](float u, float v) { return tex_plaque(u, v, gr.colour, letters); };
        int material = glb_material(&g, gr.name, paint(tex_environment, 0.4f, fn, 2, 1), 1, 1);
        std::vector<v2> outline = gr.corners == 4 ? rounded_rect(plaque_a, plaque_b, 1.0f, 4)
                                                  : ngon(gr.corners, plaque_a * 1.08f, plaque_b * 1.25f, 0);
        mesh m;
        mesh_prism(&m, outline, -plaque_half_thickness, plaque_half_thickness, 0.3f, 0.12f);
        // Top and bottom faces show the lettering once (the bottom mirrored, to read from below).
        for (int i = 0; i < mesh_vertex_count(m); i++) {
            float ny = m.nrm[3 * i + 1];
            if (std::fabs(ny) < 0.99f) continue;
            float u = (m.pos[3 * i] + plaque_a) / (2 * plaque_a), v = (m.pos[3 * i + 2] + plaque_b) / (2 * plaque_b);
            m.uv[2 * i] = ny > 0 ? u : 1 - u;
            m.uv[2 * i + 1] = v;
        }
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

// Glazed earthenware: the glaze pools darker where the noise is high, with painted bands and dots.
static tex_sample tex_ceramic(float u, float v, uint32_t glaze, uint32_t paint_colour) {
    float n = noise_fbm(u, v, 8, 4, 101);
    tex_sample s = tex_mix(tex_plain(glaze, 0.12f, 0), tex_plain(col_ink, 0.1f, 0), n * 0.35f);
    // Painted bands near the rim (the profile's v runs from the outside bottom over the rim).
    float band = std::fabs(std::fmod(v * 3.0f, 1.0f) - 0.5f);
    if (band < 0.05f) s = tex_mix(s, tex_plain(paint_colour, 0.15f, 0), 0.9f);
    float dot = noise_cells(u, v, 16, 102);
    if (dot < 0.1f) s = tex_mix(s, tex_plain(paint_colour, 0.15f, 0), 0.8f);
    s.height = n * 0.6f + (band < 0.05f ? 0.6f : 0);
    return s;
}

static glb_doc build_plate() {
    glb_doc g = glb_new(true);
    // Deep glazes, so the golden chips and orange cheese stand out on them under the strong key.
    tex_fn plate_paint = [](float u, float v) { return tex_ceramic(u, v, 0x2A6B78, col_orange); };
    tex_fn bowl_paint = [](float u, float v) { return tex_ceramic(u, v, 0x2E4A94, 0xF2C230); };
    int plate_mat = glb_material(&g, "plate", texture_paint(tex_environment, 0.3f, plate_paint), 1, 1);
    int bowl_mat = glb_material(&g, "bowl", texture_paint(tex_environment, 0.3f, bowl_paint), 1, 1);

    // Plate: radius 26 with a rim 3.2 high; the disc drops (radius 15) land on its flat floor.
    mesh m;
    {
        std::vector<v2> inner = {{0, 0}, {2, 0}, {4, 0}, {6, 0}, {8, 0}, {12, 0.08f}, {16, 0.2f}, {20, 0.8f}, {23, 2.0f}, {25, 3.2f}};
        mesh_lathe(&m, dish_profile(inner, 0.8f), 64, 6, 1.0f / 30);
    }
    int plate = glb_mesh(&g, "Plate", m, plate_mat);
    // Bowl1: radius 30, 12 deep, its floor 14 below the origin, so that besides the disc drops
    // it holds a field of balls of radius 2 started on a disc of radius 22 between heights -5
    // and 0 (the balls start clear of its surface).
    m = mesh();
    mesh_lathe(&m, dish_profile(parabola(30, 12, 10, 12), 1.0f), 64, 6, 1.0f / 30);
    int bowl1 = glb_mesh(&g, "Bowl1", m, bowl_mat);
    // Bowl2: radius 36, 15 deep, set low and toward +z so that the stream thrown from
    // (0, 17, -40) at 60 units/s (gravity -98) falls into it.
    m = mesh();
    mesh_lathe(&m, dish_profile(parabola(36, 15, 8, 12), 1.2f), 72, 8, 1.0f / 40);
    int bowl2 = glb_mesh(&g, "Bowl2", m, bowl_mat);

    glb_node(&g, "Plate", plate, V3(0, 0, 0));
    glb_node(&g, "Light", -1, V3(20, 60, 20));
    glb_node(&g, "Bowl1", bowl1, V3(0, -14, 0));
    glb_node(&g, "Bowl2", bowl2, V3(0, -22, 6));
    glb_node(&g, "Camera", -1, V3(0, 40, 60));
    return g;
}

// ---------------------------------------------------------------------------------------------
// Pyramid (asset 4)

// Stone blocks in rows: sand-grey, with joints and carved marks.
static tex_sample tex_stone(float u, float v) {
    float n = noise_fbm(u, v, 8, 5, 111);
    float rows = v * 8, row = std::floor(rows);
    float cols = u * 4 + (std::fmod(row, 2.0f) ? 0.5f : 0.0f);
    float fu = cols - std::floor(cols), fv = rows - row;
    // Each block its own shade, from grey-brown to warm sand.
    float block = (noise_hash((uint32_t)std::floor(cols) & 3u, (uint32_t)row & 7u, 113) >> 8) / 16777216.0f;
    tex_sample s = tex_mix(tex_plain(0x6A563C, 0.85f, 0), tex_plain(0x9C7F54, 0.8f, 0), 0.35f * n + 0.65f * block);
    float joint = std::min(std::min(fu, 1 - fu) * 4, std::min(fv, 1 - fv) * 2);
    float groove = smooth01(0.0f, 0.08f, joint);
    s = tex_mix(tex_plain(0x43362A, 0.95f, 0), s, groove);
    s.height = groove * 6 + n * 3;
    s.occlusion = 0.6f + 0.4f * groove;
    // Moss and soot toward some blocks.
    float moss = noise_fbm(u, v, 4, 3, 112);
    if (moss > 0.62f) s = tex_mix(s, tex_plain(0x55652A, 0.9f, 0), (moss - 0.62f) * 3);
    return s;
}

static glb_doc build_pyramid() {
    glb_doc g = glb_new(true);
    int stone = glb_material(&g, "stone", paint(tex_large, 0.35f, tex_stone, 1, 0), 1, 1);
    // Ten steps of 18 units, each 11 narrower on every side, from a base of half width 150 at
    // height 0 up to a top platform of half width 51 at height 180. The streams enter above the
    // platform near z = 30 to 50 moving +z, so they land near its front edge and tumble down
    // the +z steps; what falls past the base goes below 0 and is recycled.
    mesh m;
    const int steps = 10;
    const float step_h = 18, inset = 11, base = 150;
    for (int k = 0; k < steps; k++) {
        float h = base - inset * k;
        mesh_box(&m, V3(0, step_h * (k + 0.5f), 0), V3(h, step_h * 0.5f, h), 1.0f / 48);
    }
    // A small temple on the back half of the top.
    mesh_box(&m, V3(0, 180 + 12, -28), V3(20, 12, 16), 1.0f / 48);
    mesh_box(&m, V3(0, 180 + 26, -28), V3(23, 2, 19), 1.0f / 48);
    glb_node(&g, "Light", -1, V3(100, 400, 100));
    glb_node(&g, "pyra", glb_mesh(&g, "pyra", m, stone), V3(0, 0, 0));
    glb_node(&g, "Camera", -1, V3(0, 250, 400));
    return g;
}

// ---------------------------------------------------------------------------------------------
// Mill (asset 1)

// Painted steel sheets: a deep teal, so the golden chips read on it and it reads on the orange
// backgrounds; rust patches and rivets.
static tex_sample tex_metal(float u, float v) {
    float n = noise_fbm(u, v, 8, 5, 121);
    tex_sample s = tex_mix(tex_plain(0x2F7F73, 0.45f, 0.0f), tex_plain(0x22594F, 0.5f, 0), n);
    float rust = noise_fbm(u, v, 4, 4, 122);
    if (rust > 0.6f) s = tex_mix(s, tex_plain(0x7A3B1E, 0.8f, 0.2f), smooth01(0.6f, 0.75f, rust));
    float rivet = noise_cells(u * 1.0f, v, 12, 123);
    s.height = n * 1.5f + (rivet < 0.12f ? 3 : 0);
    float seam = std::fabs(std::fmod(u * 8, 1.0f) - 0.5f);
    if (seam > 0.47f) s.height -= 2, s.occlusion = 0.7f;
    else s.occlusion = 1;
    return s;
}

// Painted planks: the paint colour over wood grain, worn through where the noise is high.
static tex_sample tex_wood(float u, float v, uint32_t paint_colour) {
    float n = noise_fbm(u, v, 4, 4, 131);
    float grain = 0.5f + 0.5f * std::sin(2 * pi * (v * 16 + 3 * n));
    tex_sample s = tex_mix(tex_plain(0x7A4A26, 0.7f, 0), tex_plain(0xB07840, 0.6f, 0), grain);
    float wear = noise_fbm(u, v, 8, 4, 132);
    s = tex_mix(tex_plain(paint_colour, 0.45f, 0), s, smooth01(0.55f, 0.7f, wear));
    float plank = std::fabs(std::fmod(u * 6, 1.0f) - 0.5f);
    s.height = grain * 2 - (plank > 0.46f ? 3 : 0);
    s.occlusion = plank > 0.46f ? 0.6f : 1;
    return s;
}

static glb_doc build_mill() {
    glb_doc g = glb_new(false);
    int metal = glb_material(&g, "metal", texture_paint(tex_environment, 0.4f, tex_metal), 1, 1);
    tex_fn wheel_paint = [](float u, float v) { return tex_wood(u, v, col_red); };
    tex_fn chute_paint = [](float u, float v) { return tex_wood(u, v, 0x8FC46A); };
    int wood = glb_material(&g, "wheel", texture_paint(tex_environment, 0.4f, wheel_paint), 1, 1);
    int chute = glb_material(&g, "chute", texture_paint(tex_environment, 0.4f, chute_paint), 1, 1);

    // Wheel: a paddle wheel turning about z, centre (0, -36, 0), radius 28, 30 wide, so that it
    // catches the straight stream (deviation 8 across) falling from (0, 4, 0). The food scene
    // turns its body about its own origin, so the geometry is centred on it.
    mesh wheel;
    {
        std::vector<v2> hub = {{0, -15}, {4, -15}, {4, 15}, {0, 15}};
        mesh_lathe(&wheel, hub, 24, 2, 0.1f);
        for (int side = -1; side <= 1; side += 2) {
            float z = side * 15.5f;
            std::vector<v2> ring = {{19, z - 0.6f}, {29, z - 0.6f}, {29, z + 0.6f}, {19, z + 0.6f}, {19, z - 0.6f}};
            mesh_lathe(&wheel, ring, 48, 4, 0.2f);
        }
        mesh_transform(&wheel, 0, xform_rotate(V3(1, 0, 0), pi * 0.5f, V3(0, 0, 0)));  // lathe axis y -> z
        for (int k = 0; k < 8; k++) {
            int first = mesh_vertex_count(wheel);
            mesh_box(&wheel, V3(16.5f, 0, 0), V3(12.5f, 0.8f, 15), 1.0f / 12);
            mesh_transform(&wheel, first, xform_rotate(V3(0, 0, 1), k * pi / 4, V3(0, 0, 0)));
        }
    }
    // Funnel: from a throat of radius 18 reaching down to height 15 up to a mouth of radius 44
    // at 54, sloped about 45 degrees so that chips slide down without hitting the doors too
    // fast; the chips thrown from (0, 100, 0) at (-20, -40, 25) cross height 54 about 22 units
    // from the axis. The wall is 3 thick.
    mesh funnel;
    {
        std::vector<v2> p = {{21, 15}, {21, 19}, {47, 50}, {47, 54}, {44, 54}, {18, 22}, {18, 15}, {21, 15}};
        mesh_lathe(&funnel, p, 64, 8, 1.0f / 20);
    }
    // Doors: two half discs, 4 thick, closing the throat from inside (their tops at 16, a unit
    // above the throat's lower end, so nothing slips between door and wall), hinged on
    // z-parallel lines at x = +18 and -18, height 16 (their node origins). door1 is the +x half
    // and swings down under a +90 degree turn about z; door2 is door1 turned half round about y,
    // so the two share their triangles.
    mesh door1;
    {
        std::vector<v2> half;
        for (int k = 0; k <= 16; k++) {
            float a = -0.5f * pi + pi * k / 16;
            half.push_back({17.95f * std::cos(a) - 18, 17.95f * std::sin(a)});
        }
        mesh_prism(&door1, half, -4, -0.05f, 0, 1.0f / 12);
        // The top as a fine grid: long thin fan triangles hold a pile less well.
        int top = mesh_vertex_count(door1);
        mesh_surface(&door1, 12, 24, 1, 1, [](float s, float t) {
            float x = 17.95f * s, half_width = std::sqrt(std::max(0.0f, 17.95f * 17.95f - x * x));
            return V3(x - 18, 0, (1 - 2 * t) * half_width);
        });
        for (int i = top; i < mesh_vertex_count(door1); i++) {
            door1.uv[2 * i] = (door1.pos[3 * i] + 18) / 12;
            door1.uv[2 * i + 1] = door1.pos[3 * i + 2] / 12;
        }
        // Hidden floors inside the slab: a chip pressed through the top by the pile above meets
        // one of them and is pushed back up instead of through to the underside.
        for (float y : {-0.5f, -1.0f, -1.5f, -2.0f}) mesh_prism(&door1, half, y - 0.01f, y, 0, 1.0f / 12);
    }
    mesh door2 = door1;
    for (int i = 0; i < mesh_vertex_count(door2); i++) {
        door2.pos[3 * i] = -door2.pos[3 * i];
        door2.pos[3 * i + 2] = -door2.pos[3 * i + 2];
        door2.nrm[3 * i] = -door2.nrm[3 * i];
        door2.nrm[3 * i + 2] = -door2.nrm[3 * i + 2];
    }
    // Helix: a spiral chute of two turns around a post, from height -72 down to -182, that
    // catches what the wheel throws off and lets it run down out of the mill.
    mesh helix;
    {
        auto ramp = [](float s, float t, float lift) {
            float a = t * 4 * pi, r = 17 + 16 * s;
            return V3(r * std::cos(a), -72 - 110 * t + lift, r * std::sin(a));
        };
        // ds x dt faces down for s outward, so the top runs s inward.
        mesh_surface(&helix, 4, 160, 1, 24, [&](float s, float t) { return ramp(1 - s, t, 0); });
        mesh_surface(&helix, 4, 160, 1, 24, [&](float s, float t) { return ramp(s, t, -1.0f); });
        // Outer rail.
        mesh_surface(&helix, 2, 160, 1, 24, [&](float s, float t) {
            float a = t * 4 * pi;
            return V3(33 * std::cos(a), -72 - 110 * t - 1 + 4 * s, 33 * std::sin(a));
        });
        mesh_surface(&helix, 2, 160, 1, 24, [&](float s, float t) {
            float a = t * 4 * pi;
            return V3(32.4f * std::cos(a), -72 - 110 * t - 1 + 4 * (1 - s), 32.4f * std::sin(a));
        });
        std::vector<v2> post = {{0, -190}, {17, -190}, {17, -60}, {0, -60}};
        mesh_lathe(&helix, post, 32, 4, 1.0f / 20);
    }

    int wheel_mesh = glb_mesh(&g, "wheel", wheel, wood);
    int helix_mesh = glb_mesh(&g, "helix", helix, chute);
    int door1_mesh = glb_mesh(&g, "door1", door1, metal);
    int door2_mesh = glb_mesh_shared_indices(&g, "door2", door2, metal, door1_mesh);
    int funnel_mesh = glb_mesh(&g, "door_funnel", funnel, metal);
    glb_node(&g, "wheel", wheel_mesh, V3(0, -36, 0));
    glb_node(&g, "helix", helix_mesh, V3(0, 0, 0));
    glb_node(&g, "door1", door1_mesh, V3(18, 16, 0));
    glb_node(&g, "door2", door2_mesh, V3(-18, 16, 0));
    glb_node(&g, "door_funnel", funnel_mesh, V3(0, 0, 0));
    glb_node(&g, "Light", -1, V3(50, 150, 80));
    glb_node(&g, "Camera", -1, V3(0, 40, 160));
    return g;
}

// ---------------------------------------------------------------------------------------------
// Faces (asset 2)

// A head seen from +z: an ellipsoidal front of half widths (a, b) around (0, cy), bulging
// depth_front from its rim at z_rim, with a sunken mouth, raised lips, bulging eyes and nose
// (positions relative to the head's centre), and a rounded back. Texture coordinates map the
// front's bounding box onto the picture, which paints the same features.
struct head_shape {
    float a, b, cy, z_rim, depth_front, depth_back;
    float mouth_y, mouth_a, mouth_b, mouth_depth;  // mouth: an ellipse (a circle when a == b)
    float eye_x, eye_y, eye_r, nose_y, brow_y;
    uint32_t skin;
};

// Distance from the mouth's centre in mouth radii (1 on its edge).
static float mouth_distance(const head_shape& h, float x, float y) {
    float dy = y - h.mouth_y;
    return std::sqrt(x * x / (h.mouth_a * h.mouth_a) + dy * dy / (h.mouth_b * h.mouth_b));
}

static float blob2(float x, float y, float cx, float cy, float rx, float ry) {
    float d = ((x - cx) * (x - cx)) / (rx * rx) + ((y - cy) * (y - cy)) / (ry * ry);
    return d < 1 ? std::sqrt(1 - d) : 0;
}

// Relief along z of the features at (x, y) from the head's centre.
static float head_relief(const head_shape& h, float x, float y) {
    float d = mouth_distance(h, x, y);
    float mouth = -h.mouth_depth * (1 - smooth01(0.92f, 1.0f, d));
    float lips = 2.8f * smooth01(0.9f, 1.0f, d) * (1 - smooth01(1.05f, 1.35f, d));
    float eyes = 4 * blob2(x, y, -h.eye_x, h.eye_y, h.eye_r, h.eye_r * 1.1f) + 4 * blob2(x, y, h.eye_x, h.eye_y, h.eye_r, h.eye_r * 1.1f);
    float nose = 5 * blob2(x, y, 0, h.nose_y, 4, 5);
    return mouth + lips + eyes + nose;
}

static void head_mesh(mesh* m, const head_shape& h) {
    int first = mesh_vertex_count(*m);
    const int around = 144, across = 72;  // cells of the front grid
    mesh_surface(m, around, across, 1, 1, [&](float s, float t) {
        float ang = -2 * pi * s, r = t;
        float x = h.a * r * std::cos(ang), y = h.cy + h.b * r * std::sin(ang);
        float z = h.z_rim + h.depth_front * std::sqrt(std::max(0.0f, 1 - r * r)) + head_relief(h, x, y - h.cy) * (1 - r * r * r * r);
        return V3(x, y, z);
    });
    mesh_surface(m, 72, 24, 1, 1, [&](float s, float t) {
        float ang = 2 * pi * s, r = t;
        float x = h.a * r * std::cos(ang), y = h.cy + h.b * r * std::sin(ang);
        return V3(x, y, h.z_rim - h.depth_back * std::sqrt(std::max(0.0f, 1 - r * r)));
    });
    int back = first + (around + 1) * (across + 1);  // the front grid's vertices come first
    for (int i = first; i < mesh_vertex_count(*m); i++) {
        float u = (m->pos[3 * i] + h.a) / (2 * h.a), v = (h.cy + h.b - m->pos[3 * i + 1]) / (2 * h.b);
        // The back of the head shows a plain patch of skin (a corner of the picture, outside the
        // painted features) instead of the face again.
        if (i >= back) u = 0.02f + 0.12f * u, v = 0.02f + 0.12f * v;
        m->uv[2 * i] = u;
        m->uv[2 * i + 1] = v;
    }
}

// The face: a mouth of 36 x 21 around the origin (the teeth's place, moved to +-4 in y), head
// centre 4 above it, front at about z = +6; the items thrown from (0, 5, 80) toward the origin
// land in the mouth.
static const head_shape face_head = {33, 35, 4, -16, 22, 18, -4, 18, 10.5f, 20, 12, 15, 5.2f, 6.5f, 23, col_orange};
// Face2, the big stomp face placed at (0, 17, -40): a round mouth of radius 8 at the node
// origin, 12 below the head's centre, so that the stream spawned there flies out of it.
static const head_shape face2_head = {34, 36, 12, -20, 19, 20, -12, 8, 8, 16, 12, 9, 6, -1, 18, col_green};

// Painted face: skin with freckles, eyes with a highlight, eyebrows, red lips, dark mouth inside.
static tex_sample tex_face(float u, float v, const head_shape& h) {
    float x = u * 2 * h.a - h.a, y = h.b - v * 2 * h.b;
    float n = noise_fbm(u, v, 8, 4, 141);
    tex_sample s = tex_mix(tex_plain(h.skin, 0.55f, 0), tex_plain(col_red, 0.55f, 0), n * 0.25f);
    float freckle = noise_cells(u, v, 40, 142);
    if (freckle < 0.12f) s = tex_mix(s, tex_plain(0xA0522D, 0.6f, 0), 0.5f);
    s.height = n * 2;
    float d = mouth_distance(h, x, y);
    if (d < 0.97f) {  // inside the mouth
        s = tex_mix(tex_plain(0x4A0F14, 0.6f, 0), tex_plain(0x8A1F2A, 0.5f, 0), n);
        s.occlusion = 0.5f;
    } else if (d < 1.3f) {
        s = tex_mix(s, tex_plain(0xC0392B, 0.3f, 0), 0.85f);  // lips
    }
    float ex = std::fabs(x) - h.eye_x, ey = y - h.eye_y;
    float e = std::sqrt(ex * ex + ey * ey);
    if (e < h.eye_r) s = tex_plain(0xFFFFFF, 0.2f, 0);
    if (e < h.eye_r * 0.5f) s = tex_plain(col_ink, 0.15f, 0);
    if (std::sqrt((ex + 0.8f) * (ex + 0.8f) + (ey - 0.9f) * (ey - 0.9f)) < 0.7f) s = tex_plain(0xFFFFFF, 0.1f, 0);
    float by = y - h.brow_y;
    if (std::fabs(by + 0.05f * ex * ex) < 1.2f && std::fabs(ex) < 6) s = tex_plain(col_ink, 0.8f, 0), s.height = 4;
    return s;
}

static tex_sample tex_teeth(float u, float v) {
    float n = noise_fbm(u, v, 8, 3, 151);
    tex_sample s = tex_mix(tex_plain(0xFAFAF6, 0.2f, 0), tex_plain(0xE4E2DA, 0.25f, 0), n);
    s.height = n;
    return s;
}

static mesh teeth_row(bool top) {
    // Nine rounded teeth 3 wide on a line at z = 2 to 5; bottom teeth stand below y = 0 with
    // their flattened tips at 0, the top row is the same turned half round about z.
    mesh m;
    for (int k = 0; k < 9; k++) {
        float x = -12 + 3 * k;
        mesh_blob(&m, V3(x, -1.9f, 3.3f), V3(1.45f, 2.2f, 1.5f), 8, 12, 1,
                  [](v3 d) { return d.y > 0.6f ? -(d.y - 0.6f) * 0.5f : 0.0f; });
    }
    if (top) mesh_transform(&m, 0, xform_rotate(V3(0, 0, 1), pi, V3(0, 0, 0)));
    return m;
}

static glb_doc build_face() {
    glb_doc g = glb_new(true);
    const head_shape& face = face_head;
    const head_shape& face2 = face2_head;
    tex_fn face_paint = [&](float u, float v) { return tex_face(u, v, face); };
    tex_fn face2_paint = [&](float u, float v) { return tex_face(u, v, face2); };
    int face_mat = glb_material(&g, "face", paint(tex_large, 0.3f, face_paint, 2, 1), 1, 1);
    int face2_mat = glb_material(&g, "face2", paint(tex_large, 0.3f, face2_paint, 2, 1), 1, 1);
    // The teeth sit in the head's shadow; a faint glow keeps them white there.
    int teeth_mat = glb_material(&g, "teeth", texture_paint(tex_environment, 0.3f, tex_teeth), 1, 1);
    glb_material_emissive(&g, teeth_mat, 0.22f, 0.22f, 0.21f);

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

// Piñata paper: rows of fringed crepe in bright colours running around the body. The last row
// is dark purple: the eyes take their colour from it (one material per node).
static const uint32_t donkey_eye_band_colour = 0x3E2166;
static const float donkey_eye_v0 = 5.1f / 6, donkey_eye_v1 = 5.3f / 6;  // inside that row, above the fringe
static tex_sample tex_pinata(float u, float v) {
    static const uint32_t band_colours[6] = {0xF06BA8, col_orange, 0x4FC3E8, 0xF7E04A, 0x8BD35A, donkey_eye_band_colour};
    float rows = v * 6;
    int row = (int)std::floor(rows);
    float f = rows - row;
    uint32_t c = band_colours[((row % 6) + 6) % 6];
    float n = noise_fbm(u, v, 8, 3, 161);
    tex_sample s = tex_plain(c, 0.8f, 0);
    s = tex_mix(s, tex_plain(0xFFFFFF, 0.8f, 0), n * 0.15f);
    // Fringe strips: cuts across u in the lower part of each row; each row overlaps the next.
    float strip = std::fabs(std::fmod(u * 40 + row * 0.5f, 1.0f) - 0.5f);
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
    mesh_lathe(&m, p, 40, 3, 1.0f / 12);
    mesh_transform(&m, 0, xform_rotate(V3(1, 0, 0), sign * pi * 0.5f, V3(0, -4.5f, 0)));
    // Legs.
    for (int side = -1; side <= 1; side += 2) {
        int first = mesh_vertex_count(m);
        std::vector<v2> leg = {{0, -28}, {2.0f, -28}, {2.2f, -25}, {1.7f, -20}, {2.3f, -12}, {2.6f, -6}, {0, -6}};
        mesh_lathe(&m, leg, 16, 1, 1.0f / 12);
        mesh_transform(&m, first, xform_translate(V3(side * 4.6f, 0, sign * 10)));
    }
    if (sign > 0) {
        // Neck and head.
        int first = mesh_vertex_count(m);
        std::vector<v2> neck = {{4.2f, 0}, {3.4f, 12}, {0, 12.5f}};
        mesh_lathe(&m, neck, 20, 2, 1.0f / 12);
        mesh_transform(&m, first, xform_rotate(V3(1, 0, 0), 0.55f, V3(0, -1, 14)));
        mesh_blob(&m, V3(0, 11.5f, 22.5f), V3(4.2f, 4.4f, 7), 10, 18, 2, [](v3) { return 0.0f; });
        // Eyes: dark beads on the sides of the head, coloured from the purple row.
        for (int side = -1; side <= 1; side += 2) {
            first = mesh_vertex_count(m);
            mesh_blob(&m, V3(side * 3.7f, 13.2f, 25.3f), V3(1.1f, 1.1f, 1.1f), 6, 10, 1, [](v3) { return 0.0f; });
            for (int i = first; i < mesh_vertex_count(m); i++) {
                m.uv[2 * i] = 0.1f + 0.05f * m.uv[2 * i];
                m.uv[2 * i + 1] = donkey_eye_v0 + (donkey_eye_v1 - donkey_eye_v0) * 2 * m.uv[2 * i + 1];
            }
        }
        for (int side = -1; side <= 1; side += 2) {
            first = mesh_vertex_count(m);
            std::vector<v2> ear = {{0, 0}, {1.6f, 0}, {1.2f, 4}, {0, 7}};
            mesh_lathe(&m, ear, 10, 1, 1.0f / 12);
            mesh_transform(&m, first, xform_rotate(V3(0, 0, 1), side * -0.35f, V3(side * 2.2f, 14.5f, 19)));
        }
    } else {
        int first = mesh_vertex_count(m);
        std::vector<v2> tail = {{0, 0}, {1.2f, 0}, {0.4f, 9}, {0, 9.2f}};
        mesh_lathe(&m, tail, 10, 1, 1.0f / 12);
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
    std::string out, font;
    for (int i = 1; i + 1 < argc; i++) {
        if (std::strcmp(argv[i], "--out") == 0) out = argv[i + 1];
        if (std::strcmp(argv[i], "--font") == 0) font = argv[i + 1];
    }
    if (out.empty() || font.empty()) {
        std::fprintf(stderr, "usage: gen_models --font FONT --out DIR\n");
        return 2;
    }
    if (!font_load(&lettering_font, font.c_str())) return 1;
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
