// Base class of every plugin instance. The dispatcher turns host calls into
// these virtual operations; a plugin overrides what it serves.
#pragma once
#include <cstdint>

#include "ffgl/abi.h"
#include "ffgl/param_registry.h"

namespace ffgl {

class CFFGLPlugin : public ParamRegistry {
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

  // Static capabilities, answered from the prototype.
  int GetMinInputs() const { return minInputs_; }
  int GetMaxInputs() const { return maxInputs_; }
  bool SupportsTopLeftTextureOrientation() const { return topLeft_; }

  // Stored by the dispatcher before InitGL and on resize.
  void StoreViewport(const Viewport& vp);

 protected:
  void SetMinInputs(int n) { minInputs_ = n; }
  void SetMaxInputs(int n) { maxInputs_ = n; }
  void SetTopLeftTextureOrientation(bool on) { topLeft_ = on; }

  int32_t viewportX_ = 0, viewportY_ = 0, viewportWidth_ = 0, viewportHeight_ = 0;
  float bpm_ = 120.0f;
  float barPhase_ = 0.0f;

 private:
  int minInputs_ = 0;
  int maxInputs_ = 0;
  bool topLeft_ = false;
};

}  // namespace ffgl
