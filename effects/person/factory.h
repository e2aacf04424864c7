#pragma once

namespace fx {

class Effect;

// Makes a new Person effect; the caller owns it.
Effect* createPerson();

// Effect body of the Person views (defines effect()).
extern const char* const kPersonBody;

}  // namespace fx
