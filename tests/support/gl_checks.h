// Checks a host makes on the GL context it shares with a plugin.
#pragma once
#include <GL/glew.h>

#include <vector>

namespace testhost {

// The state hosts pass in and expect back after every plugin call (their own
// framebuffer bound), and no GL error pending.
void expectDefaultState(GLuint hostFbo, const char* when);

// Live objects of each kind among every name handed out so far in the
// current context: textures, framebuffers, vertex arrays, programs, shaders,
// buffers, in that order.
std::vector<int> liveGLObjects();

// Threads of this process, from /proc/self/task.
int threadCount();

}  // namespace testhost
