// The engine's concatenate job writing a new QuickTime file through the MOV
// writer from a ProRes base made by ffmpeg, with cuts, inserts and
// replacements from another movie: ffprobe's pictures in the order the
// operations give, the file decoding cleanly.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "completion_sink.h"
#include "concatenation_run.h"
#include "engine.h"
#include "insert_checks.h"
#include "trv/sdk.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;
using movinserttest::core;
using movinserttest::pcm;
using movinserttest::pictures;

using chaintest::frames;
using chaintest::join;
using chaintest::Operation;

int32_t concatenate(const fs::path& base, const fs::path& source, const fs::path& out,
                    const std::vector<Operation>& ops) {
  return chaintest::concatenate(core(), base, source, out, ops);
}

TEST(ConcatenateJob, OperationsInBaseOrder) {
  ASSERT_NE(core(), nullptr);
  const fs::path base = movinserttest::targetMovie();
  const fs::path source = movinserttest::sourceMovie();
  const auto B = pictures(base), S = pictures(source);
  ASSERT_EQ(B.size(), 10u);
  const struct {
    const char* name;
    std::vector<Operation> ops;
    std::vector<std::string> expected;
  } cases[] = {
      {"no operation", {}, B},
      {"cut", {{3, 0, false, 0, 0, 3, 2}}, join({frames(B, 0, 3), frames(B, 5, 5)})},
      {"insert", {{4, 3, true, 1, 4, 3, 0}}, join({frames(B, 0, 3), frames(S, 1, 4), frames(B, 3, 7)})},
      {"pictures replaced", {{4, 1, true, 0, 4, 6, 4}}, join({frames(B, 0, 6), frames(S, 0, 4)})},
      // Equal positions run in the order they were given.
      {"cut then insert", {{3, 0, false, 0, 0, 2, 3}, {4, 3, true, 0, 2, 2, 0}},
       join({frames(B, 0, 2), frames(S, 0, 2), frames(B, 5, 5)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir("movconcat_job");
    const fs::path out = dir / "out.mov";
    ASSERT_EQ(concatenate(base, source, out, c.ops), kStatusOk);
    EXPECT_EQ(pictures(out), c.expected);
    EXPECT_EQ(fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", out.string(), "-f", "null", "-"}).err,
              "");
  }
  // Replaced pictures keep the base's sound.
  fx::TempDir dir("movconcat_job");
  const fs::path out = dir / "out.mov";
  ASSERT_EQ(concatenate(base, source, out, {{4, 1, true, 0, 4, 6, 4}}), kStatusOk);
  EXPECT_EQ(pcm(out), pcm(base));
}

TEST(ConcatenateJob, Refusals) {
  const fs::path base = movinserttest::targetMovie();
  const fs::path faster = movinserttest::fasterMovie();
  fx::TempDir dir("movconcat_job");
  EXPECT_EQ(concatenate(base, faster, dir / "out.mov", {{4, 1, true, 0, 2, 3, 0}}), int32_t(kStatusIncompatibleFiles));
  EXPECT_EQ(concatenate(base, faster, dir / "out.mov", {{4, 1, false, 0, 2, 3, 0}}), int32_t(kStatusWrongPointer));
  EXPECT_EQ(concatenate(base, faster, dir / "out.mov", {{3, 0, false, -1, 0, 3, 2}}), int32_t(kStatusWrongData));
  EXPECT_FALSE(fs::exists(dir / "out.mov"));
}

}  // namespace
