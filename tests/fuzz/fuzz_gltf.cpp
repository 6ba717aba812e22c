// fuzz_gltf.cpp - glTF binary loading (hull and mesh shapes alternately): refused with exactly
// one "Failed to load glTF model: ...!" line and no model, or loaded with nothing printed but
// the loader's own lines, every node pose and material factor finite and every shape valid.
// Needs a display (scripts/fuzz.sh starts Xvfb): the loader creates GPU buffers and textures,
// which are destroyed again after each input, with the shapes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/app_window.h"
#include "gfx/gfx.h"
#include "physics/physics.h"
#include "render/render_model.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

bool finite(float v) { return std::isfinite(v); }

// Every line a loaded model may print.
bool loader_line(const std::string& line) {
    int planes = 0;
    char tail = 0;
    if (line == "Error decoding image!") return true;
    if (fuzz_starts_with(line, "Failed to load ") && line.back() == '!' &&
        !fuzz_starts_with(line, "Failed to load glTF model: "))
        return true;  // an image with a file path (the fetch service is not running)
    return std::sscanf(line.c_str(), "  %d convex plane%c", &planes, &tail) == 2;
}

// What the program never frees, released so that inputs do not pile up.
void release(model* m) {
    for (gfx_image image : m->images) gfx_destroy_image(image);
    gfx_destroy_buffer(m->index_buffer);
    gfx_destroy_buffer(m->position_buffer);
    gfx_destroy_buffer(m->normal_buffer);
    gfx_destroy_buffer(m->texcoord_buffer);
    for (int n = 0; n < m->node_count; n++) std::free(m->nodes[n].prims);
    std::free(m->nodes);
    std::free(m);
    shape_list_free();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    app_desc d = {};
    d.width = 64;
    d.height = 64;
    d.window_title = "fuzz";
    d.hidden = true;
    if (!app_window_open(&d)) {
        std::fprintf(stderr, "fuzz_gltf: no window (is DISPLAY set?)\n");
        std::exit(1);
    }
    gfx_desc g = {};
    gfx_setup(&g);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int flags = size % 2 ? model_shape_hull : model_shape_mesh;
    fuzz_capture capture;
    fuzz_capture_begin(&capture);
    model* m = model_load(size, data, flags);
    std::vector<std::string> lines = fuzz_capture_end(&capture);
    if (!m) {
        FUZZ_CHECK(lines.size() == 1);
        FUZZ_CHECK(fuzz_starts_with(lines[0], "Failed to load glTF model: ") && lines[0].back() == '!');
        return 0;
    }
    for (const std::string& line : lines) FUZZ_CHECK(loader_line(line));
    FUZZ_CHECK(m->node_count >= 0);
    for (int n = 0; n < m->node_count; n++) {
        const model_node& node = m->nodes[n];
        FUZZ_CHECK(finite(node.translation.x) && finite(node.translation.y) && finite(node.translation.z));
        FUZZ_CHECK(finite(node.rotation.x) && finite(node.rotation.y) && finite(node.rotation.z) &&
                   finite(node.rotation.w));
        FUZZ_CHECK(node.prim_count >= 0);
        for (int p = 0; p < node.prim_count; p++) {
            const model_primitive& prim = node.prims[p];
            FUZZ_CHECK(prim.shape == -1 || (prim.shape >= 0 && prim.shape < shape_list_count()));
            FUZZ_CHECK(prim.index_count >= 1);
            const metallic_params& mat = prim.material;
            const float factors[] = {mat.base_color_factor.x, mat.base_color_factor.y,
                                     mat.base_color_factor.z, mat.base_color_factor.w,
                                     mat.emissive_factor.x,   mat.emissive_factor.y,
                                     mat.emissive_factor.z,   mat.metallic_factor,
                                     mat.roughness_factor};
            for (float f : factors) FUZZ_CHECK(finite(f));
        }
    }
    release(m);
    return 0;
}
