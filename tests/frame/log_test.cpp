// The host log: delivery on the render thread only, the bounded queue for
// other threads, the line cut and the null callback. Each test runs in its
// own process (ctest), so the process-wide log starts fresh every time.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fx/log.h"

namespace {

std::vector<std::string> delivered;
std::thread::id deliveredOn;
std::atomic<int> wrongThread{0};

void capture(char* line) {
  if (std::this_thread::get_id() != deliveredOn) ++wrongThread;
  delivered.emplace_back(line);
}

class Log : public ::testing::Test {
 protected:
  void SetUp() override {
    delivered.clear();
    deliveredOn = std::this_thread::get_id();
    SetLogCallback(&capture);
  }
  void TearDown() override { SetLogCallback(nullptr); }
};

}  // namespace

TEST_F(Log, LongLinesAreCutTo2047Characters) {
  fx::flushLog();
  std::string longLine(3000, 'x');
  longLine[2046] = 'y';
  fx::log("%s", longLine.c_str());
  ASSERT_EQ(delivered.size(), 1u);  // synchronous on the render thread
  EXPECT_EQ(delivered[0].size(), 2047u);
  EXPECT_EQ(delivered[0].back(), 'y');
}

TEST_F(Log, LinesBeforeTheFirstFlushWaitForIt) {
  fx::log("early %d", 1);
  fx::log("early %d", 2);
  EXPECT_TRUE(delivered.empty());
  fx::flushLog();
  EXPECT_EQ(delivered, (std::vector<std::string>{"early 1", "early 2"}));
  fx::log("now");
  EXPECT_EQ(delivered.back(), "now");
}

TEST_F(Log, OtherThreadsQueueAtMost32LinesInOrder) {
  fx::flushLog();
  std::thread worker([] {
    for (int i = 0; i < 40; ++i) fx::log("worker %d", i);
  });
  worker.join();
  EXPECT_TRUE(delivered.empty());
  fx::flushLog();
  ASSERT_EQ(delivered.size(), 32u);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(delivered[size_t(i)], "worker " + std::to_string(i));
  fx::flushLog();  // the other 8 are gone, and the queue takes lines again
  EXPECT_EQ(delivered.size(), 32u);
  std::thread([] { fx::log("again"); }).join();
  fx::flushLog();
  EXPECT_EQ(delivered.back(), "again");
  EXPECT_EQ(wrongThread.load(), 0);
}

TEST_F(Log, CallbackOnlyEverRunsOnTheRenderThread) {
  // Several writers against a flushing render thread.
  fx::flushLog();
  std::atomic<int> running{3};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t)
    writers.emplace_back([&running, t] {
      for (int i = 0; i < 2000; ++i) fx::log("t%d %d", t, i);
      --running;
    });
  while (running > 0) fx::flushLog();
  for (auto& w : writers) w.join();
  fx::flushLog();
  EXPECT_EQ(wrongThread.load(), 0);
  EXPECT_GT(delivered.size(), 0u);
}

TEST_F(Log, NullCallbackDropsLines) {
  fx::flushLog();
  SetLogCallback(nullptr);
  fx::log("lost on the render thread");
  std::thread([] { fx::log("lost from a worker"); }).join();
  fx::flushLog();  // takes the queued line and drops it
  SetLogCallback(&capture);
  fx::flushLog();
  EXPECT_TRUE(delivered.empty());
  fx::log("kept");
  EXPECT_EQ(delivered, (std::vector<std::string>{"kept"}));
}

TEST_F(Log, AnotherThreadFlushingTakesOverDelivery) {
  fx::flushLog();
  std::thread other([] {
    deliveredOn = std::this_thread::get_id();
    fx::flushLog();
    fx::log("from the new render thread");
  });
  other.join();
  deliveredOn = std::this_thread::get_id();
  EXPECT_EQ(delivered, (std::vector<std::string>{"from the new render thread"}));
  fx::log("queued until this thread flushes again");
  EXPECT_EQ(delivered.size(), 1u);
  fx::flushLog();
  EXPECT_EQ(delivered.size(), 2u);
  EXPECT_EQ(wrongThread.load(), 0);
}
