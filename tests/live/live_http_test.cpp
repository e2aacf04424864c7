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
#include <cstring>
#include <map>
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

// Declared so that each spawned fxhost inherits this process's environment.
extern char** environ;

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Polls `done` until it holds or a minute passes.
bool waitFor(const std::function<bool()>& done) {
  // Makes one last check after the limit, so a condition that became true during the final sleep
  // still counts. The result is false only if the condition never held.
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
  // Without a dir, each instance gets its own folder named from the pid and a counter, e.g.
  // "live-1234-1" and then "live-1234-2". The folder also serves as --record-dir and holds
  // stdout.txt and stderr.txt.
  explicit Live(std::vector<std::string> extra, const std::string& dir = {},
                const std::string& plugin = FX_PLUGIN_DIR "/ZunFxPhoneLcd.so", const std::string& size = "320x180") {
    work_ = dir.empty() ? fs::path(::testing::TempDir()) / ("live-" + std::to_string(::getpid()) + "-" + std::to_string(++count_))
                        : fs::path(dir);
    fs::create_directories(work_);
    // "--port 0" lets fxhost choose a free port, and the chosen one is known only from the address
    // it prints, hence the stdout parsing below. Any extra options follow these defaults on the
    // command line.
    std::vector<std::string> args = {FXHOST, "live", plugin, "--port", "0", "--size", size, "--record-dir", work_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // argv points into the strings held by args, which must outlive posix_spawn; both live in this
    // scope.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = (work_ / "stdout.txt").string(), err = (work_ / "stderr.txt").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // stdout and stderr go to files so that the address can be read back and errors() can show
    // stderr when an assertion fails.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // If the spawn fails, pid_ stays -1 and exited() reports true, so the wait below ends at once
    // and port_ stays 0, which the tests assert against.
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
    if (colon != std::string::npos && colon > 7) address_ = url_.substr(7, colon - 7);
    // An address printed as all interfaces is reached through loopback, and an address that could
    // not be parsed falls back to 127.0.0.1.
    if (address_ == "0.0.0.0" || address_.empty()) address_ = "127.0.0.1";
    const size_t tok = url_.find("?token=");
    if (tok != std::string::npos) token_ = url_.substr(tok + 7);
  }
  // Kills only a process that is still running, then reaps it so that no zombie remains.
  ~Live() {
    if (pid_ > 0 && !exited()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // status_ keeps the outcome once it is known, because a child can be reaped only once; WNOHANG
  // makes each call a non-blocking poll. The code is the exit status, or 128 plus the signal, e.g.
  // 137 for SIGKILL.
  bool exited() {
    if (pid_ <= 0 || status_ >= 0) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_ >= 0;
  }
  // SIGTERM (or another signal), then the exit code: 128 + the signal for
  // one that killed it, -1 when it does not stop.
  int terminate(int sig = SIGTERM) {
    ::kill(pid_, sig);
    // If the process has not ended within waitFor's minute, status_ is still -1 and that is what
    // is returned.
    waitFor([&] { return exited(); });
    return status_;
  }
  pid_t pid() const { return pid_; }
  const std::string& url() const { return url_; }
  const std::string& address() const { return address_; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  const fs::path& work() const { return work_; }
  std::string errors() const {
    std::ifstream f(work_ / "stderr.txt");
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  // Returns a new client on each call, with a 30-second read timeout.
  httplib::Client client() const {
    httplib::Client c(address_, port_);
    c.set_read_timeout(30, 0);
    return c;
  }
  json state() const {
    auto r = client().Get("/api/state");
    // Returns a null json on any failure or any status other than 200, instead of throwing on a
    // body it cannot parse.
    return r && r->status == 200 ? json::parse(r->body) : json();
  }
  int post(const std::string& path, const std::string& body, std::string* reply = nullptr,
           const char* type = "application/json") const {
    auto r = client().Post(path.c_str(), body, type);
    if (reply && r) *reply = r->body;
    // The result is -1 when no response came at all; reply is left untouched in that case.
    return r ? r->status : -1;
  }
  // Returns NaN when no parameter has that name. NaN compares unequal to any value, so a wait on a
  // missing name keeps waiting until its limit.
  static float value(const json& state, const std::string& name) {
    for (const json& p : state["params"])
      if (p["name"] == name) return p["value"].get<float>();
    return NAN;
  }

 private:
  // Shared by all instances, so that folders made within one test process never collide.
  static inline int count_ = 0;
  fs::path work_;
  pid_t pid_ = -1;
  int status_ = -1;
  std::string url_, token_, address_ = "127.0.0.1";
  int port_ = 0;
};

// A raw connection to the stream, read by hand (or not at all).
class StreamConn {
 public:
  // tinyBuffer shrinks the receive buffer to 4096 bytes, so a connection that is never read fills
  // up after a few frames and the server's writes to it back up.
  explicit StreamConn(int port, bool tinyBuffer = false) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    if (tinyBuffer) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // recv times out after 30 seconds, so nextFrame then returns -1 instead of hanging.
    timeval tv{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    const std::string req = "GET /stream.mjpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE in the
    // test process.
    ok_ = ::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) == ssize_t(req.size());
  }
  ~StreamConn() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Reads up to the end of the next complete JPEG part; its X-Frame number,
  // or -1.
  long long nextFrame() {
    for (;;) {
      // Finds the first "--fxframe" boundary and the blank line after it; the headers lie between
      // the two. For example, with "Content-Length: 1000" and "X-Frame: 42", the buffer must hold
      // head+4+1000 bytes before 42 is returned. Until then, more is read.
      const size_t head = buf_.find("\r\n\r\n", buf_.find("--fxframe"));
      if (buf_.find("--fxframe") != std::string::npos && head != std::string::npos) {
        const size_t start = buf_.find("--fxframe");
        const std::string headers = buf_.substr(start, head - start);
        const size_t cl = headers.find("Content-Length: "), xf = headers.find("X-Frame: ");
        if (cl == std::string::npos || xf == std::string::npos) return -1;
        const size_t length = std::stoul(headers.substr(cl + 16));
        if (buf_.size() >= head + 4 + length) {
          // A body counts as a JPEG only if it begins with the JPEG start-of-image bytes FF D8.
          const bool jpeg = length > 2 && uint8_t(buf_[head + 4]) == 0xFF && uint8_t(buf_[head + 5]) == 0xD8;
          const long long n = std::stoll(headers.substr(xf + 9));
          // The whole part is removed from the buffer, so the next search starts at the following
          // boundary.
          buf_.erase(0, head + 4 + length);
          return jpeg ? n : -1;
        }
      }
      char chunk[65536];
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      // A closed connection, a timeout or an error all end the read with -1.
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
  // One fxhost serves every LiveHttp test and is started once for the suite; tests that change
  // parameters reset them for the tests that follow.
  static void SetUpTestSuite() { live_ = new Live({}); }
  static void TearDownTestSuite() {
    delete live_;
    live_ = nullptr;
  }
  void SetUp() override {
    // A port of 0 means the address never appeared. Each test stops early with stderr if the
    // shared process failed to start or has since died.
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
  // Each row pairs a body with the expected status. Most rows are malformed, incomplete,
  // out-of-range or wrongly typed values, which must get 400. The last two check the content type
  // (415) and a body of more than 70000 bytes (413).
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
    // Parsing without exceptions yields a discarded value on bad input, so a reply that is not
    // JSON fails the expectation instead of throwing.
    const json j = json::parse(reply, nullptr, false);
    EXPECT_TRUE(j.is_object() && j.contains("error") && j["error"].is_string()) << reply.substr(0, 200);
  }
  // A source index the server rejects and a record switch that is not a boolean must also get 400.
  EXPECT_EQ(live_->post("/api/source", R"({"index": 7})"), 400);
  EXPECT_EQ(live_->post("/api/record", R"({"on": "yes"})"), 400);
  // Rejected requests queue nothing: a good one after them is the only change.
  ASSERT_EQ(live_->post("/api/param", R"({"name": "Dither", "value": 0.25})"), 200);
  ASSERT_TRUE(waitFor([&] { return Live::value(live_->state(), "Dither") == 0.25f; }));
  const json after = live_->state();
  // Compares the parameters by position, relying on both states listing them in the same order.
  for (size_t i = 0; i < before["params"].size(); ++i) {
    if (before["params"][i]["name"] == "Dither") continue;
    EXPECT_EQ(before["params"][i]["value"], after["params"][i]["value"]) << before["params"][i]["name"];
  }
  // Puts Dither back to 0 for the tests that share this process.
  ASSERT_EQ(live_->post("/api/reset", "{}"), 200);
  ASSERT_TRUE(waitFor([&] { return Live::value(live_->state(), "Dither") == 0.0f; }));
}

TEST_F(LiveHttp, RapidParameterPostsAllLandInOrder) {
  // Values cycle from 0 to 1 twice in steps of 1/99; both i = 99 and i = 199 give 1.0. The last
  // post therefore sets 1.0, and any earlier post applied after it would leave a different value
  // in force.
  for (int i = 0; i < 200; ++i) {
    const json body{{"name", "Pixel Size"}, {"value", (i % 100) / 99.0}};
    ASSERT_EQ(live_->post("/api/param", body.dump()), 200) << i;
  }
  // The last one sent is the one in force, shown with the plugin's text.
  ASSERT_TRUE(waitFor([&] { return Live::value(live_->state(), "Pixel Size") == 1.0f; }));
  const json s = live_->state();
  for (const json& p : s["params"]) {
    if (p["name"] != "Pixel Size") continue;
    // For the value 1.0, the plugin's text is "24.0 px".
    EXPECT_EQ(p["display"], "24.0 px");
  }
  ASSERT_EQ(live_->post("/api/reset", "{}"), 200);
}

TEST_F(LiveHttp, StalledViewerDoesNotHoldUpOthers) {
  StreamConn stalled(live_->port(), true);  // asks for the stream and never reads
  ASSERT_TRUE(stalled.ok());
  StreamConn viewer(live_->port());
  // Each later read must give a higher X-Frame than the one before, so a full, unread connection
  // can neither stall this viewer nor make it see a frame again.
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
  // Frame numbers keep rising across connections, so a new viewer resumes at or after the last
  // number seen.
  EXPECT_GE(resumed, last);
  EXPECT_GT(again.nextFrame(), resumed);
}

TEST_F(LiveHttp, FiftyViewersEachGetFramesAndLeaveNoTrace) {
  {
    std::vector<std::unique_ptr<StreamConn>> viewers;
    // All fifty connect before any is read, so the server has to hold them all at once.
    for (int i = 0; i < 50; ++i) viewers.push_back(std::make_unique<StreamConn>(live_->port()));
    for (int round = 0; round < 2; ++round)
      for (size_t i = 0; i < viewers.size(); ++i) ASSERT_GE(viewers[i]->nextFrame(), 0) << "viewer " << i;
    // Each of the fifty is counted while it is still open.
    EXPECT_EQ(live_->state()["figures"]["viewers"], 50);
  }
  // All gone: the server notices each one and the encoder stops.
  EXPECT_TRUE(waitFor([&] { return live_->state()["figures"]["viewers"] == 0; }));
  // Rendering goes on after every viewer has left: the frame count still rises.
  const long long frame = live_->state()["frame"].get<long long>();
  EXPECT_TRUE(waitFor([&] { return live_->state()["frame"].get<long long>() > frame; }));
}

TEST(LiveAccess, OffLoopbackEveryRequestNeedsTheToken) {
  // Binding to all interfaces makes fxhost print a 32-character token in its address.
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
  // A token of the right length but the wrong value is refused.
  auto wrong = c.Get(("/api/state?token=" + std::string(32, '0')).c_str());
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);
  // Once given in the address, the token comes back as a cookie for the rest.
  auto first = c.Get(("/?token=" + live.token()).c_str());
  ASSERT_TRUE(first);
  const std::string cookie = first->get_header_value("Set-Cookie");
  ASSERT_NE(cookie.find(live.token()), std::string::npos);
  // Sends back only the name=value part of Set-Cookie, the text before the first ';', as a browser
  // would.
  auto withCookie = c.Get("/api/state", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
  ASSERT_TRUE(withCookie);
  EXPECT_EQ(withCookie->status, 200);
}

TEST(LiveAccess, LoopbackRefusesForeignHostNamesAndOrigins) {
  Live live({});
  ASSERT_GT(live.port(), 0) << live.errors();
  httplib::Client c = live.client();
  // A Host header naming another host with the right port is refused, even when the request comes
  // from loopback.
  auto rebound = c.Get("/api/state", {{"Host", "attacker.example:" + std::to_string(live.port())}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
  auto foreign = c.Post("/api/param", {{"Origin", "http://attacker.example"}},
                        R"({"name": "Dither", "value": 1})", "application/json");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  // The refused post changed nothing: Dither is still 0.
  EXPECT_EQ(Live::value(live.state(), "Dither"), 0.0f);
}

TEST(LiveInputs, ClipPlaysOnAcrossInputSwitches) {
  const std::string clip = FX_TESTDATA_DIR "/vtest.avi", picture = FX_TESTDATA_DIR "/astronaut.png";
  Live live({"--in", clip, "--in", picture});
  ASSERT_GT(live.port(), 0) << live.errors();
  // The clip's reader hands its frames over one after another, and starts
  // again when it is chosen anew: frames keep coming throughout.
  long long frame = 0;
  // Switches from 0 to 1 and back to 0. Each step waits for the state to show the chosen source
  // and then for 60 more frames, and the frame count is updated after each step. Stopping the
  // waits when the process exits keeps a crash from costing a full minute per wait.
  for (int source : {0, 1, 0}) {
    ASSERT_EQ(live.post("/api/source", "{\"index\": " + std::to_string(source) + "}"), 200);
    ASSERT_TRUE(waitFor([&] { return live.exited() || live.state()["source"] == source; })) << live.errors();
    ASSERT_TRUE(waitFor([&] { return live.exited() || live.state()["frame"].get<long long>() > frame + 60; }));
    ASSERT_FALSE(live.exited()) << live.errors();
    frame = live.state()["frame"].get<long long>();
    EXPECT_EQ(live.state()["error"], "") << source;
  }
}

TEST(LiveInputs, AnInputsErrorNamesItOnceAndGoesWhenAnotherIsChosen) {
  // A path in the temporary folder where no file exists.
  const std::string missing = (fs::path(::testing::TempDir()) / "nope.avi").string();
  Live live({"--in", FX_TESTDATA_DIR "/astronaut.png", "--in", missing});
  ASSERT_GT(live.port(), 0) << live.errors();
  ASSERT_EQ(live.post("/api/source", R"({"index": 1})"), 200);
  ASSERT_TRUE(waitFor([&] { return live.exited() || live.state()["error"] != ""; })) << live.errors();
  const std::string error = live.state()["error"].get<std::string>();
  EXPECT_NE(error.find(missing), std::string::npos) << error;
  // A second search starting after the first match must fail, so the path appears in the error
  // only once.
  EXPECT_EQ(error.find(missing, error.find(missing) + 1), std::string::npos) << error;
  ASSERT_EQ(live.post("/api/source", R"({"index": 0})"), 200);
  EXPECT_TRUE(waitFor([&] { return live.state()["error"] == ""; })) << live.state()["error"];
}

TEST(LiveShutdown, SigtermClosesARecordingAsAPlayableClip) {
  // An input of testsrc2 from libavfilter at 320x180 and 30 frames per second.
  Live live({"--in", "lavfi:testsrc2=size=320x180:rate=30"});
  ASSERT_GT(live.port(), 0) << live.errors();
  ASSERT_EQ(live.post("/api/record", R"({"on": true})"), 200);
  ASSERT_TRUE(waitFor([&] { return live.state()["recording"]["frames"].get<long long>() >= 10; })) << live.errors();
  const std::string file = live.state()["recording"]["file"].get<std::string>();
  // SIGTERM must end the process with exit code 0.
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

// --- the Person keyer on inputs of another shape than the output ---

// Shares of a region of a straight-alpha picture: opaque (the person) and
// clear (the background), as the Person tests count them.
struct Shares {
  double opaque = 0, clear = 0;
};

// Counts alpha of 250 or more as opaque and 5 or less as clear, over every row and over columns x0
// to x1-1. An empty range gives zero shares instead of a division by zero.
Shares shares(const fx::Image& img, int x0, int x1) {
  int64_t opaque = 0, clear = 0, all = 0;
  for (int y = 0; y < img.height; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint8_t a = img.pixel(x, y)[3];
      opaque += a >= 250;
      clear += a <= 5;
      ++all;
    }
  return all ? Shares{double(opaque) / double(all), double(clear) / double(all)} : Shares{};
}

// Astronaut (512x512) into 640x360: letterboxed it covers x 140..500.
struct KeyerCase {
  const char* fit;
  int pictureX0, pictureX1;  // the columns the picture covers
};
// Letterboxing scales the 512x512 picture to 360x360 and centres it: (640-360)/2 = 140, so it
// covers columns 140 to 500. Stretching and cropping fill all 640 columns, which leaves no bars.
const KeyerCase kKeyerCases[] = {{"letterbox", 140, 500}, {"stretch", 0, 640}, {"crop", 0, 640}};

// The person cut out, the background and any bars transparent.
::testing::AssertionResult keyedWell(const fx::Image& img, const KeyerCase& c) {
  if (img.width != 640 || img.height != 360) return ::testing::AssertionFailure() << "size " << img.width << "x" << img.height;
  const Shares picture = shares(img, c.pictureX0, c.pictureX1);
  const Shares left = shares(img, 0, c.pictureX0), right = shares(img, c.pictureX1, 640);
  // With no bars (pictureX0 == 0) this check is set to 1.0. Otherwise the less clear of the two
  // side strips must be more than 99% clear.
  const double bars = c.pictureX0 == 0 ? 1.0 : std::min(left.clear, right.clear);
  // Both the person and the background must each cover more than 10% of the picture's columns.
  if (picture.opaque > 0.10 && picture.clear > 0.10 && bars > 0.99) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << c.fit << ": person " << picture.opaque << ", background " << picture.clear
                                       << ", bars clear " << bars;
}

const char* const kPerson = FX_PLUGIN_DIR "/ZunFxPerson.so";
const char* const kAstronaut = FX_TESTDATA_DIR "/astronaut.png";

TEST(LivePerson, KeysAPersonOnAnInputOfAnotherShape) {
  for (const KeyerCase& c : kKeyerCases) {
    SCOPED_TRACE(c.fit);
    // Each fit starts its own fxhost with the Person plugin at 640x360.
    Live live({"--in", kAstronaut, "--size", "640x360", "--fit", c.fit}, {}, kPerson);
    ASSERT_GT(live.port(), 0) << live.errors();
    const std::string file = (live.work() / "snapshot.png").string();
    fx::Image img;
    // The network's first results take a moment: snapshots until it shows.
    waitFor([&] {
      auto r = live.client().Get("/api/snapshot");
      if (!r || r->status != 200) return false;
      // The snapshot body is written to a file and read back as an image.
      std::ofstream(file, std::ios::binary) << r->body;
      std::string error;
      return fx::loadImage(file, img, error) && keyedWell(img, c);
    });
    EXPECT_TRUE(keyedWell(img, c)) << live.errors();
  }
}

// Runs fxhost with `args`; its exit code (-1 when it could not start).
int runFxhost(std::vector<std::string> args) {
  // Puts FXHOST in front as argv[0].
  args.insert(args.begin(), FXHOST);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // With no file actions, the child writes to this process's stdout and stderr.
  if (posix_spawn(&pid, FXHOST, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int st = 0;
  ::waitpid(pid, &st, 0);
  // The result is also -1 when a signal killed the child.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(RenderPerson, KeysAPersonOnAnInputOfAnotherShape) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("render-person-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const KeyerCase& c : kKeyerCases) {
    SCOPED_TRACE(c.fit);
    const std::string out = (dir / (std::string(c.fit) + ".png")).string();
    // Presented at a live host's pace for three seconds: the analysis has
    // delivered well before the last frame on a machine with a core to
    // spare. How far its worker gets meanwhile is the scheduler's business,
    // so the picture decides: a run that shows no result yet is made again,
    // longer.
    fx::Image img;
    // Each run is longer than the last; the loop stops at the first image that is keyed well, and
    // the EXPECT below reports the last image made.
    for (const char* frames : {"90", "300", "900"}) {
      ASSERT_EQ(runFxhost({"render", kPerson, "--in", kAstronaut, "--size", "640x360", "--fit", c.fit, "--out", out,
                           "--frames", frames, "--realtime"}),
                0);
      std::string error;
      ASSERT_TRUE(fx::loadImage(out, img, error)) << error;
      if (keyedWell(img, c)) break;
    }
    EXPECT_TRUE(keyedWell(img, c));
  }
}

// --- recordings that survive any end of the process ---

std::vector<fs::path> privateFoldersOf(pid_t pid) {
  std::vector<fs::path> found;
  // The prefix is "fxhost-live-<pid>-"; rfind(prefix, 0) == 0 tests whether a name starts with it.
  // The error_code makes an unreadable /tmp yield an empty list instead of an exception.
  const std::string prefix = "fxhost-live-" + std::to_string(pid) + "-";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/tmp", ec))
    if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path());
  return found;
}

TEST(LiveRecording, EveryEndLeavesAClipThatPlaysToItsLastSecond) {
  struct End {
    const char* what;
    int signal;  // 0: the page's Stop
    int exitCode;
  };
  // Stop and the three catchable signals must end with code 0. SIGKILL cannot be caught, so it
  // ends with 137, as exited() reports it.
  const End ends[] = {{"Stop", 0, 0},
                      {"SIGTERM", SIGTERM, 0},
                      {"SIGINT", SIGINT, 0},
                      {"SIGHUP", SIGHUP, 0},
                      {"SIGKILL", SIGKILL, 128 + SIGKILL}};
  for (const End& end : ends) {
    SCOPED_TRACE(end.what);
    Live live({"--in", "lavfi:testsrc2=size=320x180:rate=30"});
    ASSERT_GT(live.port(), 0) << live.errors();
    ASSERT_EQ(live.post("/api/record", R"({"on": true})"), 200);
    // Three seconds' worth of frames written (longer on a slow machine).
    ASSERT_TRUE(waitFor([&] { return live.state()["recording"]["frames"].get<long long>() >= 90; })) << live.errors();
    const json before = live.state()["recording"];
    const std::string file = before["file"].get<std::string>();
    const long long written = before["frames"].get<long long>();
    if (end.signal == 0) {
      ASSERT_EQ(live.post("/api/record", R"({"on": false})"), 200);
      ASSERT_TRUE(waitFor([&] { return !live.state()["recording"]["on"].get<bool>(); }));
      EXPECT_EQ(live.terminate(), 0) << live.errors();
    } else {
      EXPECT_EQ(live.terminate(end.signal), end.exitCode) << live.errors();
    }
    // After any of these ends, no folder with this process's prefix remains in /tmp.
    EXPECT_TRUE(privateFoldersOf(live.pid()).empty());
    media::ClipReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(file, error)) << error;
    EXPECT_EQ(reader.info().width, 320);
    media::ClipFrame frame;
    long long frames = 0;
    media::ClipReader::Status status;
    while ((status = reader.next(frame, error)) == media::ClipReader::Status::Frame) ++frames;
    // Reading must stop at the end of the file, not because of a failure.
    EXPECT_NE(status, media::ClipReader::Status::Failed) << error;
    EXPECT_FALSE(reader.endedEarly()) << reader.earlyEndReason();
    // Everything up to a second (30 frames) before the end is in the file.
    EXPECT_GE(frames, written - 30) << "of " << written;
    // Prints each ending's counts to the test output.
    std::printf("%s: %lld frames written before the end, %lld in the file\n", end.what, written, frames);
  }
}

TEST(LiveRecording, PrivateFoldersOfProcessesThatAreGoneAreRemovedAtStart) {
  // A process id that is certainly gone: a child that has been reaped.
  pid_t dead = -1;
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  ASSERT_EQ(posix_spawn(&dead, "/bin/true", nullptr, nullptr, argv, environ), 0);
  ::waitpid(dead, nullptr, 0);
  // The stale folder is named for the reaped child and the other for this test process. Both have
  // the same suffix and contain a file, so removing the stale one has to be recursive.
  const fs::path stale = fs::path("/tmp") / ("fxhost-live-" + std::to_string(dead) + "-test01");
  const fs::path alive = fs::path("/tmp") / ("fxhost-live-" + std::to_string(::getpid()) + "-test01");
  for (const fs::path& p : {stale, alive}) {
    fs::create_directories(p);
    std::ofstream(p / "1-copy.so") << "a copy";
  }
  // Starting fxhost is what sweeps /tmp.
  Live live({});
  ASSERT_GT(live.port(), 0) << live.errors();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(alive)) << "a running process's folder is left alone";
  fs::remove_all(alive);
  fs::remove_all(stale);
}

// --- request bodies and the page's protection ---

// Resident memory of a process, in bytes.
int64_t residentBytes(pid_t pid) {
  // VmRSS is given in kB: from "VmRSS:   12345 kB", stoll skips the leading spaces, stops at " kB"
  // and gives 12345, which is multiplied by 1024. The result is -1 when the line is missing, e.g.
  // when the process is gone.
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return -1;
}

// POSTs `bytes` of JSON-ish body in 64 KB chunks (as far as the server takes
// them); the status of the answer, or -1.
int postChunked(int port, size_t bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  auto sendAll = [&](const std::string& data) {
    return ::send(fd, data.data(), data.size(), MSG_NOSIGNAL) == ssize_t(data.size());
  };
  bool open = sendAll("POST /api/param HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
  // The chunk-size line is hexadecimal: 10000 is 0x10000, or 65536, the length of the run of
  // spaces that follows.
  const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  // Sends ceil(bytes / 64 KiB) chunks, e.g. two chunks for 65 KiB, and stops at the first send
  // that fails because the server has stopped taking the body.
  for (size_t sent = 0; open && sent < bytes; sent += 0x10000) open = sendAll(chunk);
  // The closing zero-length chunk is sent only if every chunk got through.
  if (open) sendAll("0\r\n\r\n");
  std::string reply;
  char buf[4096];
  // Reads until the status line is complete, or until the connection closes or times out.
  for (ssize_t got; reply.find("\r\n") == std::string::npos && (got = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    reply.append(buf, size_t(got));
  ::close(fd);
  // For example, "HTTP/1.1 413 Payload Too Large" gives 413; anything else gives -1.
  return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(reply.c_str() + 9) : -1;
}

TEST(LiveLimits, ChunkedBodiesAreHeldToTheLimitToo) {
  Live live({});
  ASSERT_GT(live.port(), 0) << live.errors();
  ASSERT_TRUE(live.state().contains("params"));
  const int64_t before = residentBytes(live.pid());
  // The bodies are 65 KiB, 1 MiB and 64 MiB, all over the limit. Resident memory may grow by less
  // than 16 MiB, so even the largest body cannot have been held whole.
  for (size_t bytes : {size_t(65) << 10, size_t(1) << 20, size_t(64) << 20}) {
    EXPECT_EQ(postChunked(live.port(), bytes), 413) << bytes;
    EXPECT_LT(residentBytes(live.pid()) - before, int64_t(16) << 20) << bytes;
  }
  // None of these bodies changed a parameter.
  EXPECT_EQ(Live::value(live.state(), "Dither"), 0.0f);
}

TEST(LiveAccess, AnyLoopbackAddressAnswersAtTheAddressPrinted) {
  Live live({"--bind", "127.0.0.2"});
  ASSERT_GT(live.port(), 0) << live.errors();
  // The printed address keeps the loopback address that was bound, not 127.0.0.1.
  EXPECT_EQ(live.url(), "http://127.0.0.2:" + std::to_string(live.port()) + "/");
  EXPECT_EQ(live.token(), "") << "loopback needs no token";
  httplib::Client c = live.client();
  for (const char* path : {"/", "/page.js", "/api/state"}) {
    auto r = c.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
  }
  auto foreign = c.Get("/api/state", {{"Host", "attacker.example:" + std::to_string(live.port())}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
}

TEST(LiveAccess, TwoTokenInstancesOnOneAddressBothStayLoggedIn) {
  // Both instances bind to all interfaces, each on a port of its own choosing.
  Live a({"--bind", "0.0.0.0"}), b({"--bind", "0.0.0.0"});
  ASSERT_GT(a.port(), 0) << a.errors();
  ASSERT_GT(b.port(), 0) << b.errors();
  // A browser keeps cookies per host, whatever the port: one jar for both.
  std::map<std::string, std::string> jar;
  for (Live* l : {&a, &b}) {
    auto r = l->client().Get(("/?token=" + l->token()).c_str());
    ASSERT_TRUE(r);
    const std::string set = r->get_header_value("Set-Cookie");
    // The cookie's name runs up to '=' and its value up to ';'. The jar is keyed by name, so if
    // both instances used the same name the second would overwrite the first and one of the
    // requests below would be refused.
    const size_t eq = set.find('='), semi = set.find(';');
    ASSERT_NE(eq, std::string::npos) << set;
    jar[set.substr(0, eq)] = set.substr(eq + 1, semi - eq - 1);
  }
  std::string cookie;
  // Joins the jar's entries as "name=value; name=value".
  for (const auto& [name, value] : jar) cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
  for (Live* l : {&a, &b}) {
    auto r = l->client().Get("/api/state", {{"Cookie", cookie}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << "port " << l->port();
  }
}

TEST(LiveAccess, ThePageRefusesFramesAndBrowsersGetPagesForRefusals) {
  Live live({});
  ASSERT_GT(live.port(), 0) << live.errors();
  httplib::Client c = live.client();
  auto page = c.Get("/");
  ASSERT_TRUE(page);
  // Both headers forbid the page from being shown inside another page's frame.
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
  const std::string csp = page->get_header_value("Content-Security-Policy");
  EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << csp;
  EXPECT_NE(csp.find("default-src 'self'"), std::string::npos) << csp;
  for (const char* path : {"/page.js", "/page.css", "/favicon.ico"}) {
    auto r = c.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
  }
  // A refusal: HTML where a browser navigates, JSON for the page's requests.
  const std::string host = "attacker.example:" + std::to_string(live.port());
  // The Accept header is one a browser sends when navigating.
  auto browser = c.Get("/", {{"Host", host}, {"Accept", "text/html,application/xhtml+xml,*/*;q=0.8"}});
  ASSERT_TRUE(browser);
  EXPECT_EQ(browser->status, 403);
  // rfind("text/html", 0) == 0 means the Content-Type starts with text/html.
  EXPECT_EQ(browser->get_header_value("Content-Type").rfind("text/html", 0), 0u);
  auto script = c.Get("/api/state", {{"Host", host}});
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 403);
  EXPECT_TRUE(json::parse(script->body, nullptr, false).contains("error")) << script->body;
}

}  // namespace

// ---- plugins as others write them ----

namespace {

// The next frame as fxhost live's snapshot gives it.
fx::Image snapshot(const Live& live) {
  // Returns an empty image on any failure, so callers check its width.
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
  // The result is 0 until the state answers with a frame count.
  return s.is_object() && s.contains("frame") ? s["frame"].get<int64_t>() : 0;
}

// How much of `got` the effect's picture explains at the best of its
// possible host times (the live clock's time is not known here).
double bestShare(const fx::Image& got, const fx::Image& in) {
  double best = 0;
  // Tries 1024 host times spread evenly from 0 up to just under 4 and keeps the best share.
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
  // A 48x32 gradient: red x*5 (0 to 235), green y*7 (0 to 217), blue 90 and alpha 128+2x (128 to
  // 222), so the alpha is never 0 or 255.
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
  // Runs in a folder under dir, so the input picture and the run's files sit together.
  Live live({"--in", (dir / "in.png").string()}, (dir / "run").string(), FX_TEST_PLUGIN_DIR "/FxForeign_effect.so",
            "48x32");
  ASSERT_GT(live.port(), 0) << live.errors();
  // Many frames in: anything that piles up has piled up by now.
  ASSERT_TRUE(waitFor([&] { return frameOf(live) >= 20; })) << live.errors();
  // Two separate snapshots must each match the expected picture.
  for (int i = 0; i < 2; ++i) {
    const fx::Image got = snapshot(live);
    ASSERT_EQ(got.width, 48) << live.errors();
    EXPECT_GE(bestShare(got, in), 0.999);
  }
}

TEST(LiveForeign, MixerAndSourcePlay) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("live-kinds-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // a gets red 200 and b gets green 100, both fully opaque; their other channels keep what blank
  // gave them.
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
    // The source plugin is given no inputs.
    Live live({}, (dir / "source").string(), FX_TEST_PLUGIN_DIR "/FxForeign_source.so", "32x16");
    ASSERT_GT(live.port(), 0) << live.errors();
    ASSERT_TRUE(waitFor([&] { return frameOf(live) >= 5; })) << live.errors();
    const fx::Image got = snapshot(live);
    double best = 0;
    // The same search over host times as bestShare, with the extra flag set.
    for (int step = 0; step < 1024; ++step)
      best = std::max(best, foreign::shareWithin(got, foreign::expectedSource(32, 16, 4.0 * step / 1024.0), 2, true));
    EXPECT_GE(best, 0.999);
  }
}
