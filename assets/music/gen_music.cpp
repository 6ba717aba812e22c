// gen_music.cpp - composes, synthesises and encodes the soundtrack (asset 23).
//
//   gen_music <out.mp3> [<out.wav> [<tracks to mute, comma-separated> [<master gain, dB>]]]
//
// A 200 BPM piece in A minor, about 191 s, written to the section map in assets/sections.md:
// every section and accent in music_arrange.cpp names its beat. Synthesis is offline: each instrument track
// renders its notes into its own buffer on its own thread; the tracks are then summed in a
// fixed order with sidechain ducking from the kick, sent to a ping-pong delay and a reverb and
// bus-compressed; the accents' booms and hits join after the compressor; the sum is set to
// each section's level, normalised to a loudness target and brick-wall limited. libmp3lame
// encodes MPEG-1 Layer III at a constant 320 kbit/s, joint stereo; the file starts with an
// ID3v2.3 tag written here, followed by lame's Info (Xing/LAME) frame and the audio frames.
//
// Deterministic: fixed seeds, no clock, no uninitialised memory, and only the arithmetic of
// music_dsp.h (no libm transcendental functions), so every run on every x86-64 machine makes
// the same PCM; the optional WAV (float32) is that PCM, for listening and measuring.
#include "assets/music/music_gen.h"

#include <xmmintrin.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

score song;

int main(int argc, char** argv) {
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "usage: gen_music <out.mp3> [<out.wav> [<muted tracks> [<gain dB>]]]\n");
        return 2;
    }
    _mm_setcsr(_mm_getcsr() | 0x8040);
    setup_tracks();
    compose();
    if (argc >= 4) {
        // Listening aid: the named tracks are left out of the mix.
        for (track& t : song.tracks) {
            const char* at = std::strstr(argv[3], t.name);
            if (at) t.notes.clear();
        }
    }

    // Tracks render in parallel; each owns its buffers, so the threads share nothing.
    std::vector<std::thread> workers;
    for (int t = 0; t < track_count; t++) workers.emplace_back(render_track, t);
    for (std::thread& w : workers) w.join();

    std::vector<float> ol, orr;
    mix_master(argc == 5, argc == 5 ? std::atof(argv[4]) : 0.0, &ol, &orr);

    if (!write_mp3(argv[1], ol, orr)) {
        std::fprintf(stderr, "gen_music: cannot encode or write %s\n", argv[1]);
        return 1;
    }
    if (argc >= 3 && !write_wav(argv[2], ol, orr)) {
        std::fprintf(stderr, "gen_music: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
