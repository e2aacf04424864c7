// Drawing and state helpers shared by every pass.
#pragma once
#include <GL/glew.h>

namespace fx {

// One attribute-less triangle of three vertices with the given (empty)
// vertex array; the vertex shader derives positions from gl_VertexID.
void drawFullscreenTriangle(GLuint vertexArray);

// Puts back the state hosts expect between plugin calls: no program, vertex
// array or buffers, no textures on units 0..7 with unit 0 active, blending
// off with (ONE, ZERO) and ADD, no scissor, full colour mask. Framebuffer
// and viewport are the caller's business.
void resetGLState();

}  // namespace fx
