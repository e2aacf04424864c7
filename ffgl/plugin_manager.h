// The parameter registry and static capabilities of a plugin, as the host
// queries them. Every instance carries one; the dispatcher answers the
// host's static queries from the prototype instance's registry.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ffgl {

struct ParamElement {
  std::string name;
  float value = 0.0f;
};

struct RegisteredParam {
  uint32_t index = 0;
  std::string name;
  uint32_t type = 0;  // host parameter type number
  float defaultValue = 0.0f;
  std::string group;
  std::vector<ParamElement> elements;  // option lists only
};

class CFFGLPluginManager {
 public:
  CFFGLPluginManager() = default;
  virtual ~CFFGLPluginManager() = default;

  uint32_t GetNumParams() const { return static_cast<uint32_t>(params_.size()); }
  const RegisteredParam* FindParam(uint32_t index) const;
  const std::vector<RegisteredParam>& Params() const { return params_; }
  int GetMinInputs() const { return minInputs_; }
  int GetMaxInputs() const { return maxInputs_; }
  bool SupportsTopLeftTextureOrientation() const { return topLeft_; }

 protected:
  void SetMinInputs(int n) { minInputs_ = n; }
  void SetMaxInputs(int n) { maxInputs_ = n; }
  void SetTopLeftTextureOrientation(bool on) { topLeft_ = on; }

  // Registers (or re-registers) the parameter at `index`.
  void SetParamInfo(uint32_t index, const char* name, uint32_t type, float defaultValue);
  void SetParamInfof(uint32_t index, const char* name, uint32_t type) { SetParamInfo(index, name, type, 0.0f); }
  void SetOptionParamInfo(uint32_t index, const char* name, uint32_t elementCount, float defaultValue);
  void SetParamElementInfo(uint32_t index, uint32_t element, const char* name, float value);
  void SetParamGroup(uint32_t index, const char* group);

 private:
  RegisteredParam* find(uint32_t index);

  std::vector<RegisteredParam> params_;  // in registration order
  int minInputs_ = 0;
  int maxInputs_ = 0;
  bool topLeft_ = false;
};

}  // namespace ffgl
