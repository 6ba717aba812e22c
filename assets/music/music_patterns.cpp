// music_patterns.cpp - lays the parts out as notes: the chords of the harmony, drum grooves
// (16 steps a bar), snare rolls, cymbals and effects, impacts and accents, bass lines, pads,
// arpeggios, stabs, melodies, the air above the kit and bells.
#include "assets/music/music_gen.h"

#include <algorithm>

// ---------------------------------------------------------------------------------------------
// Harmony. Bass roots around A1; pad voicings in the octave below and above middle C.

const chord chords[chord_count] = {
    {33, {57, 60, 64, 69}},  // Am
    {29, {57, 60, 65, 69}},  // F
    {36, {55, 60, 64, 67}},  // C
    {31, {55, 59, 62, 67}},  // G
    {28, {55, 59, 64, 67}},  // Em
    {38, {57, 62, 65, 69}},  // Dm
    {28, {56, 59, 64, 68}},  // E
    {33, {57, 61, 64, 69}},  // A
    {29, {53, 57, 60, 64}},  // Fmaj7
    {28, {57, 59, 64, 69}},  // Esus4
    {38, {57, 62, 66, 69}},  // D: the raised sixth of A dorian
    {34, {58, 62, 65, 70}},  // Bb: the flat second of A phrygian
    {30, {57, 61, 66, 69}},  // F#m
    {37, {56, 61, 64, 68}},  // C#m
};


static chord shifted(const chord& c, int shift) {
    chord out = c;
    out.root += shift;
    for (int& t : out.tones) t += shift;
    return out;
}

chord chord_at(const progression& p, double origin, double beat) {
    int k = (int)std::floor((beat - origin) / p.beats + 1e-9);
    return shifted(chords[p.ids[((k % p.count) + p.count) % p.count]], p.shift);
}

// ---------------------------------------------------------------------------------------------
// Parts. Patterns are 16 steps per 4-beat bar (one step = a quarter beat); velocity letters:
// X 1.0, x 0.8, o 0.55, - 0.35, '.' rest.

static double step_vel(char c) {
    switch (c) {
        case 'X': return 1.0;
        case 'x': return 0.8;
        case 'o': return 0.55;
        case '-': return 0.35;
        default: return 0.0;
    }
}

// Places a groove from b0 to b1 (b0 on a bar line); bright filters the whole kit.
void drums(const groove& gr, double b0, double b1, double gain, double bright0, double bright1) {
    for (double bar = b0; bar < b1 - 1e-9; bar += 4.0) {
        for (int s = 0; s < 16; s++) {
            double beat = bar + s * 0.25;
            if (beat >= b1 - 1e-9) break;
            double u = (beat - b0) / (b1 - b0);
            float bright = (float)(bright0 + (bright1 - bright0) * u);
            struct line {
                const char* p;
                int track;
                int variant;
                float pitch;
                float pan;
            } lines[] = {{gr.kick, t_kick, kick_normal, 0, 0.0f},
                         {gr.snare, t_snare, 0, 0, 0.05f},
                         {gr.clap, t_clap, 0, 0, -0.05f},
                         {gr.hat, t_hat, hat_closed, 0, 0.4f},
                         {gr.open_hat, t_hat, hat_open, 0, -0.4f},
                         {gr.perc, t_perc, gr.perc_variant, gr.perc_pitch, -0.45f}};
            for (const line& ln : lines) {
                if (!ln.p) continue;
                double vel = step_vel(ln.p[s]);
                if (vel <= 0.0) continue;
                note n = make_note(beat, 0.25, ln.pitch, vel * gain);
                n.variant = ln.variant;
                n.bright = n.bright_end = bright;
                n.pan = ln.pan;
                if (ln.track == t_kick) song.kick_beats.push_back(beat);
                add(ln.track, n);
            }
        }
    }
}

// A run of snare hits from b0 to b1, quarter beats then eighth beats, rising in level.
void snare_roll(double b0, double b1, double gain) {
    double split = b0 + (b1 - b0) * 0.6;
    for (double b = b0; b < b1 - 1e-9;) {
        double u = (b - b0) / (b1 - b0);
        note n = make_note(b, 0.1, 0, gain * (0.3 + 0.7 * u));
        n.bright = n.bright_end = (float)(0.55 + 0.45 * u);
        add(t_snare, n);
        b += b < split ? 0.25 : 0.125;
    }
}

void fx(int variant, double beat, double len, double vel) {
    note n = make_note(beat, len, 0, vel);
    n.variant = variant;
    add(t_fx, n);
}

void crash(double beat, double vel) { fx(fx_crash, beat, 4.0, vel); }

// A swell that ends exactly on `end`.
void reverse_swell(double end, double len, double vel) { fx(fx_reverse, end - len, len, vel); }

// An impact: sub boom, tuned to the root of the chord it lands on, and crash.
void impact(double beat, double vel, const chord& ch) {
    add(t_boom, make_note(beat, 4.0, ch.root, vel));
    crash(beat, 0.8 * vel);
}

// Bass patterns: '0' root, 'o' octave, '5' fifth, '7' minor seventh, '-' holds the previous note.
void bass(const progression& p, double origin, const char* pattern, double b0, double b1, double vel,
                 double bright0, double bright1) {
    for (double bar = b0; bar < b1 - 1e-9; bar += 4.0) {
        for (int s = 0; s < 16; s++) {
            char c = pattern[s];
            if (c == '.' || c == '-') continue;
            double beat = bar + s * 0.25;
            if (beat >= b1 - 1e-9) break;
            int hold = 1;
            while (s + hold < 16 && pattern[s + hold] == '-') hold++;
            int off = c == 'o' ? 12 : (c == '5' ? 7 : (c == '7' ? 10 : 0));
            chord ch = chord_at(p, origin, beat);
            double u = (beat - b0) / (b1 - b0);
            note n = make_note(beat, std::min(hold * 0.25 - 0.04, b1 - beat), ch.root + off, vel);
            n.bright = n.bright_end = (float)(bright0 + (bright1 - bright0) * u);
            add(t_bass, n);
        }
    }
}

// Pads: one note per chord tone and chord, alternating between the two pad tracks.
void pad(const progression& p, double origin, double b0, double b1, double vel, double bright0,
                double bright1, int variant) {
    double b = b0;
    while (b < b1 - 1e-9) {
        double k = std::floor((b - origin) / p.beats + 1e-9);
        double end = std::min(b1, origin + (k + 1) * p.beats);
        chord ch = chord_at(p, origin, b);
        for (int i = 0; i < 4; i++) {
            note n = make_note(b, end - b, ch.tones[i], vel);
            n.bright = (float)(bright0 + (bright1 - bright0) * (b - b0) / (b1 - b0));
            n.bright_end = (float)(bright0 + (bright1 - bright0) * (end - b0) / (b1 - b0));
            n.variant = (b == 0.0) ? variant : 0;
            add(i % 2 ? t_pad_b : t_pad_a, n);
        }
        b = end;
    }
}

// Arpeggio of the chord tones an octave up, in eighth notes (or sixteenths when fast).
void arp(const progression& p, double origin, double b0, double b1, double vel, double bright0,
                double bright1, bool fast) {
    static const int order[8] = {0, 1, 2, 3, 4, 3, 2, 1};
    double step = fast ? 0.25 : 0.5;
    int k = 0;
    for (double b = b0; b < b1 - 1e-9; b += step, k++) {
        chord ch = chord_at(p, origin, b);
        int idx = order[k % 8];
        int pitch = idx < 4 ? ch.tones[idx] + 12 : ch.tones[0] + 24;
        double u = (b - b0) / (b1 - b0);
        note n = make_note(b, step, pitch, vel * (k % 2 ? 0.75 : 1.0));
        n.bright = n.bright_end = (float)(bright0 + (bright1 - bright0) * u);
        n.pan = (k % 4 < 2) ? -0.6f : 0.6f;
        add(t_pluck, n);
    }
}

// Chord stab at `beat`, `len` beats long.
void stab(const chord& ch, double beat, double len, double vel, double bright, int octave) {
    for (int i = 0; i < 4; i++) {
        note n = make_note(beat, len, ch.tones[i] + octave, vel);
        n.bright = n.bright_end = (float)bright;
        add(t_stab, n);
    }
}

// An accent that has to stand out of a full groove: the sub boom, the layered hit (punch, crack
// and tail), a bright chord stab and, unless the bar is busy, a crash.
// The hit takes the place of the groove's kick on that beat (see compose), so the two never
// stack their peaks.
void accent(double beat, double vel, const chord& ch, bool with_crash) {
    song.accent_beats.push_back(beat);
    song.kick_beats.push_back(beat);
    add(t_boom, make_note(beat, 4.0, ch.root, vel));
    add(t_hit, make_note(beat, 1.0, ch.root, vel));
    if (with_crash) crash(beat, 0.8 * vel);
    stab(ch, beat, 0.9, 0.8 * vel, 0.95);
}

// A minor to A major: C, F and G rise a semitone (the hook of the finale).
int to_major(int pitch) {
    int pc = pitch % 12;
    return (pc == 0 || pc == 5 || pc == 7) ? pitch + 1 : pitch;
}

void melody(const melody_note* m, int count, double phrase, double b0, double b1, double vel,
                   double bright, int transpose, bool major) {
    float prev_pitch = 0.0f;
    double prev_end = -1.0;
    for (double origin = b0; origin < b1 - 1e-9; origin += phrase) {
        for (int i = 0; i < count; i++) {
            double b = origin + m[i].beat;
            if (b >= b1 - 1e-9) break;
            double len = std::min((double)m[i].len, b1 - b);
            note n = make_note(b, len * 0.96, (major ? to_major(m[i].pitch) : m[i].pitch) + transpose, vel);
            n.bright = n.bright_end = (float)bright;
            if (prev_end > b - 0.1) n.glide = prev_pitch;  // legato: slide in from the last note
            prev_pitch = n.pitch;
            prev_end = b + len;
            add(t_lead, n);
        }
    }
}

// The air over a groove from b0 to b1 (b0 on a bar line): shaker grains on the steps of
// `shaker`, and a sizzle on the steps of `sizzle` that rings until the next beat, where the
// kick's sidechain takes it down: the high band swells on the offbeat and dips on the beat.
// Levels ramp from vel0 to vel1 over the span.
void air(const char* shaker, const char* sizzle, double b0, double b1, double vel0, double vel1,
                double bright) {
    for (double bar = b0; bar < b1 - 1e-9; bar += 4.0) {
        for (int s = 0; s < 16; s++) {
            double beat = bar + s * 0.25;
            if (beat >= b1 - 1e-9) break;
            double vel = vel0 + (vel1 - vel0) * (beat - b0) / (b1 - b0);
            for (int k = 0; k < 2; k++) {
                const char* p = k ? sizzle : shaker;
                double sv = p ? step_vel(p[s]) : 0.0;
                if (sv <= 0.0) continue;
                double next = std::floor(beat + 1e-9) + 1.0;
                note n = make_note(beat, k ? std::min(next, b1) - beat : 0.25, 0, vel * sv);
                n.variant = k ? air_sizzle : air_shaker;
                n.bright = n.bright_end = (float)bright;
                n.pan = k ? 0.0f : (s % 2 ? 0.35f : -0.35f);
                add(t_air, n);
            }
        }
    }
}

// A bright burst of air on an accent, `len` beats long.
void air_burst(double beat, double len, double vel) {
    note n = make_note(beat, len, 0, vel);
    n.variant = air_spray;
    add(t_air, n);
}

void bell(double beat, int pitch, double vel, float pan) {
    note n = make_note(beat, 1.0, pitch, vel);
    n.pan = pan;
    add(t_bell, n);
}
