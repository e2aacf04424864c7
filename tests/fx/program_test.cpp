// fx::Program: build, failure logging, and the uniform-location cache.
#include "fx/program.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "fx/shaders.h"
#include "tests/fx/gl_counters.h"
#include "tests/fx/gl_fixture.h"

namespace fxtest {
namespace {

// The uniforms are chosen for the cache tests: uA is a prefix of uAB, and uP is an array, so
// lookups by prefix or by array name would give different answers from lookups by exact name.
const std::string kFragment = fx::passFragmentSource(R"(
in vec2 vUV;
out vec4 fragColor;
uniform float uUsed;
uniform float uUnused;   // never read: the driver drops it
uniform float uA;
uniform float uAB;
uniform float uP[4];
void main() { fragColor = vec4(uUsed + uA + uAB + uP[1], vUV, 1.0); }
)");

// Each of these fails at compile time on an undeclared identifier, so build reports the failure
// per stage rather than at link.
const char* const kBrokenVertex = "#version 410 core\nvoid main() { gl_Position = undefinedThing; }\n";
const char* const kBrokenFragment = "#version 410 core\nout vec4 fragColor;\nvoid main() { fragColor = nope; }\n";
// Compiles, but declares a function nobody defines: only linking fails.
const char* const kUnlinkableFragment =
    "#version 410 core\nout vec4 fragColor;\nfloat missing();\nvoid main() { fragColor = vec4(missing()); }\n";

using ProgramTest = GLTest;

// The uniform cache stores -1 results as well as real locations: five lookups of the dropped
// uniform and two of uUsed cost two driver calls in all.
TEST_F(ProgramTest, DroppedUniformCostsOneDriverLookupPerBuild) {
  fx::Program p;
  ASSERT_TRUE(p.build(fx::kFullscreenVertex, kFragment.c_str(), "t"));
  // The expected totals count only the lookups below, so counting starts at this construction,
  // after the first build.
  GLCounters count;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p.uniform("uUnused"), -1);
  EXPECT_GE(p.uniform("uUsed"), 0);
  EXPECT_GE(p.uniform("uUsed"), 0);
  EXPECT_EQ(GLCounters::getUniformLocation, 2);

  ASSERT_TRUE(p.build(fx::kFullscreenVertex, kFragment.c_str(), "t"));  // a new build empties the cache
  EXPECT_EQ(p.uniform("uUnused"), -1);
  EXPECT_EQ(p.uniform("uUnused"), -1);
  // The tally is cumulative: the two earlier calls plus one, because the rebuild emptied the cache
  // and only the first uUnused lookup after it reached the driver.
  EXPECT_EQ(GLCounters::getUniformLocation, 3);
  p.release();
}

TEST_F(ProgramTest, NamesAreComparedExactly) {
  fx::Program p;
  ASSERT_TRUE(p.build(fx::kFullscreenVertex, kFragment.c_str(), "t"));
  GLCounters count;
  // Distinct locations for uA and uAB show that a name is matched in full, not as a prefix of a
  // longer cached name.
  const GLint a = p.uniform("uA"), ab = p.uniform("uAB");
  ASSERT_GE(a, 0);
  ASSERT_GE(ab, 0);
  EXPECT_NE(a, ab);
  EXPECT_GE(p.uniform("uP[0]"), 0);
  EXPECT_EQ(p.uniform("uP"), p.uniform("uP[0]"));  // same location, separate entries
  EXPECT_EQ(p.uniform("uA"), a);
  EXPECT_EQ(p.uniform("uAB"), ab);
  EXPECT_EQ(GLCounters::getUniformLocation, 4);  // uA, uAB, uP[0], uP
  // Case matters too.
  EXPECT_EQ(p.uniform("ua"), -1);
  p.release();
}

TEST_F(ProgramTest, LookupWithoutProgramIsCachedUntilTheNextBuild) {
  fx::Program p;
  GLCounters count;
  EXPECT_EQ(p.uniform("uUsed"), -1);
  EXPECT_EQ(p.uniform("uUsed"), -1);
  // With no program built, uniform answers -1 without calling the driver.
  EXPECT_EQ(GLCounters::getUniformLocation, 0);
  ASSERT_TRUE(p.build(fx::kFullscreenVertex, kFragment.c_str(), "t"));
  EXPECT_GE(p.uniform("uUsed"), 0);
  // The -1 answers given before the build are not reused after it: this lookup reached the driver.
  EXPECT_EQ(GLCounters::getUniformLocation, 1);
  p.release();
  EXPECT_EQ(p.uniform("uUsed"), -1);  // released: no program, no driver call
  EXPECT_EQ(GLCounters::getUniformLocation, 1);
}

// build compiles the fragment stage even after the vertex stage failed, and logs each failure with
// the label and stage tag, vertex first.
TEST_F(ProgramTest, BothBrokenStagesAreLoggedVertexFirst) {
  LogCapture::install();
  fx::Program p;
  EXPECT_FALSE(p.build(kBrokenVertex, kBrokenFragment, "broken"));
  EXPECT_EQ(p.id(), 0u);
  ASSERT_EQ(LogCapture::lines().size(), 2u);
  // rfind(prefix, 0) == 0 is a starts-with test on the logged line.
  EXPECT_EQ(LogCapture::lines()[0].rfind("shader 'broken' (vs) failed: ", 0), 0u) << LogCapture::lines()[0];
  EXPECT_EQ(LogCapture::lines()[1].rfind("shader 'broken' (fs) failed: ", 0), 0u) << LogCapture::lines()[1];
  EXPECT_GT(LogCapture::lines()[1].size(), std::string("shader 'broken' (fs) failed: ").size());  // driver text
}

TEST_F(ProgramTest, LinkFailureIsLoggedAndLeavesNoProgram) {
  LogCapture::install();
  fx::Program p;
  GLCounters count;
  EXPECT_FALSE(p.build(fx::kFullscreenVertex, kUnlinkableFragment, "unlinked"));
  EXPECT_EQ(p.id(), 0u);
  // The program object made for linking is deleted when linking fails, and id goes back to 0.
  EXPECT_EQ(GLCounters::deleteProgram, 1);
  ASSERT_EQ(LogCapture::lines().size(), 1u);
  EXPECT_EQ(LogCapture::lines()[0].rfind("program 'unlinked' link failed: ", 0), 0u) << LogCapture::lines()[0];
}

TEST_F(ProgramTest, RebuildDeletesTheOldProgramAlsoWhenTheNewOneFails) {
  LogCapture::install();
  fx::Program p;
  ASSERT_TRUE(p.build(fx::kFullscreenVertex, kFragment.c_str(), "t"));
  const GLuint first = p.id();
  ASSERT_TRUE(p.build(fx::kFullscreenVertex, kFragment.c_str(), "t"));
  // A successful rebuild deletes the previous program.
  EXPECT_FALSE(glIsProgram(first));
  const GLuint second = p.id();
  EXPECT_FALSE(p.build(fx::kFullscreenVertex, kBrokenFragment, "t"));
  // A failed rebuild also deletes the program it replaces and leaves id at 0.
  EXPECT_FALSE(glIsProgram(second));
  EXPECT_EQ(p.id(), 0u);
  // One line only: the vertex stage is valid, so only the broken fragment stage is logged.
  EXPECT_EQ(LogCapture::lines().size(), 1u);
}

TEST_F(ProgramTest, ReleaseOfAnEmptyWrapperMakesNoGLCall) {
  fx::Program p;
  ASSERT_TRUE(p.build(fx::kFullscreenVertex, kFragment.c_str(), "t"));
  GLCounters count;
  p.release();
  p.release();
  fx::Program never;
  never.release();
  // One deletion across three releases: the repeated release and the release of a wrapper that was
  // never built make no GL call.
  EXPECT_EQ(GLCounters::deleteProgram, 1);
}

TEST_F(ProgramTest, NullNameIsAProgrammingError) {
  fx::Program p;
  // A null name throws std::logic_error rather than returning -1.
  EXPECT_THROW(p.uniform(nullptr), std::logic_error);
}

}  // namespace
}  // namespace fxtest
