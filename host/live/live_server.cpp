#include "host/live/live_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/live/worker_pool.h"

namespace host::live {

namespace {

constexpr size_t kMaxBody = 64 * 1024;
constexpr int kMaxViewers = 80;
constexpr int kMaxPages = 32;

std::string htmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// JSON for the page's requests; a short page for a browser that navigated
// here (its Accept names HTML).
void sendError(const httplib::Request& req, httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  if (req.get_header_value("Accept").find("text/html") != std::string::npos) {
    res.set_content("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>fxhost live: " +
                        std::to_string(status) + "</title></head><body><h1>fxhost live</h1><p>" + htmlEscape(message) +
                        "</p></body></html>\n",
                    "text/html; charset=utf-8");
  } else {
    res.set_content(nlohmann::json{{"error", message}}.dump(), "application/json");
  }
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

std::string cookieName(int port) { return "fxlive_token_" + std::to_string(port); }

bool isLoopback(const std::string& a) {
  return a == "127.0.0.1" || a == "::1" || a == "localhost" || a.rfind("127.", 0) == 0;
}

void setupServer(httplib::Server& svr, LiveHost& host, const std::string& token, const std::string& bind, int port) {
  // Every viewer holds a worker while it streams.
  svr.new_task_queue = [] { return new WorkerPool(kMaxViewers + kMaxPages + 16); };
  svr.set_payload_max_length(kMaxBody);
  svr.set_keep_alive_timeout(2);
  svr.set_write_timeout(5, 0);  // a viewer that stops reading is dropped after this
  // No page of another site may show ours in a frame (and have it clicked);
  // ours loads nothing but its own files.
  svr.set_default_headers({{"X-Frame-Options", "DENY"},
                           {"Content-Security-Policy",
                            "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
                           {"X-Content-Type-Options", "nosniff"},
                           {"Referrer-Policy", "no-referrer"}});

  const bool loopback = isLoopback(bind);
  // The names a loopback host answers to: its own address as printed, and
  // this machine's usual names.
  std::vector<std::string> names = {"127.0.0.1", "localhost", "[::1]"};
  names.push_back(bind.find(':') != std::string::npos ? "[" + bind + "]" : bind);
  const std::string cookie = cookieName(port);
  svr.set_pre_routing_handler([token, loopback, port, names, cookie](const httplib::Request& req,
                                                                      httplib::Response& res) {
    // Bodies are small JSON with a length: one sent in chunks (of any size)
    // is refused before any of it is read.
    if (req.has_header("Transfer-Encoding")) {
      res.set_header("Connection", "close");
      sendError(req, res, 413, "request bodies are limited to 64 KB and need a Content-Length");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (loopback) {
      // Bound to this machine: only requests that name it (no page of another
      // site reaches us through a name of its own that resolves here).
      std::string h = req.get_header_value("Host");
      const std::string p = ":" + std::to_string(port);
      if (h.size() > p.size() && h.compare(h.size() - p.size(), p.size(), p) == 0) h.resize(h.size() - p.size());
      if (!h.empty() && std::find(names.begin(), names.end(), h) == names.end()) {
        sendError(req, res, 403, "this host answers only to " + names.back() + " and localhost");
        return httplib::Server::HandlerResponse::Handled;
      }
    } else {
      const bool byQuery = req.has_param("token") && sameSecret(req.get_param_value("token"), token);
      if (!byQuery && !sameSecret(cookieValue(req, cookie), token)) {
        sendError(req, res, 403, "an access token is needed: open the address fxhost printed");
        return httplib::Server::HandlerResponse::Handled;
      }
      if (byQuery) {
        // Named by port: cookies are kept per host, so two fxhosts on one
        // address would otherwise replace each other's.
        res.set_header("Set-Cookie", cookie + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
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
        sendError(req, res, 415, "requests are JSON (Content-Type: application/json)");
        return httplib::Server::HandlerResponse::Handled;
      }
      const std::string origin = req.get_header_value("Origin");
      if (!origin.empty() && origin != "http://" + req.get_header_value("Host")) {
        sendError(req, res, 403, "requests from other origins are refused");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  svr.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty()) return;
    const char* what = res.status == 404   ? "no such page"
                       : res.status == 413 ? "the request body is over 64 KB"
                                           : "the request was refused";
    sendError(req, res, res.status, what);
  });

  svr.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(kPageHtml, "text/html; charset=utf-8");
  });
  svr.Get("/page.css", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(kPageCss, "text/css; charset=utf-8");
  });
  svr.Get("/page.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(kPageJs, "text/javascript; charset=utf-8");
  });
  svr.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "max-age=86400");
    res.set_content(kIconSvg, "image/svg+xml");
  });
  svr.Get("/api/state", [&host](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(host.stateJson(), "application/json");
  });
  svr.Get("/api/events", [&host](const httplib::Request& req, httplib::Response& res) {
    if (g_pages.load() >= kMaxPages) return sendError(req, res, 503, "too many pages open");
    auto slot = std::make_shared<Slot>(g_pages, nullptr);
    auto seen = std::make_shared<uint64_t>(0);
    res.set_header("Cache-Control", "no-store");
    res.set_content_provider("text/event-stream", [&host, slot, seen](size_t, httplib::DataSink& sink) {
      if (host.stopping()) return false;
      const uint64_t v = host.waitState(*seen, 1000);
      if (host.stopping()) return false;
      if (v == *seen) return sink.write(": idle\n\n", 9);  // finds a page that went away
      // The first message also asks for a quick reconnection when fxhost
      // goes away, so that a page finds a new one soon.
      const std::string msg = std::string(*seen == 0 ? "retry: 1000\n" : "") + "data: " + host.stateJson() + "\n\n";
      *seen = v;
      if (!sink.write(msg.data(), msg.size())) return false;
      // Changes that come in bursts (a dragged slider) go out together.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      return true;
    });
  });
  svr.Get("/stream.mjpg", [&host](const httplib::Request& req, httplib::Response& res) {
    if (g_streams.load() >= kMaxViewers) return sendError(req, res, 503, "too many viewers");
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
  svr.Get("/api/snapshot", [&host](const httplib::Request& req, httplib::Response& res) {
    std::string png, error;
    if (!host.snapshot(png, error)) return sendError(req, res, 503, error);
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Disposition", "attachment; filename=\"fxhost-snapshot.png\"");
    res.set_content(png, "image/png");
  });
  auto post = [&svr, &host](const char* path, bool (LiveHost::*call)(const std::string&, std::string&)) {
    svr.Post(path, [&host, call](const httplib::Request& req, httplib::Response& res) {
      std::string error;
      if (!(host.*call)(req.body, error)) return sendError(req, res, 400, error);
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
