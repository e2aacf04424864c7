#include "host/live/live_server.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

namespace host::live {

namespace {

constexpr size_t kMaxBody = 64 * 1024;
constexpr int kMaxViewers = 80;
constexpr int kMaxPages = 32;
const char* const kCookie = "fxlive_token";

void sendError(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(nlohmann::json{{"error", message}}.dump(), "application/json");
}

// Constant-time comparison of a secret.
bool sameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

std::string cookieValue(const httplib::Request& req, const std::string& name) {
  const std::string header = req.get_header_value("Cookie");
  size_t at = 0;
  while (at < header.size()) {
    size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string part = header.substr(at, end - at);
    while (!part.empty() && part[0] == ' ') part.erase(0, 1);
    if (part.compare(0, name.size() + 1, name + "=") == 0) return part.substr(name.size() + 1);
    at = end + 1;
  }
  return {};
}

// Counts a stream or page connection for as long as its provider lives.
struct Slot {
  Slot(std::atomic<int>& counter, LiveHost* host) : counter_(counter), host_(host) {
    ++counter_;
    if (host_) host_->addViewer(1);
  }
  ~Slot() {
    --counter_;
    if (host_) host_->addViewer(-1);
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  std::atomic<int>& counter_;
  LiveHost* host_;
};

std::atomic<int> g_streams{0}, g_pages{0};

}  // namespace

bool isLoopback(const std::string& a) {
  return a == "127.0.0.1" || a == "::1" || a == "localhost" || a.rfind("127.", 0) == 0;
}

void setupServer(httplib::Server& svr, LiveHost& host, const std::string& token, const std::string& bind, int port) {
  // Every viewer holds a worker while it streams.
  svr.new_task_queue = [] { return new httplib::ThreadPool(kMaxViewers + kMaxPages + 16); };
  svr.set_payload_max_length(kMaxBody);
  svr.set_keep_alive_timeout(2);
  svr.set_write_timeout(5, 0);  // a viewer that stops reading is dropped after this

  const bool loopback = isLoopback(bind);
  svr.set_pre_routing_handler([&host, token, loopback, port](const httplib::Request& req, httplib::Response& res) {
    (void)host;
    if (loopback) {
      // Bound to this machine: only requests that name it (no page of another
      // site reaches us through a name of its own that resolves here).
      std::string h = req.get_header_value("Host");
      const std::string p = ":" + std::to_string(port);
      if (h.size() > p.size() && h.compare(h.size() - p.size(), p.size(), p) == 0) h.resize(h.size() - p.size());
      if (!h.empty() && h != "127.0.0.1" && h != "localhost" && h != "[::1]") {
        sendError(res, 403, "this host answers only to 127.0.0.1 and localhost");
        return httplib::Server::HandlerResponse::Handled;
      }
    } else {
      const bool byQuery = req.has_param("token") && sameSecret(req.get_param_value("token"), token);
      if (!byQuery && !sameSecret(cookieValue(req, kCookie), token)) {
        sendError(res, 403, "an access token is needed: open the address fxhost printed");
        return httplib::Server::HandlerResponse::Handled;
      }
      if (byQuery) {
        res.set_header("Set-Cookie", std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
        if (req.method == "GET" && req.path == "/") {
          res.set_redirect("/", 303);
          return httplib::Server::HandlerResponse::Handled;
        }
      }
    }
    if (req.method == "POST") {
      // Only our own page's requests: JSON (which other sites cannot send
      // without asking first) from our own origin.
      const std::string type = req.get_header_value("Content-Type");
      if (type.rfind("application/json", 0) != 0) {
        sendError(res, 415, "requests are JSON (Content-Type: application/json)");
        return httplib::Server::HandlerResponse::Handled;
      }
      const std::string origin = req.get_header_value("Origin");
      if (!origin.empty() && origin != "http://" + req.get_header_value("Host")) {
        sendError(res, 403, "requests from other origins are refused");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    const char* what = res.status == 404   ? "no such page"
                       : res.status == 413 ? "the request body is over 64 KB"
                                           : "the request was refused";
    sendError(res, res.status, what);
  });

  svr.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(kPageHtml, "text/html; charset=utf-8");
  });
  svr.Get("/api/state", [&host](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(host.stateJson(), "application/json");
  });
  svr.Get("/api/events", [&host](const httplib::Request&, httplib::Response& res) {
    if (g_pages.load() >= kMaxPages) return sendError(res, 503, "too many pages open");
    auto slot = std::make_shared<Slot>(g_pages, nullptr);
    auto seen = std::make_shared<uint64_t>(0);
    res.set_header("Cache-Control", "no-store");
    res.set_content_provider("text/event-stream", [&host, slot, seen](size_t, httplib::DataSink& sink) {
      if (host.stopping()) return false;
      const uint64_t v = host.waitState(*seen, 1000);
      if (host.stopping()) return false;
      if (v == *seen) return sink.write(": idle\n\n", 9);  // finds a page that went away
      *seen = v;
      const std::string msg = "data: " + host.stateJson() + "\n\n";
      if (!sink.write(msg.data(), msg.size())) return false;
      // Changes that come in bursts (a dragged slider) go out together.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      return true;
    });
  });
  svr.Get("/stream.mjpg", [&host](const httplib::Request&, httplib::Response& res) {
    if (g_streams.load() >= kMaxViewers) return sendError(res, 503, "too many viewers");
    auto slot = std::make_shared<Slot>(g_streams, &host);
    auto last = std::make_shared<uint64_t>(0);
    res.set_header("Cache-Control", "no-store");
    res.set_content_provider("multipart/x-mixed-replace; boundary=fxframe",
                             [&host, slot, last](size_t, httplib::DataSink& sink) {
                               if (host.stopping()) return false;
                               std::shared_ptr<const JpegFrame> f = host.waitFrame(*last, 1000);
                               if (!f) return !host.stopping() && sink.is_writable();
                               *last = f->number;
                               const std::string head = "--fxframe\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                                        std::to_string(f->data.size()) +
                                                        "\r\nX-Frame: " + std::to_string(f->number) + "\r\n\r\n";
                               return sink.write(head.data(), head.size()) &&
                                      sink.write(f->data.data(), f->data.size()) && sink.write("\r\n", 2);
                             });
  });
  svr.Get("/api/snapshot", [&host](const httplib::Request&, httplib::Response& res) {
    std::string png, error;
    if (!host.snapshot(png, error)) return sendError(res, 503, error);
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Disposition", "attachment; filename=\"fxhost-snapshot.png\"");
    res.set_content(png, "image/png");
  });
  auto post = [&svr, &host](const char* path, bool (LiveHost::*call)(const std::string&, std::string&)) {
    svr.Post(path, [&host, call](const httplib::Request& req, httplib::Response& res) {
      std::string error;
      if (!(host.*call)(req.body, error)) return sendError(res, 400, error);
      res.set_content("{\"ok\":true}", "application/json");
    });
  };
  post("/api/param", &LiveHost::setParam);
  post("/api/source", &LiveHost::chooseSource);
  post("/api/record", &LiveHost::record);
  svr.Post("/api/reset", [&host](const httplib::Request&, httplib::Response& res) {
    std::string error;
    host.resetParams(error);
    res.set_content("{\"ok\":true}", "application/json");
  });
}

}  // namespace host::live
