// Parts of fxhost live checked on their own: the stream's JPEG frames (row
// order, transparency over the checkerboard), the input chooser's names and
// the HTTP server's connection workers.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/live/encode.h"
#include "host/live/sources.h"
#include "host/live/worker_pool.h"
#include "media/image_io.h"

namespace {

// Bands of 16 rows, top first: opaque red, fully transparent, half-covered
// white (premultiplied), handed over bottom row first as the framebuffer is.
TEST(LiveJpeg, KeepsRowOrderAndShowsTransparencyOverTheCheckerboard) {
  const int w = 64, h = 48;
  std::vector<uint8_t> bottomUp(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &bottomUp[(size_t(h - 1 - y) * w + x) * 4];
      const uint8_t band[3][4] = {{255, 0, 0, 255}, {0, 0, 0, 0}, {128, 128, 128, 128}};
      for (int c = 0; c < 4; ++c) p[c] = band[y / 16][c];
    }
  std::vector<uint8_t> scratch;
  std::string jpeg, error;
  // A fully transparent frame first, with the same scratch space: nothing
  // of it may show in the next.
  const std::vector<uint8_t> clear(bottomUp.size(), 0);
  ASSERT_TRUE(host::live::encodeJpeg(clear.data(), w, h, 90, scratch, jpeg, error)) << error;
  ASSERT_TRUE(host::live::encodeJpeg(bottomUp.data(), w, h, 90, scratch, jpeg, error)) << error;
  const std::string file = ::testing::TempDir() + "/live-jpeg-" + std::to_string(::getpid()) + ".jpg";
  std::ofstream(file, std::ios::binary) << jpeg;
  fx::Image img;
  ASSERT_TRUE(fx::loadImage(file, img, error)) << error;
  std::remove(file.c_str());
  ASSERT_EQ(img.width, w);
  ASSERT_EQ(img.height, h);
  // The middle of every 8x8 cell, where JPEG's block edges do not reach.
  for (int y = 4; y < h; y += 8)
    for (int x = 4; x < w; x += 8) {
      const int checker = ((x >> 3) + (y >> 3)) & 1 ? 102 : 153;
      int want[3];
      if (y < 16) {
        want[0] = 255, want[1] = 0, want[2] = 0;
      } else if (y < 32) {
        want[0] = want[1] = want[2] = checker;
      } else {
        want[0] = want[1] = want[2] = 128 + (checker * 127 + 127) / 255;
      }
      const uint8_t* got = img.pixel(x, y);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 16) << "x " << x << " y " << y << " channel " << c;
    }
}

TEST(LiveInputs, ChooserNamesFilesByBaseNameUnlessTheyClash) {
  const struct {
    std::vector<std::string> inputs, labels;
  } cases[] = {
      {{"/clips/street/clip.mp4", "lavfi:testsrc2=size=64x64:rate=30", ""},
       {"clip.mp4", "lavfi:testsrc2=size=64x64:rate=30", "test card"}},
      {{"photos/a/pic.png", "/b/pic.png", "/c/other.png"}, {"photos/a/pic.png", "/b/pic.png", "other.png"}},
      {{"pic.png"}, {"pic.png"}},
  };
  for (const auto& c : cases) EXPECT_EQ(host::live::inputLabels(c.inputs), c.labels) << c.inputs[0];
}

// A gate the jobs wait at until it opens, counting those that came.
class Gate {
 public:
  void arrive() {
    std::unique_lock<std::mutex> lock(m_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void waitFor(int n) {
    std::unique_lock<std::mutex> lock(m_);
    changed_.wait(lock, [&] { return arrived_ >= n; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

// Jobs one after another (each done before the next comes) all run on the
// same thread: a pool that hands them round its threads in turn makes every
// thread's stack and heap cache resident, one visitor after another.
TEST(LiveWorkers, JobsOneAfterAnotherRunOnOneThread) {
  host::live::WorkerPool pool(64);
  std::set<std::thread::id> ran;
  std::mutex m;
  for (int i = 0; i < 50; ++i) {
    pool.enqueue([&] {
      std::lock_guard<std::mutex> lock(m);
      ran.insert(std::this_thread::get_id());
    });
    pool.waitIdle();
  }
  EXPECT_EQ(ran.size(), 1u);
  EXPECT_EQ(pool.threads(), 1u);
}

// As many threads as jobs ran at once, and no more afterwards; at the limit
// the others wait their turn, and shutting down runs them first.
TEST(LiveWorkers, ThreadsFollowThePeakAndStopAtTheLimit) {
  const struct {
    size_t limit;
    int atOnce;
    size_t threads;
  } cases[] = {{64, 4, 4}, {2, 5, 2}, {1, 3, 1}};
  for (const auto& c : cases) {
    host::live::WorkerPool pool(c.limit);
    Gate gate;
    std::atomic<int> done{0};
    for (int i = 0; i < c.atOnce; ++i)
      pool.enqueue([&] {
        gate.arrive();
        ++done;
      });
    gate.waitFor(int(c.threads));
    EXPECT_EQ(pool.threads(), c.threads) << "limit " << c.limit;
    gate.open();
    pool.waitIdle();
    EXPECT_EQ(done.load(), c.atOnce) << "limit " << c.limit;
    for (int i = 0; i < 20; ++i) {
      pool.enqueue([&] { ++done; });
      pool.waitIdle();
    }
    EXPECT_EQ(pool.threads(), c.threads) << "limit " << c.limit;
    EXPECT_EQ(done.load(), c.atOnce + 20);
  }
  host::live::WorkerPool pool(1);
  Gate gate;
  std::atomic<int> done{0};
  for (int i = 0; i < 3; ++i)
    pool.enqueue([&] {
      gate.arrive();
      ++done;
    });
  gate.waitFor(1);
  gate.open();
  pool.shutdown();
  EXPECT_EQ(done.load(), 3);
}

// Through a real server on loopback: stream viewers that come and go one
// after another are all served by one thread.
TEST(LiveWorkers, ViewersComingAndGoingShareOneThread) {
  httplib::Server server;
  std::atomic<host::live::WorkerPool*> pool{nullptr};  // made by the listening thread
  server.new_task_queue = [&] { return pool = new host::live::WorkerPool(32); };
  std::set<std::thread::id> served;
  std::mutex m;
  server.Get("/stream", [&](const httplib::Request&, httplib::Response& res) {
    {
      std::lock_guard<std::mutex> lock(m);
      served.insert(std::this_thread::get_id());
    }
    res.set_content_provider("text/plain", [](size_t, httplib::DataSink& sink) { return sink.write("part\n", 5); });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread listener([&] { server.listen_after_bind(); });  // connections wait in the backlog until it runs
  for (int i = 0; i < 20; ++i) {
    httplib::Client client("127.0.0.1", port);
    int parts = 0;
    client.Get("/stream", [&](const char*, size_t) { return ++parts < 3; });
    client.stop();
    ASSERT_GE(parts, 1) << "viewer " << i;
    pool.load()->waitIdle();
  }
  EXPECT_EQ(pool.load()->threads(), 1u);
  server.stop();
  listener.join();
  EXPECT_EQ(served.size(), 1u);
}

}  // namespace
