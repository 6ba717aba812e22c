// frame_stats.cpp - numbers for a look review of captured frames: per frame the mean relative
// luminance and the share of clipped pixels; over the whole series the busiest second of
// full-field flashes. Review tooling, not part of the program.
//
// usage: frame_stats FRAME.png...   (files named row-RRRR.png or time-T.TTT.png, in time order)
//   clipped: red and green both at 250 or more (flat yellow or white).
//   A transition is a swing of the frame's mean relative luminance by 0.1 or more against the
//   last turning point, the darker side below 0.8; two opposing transitions make one flash.
//   "flashes/s" is the most flashes whose transitions fall within any one second.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <stb/stb_image.h>

namespace {

const float flash_swing = 0.1f;
const float flash_dark_limit = 0.8f;

float linear(unsigned char c) {
    float v = c / 255.0f;
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// Seconds of a frame from its file name; -1 when the name carries none.
double frame_time(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.compare(0, 4, "row-") == 0) return std::atof(name.c_str() + 4) * 0.15;
    if (name.compare(0, 5, "time-") == 0) return std::atof(name.c_str() + 5);
    return -1.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: frame_stats FRAME.png...\n");
        return 2;
    }
    float lut[256];
    for (int i = 0; i < 256; i++) lut[i] = linear((unsigned char)i);
    std::vector<double> times;
    std::vector<float> lums;
    for (int k = 1; k < argc; k++) {
        int w = 0, h = 0, n = 0;
        unsigned char* px = stbi_load(argv[k], &w, &h, &n, 4);
        if (!px) {
            std::fprintf(stderr, "frame_stats: cannot read %s\n", argv[k]);
            return 1;
        }
        double sum = 0.0;
        size_t clipped = 0, count = (size_t)w * h;
        for (size_t i = 0; i < count; i++) {
            const unsigned char* p = px + i * 4;
            sum += 0.2126f * lut[p[0]] + 0.7152f * lut[p[1]] + 0.0722f * lut[p[2]];
            clipped += p[0] >= 250 && p[1] >= 250;
        }
        stbi_image_free(px);
        float lum = (float)(sum / (double)count);
        std::printf("%s  luminance %.3f  clipped %5.1f %%\n", argv[k], lum, 100.0 * clipped / count);
        times.push_back(frame_time(argv[k]));
        lums.push_back(lum);
    }
    // Transitions between turning points of the luminance series: dir is the direction of the
    // last transition (0 before the first), extreme the furthest value reached since.
    std::vector<double> transitions;
    float lo = lums[0], hi = lums[0], extreme = lums[0];
    int dir = 0;
    for (size_t k = 1; k < lums.size(); k++) {
        float l = lums[k];
        bool turn = false;
        if (dir == 0) {
            lo = std::fmin(lo, l);
            hi = std::fmax(hi, l);
            turn = hi - lo >= flash_swing && lo < flash_dark_limit;
            if (turn) dir = l == hi ? 1 : -1;
        } else if (dir > 0 ? l > extreme : l < extreme) {
            extreme = l;
        } else if (std::fabs(l - extreme) >= flash_swing && std::fmin(l, extreme) < flash_dark_limit) {
            turn = true;
            dir = -dir;
        }
        if (turn) {
            transitions.push_back(times[k]);
            extreme = l;
        }
    }
    size_t best = 0;
    for (size_t a = 0, b = 0; b < transitions.size(); b++) {
        while (transitions[b] - transitions[a] >= 1.0) a++;
        if (b - a + 1 > best) best = b - a + 1;
    }
    std::printf("transitions %zu, busiest second: %zu transitions = %.1f flashes/s\n",
                transitions.size(), best, best / 2.0);
    return 0;
}
