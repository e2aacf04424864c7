// fxhost live: one plugin instance rendered continuously at a wall-clock
// pace on the headless GL context, driven from web pages. The render loop
// owns GL and the plugin; pages talk to it through this object's thread-safe
// calls, which only queue requests, so the loop never waits for a client.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/analysis_results.h"
#include "host/frame_renderer.h"
#include "host/headless_gl.h"
#include "host/live/sources.h"
#include "host/plugin_library.h"

namespace media {
class ClipWriter;
}

namespace host::live {

struct LiveOptions {
  std::string plugin;
  std::vector<std::string> inputs;  // empty: the test card
  int width = 0, height = 0;        // 0: the first input's size
  double fps = 30;
  int port = 8080;
  std::string bind = "127.0.0.1";
  std::vector<std::pair<std::string, std::string>> params;
  int64_t maxPixels = fx::kDefaultMaxPixels;
  std::string recordDir = ".";
};

// A frame as the stream sends it.
struct JpegFrame {
  uint64_t number = 0;
  std::string data;
};

class LiveHost {
 public:
  explicit LiveHost(LiveOptions options);
  ~LiveHost();
  LiveHost(const LiveHost&) = delete;
  LiveHost& operator=(const LiveHost&) = delete;

  // Opens the GL context, the inputs and the plugin (on the calling thread,
  // which then must run the loop). False with a message.
  bool open(std::string& error);
  // Renders until stop() is called; then de-instantiates, closes a
  // recording and releases GL.
  void run();
  void stop();
  bool stopping() const { return stop_.load(); }

  // --- for the pages (any thread) ---
  // The whole state as JSON and its version; waitState blocks up to
  // `timeoutMs` for a version other than `seen` (or a stop).
  std::string stateJson();
  uint64_t waitState(uint64_t seen, int timeoutMs);

  // Requests; false with a message for the page (nothing changed then).
  // `body` is the request's JSON text.
  bool setParam(const std::string& body, std::string& error);
  bool resetParams(std::string& error);
  bool chooseSource(const std::string& body, std::string& error);
  bool record(const std::string& body, std::string& error);
  // The next output frame as PNG with alpha; waits for the render loop.
  bool snapshot(std::string& png, std::string& error);

  // Newest JPEG after `after` (by number), waiting up to `timeoutMs`; null
  // when none came (or stopping).
  std::shared_ptr<const JpegFrame> waitFrame(uint64_t after, int timeoutMs);
  // Stream viewers: the JPEG encoder only runs while there are some.
  void addViewer(int delta);
  int viewers() const { return viewers_.load(); }

  // Plugin log lines (from the library's callback, any thread).
  void addLog(const std::string& line);

 private:
  struct Loaded;  // a library, its instance and what it reported
  struct Command {
    enum Kind { SetParam, Reset, Source, RecordOn, RecordOff } kind;
    std::string name;
    float value = 0;
    int source = 0;
  };

  bool loadPlugin(const std::string& path, std::unique_ptr<Loaded>& out, std::string& error);
  void applyCommands();
  void watchPluginFile();
  void reload();
  void switchSource(int index);
  void startRecording();
  void stopRecording();
  void refreshDisplays(bool force);
  void updateFigures();
  void publishFrame();
  void encoderLoop();
  void bump();  // state changed: wake the pages

  LiveOptions o_;
  HeadlessGL gl_;
  std::vector<std::unique_ptr<Source>> sources_;
  std::vector<std::string> sourceLabels_;  // as the input chooser shows them
  int source_ = 0;  // written by the render loop under mutex_
  uint64_t sourceSeq_ = 0;
  fx::Image input_;
  int width_ = 0, height_ = 0;
  std::unique_ptr<Loaded> plugin_;
  std::string privateDir_;
  int generation_ = 0;
  std::atomic<bool> stop_{false};

  // Watched plugin file.
  struct FileStamp {
    long long mtime = 0, size = -1, inode = 0;
    bool operator==(const FileStamp&) const = default;
  };
  FileStamp seen_, pending_;
  int pendingChecks_ = 0;

  // Shared with the pages.
  mutable std::mutex mutex_;
  std::condition_variable stateChanged_;
  uint64_t version_ = 1;
  std::vector<ParamInfo> params_;        // of the running plugin
  std::vector<float> values_;
  std::vector<std::string> displays_;
  std::string infoJson_;                 // the plugin's information
  std::string error_;                    // last reload or source error
  std::deque<std::pair<uint64_t, std::string>> log_;
  uint64_t logSeq_ = 0;
  std::vector<Command> commands_;
  std::vector<std::promise<std::pair<bool, std::string>>> snapshots_;
  double fpsReached_ = 0, callMedianMs_ = 0, callWorstMs_ = 0, analysisPerSecond_ = -1;
  uint64_t frameNumber_ = 0;
  bool recording_ = false;
  std::string recordFile_;
  std::string recordNote_;
  int64_t recordedFrames_ = 0;

  // Figures (render thread).
  std::vector<double> callMs_;
  size_t callNext_ = 0;
  int64_t windowFrames_ = 0;
  double windowStart_ = 0;
  int analysisResults_ = 0;
  AnalysisResults analysisWatch_;
  int64_t displayCountdown_ = 0;

  // Frames for the stream: the render loop hands a readback to the encoder
  // thread, which makes one JPEG for all viewers. Only while anyone watches,
  // at most kStreamFps a second, and only when the encoder is free, so that
  // watching costs the loop little. Three buffers go round (read, pending,
  // encoding): nothing is allocated per frame.
  static constexpr double kStreamFps = 30;
  std::atomic<int> viewers_{0};
  std::mutex frameMutex_;
  std::condition_variable frameReady_, jpegReady_;
  std::vector<uint8_t> readPixels_, pendingPixels_, encodingPixels_;
  uint64_t pendingNumber_ = 0, takenNumber_ = 0;
  bool pendingStream_ = false;   // the pending frame is for the stream
  bool encoderBusy_ = false;     // under frameMutex_
  double nextStreamFrame_ = 0;   // render thread
  std::shared_ptr<const JpegFrame> jpeg_;
  std::thread encoder_;

  // Recording: the writer is used by the encoder thread.
  std::mutex recordMutex_;
  std::atomic<bool> recordActive_{false};
  std::unique_ptr<media::ClipWriter> writer_;
  double recordStart_ = 0;
  int64_t lastPts_ = -1;
};

}  // namespace host::live
