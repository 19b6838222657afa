// The walk reads each item's key and length as the MXF library does: the
// same length and length size for every BER form, and a refusal where the
// library refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <vector>

#include "klv_walk.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/file.h"
#include "vorlan/mxf/klv.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::op1ainsert {
namespace {

namespace fs = std::filesystem;

struct Read {
  uint64_t length;
  uint8_t lengthSize;
};

std::optional<Read> byWalk(const fs::path& file) {
  try {
    KlvWalk walk(file);
    const mxf::KlvHeader klv = walk.header(0);
    return Read{klv.length, klv.lengthSize};
  } catch (const mxf::Error&) {
    return std::nullopt;
  }
}

std::optional<Read> byLibrary(const fs::path& file) {
  try {
    mxf::File f(file);
    const mxf::KlvHeader klv = mxf::readKlvHeader(f);
    return Read{klv.length, klv.lengthSize};
  } catch (const mxf::Error&) {
    return std::nullopt;
  }
}

TEST(KlvWalk, ReadsEveryLengthFormAsTheLibraryDoes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> ber;
    std::optional<Read> expected;
  };
  const std::vector<Case> cases = {
      {"short", {0x10}, Read{16, 1}},
      {"one byte long", {0x81, 0x10}, Read{16, 2}},
      {"four bytes", {0x83, 0x00, 0x00, 0x10}, Read{16, 4}},
      {"seven bytes", {0x87, 0, 0, 0, 0, 0, 0, 0x10}, Read{16, 8}},
      {"eight bytes", {0x88, 0, 0, 0, 0, 0, 0, 0, 0x10}, Read{16, 9}},
      {"indefinite", {0x80}, std::nullopt},
      {"nine bytes", {0x89, 0, 0, 0, 0, 0, 0, 0, 0, 0x10}, std::nullopt},
      {"above 2^63 - 1", {0x88, 0x80, 0, 0, 0, 0, 0, 0, 0x10}, std::nullopt},
      {"past the end of the file", {0x83, 0x01, 0x00, 0x00}, std::nullopt},
      {"cut inside the length", {0x87, 0, 0}, std::nullopt},
  };
  vorlan::test::TempDir dir("klvwalk");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = {0x06, 0x0e, 0x2b, 0x34, 0x01, 0x01, 0x01, 0x02,
                                  0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};
    bytes.insert(bytes.end(), c.ber.begin(), c.ber.end());
    // A value of 16 bytes, where the case's length is whole.
    if (c.ber.size() > 1 || c.ber[0] != 0x80) bytes.resize(bytes.size() + (c.expected ? 16 : 0));
    const fs::path file = dir.path() / "item.klv";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const std::optional<Read> walk = byWalk(file), library = byLibrary(file);
    ASSERT_EQ(walk.has_value(), c.expected.has_value());
    ASSERT_EQ(library.has_value(), c.expected.has_value());
    if (!c.expected) continue;
    EXPECT_EQ(walk->length, c.expected->length);
    EXPECT_EQ(walk->lengthSize, c.expected->lengthSize);
    EXPECT_EQ(library->length, walk->length);
    EXPECT_EQ(library->lengthSize, walk->lengthSize);
  }
}

}  // namespace
}  // namespace vorlan::op1ainsert
