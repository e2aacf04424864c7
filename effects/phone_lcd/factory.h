#pragma once

namespace fx {

class Effect;

// Makes a new PhoneLcd effect; the caller owns it.
Effect* createPhoneLcd();

}  // namespace fx
