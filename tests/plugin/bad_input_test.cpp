// Whatever a host passes is answered, never crashed on.
#include "tests/support/plugin_host.h"

using testhost::PluginHost;

// Every listed code is sent with no instance and must fail; codes 8 and 38 get well-formed
// records, so only the missing instance can be the cause.
TEST(BadInput, InstanceCallsWithoutAnInstanceFail) {
  PluginHost h("ZunFxPhoneLcd");
  ASSERT_TRUE(h.ok()) << h.error();
  ffgl::SetParameter sp{0, ffgl::mixedUInt(0)};
  ffgl::BeatInfo beat{120.0f, 0.0f};
  for (uint32_t code : {7u, 8u, 9u, 16u, 17u, 19u, 20u, 21u, 22u, 23u, 38u, 39u, 40u, 49u, 51u}) {
    ffgl::Mixed in = (code == 8) ? ffgl::mixedPtr(&sp) : (code == 38) ? ffgl::mixedPtr(&beat) : ffgl::mixedUInt(0);
    EXPECT_EQ(h.lib().call(code, in, nullptr).UIntValue, ffgl::kFail) << "code " << code;
  }
}

// Each record-taking code gets a null record, first the instance codes with a live instance, then
// the static ones without; instantiation from a null record must also report failure.
TEST(BadInput, NullRecordsAreRefused) {
  PluginHost h("ZunFxPhoneLcd");
  ASSERT_TRUE(h.ok()) << h.error();
  void* inst = h.instantiate();
  ASSERT_NE(inst, nullptr);
  for (uint32_t code : {8u, 17u, 20u, 23u, 38u, 39u, 51u})
    EXPECT_EQ(h.lib().callP(code, nullptr, inst), ffgl::kFail) << "instance code " << code;
  for (uint32_t code : {35u, 36u, 41u, 50u})
    EXPECT_EQ(h.lib().callP(code, nullptr), ffgl::kFail) << "static code " << code;
  ffgl::Mixed r = h.lib().call(ffgl::kInstantiateGL, ffgl::mixedPtr(nullptr));
  EXPECT_TRUE(host::instanceFailed(r.PointerValue));
  // The instance is still fine afterwards.
  EXPECT_EQ(h.lib().getFloat(inst, 8), 1.0f);
}

TEST(BadInput, UnknownAndRetiredCodesFail) {
  PluginHost h("ZunFxPhoneLcd");
  ASSERT_TRUE(h.ok()) << h.error();
  void* inst = h.instantiate();
  ASSERT_NE(inst, nullptr);
  // Each code is tried both without and with an instance, and 0xFFFFFFFF covers the top of the
  // unsigned range.
  for (uint32_t code : {1u, 3u, 11u, 12u, 14u, 24u, 37u, 42u, 52u, 1000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(h.lib().callU(code, 0), ffgl::kFail) << "code " << code;
    EXPECT_EQ(h.lib().callU(code, 0, inst), ffgl::kFail) << "code " << code << " with an instance";
  }
}

TEST(BadInput, QueriesPastTheEnd) {
  PluginHost h("ZunFxPhoneLcd", false);
  ASSERT_TRUE(h.ok()) << h.error();
  // Each query code is tried with three indices from 9 up to the largest uint32_t, and every
  // combination must fail.
  for (uint32_t code : {5u, 6u, 15u, 31u, 32u})
    for (uint32_t index : {9u, 100u, 0xFFFFFFFFu})
      EXPECT_EQ(h.lib().callU(code, index), ffgl::kFail) << "code " << code << " index " << index;
  // The three references are named for why each is refused; both element queries must fail on all
  // of them.
  ffgl::ElementRef past{4, 5}, noParam{9, 0}, notOption{0, 0};
  for (auto* ref : {&past, &noParam, &notOption}) {
    EXPECT_EQ(h.lib().callP(ffgl::kGetParameterElementName, ref), ffgl::kFail);
    EXPECT_EQ(h.lib().callP(ffgl::kGetParameterElementValue, ref), ffgl::kFail);
  }
  // The record is preset to -5 so that the check below shows a failed call left it unwritten.
  ffgl::Range range{9, -5.0f, -5.0f};
  EXPECT_EQ(h.lib().callP(ffgl::kGetRange, &range), ffgl::kFail);
  EXPECT_EQ(range.min, -5.0f);
  char buf[4] = {};
  // Parameter 9 with a four-byte buffer must fail rather than fill it.
  ffgl::GroupQuery q{9, {buf, 4}};
  EXPECT_EQ(h.lib().callP(ffgl::kGetParameterGroup, &q), ffgl::kFail);
}

TEST(BadInput, InstanceBookkeepingCalls) {
  PluginHost h("ZunFxPhoneLcd");
  ASSERT_TRUE(h.ok()) << h.error();
  void* inst = h.instantiate();
  ASSERT_NE(inst, nullptr);
  double t = 12.5;
  ffgl::HostInfo hi{"test host", "1.0"};
  ffgl::Viewport vp{0, 0, 64, 32};
  EXPECT_EQ(h.lib().callP(ffgl::kSetTime, &t, inst), ffgl::kSuccess);
  EXPECT_EQ(h.lib().callP(ffgl::kSetHostInfo, &hi, inst), ffgl::kSuccess);
  EXPECT_EQ(h.lib().callU(ffgl::kSetSampleRate, 48000, inst), ffgl::kSuccess);
  EXPECT_EQ(h.lib().callP(ffgl::kResize, &vp, inst), ffgl::kSuccess);
  EXPECT_EQ(h.lib().callU(ffgl::kConnect, 0, inst), ffgl::kSuccess);
  EXPECT_EQ(h.lib().callU(ffgl::kDisconnect, 0, inst), ffgl::kSuccess);
  EXPECT_EQ(h.lib().callU(ffgl::kGetInputStatus, 0, inst), 1u);
  EXPECT_EQ(h.lib().callU(ffgl::kGetInputStatus, 1, inst), 0u);  // no such input: not in use
  EXPECT_EQ(h.lib().callU(ffgl::kGetPluginShortName, 0), 0u);
  char name[32] = {};
  // The length given is one less than the buffer, so the zero-filled last byte keeps the name
  // terminated however much is written.
  ffgl::GroupQuery q{4, {name, sizeof name - 1}};
  EXPECT_EQ(h.lib().callP(ffgl::kGetParameterDisplayName, &q, inst), ffgl::kSuccess);
  EXPECT_STREQ(name, "Screen");
}
