// Base class of every plugin instance. The dispatcher turns host calls into
// these virtual operations; a plugin overrides what it serves.
#pragma once
#include <cstdint>

#include "ffgl/abi.h"
#include "ffgl/plugin_manager.h"

namespace ffgl {

class CFFGLPlugin : public CFFGLPluginManager {
 public:
  explicit CFFGLPlugin(bool supportTopLeftTextureOrientation = false);
  ~CFFGLPlugin() override;

  // Overridable operations, in the order plugins usually implement them.
  virtual uint32_t InitGL(const Viewport* viewport);
  virtual uint32_t DeInitGL();
  virtual const char* GetParameterDisplay(uint32_t index);
  virtual uint32_t SetFloatParameter(uint32_t index, float value);
  virtual uint32_t SetTextParameter(uint32_t index, const char* value);
  virtual float GetFloatParameter(uint32_t index);
  virtual const char* GetTextParameter(uint32_t index);
  virtual uint32_t ProcessOpenGL(const ProcessRecord* frame);
  virtual void SetBeatInfo(float bpm, float barPhase);
  virtual uint32_t SetTime(double seconds);
  virtual void SetHostInfo(const char* name, const char* version);
  virtual void SetSampleRate(uint32_t rate);
  virtual uint32_t GetInputStatus(uint32_t input);
  virtual uint32_t Connect();
  virtual uint32_t Disconnect();
  virtual uint32_t Resize(const Viewport* viewport);

  float GetBpm() const { return bpm_; }
  float GetBarPhase() const { return barPhase_; }

  // Stored by the dispatcher before InitGL and on resize.
  void StoreViewport(const Viewport& vp);

 protected:
  int32_t viewportX_ = 0, viewportY_ = 0, viewportWidth_ = 0, viewportHeight_ = 0;
  float bpm_ = 120.0f;
  float barPhase_ = 0.0f;
  double hostTime_ = 0.0;
  uint32_t sampleRate_ = 0;
};

}  // namespace ffgl
