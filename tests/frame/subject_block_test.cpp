// The analyser's published result as the block of values effect programs
// receive: every field lands in its own uniform, flags as 0 or 1, and a
// fresh result gives exactly the block effects see before any analysis.
#include <gtest/gtest.h>

#include <cstring>

#include "plugin/subject_block.h"

TEST(SubjectBlock, CarriesEachPublishedFieldToItsUniform) {
  fx::SubjectResult r;
  r.hasPerson = true;
  const float box[4] = {0.11f, 0.12f, 0.13f, 0.14f}, head[3] = {0.21f, 0.22f, 0.23f};
  const float face[4] = {0.31f, 0.32f, 0.33f, 0.34f}, pl[3] = {0.41f, 0.42f, 0.43f}, fl[3] = {0.51f, 0.52f, 0.53f};
  std::memcpy(r.personBox, box, sizeof box);
  std::memcpy(r.head, head, sizeof head);
  std::memcpy(r.faceBox, face, sizeof face);
  std::memcpy(r.personLuma, pl, sizeof pl);
  std::memcpy(r.frameLuma, fl, sizeof fl);
  r.hasAlpha = true;  // read by the analyser only

  const fx::SubjectUniforms u = fx::subjectUniforms(r);
  EXPECT_EQ(u.hasPerson, 1.0f);
  EXPECT_EQ(u.hasFace, 0.0f);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(u.personBox[i], box[i]) << i;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(u.head[i], head[i]) << i;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(u.faceBox[i], face[i]) << i;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(u.personLuma[i], pl[i]) << i;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(u.frameLuma[i], fl[i]) << i;

  r.hasPerson = false;
  r.hasFace = true;
  EXPECT_EQ(fx::subjectUniforms(r).hasPerson, 0.0f);
  EXPECT_EQ(fx::subjectUniforms(r).hasFace, 1.0f);
}

TEST(SubjectBlock, InitialResultGivesTheDefaultBlock) {
  const fx::SubjectUniforms fromResult = fx::subjectUniforms(fx::SubjectResult{});
  const fx::SubjectUniforms defaults;
  EXPECT_EQ(std::memcmp(&fromResult, &defaults, sizeof defaults), 0);
}
