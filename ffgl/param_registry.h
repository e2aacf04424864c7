// The parameters a plugin instance registers, as the host queries them
// (name, type, default, group, option elements). Every instance carries one;
// the dispatcher answers the host's static queries from the prototype's.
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

class ParamRegistry {
 public:
  ParamRegistry() = default;
  virtual ~ParamRegistry() = default;

  uint32_t GetNumParams() const { return static_cast<uint32_t>(params_.size()); }
  const RegisteredParam* FindParam(uint32_t index) const;
  const std::vector<RegisteredParam>& Params() const { return params_; }

 protected:
  // Registers (or re-registers) the parameter at `index`.
  void SetParamInfo(uint32_t index, const char* name, uint32_t type, float defaultValue);
  void SetOptionParamInfo(uint32_t index, const char* name, uint32_t elementCount, float defaultValue);
  void SetParamElementInfo(uint32_t index, uint32_t element, const char* name, float value);
  void SetParamGroup(uint32_t index, const char* group);

 private:
  RegisteredParam* find(uint32_t index);

  std::vector<RegisteredParam> params_;  // in registration order
};

}  // namespace ffgl
