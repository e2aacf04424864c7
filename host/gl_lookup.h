// A host shares its GL context with the plugins it runs, so it can look at
// what a plugin keeps there without any hook in the plugin. Used by the tests
// and benchmarks to read an analyser's intermediate images.
#pragma once
#include <cstdint>
#include <vector>

namespace host {

// The first live 2D texture of this size and internal format in the current
// context; 0 when there is none.
uint32_t findTexture(int width, int height, uint32_t internalFormat);

// Level 0 of a 2D texture, rows bottom first, tightly packed, as `format` /
// GL_UNSIGNED_BYTE (GL_RED: one byte per texel, GL_RGBA: four).
std::vector<uint8_t> readTexture(uint32_t texture, int width, int height, uint32_t format);

}  // namespace host
