// core_asset.h - embedded asset table.
//
// Ids: 0-4 environment models, 5 greetings model, 6-17 overlay images, 22 ingredients model,
// 23 soundtrack. Other ids, and ids whose generator has not produced a file, have no asset.
#pragma once

#include <cstdint>

typedef uint32_t asset_id;

enum {
    asset_donkey = 0,
    asset_mill = 1,
    asset_face = 2,
    asset_plate = 3,
    asset_pyramid = 4,
    asset_greetings = 5,
    asset_overlay_base = 6,  // overlay image k is asset_overlay_base + k, k = 0..11
    asset_ingredients = 22,
    asset_soundtrack = 23,
};

// Receives (user, id, size in bytes, first byte). The bytes stay valid for the whole process.
// The result is not read by any caller.
typedef int (*asset_callback)(void* user, int id, int32_t size, const uint8_t* data);

// Calls callback once, synchronously, for an id that has an asset; does nothing otherwise.
// No copy: the callback gets the address of the bytes in the program image.
void asset_get(asset_id id, asset_callback callback, void* user);
