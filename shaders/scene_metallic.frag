#version 330 core
// The shadow taps read through textureGather where the driver has it (GL 4.0, or the
// extension on 3.3); elsewhere through 25 filtered reads, the same filter.
#extension GL_ARB_texture_gather : enable
// scene_metallic_shader, fragment stage: glTF metallic-roughness shading with a normal map in a
// tangent frame from screen-space derivatives, four directional lights, a 5x5 filtered shadow
// test for light 0, emissive, then a filmic tone curve and display gamma.

layout(std140) uniform light_params {
    vec4 light_pos[4];    // xyz: direction towards the light
    vec4 light_color[4];  // rgb colour, a intensity
    float extra;
    vec2 shadowMapSize;   // texels
    vec3 lightDir;
};

layout(std140) uniform metallic_params {
    vec4 base_color_factor;
    vec3 emissive_factor;
    float metallic_factor;
    float roughness_factor;
};

uniform sampler2D normal_texture;              // rgb = (n + 1) / 2, tangent space
uniform sampler2D metallic_roughness_texture;  // r direct-light attenuation, g roughness, b metallic
uniform sampler2D base_color_texture;          // gamma 2.2
uniform sampler2D emissive_texture;            // gamma 2.2
uniform sampler2D shadowMap;                   // r: light-space depth of the nearest caster

in vec3 v_pos;
in vec3 v_nrm;
in vec2 v_uv;
in vec3 v_eye_pos;
in vec4 v_shadow_pos;

out vec4 frag_color;

const float PI = 3.14159274;

float clamp01(float x) { return clamp(x, 0.0, 1.0); }

// Filmic curve with shoulder 0.15, linear 0.5 / 0.1, toe 0.2 / 0.02 / 0.3.
vec3 filmic(vec3 x) {
    return (x * (0.15 * x + 0.05) + 0.004) / (x * (0.15 * x + 0.5) + 0.06) - 0.0666667;
}

void main() {
    vec3 P = v_pos;

    vec4 mr = texture(metallic_roughness_texture, v_uv);
    float roughness = clamp01(mr.g * roughness_factor);
    float metallic = clamp01(mr.b * metallic_factor);
    vec4 base_texel = texture(base_color_texture, v_uv);
    vec4 base = vec4(pow(base_texel.rgb, vec3(2.2)), base_texel.a) * base_color_factor;
    vec3 f0 = 0.04 + (base.rgb - 0.04) * metallic;
    float f90 = clamp01(50.0 * max(f0.r, max(f0.g, f0.b)));
    vec3 diffuse = base.rgb * (1.0 - metallic) * 0.30557746;  // 0.96 / pi
    float alpha = roughness * roughness;
    float a2 = alpha * alpha;

    // Tangent from the screen-space derivatives of position and texture coordinate.
    vec3 dpx = dFdx(P);
    vec3 dpy = dFdy(P);
    vec2 dtx = dFdx(v_uv);
    vec2 dty = dFdy(v_uv);
    vec3 t = (dpx * dty.y - dpy * dtx.y) / (dtx.x * dty.y - dty.x * dtx.y);
    vec3 g = normalize(v_nrm);
    t = normalize(t - g * dot(g, t));
    vec3 b = normalize(cross(g, t));
    vec3 m = texture(normal_texture, v_uv).rgb * 2.0 - 1.0;
    vec3 n = normalize(m.x * t + m.y * b + m.z * g);

    vec3 V = normalize(v_eye_pos - P);
    float NdotV = clamp01(dot(n, V));

    // 5x5 filtered taps around the light-space position. The shadow map is a render target,
    // whose row 0 is the bottom on GL, so its v is S.y itself (not 1 - S.y). Tap (i, j) is the
    // bilinear read at S + (i, j) texels: the taps sit whole texels apart, so all 25 share one
    // pair of weights f and together cover the 6 x 6 texels from first - 2 to first + 3,
    // which nine gathers fetch (each the 2 x 2 texels around a texel corner, clamped to the
    // edge like the filtered read).
    vec3 S = v_shadow_pos.xyz / v_shadow_pos.w;
    float lit = 0.0;
#ifdef GL_ARB_texture_gather
    vec2 texel = S.xy * shadowMapSize - 0.5;
    vec2 first = floor(texel);
    vec2 f = texel - first;
    float d[36];  // d[6 * y + x]: texel (first.x - 2 + x, first.y - 2 + y)
    for (int gy = 0; gy < 3; gy++) {
        for (int gx = 0; gx < 3; gx++) {
            vec2 corner = first + vec2(float(2 * gx - 1), float(2 * gy - 1));
            vec4 g = textureGather(shadowMap, corner / shadowMapSize);
            int k = 6 * (2 * gy) + 2 * gx;
            d[k] = g.w;          // lower left
            d[k + 1] = g.z;      // lower right
            d[k + 6] = g.x;      // upper left
            d[k + 7] = g.y;      // upper right
        }
    }
    for (int i = 0; i < 5; i++) {
        for (int j = 0; j < 5; j++) {
            int k = 6 * j + i;
            float tap = mix(mix(d[k], d[k + 1], f.x), mix(d[k + 6], d[k + 7], f.x), f.y);
            if (tap + 0.001 >= S.z) lit += 1.0;
        }
    }
#else
    for (int i = -2; i <= 2; i++) {
        for (int j = -2; j <= 2; j++) {
            vec2 uv = vec2(S.x + float(i) / shadowMapSize.x, S.y + float(j) / shadowMapSize.y);
            if (texture(shadowMap, uv).r + 0.001 >= S.z) lit += 1.0;
        }
    }
#endif
    float shadow = lit * 0.04;

    vec3 sum = vec3(0.0);
    for (int k = 0; k < 4; k++) {
        // A slot that no light filled has no direction; normalising it would give NaN, which
        // even a zero colour would carry into the sum. It contributes nothing.
        if (dot(light_pos[k].xyz, light_pos[k].xyz) == 0.0) continue;
        vec3 L = normalize(light_pos[k].xyz);
        vec3 H = normalize(L + V);
        float NdotL = clamp01(dot(n, L));
        float NdotH = clamp01(dot(n, H));
        vec3 term = vec3(0.0);
        if (NdotL > 0.0 || NdotV > 0.0) {
            float VdotH = clamp01(dot(V, H));
            // (1 - VdotH)^5 by multiplication: pow's exp2(5 log2 x) costs a software
            // rasteriser about 8 % of this shader.
            float q = clamp01(1.0 - VdotH);
            float q2 = q * q;
            vec3 F = f0 + (f90 - f0) * (q2 * q2 * q);
            float denom = NdotL * sqrt(NdotV * NdotV * (1.0 - a2) + a2) +
                          NdotV * sqrt(NdotL * NdotL * (1.0 - a2) + a2);
            float vis = denom > 0.0 ? 0.5 / denom : 0.0;
            float dd = NdotH * NdotH * (a2 - 1.0) + 1.0;
            float D = a2 / (PI * dd * dd);
            term = NdotL * ((1.0 - F) * diffuse + F * D * vis);
        }
        if (k == 0) term *= shadow;
        sum += light_color[k].rgb * light_color[k].a * term;
    }

    vec3 emissive = emissive_factor * pow(texture(emissive_texture, v_uv).rgb, vec3(2.2));
    vec3 colour = sum * mr.r + emissive;

    // filmic(0) rounds to about -3e-8; pow of a negative base is undefined, so clamp at 0.
    vec3 curve = max(filmic(2.0 * colour) * 1.3790643, vec3(0.0));  // 1 / filmic(11.2)
    frag_color = vec4(pow(curve, vec3(0.4545454)), 1.0);
}
