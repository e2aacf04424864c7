/*
 * Wraps a GStreamer pipeline parsed from launch syntax so tests can push RGBA pictures into it and
 * pull RGBA frames out. The constructor looks up the "src" and "out" elements once. push resets
 * caps whenever the picture size changes, and pull copies each mapped sample into an image. Bus
 * errors and warnings are collected only when errors() or warnings() drains the bus. Two free
 * helpers run shell commands and compare images.
 */
#include "tests/gst/gst_pipeline.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <cstdio>
#include <cstdlib>

namespace gsttest {

Pipeline::Pipeline(const std::string& description) {
  GError* error = nullptr;
  pipeline_ = gst_parse_launch(description.c_str(), &error);
  // A partial pipeline returned alongside an error is discarded, so ok() is false whenever parsing
  // reported any error.
  if (error) {
    errors_.push_back(error->message);
    g_clear_error(&error);
    if (pipeline_) gst_object_unref(pipeline_);
    pipeline_ = nullptr;
    return;
  }
  // These references from gst_bin_get_by_name are held until the destructor. Either may be null
  // when the description lacks that name, and push or pull then return false.
  src_ = element("src");
  sink_ = element("out");
}

Pipeline::~Pipeline() {
  if (!pipeline_) return;
  // Going to NULL first stops streaming before the references are released.
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  if (src_) gst_object_unref(src_);
  if (sink_) gst_object_unref(sink_);
  gst_object_unref(pipeline_);
}

GstElement* Pipeline::element(const char* name) const {
  return pipeline_ ? gst_bin_get_by_name(GST_BIN(pipeline_), name) : nullptr;
}

void Pipeline::drainBus() {
  if (!pipeline_) return;
  GstBus* bus = gst_element_get_bus(pipeline_);
  // Pops without blocking; messages of other types stay on the bus.
  while (GstMessage* msg = gst_bus_pop_filtered(bus, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
      gst_message_parse_error(msg, &error, &debug);
      errors_.push_back(error->message);
    } else {
      gst_message_parse_warning(msg, &error, &debug);
      warnings_.push_back(error->message);
    }
    g_clear_error(&error);
    g_free(debug);
    gst_message_unref(msg);
  }
  gst_object_unref(bus);
}

std::vector<std::string> Pipeline::errors() {
  drainBus();
  return errors_;
}

std::vector<std::string> Pipeline::warnings() {
  drainBus();
  return warnings_;
}

bool Pipeline::play() {
  if (!pipeline_) return false;
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return false;
  // errors() drains the bus, so an error posted earlier or during the state change makes this
  // false even when the change itself did not fail.
  return errors().empty();
}

bool Pipeline::stop() {
  if (!pipeline_) return false;
  // Clearing the cached size makes the next push set caps again after a restart.
  capsW_ = capsH_ = 0;
  return gst_element_set_state(pipeline_, GST_STATE_NULL) != GST_STATE_CHANGE_FAILURE;
}

bool Pipeline::push(const fx::Image& picture, GstClockTime ptsNs) {
  if (!src_) return false;
  // For example, 64x48 followed by 128x96 replaces the caps before the second buffer, while a
  // repeated size skips this.
  if (picture.width != capsW_ || picture.height != capsH_) {
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGBA", "width", G_TYPE_INT,
                                        picture.width, "height", G_TYPE_INT, picture.height, "framerate",
                                        GST_TYPE_FRACTION, 30, 1, nullptr);
    g_object_set(src_, "caps", caps, nullptr);
    gst_caps_unref(caps);
    capsW_ = picture.width;
    capsH_ = picture.height;
  }
  GstBuffer* buffer = gst_buffer_new_memdup(picture.rgba.data(), picture.rgba.size());
  GST_BUFFER_PTS(buffer) = ptsNs;
  GST_BUFFER_DURATION(buffer) = GST_SECOND / 30;
  return gst_app_src_push_buffer(GST_APP_SRC(src_), buffer) == GST_FLOW_OK;
}

bool Pipeline::endOfStream() { return src_ && gst_app_src_end_of_stream(GST_APP_SRC(src_)) == GST_FLOW_OK; }

bool Pipeline::pull(fx::Image& out) {
  if (!sink_) return false;
  GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), 300 * GST_SECOND);
  if (!sample) return false;
  GstVideoInfo info;
  bool ok = gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
            GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_RGBA;
  GstVideoFrame frame;
  if (ok) ok = gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ);
  if (ok) {
    out.width = GST_VIDEO_INFO_WIDTH(&info);
    out.height = GST_VIDEO_INFO_HEIGHT(&info);
    // Rows are copied one by one because the mapped stride can exceed width*4, while out is
    // tightly packed.
    out.rgba.resize(size_t(out.width) * size_t(out.height) * 4);
    const auto* base = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    for (int y = 0; y < out.height; ++y)
      std::copy(base + size_t(y) * size_t(stride), base + size_t(y) * size_t(stride) + size_t(out.width) * 4,
                out.pixel(0, y));
    gst_video_frame_unmap(&frame);
  }
  gst_sample_unref(sample);
  return ok;
}

int run(const std::string& command, std::string& output) {
  output.clear();
  // Appending 2>&1 sends stderr into the same pipe, so output holds both streams.
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
  int status = pclose(p);
  // -1 also covers a command that did not exit normally, such as one killed by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double shareWithin(const fx::Image& a, const fx::Image& b, int tolerance) {
  // Empty images return 0, which avoids dividing by zero pixels. With tolerance 2, a pixel whose
  // alpha differs by 3 is not counted.
  if (a.width != b.width || a.height != b.height || a.empty()) return 0.0;
  size_t within = 0;
  const size_t pixels = size_t(a.width) * size_t(a.height);
  for (size_t i = 0; i < pixels; ++i) {
    bool ok = true;
    for (size_t c = 0; c < 4; ++c) ok = ok && std::abs(int(a.rgba[i * 4 + c]) - int(b.rgba[i * 4 + c])) <= tolerance;
    within += ok ? 1 : 0;
  }
  return double(within) / double(pixels);
}

}  // namespace gsttest
