// music_arrange.cpp - the piece: its progressions, grooves and melodies, and compose(), which
// writes every section to the section map of assets/sections.md (beats; the rows there are
// twice these).
#include "assets/music/music_gen.h"

#include <algorithm>

// Home: A minor. The main loop carries the hook in drops 1 and 2; the lifts turn away from it:
// the pyramid to A dorian (its major IV), drop 3 up a whole tone to B minor, the finale to the
// parallel major; the outro comes home to A minor.
static const progression p_intro = {8, 4, {ch_am, ch_fmaj7, ch_dm, ch_esus}};
static const progression p_build = {8, 4, {ch_am, ch_g, ch_f, ch_e}};
static const progression p_main = {8, 4, {ch_am, ch_f, ch_c, ch_g}};
static const progression p_drive = {4, 4, {ch_am, ch_f, ch_c, ch_g}};
static const progression p_lift = {8, 4, {ch_f, ch_g, ch_em, ch_am}};
static const progression p_mill = {8, 4, {ch_am, ch_dm, ch_am, ch_e}};
static const progression p_funk = {8, 4, {ch_am, ch_dm, ch_f, ch_e}};
static const progression p_dorian = {8, 4, {ch_am, ch_d, ch_f, ch_g}};
static const progression p_after = {4, 4, {ch_am, ch_em, ch_f, ch_g}};
// Under the F6 pulse of the dark (the spectrum's bin 32): every chord holds an F or clashes
// with it on purpose (the flat ninth of E).
static const progression p_dark = {4, 4, {ch_dm, ch_bb, ch_dm, ch_e}};
static const progression p_lights = {4, 3, {ch_f, ch_dm, ch_g}};
static const progression p_greet = {8, 4, {ch_c, ch_em, ch_f, ch_g}};
static const progression p_up = {8, 4, {ch_am, ch_f, ch_c, ch_g}, 2};
// The hook in A major outlines A, F#m7, C#m and E7, so those are its chords there.
static const progression p_major = {8, 4, {ch_a, ch_fsm, ch_csm, ch_e}};
static const progression p_outro = {8, 3, {ch_f, ch_g, ch_am}};
static const progression p_tension = {8, 1, {ch_e}};

static const groove g_soft = {"x.......x.......", nullptr, nullptr, "..o...o...o...o.", nullptr, nullptr, 0, 0};
static const groove g_drive = {"X...x...X...x...", nullptr, "....X.......X...", "-.x.-.x.-.x.-.x.",
                               nullptr, nullptr, 0, 0};
static const groove g_rings = {"X...X...X...X...", nullptr, "....o.......o...", "..x...x...x...x.",
                               nullptr, nullptr, 0, 0};
static const groove g_half = {"X.........x.....", "........X.......", nullptr, "x.o.x.o.x.o.x.o.",
                              "..............o.", nullptr, 0, 0};
static const groove g_mech = {"x...x...x...x...", nullptr, "........o.......", "-.-.-.-.-.-.-.-.",
                              nullptr, "x.xx.xx.x.xx.xx.", perc_tick, 0};
static const groove g_funk = {"X.....x...x.....", "....X..o.o..X..o", nullptr, "x.x.x.x.x.x.x.x.",
                              "..o...o...o...o.", "x...x...x...x...", perc_chomp, 45};
static const groove g_bouncy = {"X.....x.x.x.....", "....X.......X..o", nullptr, "xoxoxoxoxoxoxoxo",
                                "..o...o...o...o.", "x...x...x...x...", perc_chomp, 45};
static const groove g_dark = {"X...x...X...x...", nullptr, nullptr, "..-...-...-...-.", nullptr,
                              "..x.....x.x...x.", perc_tom, 40};
static const groove g_flap = {"X...X...X...X...", nullptr, nullptr, "..x...x...x...x.", "......o.......o.",
                              "x...x...x...x...", perc_tom, 43};
static const groove g_greet = {"x.........x.....", nullptr, "........x.......", "..o...o...o...o.",
                               nullptr, nullptr, 0, 0};

// The hook, 32 beats over Am F C G (8 beats each).
static const melody_note hook[] = {
    {0, 1.5f, 76}, {1.5f, 0.5f, 74}, {2, 1, 72}, {3, 1, 74}, {4, 1.5f, 76}, {5.5f, 0.5f, 79}, {6, 2, 81},
    {8, 1.5f, 84}, {9.5f, 0.5f, 81}, {10, 1, 79}, {11, 1, 77}, {12, 1.5f, 76}, {13.5f, 0.5f, 77}, {14, 2, 81},
    {16, 1.5f, 79}, {17.5f, 0.5f, 76}, {18, 1, 72}, {19, 1, 74}, {20, 1, 76}, {21, 1, 79}, {22, 2, 84},
    {24, 1.5f, 83}, {25.5f, 0.5f, 81}, {26, 1, 79}, {27, 1, 74}, {28, 2, 74}, {30, 1, 76}, {31, 1, 79},
};

// The motif of the rings, 16 beats over Am F C G (4 beats each).
static const melody_note motif[] = {
    {0, 0.5f, 69}, {0.5f, 0.5f, 72}, {1, 1, 76}, {2, 0.5f, 74}, {2.5f, 1.5f, 72},
    {4, 0.5f, 72}, {4.5f, 0.5f, 77}, {5, 1, 81}, {6, 0.5f, 79}, {6.5f, 1.5f, 77},
    {8, 0.5f, 76}, {8.5f, 0.5f, 79}, {9, 1, 84}, {10, 0.5f, 83}, {10.5f, 1.5f, 79},
    {12, 0.5f, 74}, {12.5f, 0.5f, 79}, {13, 1, 83}, {14, 0.5f, 81}, {14.5f, 1.5f, 79},
};

// Long notes of the pyramid over Am D F G (A dorian), 32 beats: the raised sixth (F#) sings
// over D, and the phrase climbs to the D above.
static const melody_note anthem[] = {
    {0, 3, 76}, {3, 1, 79}, {4, 4, 81}, {8, 3, 78}, {11, 1, 76}, {12, 4, 74},
    {16, 3, 77}, {19, 1, 79}, {20, 4, 81}, {24, 2, 79}, {26, 2, 83}, {28, 4, 86},
};

// Long notes of the outro over F G Am, 24 beats.
static const melody_note farewell[] = {
    {0, 3, 81}, {3, 1, 79}, {4, 4, 77}, {8, 3, 79}, {11, 1, 74}, {12, 4, 71}, {16, 8, 72},
};
// A section of full energy: the driving groove, offbeat bass, pads, fast arpeggio and the hook,
// all on the progression p counted from b0; brightness b of the bass, the pads and the arpeggio.
static void full_section(const progression& p, double b0, double b1, double pad_vel, double b) {
    drums(g_drive, b0, b1, 1.0, 1.0, 1.0);
    bass(p, b0, "..0-..0-..o-..0-", b0, b1, 0.9, b - 0.1, b);
    pad(p, b0, b0, b1, pad_vel, b, b + 0.05);
    arp(p, b0, b0, b1, 0.4, b - 0.1, b + 0.05, true);
    air("-.o--.o--.o--.o-", "..X...X...X...X.", b0, b1, 1.0, 1.0);
}
// ---------------------------------------------------------------------------------------------
// The piece, section by section (beats; the rows of assets/sections.md are twice these).

void compose() {
    // Rings flashes: first row and rows of each flash (part = 1); stabs land on them.
    static const int flash_rows[20][2] = {{193, 3}, {197, 3}, {201, 1}, {203, 2}, {206, 1},
                                          {209, 3}, {213, 3}, {217, 1}, {219, 2}, {222, 1},
                                          {225, 3}, {229, 3}, {233, 1}, {235, 1}, {237, 1},
                                          {239, 1}, {241, 1}, {243, 1}, {245, 1}, {247, 1}};

    // 0-32 intro A: pads through a slowly opening filter; the arpeggio enters at 16.
    pad(p_intro, 0, 0, 32, 0.8, 0.12, 0.42, 1);
    arp(p_intro, 0, 16, 32, 0.35, 0.2, 0.4);
    bell(0, 81, 0.25, 0.4f);
    bell(16, 76, 0.2, -0.4f);

    // 32-64 intro B: soft kick and hats at 32, bass at 48, fill and riser from 60.
    pad(p_intro, 0, 32, 64, 0.8, 0.42, 0.55);
    arp(p_intro, 0, 32, 64, 0.45, 0.4, 0.6);
    drums(g_soft, 32, 60, 0.7, 0.55, 0.75);
    bass(p_intro, 0, "0---------------", 48, 60, 0.7, 0.2, 0.35);
    bass(p_intro, 0, "0-0-0-0-0-0-0-0-", 60, 64, 0.75, 0.35, 0.5);
    drums(g_soft, 60, 64, 0.8, 0.75, 0.8);
    snare_roll(62, 64, 0.45);
    fx(fx_riser, 60, 4, 0.35);

    // 64-72 build: full drums behind a filter, the bass line, down the minor tetrachord to E.
    pad(p_build, 64, 64, 96, 0.7, 0.5, 0.75);
    drums(g_drive, 64, 88, 0.85, 0.3, 0.75);
    bass(p_build, 64, "..0-..0-..o-..0-", 64, 96, 0.85, 0.35, 0.7);
    crash(64, 0.4);
    // 72-96: eighth-note stabs with the strobe; snare roll and riser 88-96.
    for (double b = 72; b < 96 - 1e-9; b += 0.5) {
        double u = (b - 72) / 24.0;
        stab(chord_at(p_build, 64, b), b, 0.22, 0.35 + 0.35 * u, 0.35 + 0.5 * u);
    }
    drums(g_drive, 88, 95, 0.9, 0.75, 0.95);
    snare_roll(88, 96, 0.85);
    fx(fx_riser, 88, 8, 0.6);
    reverse_swell(96, 4, 0.5);

    // 96-124 rings: a chord stab on every flash, kick on every beat, the lead motif.
    impact(96, 0.8, chords[ch_am]);
    drums(g_rings, 96, 124, 1.0, 1.0, 1.0);
    bass(p_drive, 96, "..0-..0-..o-..0-", 96, 124, 0.9, 0.55, 0.65);
    pad(p_drive, 96, 96, 124, 0.55, 0.6, 0.7);
    for (const auto& f : flash_rows) {
        double b = f[0] * 0.5;
        stab(chord_at(p_drive, 96, b), b, f[1] * 0.5 - 0.1, 0.8, 0.9);
    }
    melody(motif, 20, 16, 96, 124, 0.55, 0.55);

    // 124-128 break: drums out, reverse swell, near silence on beat 127.5.
    pad(p_tension, 124, 124, 127.25, 0.45, 0.5, 0.2);
    bass(p_tension, 124, "0-----------....", 124, 127, 0.6, 0.3, 0.2);
    fx(fx_reverse, 124, 3.4, 0.8);

    // 128-160 drop 1: full drums, bass, lead; impacts at 128 and 144.
    accent(128, 1.0, chords[ch_am]);
    impact(144, 0.8, chord_at(p_main, 128, 144));
    drums(g_drive, 128, 192, 1.0, 1.0, 1.0);
    bass(p_main, 128, "..0-..0-..o-..0-", 128, 192, 0.9, 0.55, 0.7);
    pad(p_main, 128, 128, 192, 0.6, 0.65, 0.75);
    arp(p_main, 128, 128, 192, 0.4, 0.55, 0.7);
    melody(hook, 28, 32, 128, 160, 0.6, 0.6);
    air("-.o--.o--.o--.o-", "..X...X...X...X.", 128, 192, 1.0, 1.0);
    air_burst(128, 2.0, 1.0);
    // 160-192 second half: a hit on every bar's downbeat (each re-launch); hook an octave up.
    for (double b = 160; b < 192; b += 4) accent(b, 0.9, chord_at(p_main, 128, b), (int)(b - 160) % 8 == 0);
    melody(hook, 28, 32, 160, 192, 0.5, 0.7, 12);

    // 192-224 plate groove; accents at 192, 200, 208; a bouncing tom on every beat from 212.
    static const double plate_hits[3][2] = {{192, 0.7}, {200, 0.5}, {208, 0.6}};
    for (const auto& h : plate_hits) impact(h[0], h[1], chord_at(p_lift, 192, h[0]));
    drums(g_half, 192, 224, 1.0, 1.0, 1.0);
    bass(p_lift, 192, "0-.0..o-.0..7-o.", 192, 224, 0.9, 0.5, 0.65);
    pad(p_lift, 192, 192, 224, 0.6, 0.6, 0.7);
    arp(p_lift, 192, 192, 224, 0.4, 0.5, 0.65);
    air("-.o.-.o.-.o.-.o.", "..x...x...x...x.", 192, 224, 0.9, 1.0);
    for (double b = 212; b < 224; b += 1) {
        note n = make_note(b, 0.5, 43 - ((int)(b - 212) % 4) * 2, 0.8);
        n.variant = perc_tom;
        n.pan = (int)b % 2 ? 0.3f : -0.3f;
        add(t_perc, n);
        if ((int)b % 4 != 0) {  // the groove has its own kick on the bar's first beat
            add(t_kick, make_note(b, 0.5, 0, 0.8));
            song.kick_beats.push_back(b);
        }
    }

    // 224-228 breakdown: the filter sweeps down; the tape stop is applied to the mix.
    pad(p_main, 224, 224, 228, 0.55, 0.6, 0.1);
    bass(p_main, 224, "0---------------", 224, 228, 0.7, 0.4, 0.05);
    fx(fx_fall, 224, 4, 0.5);

    // 228-268 mill: mechanical groove, lower energy, building; riser from 260.
    drums(g_mech, 228, 268, 0.8, 0.5, 0.95);
    bass(p_mill, 228, "0.0.0.0.0.0.o.0.", 228, 268, 0.75, 0.25, 0.6);
    pad(p_mill, 228, 228, 268, 0.45, 0.3, 0.6);
    arp(p_mill, 228, 244, 268, 0.3, 0.3, 0.6, true);
    air("o-o-o-o-o-o-o-o-", "..x...x...x...x.", 228, 268, 0.7, 1.1, 0.7);
    fx(fx_riser, 260, 8, 0.6);
    snare_roll(264, 268, 0.7);

    // 268-276 doors: a big hit and a two-beat whoosh, then tension on the dominant.
    accent(268, 0.9, chords[ch_dm]);
    add(t_kick, make_note(268, 1, 0, 1.0));
    fx(fx_whoosh, 268, 2, 0.8);
    air_burst(268, 2.0, 0.9);
    air("o.o.o.o.oooooooo", "..o...o...x...x.", 270, 276, 0.6, 1.0);
    pad(p_tension, 268, 270, 276, 0.55, 0.5, 0.7);  // iv at the hit, V after it, i at 276
    bass(p_tension, 268, "0---------------", 270, 276, 0.7, 0.3, 0.5);
    drums(g_soft, 270, 274, 0.7, 0.7, 0.9);
    snare_roll(272, 276, 0.9);
    reverse_swell(276, 4, 0.6);

    // 276-292 chips: second drop, full energy.
    accent(276, 1.0, chords[ch_am]);
    air_burst(276, 2.0, 1.0);
    full_section(p_main, 276, 292, 0.6, 0.7);
    melody(hook, 28, 32, 276, 292, 0.6, 0.65);

    // 292-336 face: funky groove, a chomp on every beat; throw accents at 300, 308, 316, 324, 332.
    drums(g_funk, 292, 336, 1.0, 1.0, 1.0);
    bass(p_funk, 292, "0-.0..o-.0..7-o.", 292, 336, 0.9, 0.55, 0.7);
    pad(p_funk, 292, 292, 336, 0.45, 0.55, 0.6);
    arp(p_funk, 292, 300, 336, 0.35, 0.5, 0.7);
    air("x-o-x-o-x-o-x-o-", "..x...x...x...x.", 292, 336, 0.9, 0.9);
    crash(292, 0.5);
    for (double b : {300.0, 308.0, 316.0, 324.0, 332.0}) {
        fx(fx_whoosh, b - 1, 1, 0.45);
        accent(b, 0.8, chord_at(p_funk, 292, b), false);
    }

    // 336-364 bouncy variation; accents at 340, 348, 352, 356, 360.
    drums(g_bouncy, 336, 364, 1.0, 1.0, 1.0);
    bass(p_funk, 292, "0-o.0-o.0-o.5-o.", 336, 364, 0.9, 0.6, 0.75);
    pad(p_funk, 292, 336, 364, 0.45, 0.6, 0.65);
    arp(p_funk, 292, 336, 364, 0.35, 0.6, 0.75, true);
    air("-oxo-oxo-oxo-oxo", "..x...x...x...x.", 336, 364, 0.9, 1.0);
    for (double b : {340.0, 348.0, 352.0, 356.0, 360.0}) {
        stab(chord_at(p_funk, 292, b), b, 0.4, 0.8, 0.85);
        add(t_boom, make_note(b, 2, 0, 0.45));
        bell(b, chord_at(p_funk, 292, b).tones[3] + 12, 0.25, b == 352.0 ? -0.4f : 0.4f);
    }

    // 364-396 pyramid: wide, epic chords, long pads over the groove; the turn to A dorian.
    accent(364, 0.9, chords[ch_am]);
    drums(g_half, 364, 396, 1.0, 1.0, 1.0);
    bass(p_dorian, 364, "0-------0---o---", 364, 396, 0.85, 0.4, 0.6);
    pad(p_dorian, 364, 364, 396, 0.85, 0.7, 0.85);
    for (double b = 364; b < 396; b += 8) stab(chord_at(p_dorian, 364, b), b, 7.5, 0.5, 0.7, 0);
    arp(p_dorian, 364, 380, 396, 0.3, 0.55, 0.75);
    melody(anthem, 12, 32, 364, 396, 0.55, 0.55);
    air("o.x.o.x.o.x.o.x.", "..X...X...X...X.", 364, 396, 1.0, 1.0);

    // 396-406 stomp set-up: snare roll into beat 406 over the dominant.
    pad(p_tension, 396, 396, 406, 0.55, 0.4, 0.8);
    stab(chords[ch_e], 396, 9.5, 0.35, 0.4, 0);
    bass(p_tension, 396, "0-0-0-0-0-0-0-0-", 396, 404, 0.6, 0.3, 0.6);
    snare_roll(396, 406, 0.9);
    fx(fx_riser, 398, 8, 0.7);
    air("oooooooooooooooo", "..o...o...o...o.", 396, 406, 0.4, 1.0);

    // 406-412 stomp: a heavy hit on every beat 406-411, ending on beat 412.
    for (int b = 406; b <= 412; b++) {
        double v = b == 412 ? 1.0 : 0.85 + 0.025 * (b - 406);
        note k = make_note(b, 1, 0, v);
        k.variant = kick_stomp;
        add(t_kick, k);
        song.kick_beats.push_back(b);
        note c = make_note(b, 0.25, 0, 0.9 * v);
        add(t_clap, c);
        note t = make_note(b, 0.5, 40 - (b - 406), 0.9 * v);
        t.variant = perc_tom;
        add(t_perc, t);
        add(t_snare, make_note(b, 0.25, 0, 0.6 * v));
        stab(chords[b < 410 ? ch_am : (b < 412 ? ch_f : ch_am)], b, 0.6, 0.6 * v, 0.7);
        air_burst(b, 0.9, v);
    }
    impact(412, 1.0, chords[ch_am]);

    // 412-428 aftermath groove, half time.
    drums(g_half, 412, 428, 1.0, 1.0, 1.0);
    bass(p_after, 412, "..0-..0-..o-..0-", 412, 428, 0.9, 0.55, 0.65);
    pad(p_after, 412, 412, 428, 0.5, 0.6, 0.65);
    arp(p_after, 412, 412, 428, 0.4, 0.55, 0.65, true);
    air("-.o.-.o.-.o.-.o.", "..x...x...x...x.", 412, 428, 0.9, 0.9);

    // 428-444 breakdown in the dark: bass and percussion, tension; swell into 444. Dark pads (their
    // upper partials would fill bin 32 between the pulses).
    drums(g_dark, 428, 444, 0.95, 0.85, 0.95);
    bass(p_dark, 428, "0-----..0-..0-..", 428, 444, 0.9, 0.3, 0.55);
    pad(p_dark, 428, 428, 444, 0.6, 0.3, 0.4);
    reverse_swell(444, 6, 0.7);
    fx(fx_riser, 438, 6, 0.5);
    // 428-456: an F6 pulse on every beat, struck and decaying within the beat: the pattern
    // background reads bin 32 of the spectrum (1356-1400 Hz), which F6 (1396.9 Hz) fills; the
    // octave below and a faint octave above round it into a bell-like sound. Echoes and long
    // reverb would fill the gaps between the pulses, so it has neither.
    for (int b = 428; b < 456; b++) {
        note n = make_note(b, 0.9, 89, b < 444 ? 0.85 + 0.15 * ((b - 428) % 4 == 0) : 0.6);
        n.pan = b % 2 ? 0.25f : -0.25f;
        n.bright = b < 444 ? 0.5f : 0.9f;
        add(t_pulse, n);
    }

    // 444-456 the lights fade in: swell, then a groove on the flaps (on the beat).
    impact(444, 0.8, chords[ch_f]);
    drums(g_flap, 444, 456, 1.0, 1.0, 1.0);
    bass(p_lights, 444, "..0-..0-..o-..0-", 444, 456, 0.9, 0.55, 0.7);
    pad(p_lights, 444, 444, 456, 0.8, 0.45, 0.6);
    arp(p_lights, 444, 444, 456, 0.4, 0.5, 0.7, true);

    // 456-496 greeting: melodic; one bell note on every piece, every 2 beats from 460 to 482.
    static const int greet_bells[12] = {79, 84, 83, 86, 79, 83, 84, 88, 81, 84, 83, 86};
    drums(g_greet, 456, 494, 0.8, 0.85, 0.9);
    bass(p_greet, 456, "0-----0-..0---o-", 456, 496, 0.8, 0.45, 0.6);
    pad(p_greet, 456, 456, 496, 0.6, 0.55, 0.7);
    arp(p_greet, 456, 456, 496, 0.35, 0.5, 0.65);
    for (int k = 0; k < 12; k++) bell(460 + 2 * k, greet_bells[k], 0.55, (k % 2) ? 0.45f : -0.45f);
    air("-.o.-.o.-.o.-.o.", "..x...x...x...x.", 456, 496, 0.8, 1.0, 0.8);
    snare_roll(492, 496, 0.8);
    reverse_swell(496, 4, 0.6);

    // 496-568 drop 3: full energy, a whole tone up (B minor); impacts at 512, 528, 544.
    accent(496, 1.15, chord_at(p_up, 496, 496));
    air_burst(496, 2.0, 1.0);
    for (double b : {512.0, 528.0, 544.0}) impact(b, 1.0, chord_at(p_up, 496, b));
    full_section(p_up, 496, 568, 0.6, 0.72);
    melody(hook, 28, 32, 496, 560, 0.6, 0.65, 2);
    melody(motif, 20, 16, 560, 568, 0.55, 0.65, 14);
    snare_roll(564, 568, 0.8);

    // 568-600 finale: the last chorus in A major, with bells doubling the hook.
    accent(568, 1.15, chords[ch_a]);
    full_section(p_major, 568, 600, 0.7, 0.78);
    melody(hook, 28, 32, 568, 600, 0.6, 0.7, 0, true);
    for (const melody_note& m : hook) bell(568 + m.beat, to_major(m.pitch) + 12, 0.18, 0.4f);

    // 600-624 outro: home to A minor; drums thin out, the filter closes.
    impact(600, 0.6, chords[ch_f]);
    drums(g_half, 600, 608, 0.9, 0.9, 0.7);
    drums(g_soft, 608, 616, 0.7, 0.7, 0.5);
    bass(p_outro, 600, "0-------0---o---", 600, 616, 0.75, 0.5, 0.3);
    pad(p_outro, 600, 600, 624, 0.6, 0.7, 0.3);
    arp(p_outro, 600, 600, 622, 0.35, 0.6, 0.2);
    melody(farewell, 7, 24, 600, 624, 0.4, 0.4);

    // 624 the final chord rings out; it resolves to A major after beat 629.5.
    impact(624, 0.7, chords[ch_fmaj7]);
    for (int i = 0; i < 4; i++) {
        note n = make_note(624, 5.6, chords[ch_fmaj7].tones[i], 0.75);
        n.bright = 0.7f;
        n.bright_end = 0.45f;
        add(i % 2 ? t_pad_b : t_pad_a, n);
    }
    stab(chords[ch_fmaj7], 624, 1.5, 0.5, 0.6);
    add(t_bass, make_note(624, 5.5, 29, 0.7));
    bell(624, 76, 0.4, -0.3f);
    for (int i = 0; i < 4; i++) {
        note n = make_note(630, 4.8, chords[ch_a].tones[i], 0.75);
        n.bright = 0.55f;
        n.bright_end = 0.3f;
        add(i % 2 ? t_pad_b : t_pad_a, n);
    }
    add(t_bass, make_note(630, 4.5, 33, 0.6));
    bell(630, 81, 0.45, 0.3f);
    bell(630, 73, 0.3, -0.4f);
    crash(630, 0.3);

    // The accents' hits replace the groove's kick on their beats.
    std::vector<note>& kicks = song.tracks[t_kick].notes;
    kicks.erase(std::remove_if(kicks.begin(), kicks.end(),
                               [](const note& n) {
                                   for (double b : song.accent_beats) {
                                       if (std::fabs(n.beat - b) < 1e-6) return true;
                                   }
                                   return false;
                               }),
                kicks.end());
}
