// core_frame.cpp - storage of the frame state (core_frame.h); the frame loop writes it.
#include "core/core_frame.h"

float app_time = 0.0f;
float app_dt = 0.0f;
float app_row = 0.0f;
int app_part = 0;
bool app_loaded = false;
void* app_scratch = nullptr;
