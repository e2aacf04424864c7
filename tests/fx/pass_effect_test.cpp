#include "tests/fx/gl_fixture.h"
