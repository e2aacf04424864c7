// The host-facing plugin instance: one per effect slot (and one prototype).
// It owns the parameter list built from the effect descriptor, the effect
// object, the person analyser and a few GL objects of its own, and turns the
// host's GL and frame calls into calls on the effect.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "ffgl/plugin.h"
#include "fx/effect.h"
#include "fx/pass.h"
#include "fx/program.h"
#include "fx/texture.h"
#include "plugin/effect_desc.h"
#include "plugin/frame_clock.h"
#include "subject/subject.h"

class FxPlugin : public ffgl::CFFGLPlugin {
 public:
  // Builds the parameter list of `desc` (the library's descriptor by default).
  explicit FxPlugin(const fx::EffectDesc& desc = fx::effectDesc());
  ~FxPlugin() override;

  uint32_t InitGL(const ffgl::Viewport* viewport) override;
  uint32_t DeInitGL() override;
  const char* GetParameterDisplay(uint32_t index) override;
  uint32_t SetFloatParameter(uint32_t index, float value) override;
  uint32_t SetTextParameter(uint32_t index, const char* value) override;
  float GetFloatParameter(uint32_t index) override;
  const char* GetTextParameter(uint32_t index) override;
  uint32_t ProcessOpenGL(const ffgl::ProcessRecord* frame) override;
  void SetBeatInfo(float bpm, float barPhase) override;

 private:
  bool initGLObjects();
  uint32_t processFrame(const ffgl::ProcessRecord* frame);
  void buildParameters();
  void registerParameter(uint32_t index, const fx::ParamDesc& p);

  const fx::EffectDesc& desc;

  // Parameter side.
  int32_t effectParamCount = 0;
  int32_t mixIndex = -1, personIndex = -1, edgeSoftIndex = -1;
  std::vector<float> paramValues;  // host order
  std::vector<fx::ParamDesc> paramList;  // host order
  std::vector<uint32_t> effectParamIndex;  // host index of each effect parameter, in table order
  std::vector<float> effectValues;  // the effect's values in table order, gathered each frame
  std::vector<uint32_t> optionCounts;  // registered element count per entry (0: not an option list)
  char displayText[128] = {};

  // GPU side.
  std::unique_ptr<fx::Effect> effect;
  fx::Subject subject;
  fx::Program copyProgram;
  fx::Pass copyPass;  // draws the input through copyProgram while mixed out
  uint32_t vao = 0;
  bool bypassed = false;
  fx::Texture neutralMaskTexture;
  bool glReady = false;
  // The largest output side this context can draw and hold in a texture;
  // frames for a larger viewport are refused rather than handed to the driver.
  int32_t maxFrameSide = 0;
  fx::SubjectUniforms subjectBlock;  // the analyser's published values as effects read them
  fx::FrameClock clock;  // keeps its readings across GL release
  int64_t frameCount = 0;
};
