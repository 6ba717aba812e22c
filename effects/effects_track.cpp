// effects_track.cpp - track reads at the current row for the effect layers and scenes.
#include "effects/effects.h"

#include <climits>

#include "core/core_track.h"

double part_track_value(int index) {
    if (index < 0 || index >= track_count) return 0.0;
    return sync_get_val(tracks[index], (double)app_row);
}

int part_track_int(int index) {
    double v = part_track_value(index);
    if (v != v) return 0;
    if (v >= (double)INT_MAX) return INT_MAX;
    if (v <= (double)INT_MIN) return INT_MIN;
    return (int)v;
}
