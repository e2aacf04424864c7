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
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "cli/cli.h"
#include "host/commands.h"
#include "host/live/live_host.h"
#include "host/live/live_server.h"

namespace host {

namespace {

bool fail(const std::string& msg) {
  std::fprintf(stderr, "fxhost: %s\n", msg.c_str());
  return false;
}

void addOptions(CLI::App& command, live::LiveOptions& o) {
  addPluginArgument(command);
  command.add_option("--in", o.inputs);
  command
      .add_option_function<std::string>("--size", [&o](const std::string& v) { cli::splitSize(v, o.width, o.height); })
      ->transform(cli::size(1, 16384));
  command.add_option("--fps", o.fps)
      ->transform(cli::number([](double d) { return d > 0 && d <= 240; }, "a rate above 0 and up to 240"));
  command.add_option("--port", o.port)->transform(cli::count(0, 65535, "a port from 0 to 65535 (0: any free port)"));
  command.add_option("--bind", o.bind);
  addParamOption(command, o.params);
  addFitOption(command, o.fit);
  command.add_option("--record-dir", o.recordDir);
  command.add_option("--max-pixels", o.maxPixels)->transform(cli::maxPixels());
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

int runLive(live::LiveOptions& o) {
  if (o.width > 0 && int64_t(o.width) * o.height > o.maxPixels) {
    fail("--size is above --max-pixels");
    return 2;
  }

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

}  // namespace

Command addLive(CLI::App& fxhost) {
  CLI::App* command = fxhost.add_subcommand("live");
  auto o = std::make_shared<live::LiveOptions>();
  addOptions(*command, *o);
  return [o](const std::string& plugin) {
    o->plugin = plugin;
    return runLive(*o);
  };
}

}  // namespace host
