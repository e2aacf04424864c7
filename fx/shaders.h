// The fixed GLSL texts every program of the system is assembled from, and
// the two ways fragment shaders are put together.
#pragma once
#include <string>

namespace fx {

// Vertex stage of every program: one attribute-less triangle of three
// vertices covering the viewport; vUV runs 0..1 across it, origin bottom-left.
extern const char* const kFullscreenVertex;

// Hashing, value noise, luma, un-premultiplication and stripes; goes in front
// of every fragment shader (no version line).
extern const char* const kPrelude;

// Effect programs only: vUV, fragColor, every common uniform and the source
// and mask helpers effect bodies read through.
extern const char* const kEffectHeader;

// main() of every effect program: the clamped effect mixed over the
// premultiplied source by uMix.
extern const char* const kCompositeMain;

// main() for frames drawn at a mix of 1 (or more): the clamped effect alone.
// It equals kCompositeMain there and spares the second read of the source.
extern const char* const kCompositeFullMain;

// version line + prelude + header + body + composite main.
std::string effectFragmentSource(const char* body);
// The same with another main (kCompositeFullMain, or a pass's own main that
// uses the effect body's functions).
std::string effectFragmentSource(const char* body, const char* mainText);
// version line + prelude + body (the body declares its own I/O and main).
std::string passFragmentSource(const char* body);

}  // namespace fx
