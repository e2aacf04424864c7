// Loads a test photograph into `img` from FX_TESTDATA_DIR (fetched by
// scripts/fetch-testdata.sh). In CI a missing photograph fails the test;
// elsewhere the test skips with the reason.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "media/image_io.h"

#define REQUIRE_PICTURE(img, name)                                                                   \
  fx::Image img;                                                                                     \
  {                                                                                                  \
    const std::string path = std::string(FX_TESTDATA_DIR) + "/" + (name);                          \
    std::string error;                                                                               \
    if (!std::ifstream(path).good()) {                                                               \
      const char* ci = std::getenv("CI");                                                            \
      if (ci && std::string(ci) == "true") FAIL() << path << " is missing (run scripts/fetch-testdata.sh)"; \
      GTEST_SKIP() << path << " is missing; run scripts/fetch-testdata.sh to fetch the photographs";       \
    }                                                                                                \
    ASSERT_TRUE(fx::loadImage(path, img, error)) << error;                                           \
  }
