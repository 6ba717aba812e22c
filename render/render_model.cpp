// render_model.cpp - glTF binary loading (tinygltf for the JSON, stb_image for textures) and
// model instancing into the render scene graph and the physics world.
//
// A file is checked completely before anything is allocated: the GLB container by hand (the
// parser's own check lets a binary chunk end up to 8 bytes past the file), then every buffer
// view, accessor, primitive, node, material and texture that loading reads. After the checks
// every copy below stays inside the parsed buffers.
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_INCLUDE_STB_IMAGE
#define TINYGLTF_NO_INCLUDE_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_NO_FS  // a binary glTF reads nothing from files
#include <fstream>  // the parser's writer needs it even without file access
#include <tiny_gltf.h>

#include "render/render_model.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>


#include "gfx/gfx_fetch.h"
#include "render/render_mip.h"
#include "render/render_target.h"

// Side of the default textures, in pixels.
static const int default_texture_size = 8;

// Shared by all models and filled by setup_once during the first load that passes its checks. A
// pipeline id of 0 means that set-up has not run yet.
static struct {
    gfx_pipeline pipeline;  // model_pipeline: every model primitive
    gfx_image white;        // base colour and emissive default
    gfx_image grey;         // normal default
    gfx_image black;        // metallic-roughness default
} model_state;

// Request user data of a fetched image: the model and the image index.
struct fetch_image_ref {
    // The callback writes through this pointer when the data arrives, so the model must outlive
    // its requests.
    model* m;
    int64_t image_index;
};
// Holds with 8-byte pointers: 8 for the model and 8 for the index, which is 64 bits wide so that
// no padding is left.
static_assert(sizeof(fetch_image_ref) == 16, "16 bytes of request user data");

// The handle has id 0 until a first model has passed its checks, so a caller that needs the
// pipeline must load a model before asking.
gfx_pipeline model_pipeline() { return model_state.pipeline; }

static void refuse(const char* why) { std::printf("Failed to load glTF model: %s!\n", why); }

// ---------------------------------------------------------------------------------------------
// One-time set-up

static gfx_image make_default_texture(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    uint8_t pixels[default_texture_size * default_texture_size * 4];
    for (int i = 0; i < default_texture_size * default_texture_size; i++) {
        pixels[4 * i + 0] = r;
        pixels[4 * i + 1] = g;
        pixels[4 * i + 2] = b;
        pixels[4 * i + 3] = a;
    }
    gfx_image_desc d = {};
    d.width = default_texture_size;
    d.height = default_texture_size;
    d.pixel_format = GFX_PIXELFORMAT_RGBA8;
    d.mip[0].ptr = pixels;
    d.mip[0].size = sizeof pixels;
    return gfx_make_image(&d);
}

// Called from model_load once a file has passed its checks and its memory is there. The attribute
// order here, the vertex layout below and the three vertex buffer slots bound in model_load have
// to change together.
static void setup_once() {
    gfx_shader_desc sd = {};
    sd.attrs[0] = "position";
    sd.attrs[1] = "normal";
    sd.attrs[2] = "texcoord";
    sd.vs.source = gfx_shader_source("scene_metallic.vert");
    sd.vs.uniform_blocks[0] = {sizeof(vs_params), "vs_params"};
    sd.fs.source = gfx_shader_source("scene_metallic.frag");
    sd.fs.uniform_blocks[0] = {sizeof(light_params), "light_params"};
    sd.fs.uniform_blocks[1] = {sizeof(metallic_params), "metallic_params"};
    // The image slots are a contract with fill_material, which writes its textures by number: 0
    // normal, 1 metallic-roughness, 2 base colour, 3 emissive. Reordering one side alone swaps
    // textures without any error.
    sd.fs.images[0].name = "normal_texture";
    sd.fs.images[1].name = "metallic_roughness_texture";
    sd.fs.images[2].name = "base_color_texture";
    sd.fs.images[3].name = "emissive_texture";
    sd.fs.images[scene_shadow_image_slot].name = "shadowMap";
    sd.label = "scene_metallic_shader";
    gfx_shader shader = gfx_make_shader(&sd);

    gfx_pipeline_desc pd = {};
    pd.shader = shader;
    // Three separate, tightly packed streams: three floats are 12 bytes, two are 8. check_accessor
    // demands the same element sizes and model_load packs with them.
    pd.layout.buffers[0].stride = 12;
    pd.layout.buffers[1].stride = 12;
    pd.layout.buffers[2].stride = 8;
    pd.layout.attrs[0] = {0, 0, GFX_VERTEXFORMAT_FLOAT3};
    pd.layout.attrs[1] = {1, 0, GFX_VERTEXFORMAT_FLOAT3};
    pd.layout.attrs[2] = {2, 0, GFX_VERTEXFORMAT_FLOAT2};
    pd.primitive_type = GFX_PRIMITIVETYPE_TRIANGLES;
    // 16 bits are enough because indices count from their own primitive's first vertex, and
    // check_accessor refuses 32-bit ones.
    pd.index_type = GFX_INDEXTYPE_UINT16;
    pd.cull_mode = GFX_CULLMODE_BACK;
    // glTF defines counter-clockwise triangles as front faces, so back-face culling with any other
    // winding would remove the visible side.
    pd.face_winding = GFX_FACEWINDING_CCW;
    // The target's formats and sample count are read once, here. The target must be configured
    // before the first model is loaded, and a later change does not reach this pipeline.
    pd.depth.pixel_format = target_depth_format();
    pd.depth.compare = GFX_COMPAREFUNC_LESS_EQUAL;
    pd.depth.write_enabled = true;
    pd.colors[0].pixel_format = target_color_format();
    pd.sample_count = target_sample_count();
    model_state.pipeline = gfx_make_pipeline(&pd);

    model_state.white = make_default_texture(255, 255, 255, 255);
    model_state.black = make_default_texture(0, 0, 0, 255);
    model_state.grey = make_default_texture(128, 128, 128, 128);
}

// ---------------------------------------------------------------------------------------------
// Textures

static void model_texture_decode(model* m, int image_index, int size, const void* bytes) {
    gfx_image_desc d;
    if (!decode_mip_image(bytes, size, &d)) {
        std::printf("Error decoding image!\n");
        return;
    }
    // Fills the handle that start_images reserved. Primitives already hold copies of that handle,
    // so a texture arriving late needs no change to their bindings.
    gfx_init_image(m->images[image_index], &d);
    free_decoded_image(&d);
}

// One callback serves all stages of a request. Dispatch binds a buffer, fetched data is decoded,
// and the finish frees the buffer. The last two are separate tests because one call may report
// both, and decoding has to come first since it reads what the finish frees.
static void model_texture_fetched(const fetch_response* r) {
    if (r->dispatched) {
        void* buffer = std::malloc(model_fetch_buffer_size);
        // Without a buffer the request fails and reports below.
        if (buffer) fetch_bind_buffer(r->handle, buffer, model_fetch_buffer_size);
        return;
    }
    if (r->fetched) {
        // Copied out bytewise, so the user data needs no particular alignment.
        fetch_image_ref ref;
        std::memcpy(&ref, r->user_data, sizeof ref);
        model_texture_decode(ref.m, (int)ref.image_index, (int)r->data_size, r->data);
    }
    if (r->finished) {
        if (r->failed) std::printf("Failed to load %s!\n", r->path);
        // Reached for failed and successful requests alike; free accepts a null pointer, so a
        // request that never got a buffer needs no case of its own.
        std::free(r->buffer);
    }
}

// ---------------------------------------------------------------------------------------------
// Checks

static const uint32_t glb_magic = 0x46546C67;  // "glTF"
// Tags are compared as little-endian numbers, so the first letter sits in the lowest byte: J is
// 0x4A, the last two digits here.
static const uint32_t glb_json = 0x4E4F534A;   // "JSON"
static const uint32_t glb_bin = 0x004E4942;    // "BIN\0"

// Assembled byte by byte, so neither the alignment of p nor the host's byte order matters: 02 00
// 00 00 gives 2. The casts come before the shifts because a byte of 0x80 or more shifted by 24
// would not fit an int.
static uint32_t read_u32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// The GLB header and chunk table: every chunk lies inside the declared length, which lies
// inside the bytes. Sets the JSON chunk.
static const char* check_container(const uint8_t* p, size_t size, const char** json,
                                   size_t* json_size) {
    // 20 bytes are the 12-byte file header and the 8-byte header of the first chunk. Testing the
    // size first makes the fixed reads up to p + 19 valid.
    if (size < 20 || read_u32(p) != glb_magic) return "not a binary glTF file";
    if (read_u32(p + 4) != 2) return "not glTF version 2";
    // Lengths are widened to 64 bits so that sums such as 20 + 0xFFFFFFFF cannot wrap round and
    // pass the comparisons below.
    uint64_t length = read_u32(p + 8);
    // Bytes after the declared length are tolerated. A declared length below 20 passes here but
    // fails the JSON test, where 20 + json_length exceeds it.
    if (length > size) return "file truncated";
    uint64_t json_length = read_u32(p + 12);
    if (read_u32(p + 16) != glb_json || json_length == 0 || 20 + json_length > length)
        return "JSON chunk damaged";
    uint64_t at = 20 + json_length;
    // The binary chunk is optional: a file that ends with its JSON is accepted. With length 100
    // and 60 bytes of JSON, at is 80, the chunk header ends at 88 and bin_length may be 12 at
    // most. Anything behind that chunk is not examined.
    if (at < length) {
        if (at + 8 > length) return "binary chunk damaged";
        uint64_t bin_length = read_u32(p + at);
        if (read_u32(p + at + 4) != glb_bin || at + 8 + bin_length > length)
            return "binary chunk damaged";
    }
    *json = (const char*)p + 20;
    *json_size = (size_t)json_length;
    return nullptr;
}

// Whether the JSON text nests arrays and objects at most model_json_max_depth deep. Brackets
// inside strings do not count. A stray closing bracket does not lower the count below 0, so
// the count is never less than the parser's depth over a valid prefix (the parser stops at the
// first invalid byte).
static bool json_depth_within_limit(const char* json, size_t size) {
    int depth = 0;
    bool in_string = false;
    // Works on single bytes, which is enough for UTF-8 because the bytes of a multi-byte character
    // are all 0x80 or above and cannot look like a quote or bracket. An escape at the very end
    // moves k past size, which just ends the loop.
    for (size_t k = 0; k < size; k++) {
        char c = json[k];
        if (in_string) {
            if (c == '\\')
                k++;  // the escaped character, a quote included
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // A depth equal to the limit still passes; the next opening bracket fails at once,
            // without scanning the rest.
            if (++depth > model_json_max_depth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            depth--;
        }
    }
    return true;
}

static bool view_in_buffer(const tinygltf::Model& g, int view) {
    if (view < 0 || (size_t)view >= g.bufferViews.size()) return false;
    const tinygltf::BufferView& v = g.bufferViews[view];
    if (v.buffer < 0 || (size_t)v.buffer >= g.buffers.size()) return false;
    size_t data = g.buffers[v.buffer].data.size();
    // The offset is tested first so that the subtraction cannot go below zero, and the sum of both
    // is avoided because it could overflow. With 100 bytes of data, offset 90 and length 20, the
    // test is 20 <= 10 and the view is refused.
    return v.byteOffset <= data && v.byteLength <= data - v.byteOffset;
}

// Call it only for a view that view_in_buffer accepted, since the indices are not tested again.
// The pointer leads into g, lives no longer than g, and may have any alignment.
static const uint8_t* view_bytes(const tinygltf::Model& g, int view) {
    const tinygltf::BufferView& v = g.bufferViews[view];
    return g.buffers[v.buffer].data.data() + v.byteOffset;
}

// An accessor that fills its buffer view exactly with count elements of the given kind.
static const char* check_accessor(const tinygltf::Model& g, int index, int type, int component,
                                  size_t element_size) {
    if (index < 0 || (size_t)index >= g.accessors.size()) return "accessor index out of range";
    const tinygltf::Accessor& a = g.accessors[index];
    if (a.type != type || a.componentType != component) {
        // Tells a valid but unsupported file apart from a wrong one: larger meshes are often
        // exported with 32-bit indices, and the message names that cause.
        if (component == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
            a.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)
            return "32-bit indices are not supported";
        return "accessor of the wrong type";
    }
    if (a.sparse.isSparse) return "sparse accessors are not supported";
    if (a.count < 1) return "empty accessor";
    // glTF allows such an accessor and reads it as zeros, but copy_view has to have a view to copy
    // from.
    if (a.bufferView < 0) return "accessor without a buffer view";
    if (!view_in_buffer(g, a.bufferView)) return "buffer view outside its buffer";
    const tinygltf::BufferView& v = g.bufferViews[a.bufferView];
    // copy_view starts at the beginning of the view, so an offset would make it copy the wrong
    // elements.
    if (a.byteOffset != 0) return "accessor with a byte offset";
    // A stride equal to the element size describes the same packed layout as no stride at all;
    // interleaved data would break the plain copy.
    if (v.byteStride != 0 && v.byteStride != element_size) return "strided accessor";
    // The match must be exact because copy_view writes the view's full length into room reserved
    // for count elements. For 12-byte elements, 432 bytes match a count of 36; 434 bytes also
    // divide to 36 but leave 2 over and are refused. Dividing avoids an overflow in count *
    // element_size.
    if (v.byteLength / element_size != a.count || v.byteLength % element_size != 0)
        return "accessor count disagrees with its buffer view";
    return nullptr;
}

// Returns null for an acceptable primitive, otherwise the reason. What passes here is later
// copied, drawn and made into shapes without further tests.
static const char* check_primitive(const tinygltf::Model& g, const tinygltf::Primitive& p) {
    if (p.mode != TINYGLTF_MODE_TRIANGLES) return "primitive is not a triangle list";
    if (p.indices < 0) return "primitive without indices";
    const char* e = check_accessor(g, p.indices, TINYGLTF_TYPE_SCALAR,
                                   TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, 2);
    if (e) return e;
    static const char* const required[] = {"POSITION", "NORMAL", "TEXCOORD_0"};
    for (const char* name : required)
        if (p.attributes.find(name) == p.attributes.end()) return "primitive attribute missing";
    // The common count comes from POSITION, so its accessor is checked before it is read.
    int position = p.attributes.at("POSITION");
    e = check_accessor(g, position, TINYGLTF_TYPE_VEC3, TINYGLTF_COMPONENT_TYPE_FLOAT, 12);
    if (e) return e;
    size_t count = g.accessors[position].count;
    for (const auto& attribute : p.attributes) {
        const std::string& name = attribute.first;
        bool vec3_attribute = name == "POSITION" || name == "NORMAL";
        // Every texture coordinate set is checked, not just the required first one, because the
        // packing loop copies each of them. A name shorter than the prefix simply compares
        // unequal.
        bool texcoord = name.compare(0, 9, "TEXCOORD_") == 0;
        if (!vec3_attribute && !texcoord) continue;  // not read
        e = vec3_attribute ? check_accessor(g, attribute.second, TINYGLTF_TYPE_VEC3,
                                            TINYGLTF_COMPONENT_TYPE_FLOAT, 12)
                           : check_accessor(g, attribute.second, TINYGLTF_TYPE_VEC2,
                                            TINYGLTF_COMPONENT_TYPE_FLOAT, 8);
        if (e) return e;
        // All streams share one vertex cursor when packed. A longer normal or texture coordinate
        // array would run into the next primitive's place or, for the last primitive, past the end
        // of the array.
        if (g.accessors[attribute.second].count != count) return "attribute counts disagree";
    }
    const tinygltf::Accessor& ia = g.accessors[p.indices];
    const uint8_t* indices = view_bytes(g, ia.bufferView);
    for (size_t k = 0; k < ia.count; k++) {
        uint16_t index;
        // Copied rather than read through a uint16_t pointer, since the view may start at an odd
        // address.
        std::memcpy(&index, indices + 2 * k, 2);
        // The indices go unchanged to the draw and to shape_from_mesh, so this is where they are
        // kept inside the primitive's vertices. With 24 vertices the highest index accepted is 23.
        if (index >= count) return "index past the primitive's vertices";
    }
    // A negative index means no material and is allowed; fill_material then keeps the defaults.
    if (p.material >= 0 && (size_t)p.material >= g.materials.size())
        return "material index out of range";
    return nullptr;
}

// A negative texture and a texture with a negative source both pass: texture_image answers them
// with the default image. Only an index past its list is an error.
static const char* check_texture(const tinygltf::Model& g, int texture) {
    if (texture < 0) return nullptr;
    if ((size_t)texture >= g.textures.size()) return "texture index out of range";
    int source = g.textures[texture].source;
    if (source >= 0 && (size_t)source >= g.images.size()) return "image index out of range";
    return nullptr;
}

// Everything loading reads, checked; plus the totals of the packed arrays.
static const char* check_model(const tinygltf::Model& g, size_t* vertices, size_t* indices) {
    for (const tinygltf::Buffer& b : g.buffers)
        if (!b.uri.empty()) return "a buffer lies outside the binary chunk";
    // start_images writes m->images by image number without a test of its own, so the count has to
    // be held here.
    if (g.images.size() > model_max_images) return "more than 64 images";
    for (const tinygltf::Image& image : g.images) {
        // An image with a URI is fetched later, and a failure there costs a texture, not the
        // model.
        if (!image.uri.empty()) continue;
        if (image.bufferView < 0) return "image neither in a buffer view nor a file";
        if (!view_in_buffer(g, image.bufferView)) return "buffer view outside its buffer";
        // The length is handed to the decoder as an int.
        if (g.bufferViews[image.bufferView].byteLength > INT_MAX) return "image too large";
    }
    for (const tinygltf::Material& mat : g.materials) {
        const char* e = check_texture(g, mat.pbrMetallicRoughness.baseColorTexture.index);
        if (!e) e = check_texture(g, mat.pbrMetallicRoughness.metallicRoughnessTexture.index);
        if (!e) e = check_texture(g, mat.normalTexture.index);
        if (!e) e = check_texture(g, mat.emissiveTexture.index);
        if (e) return e;
        // fill_material reads these factors by fixed position, four and three values.
        if (mat.pbrMetallicRoughness.baseColorFactor.size() != 4 || mat.emissiveFactor.size() != 3)
            return "material factor malformed";
    }
    size_t v = 0, i = 0;
    for (const tinygltf::Mesh& mesh : g.meshes) {
        for (const tinygltf::Primitive& p : mesh.primitives) {
            const char* e = check_primitive(g, p);
            if (e) return e;
            // The totals size the packed arrays and are tested after each primitive. INT_MAX / 12
            // is 178,956,970 vertices, the most whose 12-byte offsets still fit an int; the 8-byte
            // texture coordinates then fit as well.
            v += g.accessors[p.attributes.at("POSITION")].count;
            i += g.accessors[p.indices].count;
            // Byte offsets of the bindings are ints.
            if (v > INT_MAX / 12 || i > INT_MAX / 2) return "model too large";
        }
    }
    // Covers the node fields that model_load uses: mesh, translation and rotation. Scale, matrix
    // and children are not read, so they are not checked; anyone who starts reading them has to
    // add the checks here.
    for (const tinygltf::Node& node : g.nodes) {
        if (node.mesh >= 0 && (size_t)node.mesh >= g.meshes.size()) return "mesh index out of range";
        if (!node.translation.empty() && node.translation.size() != 3) return "node translation malformed";
        if (!node.rotation.empty() && node.rotation.size() != 4) return "node rotation malformed";
    }
    *vertices = v;
    *indices = i;
    return nullptr;
}

// Whether each material has a pbrMetallicRoughness object: the parser fills that record with
// defaults either way, so the JSON is asked directly. Null when the list cannot be made.
static bool* materials_with_pbr(const char* json, size_t json_size, size_t count) {
    // The extra element keeps the request above zero bytes. calloc may return null for zero bytes,
    // which would look like running out of memory.
    bool* has = (bool*)std::calloc(count + 1, sizeof(bool));
    if (!has) return nullptr;
    // The last argument turns exceptions off, so bad text gives a discarded value instead of a
    // throw. In that case, and when there is no material list, all flags stay false and the
    // materials use the defaults.
    nlohmann::json j = nlohmann::json::parse(json, json + json_size, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return has;
    auto list = j.find("materials");
    if (list == j.end() || !list->is_array()) return has;
    for (size_t k = 0; k < count && k < list->size(); k++) {
        const nlohmann::json& mat = (*list)[k];
        has[k] = mat.is_object() && mat.find("pbrMetallicRoughness") != mat.end();
    }
    return has;
}

// The parser hands images over to this loader undecoded: decoding happens in model_load.
static bool keep_image_undecoded(tinygltf::Image*, const int, std::string*, std::string*, int,
                                 int, const unsigned char*, int, void*) {
    // Returning false would make the parser reject the whole file.
    return true;
}

static bool parse(const uint8_t* bytes, size_t size, tinygltf::Model* g) {
    tinygltf::TinyGLTF loader;
    // Has to be set before loading: without its stb_image code the parser has no image loader of
    // its own.
    loader.SetImageLoader(keep_image_undecoded, nullptr);
    std::string err, warn;
    // The parser is third-party code that may throw on malformed input; nothing of ours does.
    try {
        // The cast keeps the full size because model_load has refused anything above UINT_MAX. The
        // parser's own messages are dropped; model_load prints one general reason.
        return loader.LoadBinaryFromMemory(g, &err, &warn, bytes, (unsigned int)size, "");
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Loading

static vec3 vec3_of(const std::vector<double>& v) {
    // Needs at least three elements. check_model ensures that for the emissive factor, and the
    // node loop tests the translation before calling.
    return vec3_make((float)v[0], (float)v[1], (float)v[2]);
}

static gfx_image texture_image(const model* m, const tinygltf::Model& g, int texture,
                               gfx_image fallback) {
    if (texture < 0 || g.textures[texture].source < 0) return fallback;
    // The handle may have no picture behind it yet, when its file is still being fetched.
    return m->images[g.textures[texture].source];
}

// Expects prim to be zeroed and start_images to have reserved the model's image handles, since it
// copies them by value.
static void fill_material(model* m, const tinygltf::Model& g, const bool* has_pbr, int material,
                          model_primitive* prim) {
    gfx_image* images = prim->bindings.fs_images;
    images[0] = model_state.grey;
    images[1] = model_state.black;
    images[2] = model_state.white;
    images[3] = model_state.white;
    // Without a pbrMetallicRoughness object the rest of the material is passed over too, its
    // normal and emissive textures included.
    if (material < 0 || !has_pbr[material]) return;  // block stays zero, defaults stay
    const tinygltf::Material& mat = g.materials[material];
    const tinygltf::PbrMetallicRoughness& pbr = mat.pbrMetallicRoughness;
    metallic_params& p = prim->material;
    p.base_color_factor = vec4_make((float)pbr.baseColorFactor[0], (float)pbr.baseColorFactor[1],
                                    (float)pbr.baseColorFactor[2], (float)pbr.baseColorFactor[3]);
    p.emissive_factor = vec3_of(mat.emissiveFactor);
    p.metallic_factor = (float)pbr.metallicFactor;
    p.roughness_factor = (float)pbr.roughnessFactor;
    images[2] = texture_image(m, g, pbr.baseColorTexture.index, images[2]);
    images[1] = texture_image(m, g, pbr.metallicRoughnessTexture.index, images[1]);
    images[0] = texture_image(m, g, mat.normalTexture.index, images[0]);
    images[3] = texture_image(m, g, mat.emissiveTexture.index, images[3]);
}

// Reserves a handle for each image before anything can fail, so primitives can bind them at once.
// Embedded images are decoded here and now; those with a URI are only requested and arrive through
// model_texture_fetched.
static void start_images(model* m, const tinygltf::Model& g) {
    for (size_t k = 0; k < g.images.size(); k++) {
        const tinygltf::Image& image = g.images[k];
        m->images[k] = gfx_alloc_image();
        if (image.uri.empty()) {
            const tinygltf::BufferView& v = g.bufferViews[image.bufferView];
            model_texture_decode(m, (int)k, (int)v.byteLength, view_bytes(g, image.bufferView));
            continue;
        }
        fetch_image_ref ref = {m, (int64_t)k};
        fetch_request r = {};
        r.channel = 0;
        r.path = image.uri.c_str();
        r.callback = model_texture_fetched;
        r.user_data = &ref;
        r.user_data_size = sizeof ref;
        // A request the service does not take will never call back: report it now.
        if (fetch_send(&r).id == 0) std::printf("Failed to load %s!\n", image.uri.c_str());
    }
}

// An empty model (no primitives) gets no buffers: its handles stay 0.
static gfx_buffer make_buffer(gfx_buffer_type type, const void* data, size_t size) {
    if (size == 0) return gfx_buffer{};
    gfx_buffer_desc d = {};
    d.type = type;
    d.usage = GFX_USAGE_IMMUTABLE;
    d.data = data;
    d.size = size;
    return gfx_make_buffer(&d);
}

// Copies the entire view, not count elements. That is correct because check_accessor accepted only
// views which the accessor fills exactly, and the destination must have room for that many bytes.
static void copy_view(const tinygltf::Model& g, int accessor, uint8_t* to) {
    int view = g.accessors[accessor].bufferView;
    std::memcpy(to, view_bytes(g, view), g.bufferViews[view].byteLength);
}

// glTF stores rotations as x, y, z, w, with the real part last, the same order as the identity (0,
// 0, 0, 1) used for nodes without one.
static quat quat_of(const std::vector<double>& r) {
    return quat_make((float)r[0], (float)r[1], (float)r[2], (float)r[3]);
}

// Returns a new model, or null after printing the reason. The checks form a chain through why:
// once it is set, each later step is skipped, so every step can rely on those before it.
model* model_load(size_t size, const void* bytes, int flags) {
    const char* json = nullptr;
    size_t json_size = 0;
    const char* why = bytes ? check_container((const uint8_t*)bytes, size, &json, &json_size)
                            : "no bytes";
    if (!why && size > UINT_MAX) why = "file too large";
    // Has to come before parse; materials_with_pbr parses the same text a second time and relies
    // on this limit too.
    if (!why && !json_depth_within_limit(json, json_size)) why = "JSON nested too deeply";
    tinygltf::Model g;
    if (!why && !parse((const uint8_t*)bytes, size, &g)) why = "the glTF does not parse";
    size_t total_v = 0, total_i = 0;
    if (!why) why = check_model(g, &total_v, &total_i);
    if (why) {
        refuse(why);
        return nullptr;
    }

    // Per primitive of every mesh, in order: first vertex and first index in the packed arrays.
    size_t prim_total = 0;
    for (const tinygltf::Mesh& mesh : g.meshes) prim_total += mesh.primitives.size();
    size_t node_count = 0;
    for (const tinygltf::Node& node : g.nodes) node_count += node.mesh >= 0 ? 1 : 0;
    // Two entries per primitive: its first vertex at 2 * k and its first index at 2 * k + 1. The
    // one extra element here and below keeps an empty model from asking for zero bytes.
    size_t* first = (size_t*)std::calloc(2 * prim_total + 1, sizeof(size_t));
    bool* has_pbr = materials_with_pbr(json, json_size, g.materials.size());
    uint8_t* positions = (uint8_t*)std::calloc(total_v * 12 + 1, 1);
    uint8_t* normals = (uint8_t*)std::calloc(total_v * 12 + 1, 1);
    uint8_t* texcoords = (uint8_t*)std::calloc(total_v * 8 + 1, 1);
    uint8_t* indices = (uint8_t*)std::calloc(total_i * 2 + 1, 1);
    model* m = (model*)std::calloc(1, sizeof(model));
    model_node* nodes = (model_node*)std::calloc(node_count + 1, sizeof(model_node));
    // One test covers all allocations because free accepts null. It comes before any texture,
    // buffer or request is created, so a failure leaves nothing else to undo.
    if (!first || !has_pbr || !positions || !normals || !texcoords || !indices || !m || !nodes) {
        std::free(first), std::free(has_pbr), std::free(positions), std::free(normals);
        std::free(texcoords), std::free(indices), std::free(m), std::free(nodes);
        refuse("out of memory");
        return nullptr;
    }
    // Comes before the node loop, where fill_material copies the default images made by it.
    if (!model_state.pipeline.id) setup_once();

    start_images(m, g);

    // Packing: every primitive's whole buffer views at the running cursors.
    size_t v = 0, i = 0, k = 0;
    // Two primitives with 24 vertices and 36 indices, then 8 and 12, give first = 0, 0, 24, 36.
    // The second one's positions start at byte 288 and its indices at byte 72, and the cursors end
    // at 32 and 48.
    for (const tinygltf::Mesh& mesh : g.meshes) {
        for (const tinygltf::Primitive& p : mesh.primitives) {
            first[2 * k] = v;
            first[2 * k + 1] = i;
            k++;
            // Index values are not shifted by v. The vertex buffer offsets set below move the base
            // instead, so a model can hold more than 65,536 vertices in all.
            copy_view(g, p.indices, indices + 2 * i);
            // The attribute map is ordered by name, so with TEXCOORD_0 and TEXCOORD_1 present the
            // second set is the one that stays.
            for (const auto& attribute : p.attributes) {
                const std::string& name = attribute.first;
                if (name == "POSITION")
                    copy_view(g, attribute.second, positions + 12 * v);
                else if (name == "NORMAL")
                    copy_view(g, attribute.second, normals + 12 * v);
                else if (name.compare(0, 9, "TEXCOORD_") == 0)  // later sets overwrite
                    copy_view(g, attribute.second, texcoords + 8 * v);
            }
            v += g.accessors[p.attributes.at("POSITION")].count;
            i += g.accessors[p.indices].count;
        }
    }
    m->index_buffer = make_buffer(GFX_BUFFERTYPE_INDEXBUFFER, indices, total_i * 2);
    m->position_buffer = make_buffer(GFX_BUFFERTYPE_VERTEXBUFFER, positions, total_v * 12);
    m->normal_buffer = make_buffer(GFX_BUFFERTYPE_VERTEXBUFFER, normals, total_v * 12);
    m->texcoord_buffer = make_buffer(GFX_BUFFERTYPE_VERTEXBUFFER, texcoords, total_v * 8);

    // First packed primitive of each mesh.
    size_t* mesh_first_prim = (size_t*)std::calloc(g.meshes.size() + 1, sizeof(size_t));
    if (mesh_first_prim) {
        size_t running = 0;
        for (size_t mi = 0; mi < g.meshes.size(); mi++) {
            // Meshes with 2, 1 and 3 primitives start at 0, 2 and 3.
            mesh_first_prim[mi] = running;
            running += g.meshes[mi].primitives.size();
        }
    }

    m->nodes = nodes;
    int n = 0;
    // Nodes that share a mesh share its ranges in the packed buffers, but each gets its own
    // primitive records and its own collision shapes.
    for (const tinygltf::Node& gn : g.nodes) {
        if (gn.mesh < 0) continue;
        model_node& node = nodes[n++];
        // A name too long for the field is cut and still terminated. Filters and name lookups see
        // the shortened form.
        std::snprintf(node.name, sizeof node.name, "%s", gn.name.c_str());
        if (gn.translation.size() == 3) node.translation = vec3_of(gn.translation);
        node.rotation = gn.rotation.size() == 4 ? quat_of(gn.rotation) : quat_make(0, 0, 0, 1);
        const tinygltf::Mesh& mesh = g.meshes[gn.mesh];
        node.prims = (model_primitive*)std::calloc(mesh.primitives.size() + 1, sizeof(model_primitive));
        if (!node.prims || !mesh_first_prim) continue;  // out of memory: the node has no primitives
        // Set only after both allocations are known to be good. Until then the count is 0 from
        // calloc, and the loops over primitives pass the node by.
        node.prim_count = (int)mesh.primitives.size();
        for (size_t pi = 0; pi < mesh.primitives.size(); pi++) {
            const tinygltf::Primitive& p = mesh.primitives[pi];
            model_primitive& prim = node.prims[pi];
            // If mesh 1 starts at packed primitive 2, its primitive 0 finds its first vertex in
            // first[4] and its first index in first[5].
            size_t fv = first[2 * (mesh_first_prim[gn.mesh] + pi)];
            size_t fi = first[2 * (mesh_first_prim[gn.mesh] + pi) + 1];
            gfx_bindings& b = prim.bindings;
            b.vertex_buffers[0] = m->position_buffer;
            b.vertex_buffers[1] = m->normal_buffer;
            b.vertex_buffers[2] = m->texcoord_buffer;
            // The casts cannot overflow: check_model bounded the totals for these byte offsets.
            b.vertex_buffer_offsets[0] = (int)(12 * fv);
            b.vertex_buffer_offsets[1] = (int)(12 * fv);
            b.vertex_buffer_offsets[2] = (int)(8 * fv);
            b.index_buffer = m->index_buffer;
            b.index_buffer_offset = (int)(2 * fi);
            prim.index_count = (int)g.accessors[p.indices].count;
            // The packed copy holds the same bytes as the buffer view, aligned.
            int32_t count = (int32_t)g.accessors[p.attributes.at("POSITION")].count;
            // The hull flag is tested first and wins if both are set. With neither flag the shape
            // is -1, the value that also stands for no shape in model_mesh_shape.
            const float* points = (const float*)(positions + 12 * fv);
            if (flags & model_shape_hull)
                prim.shape = shape_from_hull(count, points);
            else if (flags & model_shape_mesh)
                prim.shape = shape_from_mesh(count, points, prim.index_count,
                                             (const uint16_t*)(indices + 2 * fi));
            else
                prim.shape = -1;
            fill_material(m, g, has_pbr, p.material, &prim);
        }
    }
    m->node_count = n;
    std::free(mesh_first_prim);
    std::free(first);
    std::free(has_pbr);
    // The packed arrays are needed up to this point, because the node loop builds the shapes from
    // positions and indices after the buffers were made.
    std::free(positions), std::free(normals), std::free(texcoords), std::free(indices);
    return m;
}

// A negative size stands for a load that failed and gives a null model. The result is stored even
// when null, so the caller's pointer must be tested before it is relied on; the return value is 0
// either way.
int model_asset_loaded(void* user, int asset_id, int32_t size, const uint8_t* bytes) {
    int flags = (asset_id == 5 || asset_id == 22) ? model_shape_hull : model_shape_mesh;
    model* m = size < 0 ? nullptr : model_load((size_t)size, bytes, flags);
    if (user) *(model**)user = m;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Instancing

// Material, mesh and shadow bindings of one primitive.
static scene_handle add_primitive(scene* s, const model_primitive& prim, scene_handle* mesh) {
    // Adds a new material and a new mesh to the scene on each call, so instancing a model twice
    // shares its buffers but not these records.
    scene_handle material = scene_add_material(s, model_state.pipeline);
    material_set_params(s, material, &prim.material);
    *mesh = scene_add_mesh(s, prim.index_count, prim.bindings);
    // Only positions are bound for the shadow pass, with the same vertex and index offsets as the
    // visible draw, so the same indices reach the same vertices.
    gfx_bindings shadow = {};
    shadow.vertex_buffers[0] = prim.bindings.vertex_buffers[0];
    shadow.vertex_buffer_offsets[0] = prim.bindings.vertex_buffer_offsets[0];
    shadow.index_buffer = prim.bindings.index_buffer;
    shadow.index_buffer_offset = prim.bindings.index_buffer_offset;
    mesh_set_shadow_bindings(s, *mesh, shadow);
    return material;
}

// Rotation (unit quaternion) and translation as a column-major matrix.
static mat4 pose_matrix(quat q, vec3 t) {
    // Starts from the identity, which supplies the last row 0, 0, 0, 1. For a quarter turn about
    // z, q is (0, 0, 0.7071, 0.7071): m[0] becomes 0, m[1] 1, m[4] -1 and m[5] 0, so the x axis
    // turns onto y. A quaternion that is not of unit length would distort the result.
    mat4 r = mat4_diagonal(1.0f);
    float x = q.x, y = q.y, z = q.z, w = q.w;
    r.m[0] = 1 - 2 * (y * y + z * z);
    r.m[1] = 2 * (x * y + z * w);
    r.m[2] = 2 * (x * z - y * w);
    r.m[4] = 2 * (x * y - z * w);
    r.m[5] = 1 - 2 * (x * x + z * z);
    r.m[6] = 2 * (y * z + x * w);
    r.m[8] = 2 * (x * z + y * w);
    r.m[9] = 2 * (y * z - x * w);
    r.m[10] = 1 - 2 * (x * x + y * y);
    r.m[12] = t.x;
    r.m[13] = t.y;
    r.m[14] = t.z;
    return r;
}

// Builds one group node under the scene root, with a child for each primitive of each accepted
// node. Every child has its own body, placed at the pose of its model node. A null model gives 0;
// a filter that refuses all names still gives an empty group.
scene_handle model_instantiate(model* m, scene* s, physics_world* world, model_filter_fn filter,
                               const char* filter_user) {
    if (!m) return 0;
    scene_handle top = node_add(s, scene_root(s));
    node_set_name(s, top, "gltf scene");
    for (int n = 0; n < m->node_count; n++) {
        const model_node& node = m->nodes[n];
        // The filter returns true for nodes to keep; without a filter all are taken.
        if (filter && !filter(filter_user, node.name)) continue;
        for (int p = 0; p < node.prim_count; p++) {
            scene_handle mesh = 0;
            scene_handle material = add_primitive(s, node.prims[p], &mesh);
            scene_handle child = node_add(s, top);
            node_set_name(s, child, node.name);
            node_set_mesh(s, child, mesh);
            node_set_material(s, child, material);
            node_set_casts_shadow(s, child, true);
            body_id body = physics_add_body(world, node.prims[p].shape, false);
            node_set_body(s, child, body);
            physics_set_position(world, body, false, node.translation);
            physics_set_rotation(world, body, false, node.rotation);
            // A primitive whose shape failed gets no body; it is still drawn at its place.
            node_set_matrix(s, child, body == body_id_none
                                          ? pose_matrix(node.rotation, node.translation)
                                          : physics_body_transform(world, body));
        }
    }
    return top;
}

// Names are compared exactly, and among equal names the first in file order wins. With
// with_primitives set, nodes that have nothing to draw are passed over and the search goes on. The
// result points into the model and must not outlive it.
static const model_node* find_node(model* m, const char* name, bool with_primitives) {
    if (!m || !name) return nullptr;
    for (int n = 0; n < m->node_count; n++) {
        const model_node& node = m->nodes[n];
        if (std::strcmp(node.name, name) != 0) continue;
        if (with_primitives && node.prim_count == 0) continue;
        return &node;
    }
    return nullptr;
}

// Creates scene nodes without bodies and does not apply the model node's translation or rotation,
// so placing the result is up to the caller. If the first node of that name has no primitives the
// answer is 0, even when a later one has some.
scene_handle model_make_node(model* m, const char* name, scene* s) {
    const model_node* node = find_node(m, name, false);
    if (!node || node->prim_count == 0) return 0;
    scene_handle first = 0;
    for (int p = 0; p < node->prim_count; p++) {
        scene_handle mesh = 0;
        scene_handle material = add_primitive(s, node->prims[p], &mesh);
        // The first primitive's node goes under the root and the others under it, so the one
        // handle returned stands for the whole object.
        scene_handle h = node_add(s, p == 0 ? scene_root(s) : first);
        if (p == 0) first = h;
        node_set_name(s, h, node->name);
        node_set_mesh(s, h, mesh);
        node_set_material(s, h, material);
    }
    return first;
}

// Gives the shape of the first primitive alone. The answer is -1 when no node of that name has
// primitives, and also when the model was loaded without a shape flag.
shape_id model_mesh_shape(model* m, const char* name) {
    const model_node* node = find_node(m, name, true);
    return node ? node->prims[0].shape : -1;
}

// Null until a loaded model is stored. The instancing and lookup functions above accept a null
// model and answer 0 or -1.
model* env_models[6] = {};
model* ingredients_model = nullptr;
