// A pinned library stays mapped after the host's last dlclose, so an analysis
// worker can never outlive its code; an unpinned one goes away.

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(PinModule, PinnedLibraryOutlivesItsLastClose) {
  for (bool pin : {false, true}) {
    void* library = dlopen(FX_PIN_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    if (pin) {
      auto probePin = reinterpret_cast<bool (*)()>(dlsym(library, "probePin"));
      ASSERT_NE(probePin, nullptr);
      EXPECT_TRUE(probePin());
      EXPECT_TRUE(probePin());  // once per process: the second call only reports
    }
    dlclose(library);
    void* still = dlopen(FX_PIN_PROBE, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still != nullptr, pin) << (pin ? "pinned" : "not pinned");
    if (still) dlclose(still);
  }
}

}  // namespace
