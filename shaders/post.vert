#version 330 core
// Vertex stage of down_shader and up_shader: the unit quad over the whole target. Corner v = 0
// is the top edge (clip y = +1) and vTexCoord0 = (u, v) addresses the picture from its top-left.
in vec2 position;
out vec2 vTexCoord0;
void main() {
    gl_Position = vec4(2.0 * position.x - 1.0, -(2.0 * position.y - 1.0), 0.0, 1.0);
    vTexCoord0 = position;
}
