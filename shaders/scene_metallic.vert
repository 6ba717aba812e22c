#version 330 core
// scene_metallic_shader, vertex stage: world-space position, normal and the light-space
// position of the shadow lookup. Drawn instanced: each instance's world matrix comes from the
// instance stream (inst_world); the block's world holds the first instance's and is not read.

layout(std140) uniform vs_params {
    mat4 world;
    mat4 view_proj;
    mat4 light_wvp;  // shadow bias x light projection x light view
    vec3 eye_pos;
};

in vec3 position;
in vec3 normal;
in vec2 texcoord;
in mat4 inst_world;  // per instance

out vec3 v_pos;
out vec3 v_nrm;
out vec2 v_uv;
out vec3 v_eye_pos;
out vec4 v_shadow_pos;

void main() {
    vec4 w = inst_world * vec4(position, 1.0);
    v_pos = w.xyz;
    // The upper 3x3 of world as it stands: not inverted, transposed or normalised.
    v_nrm = (inst_world * vec4(normal, 0.0)).xyz;
    v_uv = texcoord;
    v_eye_pos = eye_pos;
    v_shadow_pos = light_wvp * vec4(w.xyz, 1.0);
    gl_Position = view_proj * vec4(w.xyz, 1.0);
}
