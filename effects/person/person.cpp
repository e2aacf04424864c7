// The Person effect is one pass: everything it shows comes from the mask and
// the published analysis that every effect program receives.
#include "effects/person/factory.h"
#include "fx/pass_effect.h"

namespace fx {

Effect* createPerson() { return new PassEffect(kPersonBody); }

}  // namespace fx
