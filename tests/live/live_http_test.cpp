// fxhost live over HTTP: fxhost runs as a separate process on a loopback
// port; requests, streams and signals come from here. Every wait is for a
// condition, with a generous limit; nothing is timed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/clip_reader.h"
#include "media/image_io.h"
#include "tests/host/foreign_expected.h"

extern char** environ;

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Polls `done` until it holds or a minute passes.
bool waitFor(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < limit) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// One fxhost live process; its printed address is parsed from stdout.
class Live {
 public:
  explicit Live(std::vector<std::string> extra, const std::string& dir = {},
                const std::string& plugin = FX_PLUGIN_DIR "/ZunFxPhoneLcd.so", const std::string& size = "320x180") {
    work_ = dir.empty() ? fs::path(::testing::TempDir()) / ("live-" + std::to_string(::getpid()) + "-" + std::to_string(++count_))
                        : fs::path(dir);
    fs::create_directories(work_);
    std::vector<std::string> args = {FXHOST, "live", plugin, "--port", "0", "--size", size, "--record-dir", work_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = (work_ / "stdout.txt").string(), err = (work_ / "stderr.txt").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, FXHOST, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    waitFor([&] {
      std::ifstream f(out);
      std::string line;
      while (std::getline(f, line)) {
        const size_t at = line.find("http://");
        if (at == std::string::npos) continue;
        url_ = line.substr(at);
        return true;
      }
      return exited();
    });
    // http://ADDR:PORT/[?token=T]
    const size_t colon = url_.rfind(':'), slash = url_.find('/', colon);
    if (colon != std::string::npos && slash != std::string::npos) port_ = std::stoi(url_.substr(colon + 1, slash - colon - 1));
    const size_t tok = url_.find("?token=");
    if (tok != std::string::npos) token_ = url_.substr(tok + 7);
  }
  ~Live() {
    if (pid_ > 0 && !exited()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool exited() {
    if (pid_ <= 0 || status_ >= 0) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    return status_ >= 0;
  }
  // SIGTERM, then the exit code (-1 when it does not stop).
  int terminate() {
    ::kill(pid_, SIGTERM);
    waitFor([&] { return exited(); });
    return status_;
  }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  const fs::path& work() const { return work_; }
  std::string errors() const {
    std::ifstream f(work_ / "stderr.txt");
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30, 0);
    return c;
  }
  json state() const {
    auto r = client().Get("/api/state");
    return r && r->status == 200 ? json::parse(r->body) : json();
  }
  int post(const std::string& path, const std::string& body, std::string* reply = nullptr,
           const char* type = "application/json") const {
    auto r = client().Post(path.c_str(), body, type);
    if (reply && r) *reply = r->body;
    return r ? r->status : -1;
  }
  static float value(const json& state, const std::string& name) {
    for (const json& p : state["params"])
      if (p["name"] == name) return p["value"].get<float>();
    return NAN;
  }

 private:
  static inline int count_ = 0;
  fs::path work_;
  pid_t pid_ = -1;
  int status_ = -1;
  std::string url_, token_;
  int port_ = 0;
};

// A raw connection to the stream, read by hand (or not at all).
class StreamConn {
 public:
  explicit StreamConn(int port, bool tinyBuffer = false) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    if (tinyBuffer) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    const std::string req = "GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ok_ = ::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) == ssize_t(req.size());
  }
  ~StreamConn() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Reads up to the end of the next complete JPEG part; its X-Frame number,
  // or -1.
  long long nextFrame() {
    for (;;) {
      const size_t head = buf_.find("\r\n\r\n", buf_.find("--fxframe"));
      if (buf_.find("--fxframe") != std::string::npos && head != std::string::npos) {
        const size_t start = buf_.find("--fxframe");
        const std::string headers = buf_.substr(start, head - start);
        const size_t cl = headers.find("Content-Length: "), xf = headers.find("X-Frame: ");
        if (cl == std::string::npos || xf == std::string::npos) return -1;
        const size_t length = std::stoul(headers.substr(cl + 16));
        if (buf_.size() >= head + 4 + length) {
          const bool jpeg = length > 2 && uint8_t(buf_[head + 4]) == 0xFF && uint8_t(buf_[head + 5]) == 0xD8;
          const long long n = std::stoll(headers.substr(xf + 9));
          buf_.erase(0, head + 4 + length);
          return jpeg ? n : -1;
        }
      }
      char chunk[65536];
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got <= 0) return -1;
      buf_.append(chunk, size_t(got));
    }
  }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::string buf_;
};

class LiveHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { live_ = new Live({}); }
  static void TearDownTestSuite() {
    delete live_;
    live_ = nullptr;
  }
  void SetUp() override {
    ASSERT_GT(live_->port(), 0) << live_->errors();
    ASSERT_FALSE(live_->exited()) << live_->errors();
  }
  static Live* live_;
};
Live* LiveHttp::live_ = nullptr;

TEST_F(LiveHttp, BadRequestsChangeNothing) {
  const json before = live_->state();
  ASSERT_TRUE(before.contains("params"));
  struct Case {
    std::string body;
    int status;
    const char* type;
  };
  const Case cases[] = {
      {"not json", 400, "application/json"},
      {"[1, 2]", 400, "application/json"},
      {R"({"value": 0.5})", 400, "application/json"},
      {R"({"name": "No Such", "value": 0.5})", 400, "application/json"},
      {R"({"name": "Pixel Size", "value": 1.5})", 400, "application/json"},
      {R"({"name": "Pixel Size", "value": -0.01})", 400, "application/json"},
      {R"({"name": "Pixel Size", "value": "0.5"})", 400, "application/json"},
      {R"({"name": "Pixel Size", "value": 1e999})", 400, "application/json"},
      {R"({"name": "Pixel Size", "value": NaN})", 400, "application/json"},
      {R"({"name": "Screen", "value": 1.5})", 400, "application/json"},
      {R"({"name": "Screen", "value": "Purple"})", 400, "application/json"},
      {R"({"name": "Invert", "value": 0.5})", 400, "application/json"},
      {R"({"name": "Pixel Size", "value": 0.9})", 415, "text/plain"},
      {R"({"name": "Pixel Size", "value": 0.9, "pad": ")" + std::string(70000, 'x') + "\"}", 413,
       "application/json"},
  };
  for (const Case& c : cases) {
    std::string reply;
    EXPECT_EQ(live_->post("/api/param", c.body, &reply, c.type), c.status) << c.body.substr(0, 80);
    const json j = json::parse(reply, nullptr, false);
    EXPECT_TRUE(j.is_object() && j.contains("error") && j["error"].is_string()) << reply.substr(0, 200);
  }
  EXPECT_EQ(live_->post("/api/source", R"({"index": 7})"), 400);
  EXPECT_EQ(live_->post("/api/record", R"({"on": "yes"})"), 400);
  // Rejected requests queue nothing: a good one after them is the only change.
  ASSERT_EQ(live_->post("/api/param", R"({"name": "Dither", "value": 0.25})"), 200);
  ASSERT_TRUE(waitFor([&] { return Live::value(live_->state(), "Dither") == 0.25f; }));
  const json after = live_->state();
  for (size_t i = 0; i < before["params"].size(); ++i) {
    if (before["params"][i]["name"] == "Dither") continue;
    EXPECT_EQ(before["params"][i]["value"], after["params"][i]["value"]) << before["params"][i]["name"];
  }
  ASSERT_EQ(live_->post("/api/reset", "{}"), 200);
  ASSERT_TRUE(waitFor([&] { return Live::value(live_->state(), "Dither") == 0.0f; }));
}

TEST_F(LiveHttp, RapidParameterPostsAllLandInOrder) {
  for (int i = 0; i < 200; ++i) {
    const json body{{"name", "Pixel Size"}, {"value", (i % 100) / 99.0}};
    ASSERT_EQ(live_->post("/api/param", body.dump()), 200) << i;
  }
  // The last one sent is the one in force, shown with the plugin's text.
  ASSERT_TRUE(waitFor([&] { return Live::value(live_->state(), "Pixel Size") == 1.0f; }));
  const json s = live_->state();
  for (const json& p : s["params"]) {
    if (p["name"] != "Pixel Size") continue;
    EXPECT_EQ(p["display"], "24.0 px");
  }
  ASSERT_EQ(live_->post("/api/reset", "{}"), 200);
}

TEST_F(LiveHttp, StalledViewerDoesNotHoldUpOthers) {
  StreamConn stalled(live_->port(), true);  // asks for the stream and never reads
  ASSERT_TRUE(stalled.ok());
  StreamConn viewer(live_->port());
  long long last = viewer.nextFrame();
  ASSERT_GE(last, 0);
  // Many frames later (more than a stalled socket's buffers hold), the reading
  // viewer still gets new ones.
  for (int i = 0; i < 120; ++i) {
    const long long n = viewer.nextFrame();
    ASSERT_GT(n, last) << "frame " << i;
    last = n;
  }
  // Reconnecting after a drop picks the stream up again.
  {
    StreamConn dropped(live_->port());
    ASSERT_GE(dropped.nextFrame(), 0);
  }
  StreamConn again(live_->port());
  const long long resumed = again.nextFrame();
  EXPECT_GE(resumed, last);
  EXPECT_GT(again.nextFrame(), resumed);
}

TEST_F(LiveHttp, FiftyViewersEachGetFramesAndLeaveNoTrace) {
  {
    std::vector<std::unique_ptr<StreamConn>> viewers;
    for (int i = 0; i < 50; ++i) viewers.push_back(std::make_unique<StreamConn>(live_->port()));
    for (int round = 0; round < 2; ++round)
      for (size_t i = 0; i < viewers.size(); ++i) ASSERT_GE(viewers[i]->nextFrame(), 0) << "viewer " << i;
    EXPECT_EQ(live_->state()["figures"]["viewers"], 50);
  }
  // All gone: the server notices each one and the encoder stops.
  EXPECT_TRUE(waitFor([&] { return live_->state()["figures"]["viewers"] == 0; }));
  const long long frame = live_->state()["frame"].get<long long>();
  EXPECT_TRUE(waitFor([&] { return live_->state()["frame"].get<long long>() > frame; }));
}

TEST(LiveAccess, OffLoopbackEveryRequestNeedsTheToken) {
  Live live({"--bind", "0.0.0.0"});
  ASSERT_GT(live.port(), 0) << live.errors();
  ASSERT_EQ(live.token().size(), 32u);
  httplib::Client c = live.client();
  for (const char* path : {"/", "/api/state", "/stream.mjpg", "/api/snapshot", "/nothing"}) {
    auto r = c.Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << path;
  }
  EXPECT_EQ(live.post("/api/param", R"({"name": "Dither", "value": 1})"), 403);
  auto wrong = c.Get(("/api/state?token=" + std::string(32, '0')).c_str());
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);
  // Once given in the address, the token comes back as a cookie for the rest.
  auto first = c.Get(("/?token=" + live.token()).c_str());
  ASSERT_TRUE(first);
  const std::string cookie = first->get_header_value("Set-Cookie");
  ASSERT_NE(cookie.find(live.token()), std::string::npos);
  auto withCookie = c.Get("/api/state", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(withCookie);
  EXPECT_EQ(withCookie->status, 200);
}

TEST(LiveAccess, LoopbackRefusesForeignHostNamesAndOrigins) {
  Live live({});
  ASSERT_GT(live.port(), 0) << live.errors();
  httplib::Client c = live.client();
  auto rebound = c.Get("/api/state", {{"Host", "attacker.example:" + std::to_string(live.port())}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
  auto foreign = c.Post("/api/param", {{"Origin", "http://attacker.example"}},
                        R"({"name": "Dither", "value": 1})", "application/json");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  EXPECT_EQ(Live::value(live.state(), "Dither"), 0.0f);
}

TEST(LiveInputs, ClipPlaysOnAcrossInputSwitches) {
  const std::string clip = FX_TESTDATA_DIR "/vtest.avi", picture = FX_TESTDATA_DIR "/astronaut.png";
  Live live({"--in", clip, "--in", picture});
  ASSERT_GT(live.port(), 0) << live.errors();
  // The clip's reader hands its frames over one after another, and starts
  // again when it is chosen anew: frames keep coming throughout.
  long long frame = 0;
  for (int source : {0, 1, 0}) {
    ASSERT_EQ(live.post("/api/source", "{\"index\": " + std::to_string(source) + "}"), 200);
    ASSERT_TRUE(waitFor([&] { return live.exited() || live.state()["source"] == source; })) << live.errors();
    ASSERT_TRUE(waitFor([&] { return live.exited() || live.state()["frame"].get<long long>() > frame + 60; }));
    ASSERT_FALSE(live.exited()) << live.errors();
    frame = live.state()["frame"].get<long long>();
    EXPECT_EQ(live.state()["error"], "") << source;
  }
}

TEST(LiveShutdown, SigtermClosesARecordingAsAPlayableClip) {
  Live live({"--in", "lavfi:testsrc2=size=320x180:rate=30"});
  ASSERT_GT(live.port(), 0) << live.errors();
  ASSERT_EQ(live.post("/api/record", R"({"on": true})"), 200);
  ASSERT_TRUE(waitFor([&] { return live.state()["recording"]["frames"].get<long long>() >= 10; })) << live.errors();
  const std::string file = live.state()["recording"]["file"].get<std::string>();
  EXPECT_EQ(live.terminate(), 0) << live.errors();
  media::ClipReader reader;
  std::string error;
  ASSERT_TRUE(reader.open(file, error)) << error;
  EXPECT_EQ(reader.info().width, 320);
  media::ClipFrame frame;
  int frames = 0;
  while (reader.next(frame, error) == media::ClipReader::Status::Frame) ++frames;
  EXPECT_GE(frames, 10);
  EXPECT_FALSE(reader.endedEarly()) << reader.earlyEndReason();
}

}  // namespace

// ---- plugins as others write them ----

namespace {

// The next frame as fxhost live's snapshot gives it.
fx::Image snapshot(const Live& live) {
  auto r = live.client().Get("/api/snapshot");
  if (!r || r->status != 200) return {};
  const fs::path file = live.work() / "snapshot.png";
  std::ofstream(file, std::ios::binary) << r->body;
  fx::Image img;
  std::string error;
  return fx::loadImage(file.string(), img, error) ? img : fx::Image{};
}

// The number of frames rendered so far (0 before the state answers).
int64_t frameOf(const Live& live) {
  const json s = live.state();
  return s.is_object() && s.contains("frame") ? s["frame"].get<int64_t>() : 0;
}

// How much of `got` the effect's picture explains at the best of its
// possible host times (the live clock's time is not known here).
double bestShare(const fx::Image& got, const fx::Image& in) {
  double best = 0;
  for (int step = 0; step < 1024; ++step)
    best = std::max(best, foreign::shareWithin(got, foreign::expectedAdd(in, 8, 4.0 * step / 1024.0), 2));
  return best;
}

}  // namespace

TEST(LiveForeign, SnapshotsShowThePictureOfAPluginThatReliesOnTheHost) {
  // It draws with the viewport it is given and adds onto the output without
  // clearing: a host that did not set the viewport shows nothing, one that
  // did not clear shows frames piled up.
  fx::Image in;
  in.width = 48;
  in.height = 32;
  in.rgba.resize(size_t(48) * 32 * 4);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) {
      uint8_t* p = in.pixel(x, y);
      p[0] = uint8_t(x * 5), p[1] = uint8_t(y * 7), p[2] = 90, p[3] = uint8_t(128 + x * 2);
    }
  const fs::path dir = fs::path(::testing::TempDir()) / ("live-foreign-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string error;
  ASSERT_TRUE(fx::savePng((dir / "in.png").string(), in, error)) << error;
  Live live({"--in", (dir / "in.png").string()}, (dir / "run").string(), FX_TEST_PLUGIN_DIR "/FxForeign_effect.so",
            "48x32");
  ASSERT_GT(live.port(), 0) << live.errors();
  // Many frames in: anything that piles up has piled up by now.
  ASSERT_TRUE(waitFor([&] { return frameOf(live) >= 20; })) << live.errors();
  for (int i = 0; i < 2; ++i) {
    const fx::Image got = snapshot(live);
    ASSERT_EQ(got.width, 48) << live.errors();
    EXPECT_GE(bestShare(got, in), 0.999);
  }
}

TEST(LiveForeign, MixerAndSourcePlay) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("live-kinds-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fx::Image a = foreign::blank(32, 16), b = foreign::blank(32, 16);
  for (size_t i = 0; i < a.rgba.size(); i += 4) {
    a.rgba[i] = 200, a.rgba[i + 3] = 255;
    b.rgba[i + 1] = 100, b.rgba[i + 3] = 255;
  }
  std::string error;
  ASSERT_TRUE(fx::savePng((dir / "a.png").string(), a, error)) << error;
  ASSERT_TRUE(fx::savePng((dir / "b.png").string(), b, error)) << error;
  {
    // A mixer takes the chosen input and the one after it.
    Live live({"--in", (dir / "a.png").string(), "--in", (dir / "b.png").string()}, (dir / "mix").string(),
              FX_TEST_PLUGIN_DIR "/FxForeign_mixer.so", "32x16");
    ASSERT_GT(live.port(), 0) << live.errors();
    ASSERT_TRUE(waitFor([&] { return frameOf(live) >= 5; })) << live.errors();
    EXPECT_GE(foreign::shareWithin(snapshot(live), foreign::expectedMix(a, b), 2), 0.999);
  }
  {
    Live live({}, (dir / "source").string(), FX_TEST_PLUGIN_DIR "/FxForeign_source.so", "32x16");
    ASSERT_GT(live.port(), 0) << live.errors();
    ASSERT_TRUE(waitFor([&] { return frameOf(live) >= 5; })) << live.errors();
    const fx::Image got = snapshot(live);
    double best = 0;
    for (int step = 0; step < 1024; ++step)
      best = std::max(best, foreign::shareWithin(got, foreign::expectedSource(32, 16, 4.0 * step / 1024.0), 2, true));
    EXPECT_GE(best, 0.999);
  }
}
