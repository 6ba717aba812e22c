// core_asset.cpp - asset ids mapped onto the embedded-bytes table. Stateless: safe from any
// thread, and two requests for one id hand over the same pointer.
#include "core/core_asset.h"

#include "core/core_embed.h"

#include <cstdio>

// Highest id the table can hold; ids above it have no asset.
static const asset_id max_asset_id = 23;

void asset_get(asset_id id, asset_callback callback, void* user) {
    if (id > max_asset_id || !callback) return;
    char name[32];
    std::snprintf(name, sizeof name, "asset/%u", (unsigned)id);
    uint32_t size = 0;
    const unsigned char* data = embed_find(name, &size);
    if (!data) return;
    callback(user, (int)id, (int32_t)size, data);
}
