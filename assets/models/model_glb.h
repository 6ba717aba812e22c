// model_glb.h - glTF 2.0 binary writer of the model generator: one scene, one buffer in the
// binary chunk, every accessor filling its own buffer view (offset 0, no stride), images in
// buffer views, one repeating trilinear sampler. Build-time tool code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "assets/models/model_mesh.h"
#include "assets/models/model_texture.h"

struct glb_doc {
    nlohmann::json doc;
    std::vector<uint8_t> bin;
    bool jpeg;  // image format of this file: JPEG, else PNG
};

// An empty document whose images are JPEG (else PNG).
glb_doc glb_new(bool jpeg);
// A material of the three pictures (encoded in the document's format) and factors; returns its
// index.
int glb_material(glb_doc* g, const char* name, const texture_set& t, float roughness_factor,
                 float metallic_factor);
// Gives a material an emissive factor (linear RGB; the emissive texture stays the loader's
// white default).
void glb_material_emissive(glb_doc* g, int material, float r, float green, float b);
// A mesh of one primitive; returns its index.
int glb_mesh(glb_doc* g, const char* name, const mesh& m, int material);
// A mesh that reuses the index accessor of an earlier mesh (same triangles over other
// vertices of the same count).
int glb_mesh_shared_indices(glb_doc* g, const char* name, const mesh& m, int material,
                            int indices_of_mesh);
// A node (mesh -1: none) with a translation; every node joins the one scene.
int glb_node(glb_doc* g, const char* name, int mesh, v3 translation);
// The same with a rotation (unit quaternion x, y, z, w).
int glb_node_rotated(glb_doc* g, const char* name, int mesh, v3 translation, const float q[4]);
// The GLB bytes: header, JSON chunk padded with spaces, binary chunk padded with zeros.
std::vector<uint8_t> glb_bytes(const glb_doc& g);
