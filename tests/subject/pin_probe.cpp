// A library that pins itself when asked, for the test that unloads it.
#include "subject/pin_module.h"

extern "C" __attribute__((visibility("default"))) bool probePin() { return fx::pinModule(); }
