#version 330 core
// shape_shader, vertex stage: one instance of a bar or ring, pushed out to its line width.

layout(std140) uniform vs_shape_params {
    mat4 wvp;
    vec3 cam_pos;      // sent, unused
    float thick;
    float pixel_scale; // sent, unused
    float reserved0;
    float reserved1;
    float reserved2;
};

in vec2 pos;
in vec2 dir;
in vec4 instance_xformX;
in vec4 instance_xformY;
in vec4 instance_xformZ;
in vec4 instance_xformW;
in vec4 instance_color;

out vec4 color;

void main() {
    vec4 local = vec4(pos + dir * (thick * 0.5), 0.0, 1.0);
    mat4 model = mat4(instance_xformX, instance_xformY, instance_xformZ, instance_xformW);
    gl_Position = wvp * model * local;
    color = instance_color;
}
