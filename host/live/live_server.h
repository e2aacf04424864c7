// The HTTP face of fxhost live: the page, its state pushed as server-sent
// events, the MJPEG stream, snapshots and the requests that change things.
#pragma once
#include <memory>
#include <string>

#include "host/live/live_host.h"

namespace httplib {
class Server;
}

namespace host::live {

extern const char* const kPageHtml;  // the page, compiled in

// True for addresses only this machine reaches.
bool isLoopback(const std::string& address);

// Routes `server` to `host`. With a non-empty `token` every request must
// carry it (once as ?token=, then the cookie set in return).
void setupServer(httplib::Server& server, LiveHost& host, const std::string& token, const std::string& bind, int port);

}  // namespace host::live
