// A frame finished before the clock reads: a fence waited on.
#pragma once

namespace bench {

// Waits until every GL command issued so far on the current context is done.
void finishFrame();

}  // namespace bench
