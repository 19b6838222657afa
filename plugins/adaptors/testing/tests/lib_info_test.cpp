// The entries every adaptor and pass-through library registers, read from
// each library's own CreateLibInfo export.
#include <gtest/gtest.h>

#include "vorlan/adaptortest/chain_testing.h"

namespace {

using vorlan::adaptortest::libEntries;

// A library without the export fails the status checks, as libEntries then leaves its initial
// values. The checks are EXPECTs, so one failing library does not hide the next.
TEST(AdaptorLibraries, RegisterTheirEntries) {
  struct Case {
    const char* library;
    std::vector<std::pair<int32_t, int32_t>> entries;
  };
  // Vectors compare in order, so trvuncompencoder must list {4, 4} before {4, 5}.
  const Case cases[] = {
      {"trvgopreader", {{1, 14}}},     {"trvreversereader", {{1, 16}}}, {"trvparallelfilter", {{6, 5}}},
      {"trvimxeditor", {{10, 10}}},    {"trvdummyreader", {{1, 1}}},    {"trvuncompdecoder", {{3, 4}}},
      {"trvuncompencoder", {{4, 4}, {4, 5}}},
  };
  for (const Case& c : cases) {
    // Adds the library's name to a failure message, which the shared loop would not otherwise
    // tell.
    SCOPED_TRACE(c.library);
    const auto lib = libEntries(c.library);
    EXPECT_EQ(lib.nullOutStatus, kStatusWrongPointer);
    EXPECT_EQ(lib.status, kStatusOk);
    EXPECT_EQ(lib.name, "libinfo class");
    EXPECT_EQ(lib.entries, c.entries);
  }
}

}  // namespace
