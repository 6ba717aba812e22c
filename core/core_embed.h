// core_embed.h - bytes compiled into the program image at build time.
//
// The build (cmake/embed.cmake) registers every generated asset, track file and shader source
// under a name ("asset/<id>", "tracks/<stored name>", "shaders/<file>"). The bytes live in
// .rodata for the life of the process; a NUL byte follows each blob (not counted in size).
#pragma once

#include <cstdint>

// The bytes registered under name, their size in *size (may be null); null and 0 when absent.
const unsigned char* embed_find(const char* name, uint32_t* size);
// Number of registered blobs and the name of blob index (null outside 0..count-1).
int embed_count();
const char* embed_name(int index);
