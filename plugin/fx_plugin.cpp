#include "plugin/fx_plugin.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>

#include "plugin/log.h"
#include "plugin/param_text.h"

namespace {

// The frame's own parameters, appended after the effect's.
const fx::ParamDesc kMixParam = {"Mix", int32_t(fx::ParamType::Float), 1.0f, "Mix", nullptr, "0|100|%.0f %%"};
const fx::ParamDesc kPersonParam = {"Person", int32_t(fx::ParamType::Option), 0.0f, "Person",
                                    "Auto|AI Person|Input Alpha|Whole Frame", nullptr};
const fx::ParamDesc kEdgeSoftParam = {"Edge Soft", int32_t(fx::ParamType::Float), 0.25f, "Person", nullptr,
                                      "0|100|%.0f %%"};

}  // namespace

FxPlugin::FxPlugin(const fx::EffectDesc& d) : ffgl::CFFGLPlugin(false), desc(d) {
  SetMinInputs(1);
  SetMaxInputs(1);
  buildParameters();
  effect.reset(desc.factory ? desc.factory() : nullptr);
}

FxPlugin::~FxPlugin() {
  // No GL calls here: the host's GL release came first.
  effect.reset();
}

void FxPlugin::buildParameters() {
  effectParamCount = desc.paramCount > 0 ? desc.paramCount : 0;
  if (desc.paramTable) paramList.assign(desc.paramTable, desc.paramTable + effectParamCount);
  else effectParamCount = 0;
  mixIndex = static_cast<int32_t>(paramList.size());
  paramList.push_back(kMixParam);
  if (desc.flags & fx::kSubjectIsolation) {
    personIndex = static_cast<int32_t>(paramList.size());
    paramList.push_back(kPersonParam);
    edgeSoftIndex = static_cast<int32_t>(paramList.size());
    paramList.push_back(kEdgeSoftParam);
  }
  paramValues.assign(paramList.size(), 0.0f);
  optionCounts.assign(paramList.size(), 0);
  for (size_t i = 0; i < paramList.size(); ++i) {
    paramValues[i] = paramList[i].defaultValue;
    registerParameter(static_cast<uint32_t>(i), paramList[i]);
  }
}

void FxPlugin::registerParameter(uint32_t index, const fx::ParamDesc& p) {
  const char* name = p.name ? p.name : "";
  switch (static_cast<fx::ParamType>(p.type)) {
    case fx::ParamType::Float:
      SetParamInfo(index, name, ffgl::kTypeStandard, paramValues[index]);
      SetParamDefault(index, p.defaultValue);
      break;
    case fx::ParamType::Bool:
      SetParamInfo(index, name, ffgl::kTypeBoolean, p.defaultValue > 0.5f ? 1.0f : 0.0f);
      break;
    case fx::ParamType::Event:
      SetParamInfo(index, name, ffgl::kTypeEvent, 0.0f);
      break;
    case fx::ParamType::Option: {
      std::vector<std::string> elements = fx::splitOptions(p.options);
      optionCounts[index] = static_cast<uint32_t>(elements.size());
      SetOptionParamInfo(index, name, optionCounts[index], p.defaultValue);
      for (size_t j = 0; j < elements.size(); ++j)
        SetParamElementInfo(index, static_cast<uint32_t>(j), elements[j].c_str(), static_cast<float>(j));
      break;
    }
    default:
      return;  // keeps its slot and stored value, but the host never sees it
  }
  if (p.group && p.group[0]) SetParamGroup(index, p.group);
}

// --- parameter values ----------------------------------------------------

uint32_t FxPlugin::SetFloatParameter(uint32_t index, float value) {
  if (index >= paramValues.size() || !std::isfinite(value)) return ffgl::kFail;
  float hi = 1.0f;
  if (paramList[index].type == int32_t(fx::ParamType::Option))
    hi = optionCounts[index] > 1 ? static_cast<float>(optionCounts[index] - 1) : 0.0f;
  paramValues[index] = value < 0.0f ? 0.0f : (value > hi ? hi : value);
  return ffgl::kSuccess;
}

uint32_t FxPlugin::SetTextParameter(uint32_t, const char*) { return ffgl::kFail; }

float FxPlugin::GetFloatParameter(uint32_t index) {
  return index < paramValues.size() ? paramValues[index] : 0.0f;
}

const char* FxPlugin::GetTextParameter(uint32_t) { return ""; }

const char* FxPlugin::GetParameterDisplay(uint32_t index) {
  displayText[0] = '\0';
  if (index >= paramList.size()) return displayText;
  fx::formatDisplay(paramList[index], paramValues[index], displayText, sizeof displayText);
  return displayText;
}

void FxPlugin::SetBeatInfo(float bpm, float barPhase) {
  if (std::isfinite(bpm) && bpm > 0.0f && bpm < 1000.0f) bpm_ = bpm;
  if (!std::isfinite(barPhase) || std::fabs(barPhase) >= 1e6f) return;
  // |phase| < 1e6 < 2^23 here, so the fraction is exact; negative phases wrap.
  float frac = barPhase - std::floor(barPhase);
  barPhase_ = (frac >= 0.0f && frac < 1.0f) ? frac : 0.0f;
}

// --- GL life cycle and frames ----------------------------------------------

uint32_t FxPlugin::InitGL(const ffgl::Viewport* viewport) {
  fx::flushLog();
  if (viewport) StoreViewport(*viewport);
  while (glGetError() != GL_NO_ERROR) {
  }
  bool ok = true;
  if (vao == 0) glGenVertexArrays(1, &vao);
  ok = vao != 0;
  if (ok && effect) ok = effect->initGL();
  if (ok && (desc.flags & fx::kSubjectIsolation)) ok = subject.initGL();
  glReady = ok;
  if (ok) return ffgl::kSuccess;
  fx::log("%s: GL init failed", desc.displayName);
  return ffgl::kFail;
}

uint32_t FxPlugin::DeInitGL() {
  if (effect) effect->deinitGL();
  subject.deinitGL();
  if (vao) glDeleteVertexArrays(1, &vao);
  vao = 0;
  glReady = false;
  return ffgl::kSuccess;
}

uint32_t FxPlugin::ProcessOpenGL(const ffgl::ProcessRecord*) {
  fx::flushLog();
  return ffgl::kFail;  // frames come with the GPU framework
}
