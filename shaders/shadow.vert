#version 330 core
// shadow_shader, vertex stage: a caster's position in the light's clip space; the fragment
// stage gets its (z, w) to form the post-projection depth. Drawn instanced: each instance's
// light projection x view x world comes from the instance stream (inst_mvp); the block's mvp
// holds the first instance's and is not read.
layout(std140) uniform vs_shadow_params {
    mat4 mvp;  // light projection x light view x the node's world matrix
};
in vec3 position;
in mat4 inst_mvp;  // per instance
out vec2 projZW;
void main() {
    vec4 clip = inst_mvp * vec4(position, 1.0);
    gl_Position = clip;
    projZW = clip.zw;
}
