// effects_quad.cpp - the unit quad (0, 0) to (1, 1) that the background and the overlays draw.
#include "effects/effects.h"

static struct {
    gfx_buffer vertex_buffer;
    gfx_buffer index_buffer;
} state;

// Corners in the order (0, 1), (1, 1), (1, 0), (0, 0); two triangles 0-1-2 and 0-2-3.
static const float quad_vertices[8] = {0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f};
static const uint16_t quad_indices[6] = {0, 1, 2, 0, 2, 3};

void quad_init() {
    state.vertex_buffer = effects_make_buffer(GFX_BUFFERTYPE_VERTEXBUFFER, GFX_USAGE_IMMUTABLE,
                                              quad_vertices, sizeof(quad_vertices),
                                              "quad-vertices");
    state.index_buffer = effects_make_buffer(GFX_BUFFERTYPE_INDEXBUFFER, GFX_USAGE_IMMUTABLE,
                                             quad_indices, sizeof(quad_indices), "quad-indices");
    shapes_init();
}

gfx_buffer quad_vertex_buffer() { return state.vertex_buffer; }
gfx_buffer quad_index_buffer() { return state.index_buffer; }
