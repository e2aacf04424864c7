/*
 * Blocks until all GL work issued so far is done: a fence waited on, else glFinish.
 */
#include "bench/finish_frame.h"

#include <GL/glew.h>

namespace bench {

void finishFrame() {
  GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  if (!fence) {
    glFinish();
    return;
  }
  while (glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000ull) == GL_TIMEOUT_EXPIRED) {
  }
  glDeleteSync(fence);
}

}  // namespace bench
