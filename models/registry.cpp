/*
 * Maps a model name to one of the compiled-in descriptions, with the leading 'k' optional.
 */
#include "models/models.h"

namespace fx {

const ModelDesc* findModel(const std::string& name) {
  // Example: kFaceDet128 and FaceDet128 both become FaceDet128; a lone "k" stays as it is and
  // finds nothing.
  const std::string key = name.size() > 1 && name[0] == 'k' ? name.substr(1) : name;
  if (key == "PersonSeg256") return &kPersonSeg256;
  if (key == "PersonSeg144") return &kPersonSeg144;
  if (key == "FaceDet128") return &kFaceDet128;
  if (key == "PoseDet224") return &kPoseDet224;
  if (key == "PoseLandmark256") return &kPoseLandmark256;
  return nullptr;
}

// The same five names findModel accepts, in their k form.
const char* modelNames() { return "kPersonSeg256, kPersonSeg144, kFaceDet128, kPoseDet224, kPoseLandmark256"; }

}  // namespace fx
