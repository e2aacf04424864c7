// Temporary: the effect itself lands with the GPU framework.
#include "effects/phone_lcd/factory.h"

namespace fx {
Effect* createPhoneLcd() { return nullptr; }
}  // namespace fx
