/*
 * Keeps a plugin's parameters in a vector searched linearly by host index. SetParamInfo creates or
 * overwrites an entry, and the element and group setters only amend an entry that already exists.
 */
#include "ffgl/param_registry.h"

#include "ffgl/abi.h"

namespace ffgl {

RegisteredParam* ParamRegistry::find(uint32_t index) {
  for (RegisteredParam& p : params_)
    if (p.index == index) return &p;
  return nullptr;
}

const RegisteredParam* ParamRegistry::FindParam(uint32_t index) const {
  for (const RegisteredParam& p : params_)
    if (p.index == index) return &p;
  return nullptr;
}

void ParamRegistry::SetParamInfo(uint32_t index, const char* name, uint32_t type, float defaultValue) {
  RegisteredParam* p = find(index);
  if (!p) {
    // emplace_back may reallocate, so a pointer from find or FindParam taken before registering a
    // new index may no longer be valid.
    params_.emplace_back();
    p = &params_.back();
    p->index = index;
  }
  p->name = name ? name : "";
  p->type = type;
  p->defaultValue = defaultValue;
  // Re-registering drops any option elements, so element info must come after the latest
  // SetOptionParamInfo.
  p->elements.clear();
}

void ParamRegistry::SetOptionParamInfo(uint32_t index, const char* name, uint32_t elementCount,
                                            float defaultValue) {
  SetParamInfo(index, name, kTypeOption, defaultValue);
  // find cannot return null here because SetParamInfo has just made the entry; new elements start
  // with an empty name and value 0.
  find(index)->elements.resize(elementCount);
}

void ParamRegistry::SetParamElementInfo(uint32_t index, uint32_t element, const char* name, float value) {
  RegisteredParam* p = find(index);
  // An element index past the count given to SetOptionParamInfo is ignored.
  if (!p || element >= p->elements.size()) return;
  p->elements[element].name = name ? name : "";
  p->elements[element].value = value;
}

void ParamRegistry::SetParamGroup(uint32_t index, const char* group) {
  if (RegisteredParam* p = find(index)) p->group = group ? group : "";
}

}  // namespace ffgl
