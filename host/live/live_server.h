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

// The page, compiled in: its HTML, style, script and icon.
extern const char* const kPageHtml;
extern const char* const kPageCss;
extern const char* const kPageJs;
extern const char* const kIconSvg;

// The token cookie of the fxhost listening on `port`.
std::string cookieName(int port);

// True for addresses only this machine reaches.
bool isLoopback(const std::string& address);

// Routes `server` to `host`. With a non-empty `token` every request must
// carry it (once as ?token=, then the cookie set in return).
void setupServer(httplib::Server& server, LiveHost& host, const std::string& token, const std::string& bind, int port);

}  // namespace host::live
