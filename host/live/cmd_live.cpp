// fxhost live PLUGIN [--in SOURCE]... : the plugin running continuously,
// shown and driven from a web page that fxhost serves itself.
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "host/commands.h"
#include "host/live/live_host.h"
#include "host/live/live_server.h"
#include "tools/cli/max_pixels.h"

namespace host {

namespace {

bool fail(const std::string& msg) {
  std::fprintf(stderr, "fxhost: %s\n", msg.c_str());
  return false;
}

bool parseInt(const std::string& s, int lo, int hi, int& out) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || !end || *end || v < lo || v > hi) return false;
  out = int(v);
  return true;
}

bool parseLive(int argc, char** argv, live::LiveOptions& o) {
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    std::string v;
    auto next = [&] {
      if (i + 1 >= argc) return fail("option " + a + " needs a value");
      v = argv[++i];
      return true;
    };
    if (a == "--in") {
      if (!next()) return false;
      o.inputs.push_back(v);
    } else if (a == "--size") {
      if (!next()) return false;
      const size_t x = v.find('x');
      if (x == std::string::npos || !parseInt(v.substr(0, x), 1, 16384, o.width) ||
          !parseInt(v.substr(x + 1), 1, 16384, o.height))
        return fail("--size wants WxH with sizes from 1 to 16384, got '" + v + "'");
    } else if (a == "--fps") {
      if (!next()) return false;
      char* end = nullptr;
      o.fps = std::strtod(v.c_str(), &end);
      if (v.empty() || *end || !std::isfinite(o.fps) || o.fps <= 0 || o.fps > 240)
        return fail("--fps wants a rate above 0 and up to 240, got '" + v + "'");
    } else if (a == "--port") {
      if (!next()) return false;
      if (!parseInt(v, 0, 65535, o.port)) return fail("--port wants 0..65535 (0: any free port), got '" + v + "'");
    } else if (a == "--bind") {
      if (!next()) return false;
      o.bind = v;
    } else if (a == "--param") {
      if (!next()) return false;
      const size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0) return fail("--param wants NAME=VALUE, got '" + v + "'");
      o.params.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (a == "--fit") {
      if (!next()) return false;
      if (!fx::parseFit(v, o.fit)) return fail("--fit wants stretch, letterbox or crop, got '" + v + "'");
    } else if (a == "--record-dir") {
      if (!next()) return false;
      o.recordDir = v;
    } else if (a == "--max-pixels") {
      std::string why;
      if (!next()) return false;
      if (!cli::parseMaxPixels(v, o.maxPixels, why)) return fail(why);
    } else if (!a.empty() && a[0] == '-') {
      return fail("unknown option '" + a + "'");
    } else if (o.plugin.empty()) {
      o.plugin = a;
    } else {
      return fail("unexpected argument '" + a + "'");
    }
  }
  if (o.plugin.empty()) return fail("no plugin given");
  if (o.width > 0 && int64_t(o.width) * o.height > o.maxPixels) return fail("--size is above --max-pixels");
  return true;
}

// Shuts down every connection made to `port` (not the listening socket), so
// that a viewer which stopped reading cannot hold up the end: its worker's
// write fails at once instead of after the write timeout.
void shutdownConnections(int port) {
  DIR* d = opendir("/proc/self/fd");
  if (!d) return;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (!end || *end || end == e->d_name || fd == dirfd(d)) continue;
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (getsockname(int(fd), reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
    int localPort = -1;
    if (local.ss_family == AF_INET) localPort = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    if (local.ss_family == AF_INET6) localPort = ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
    sockaddr_storage peer{};
    len = sizeof peer;
    if (localPort == port && getpeername(int(fd), reinterpret_cast<sockaddr*>(&peer), &len) == 0)
      shutdown(int(fd), SHUT_RDWR);
  }
  closedir(d);
}

std::string makeToken() {
  std::random_device rd;  // the kernel's random source
  static const char hex[] = "0123456789abcdef";
  std::string t;
  for (int i = 0; i < 32; ++i) t += hex[rd() & 15];
  return t;
}

}  // namespace

int cmdLive(int argc, char** argv) {
  live::LiveOptions o;
  if (!parseLive(argc, argv, o)) return 2;

  // Ctrl-C, SIGTERM and SIGHUP (the terminal closed) are taken by a thread
  // of ours (blocked everywhere else) and end the run cleanly; a viewer
  // that hangs up must not kill the process.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  live::LiveHost host(o);
  std::string error;
  if (!host.open(error)) {
    fail(error);
    return 1;
  }

  httplib::Server server;
  const std::string token = live::isLoopback(o.bind) ? std::string() : makeToken();
  int port = o.port;
  if (port == 0) {
    port = server.bind_to_any_port(o.bind);
    if (port <= 0) {
    fail("cannot listen on " + o.bind);
    return 1;
  }
  } else if (!server.bind_to_port(o.bind, port)) {
    {
    fail("cannot listen on " + o.bind + ":" + std::to_string(port) + " (in use? try --port)");
    return 1;
  }
  }
  live::setupServer(server, host, token, o.bind, port);
  const std::string shown = o.bind.find(':') != std::string::npos ? "[" + o.bind + "]" : o.bind;
  std::printf("fxhost live: http://%s:%d/%s\n", shown.c_str(), port, token.empty() ? "" : ("?token=" + token).c_str());
  if (!token.empty()) std::printf("fxhost live: every request needs the token above (kept as a cookie once used)\n");
  std::fflush(stdout);

  std::thread listener([&] { server.listen_after_bind(); });
  std::thread waiter([&] {
    const timespec tick{0, 200 * 1000 * 1000};
    while (!host.stopping()) {
      if (sigtimedwait(&signals, nullptr, &tick) > 0) host.stop();
    }
  });
  host.run();
  shutdownConnections(port);
  server.stop();
  listener.join();
  waiter.join();
  std::fprintf(stderr, "fxhost live: stopped\n");
  return 0;
}

}  // namespace host
