/*
 * Checks BER lengths on byte arrays, KLV headers and values on small files and a FIFO, and the
 * File class that carries them. The triplets are put together by hand, so each expected offset is
 * a sum of key, length and value sizes. The File tests keep the wanted bytes in a vector beside
 * the file and compare the two after seeks, copies, patches and reads of several sizes.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "vorlan/mxf/error.h"
#include "vorlan/mxf/file.h"
#include "vorlan/mxf/klv.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::mxf {
namespace {

// One encoded length and what it must decode to. The size counts the bytes of the length field
// itself, first byte included: 83 00 00 68 has value 104 and size 4.
struct BerCase {
  std::vector<uint8_t> bytes;
  uint64_t value;
  uint8_t size;
};

TEST(BerLength, DecodesShortAndLongForms) {
  const BerCase cases[] = {
      {{0x00}, 0, 1},
      {{0x7F}, 127, 1},
      {{0x81, 0x80}, 128, 2},
      {{0x83, 0x00, 0x00, 0x68}, 104, 4},
      {{0x84, 0x01, 0x02, 0x03, 0x04}, 0x01020304, 5},
      {{0x88, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x7FFFFFFFFFFFFFFFull, 9},
  };
  for (const auto& c : cases) {
    const BerLength got = decodeBer(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(got.value, c.value);
    EXPECT_EQ(got.size, c.size);
  }
}

TEST(BerLength, RefusesMalformedLengths) {
  const std::vector<std::vector<uint8_t>> bad = {
      {},                                                          // nothing
      {0x80},                                                      // indefinite
      {0x89, 0, 0, 0, 0, 0, 0, 0, 0, 1},                           // nine length bytes
      {0x82, 0x01},                                                // truncated
      {0x88, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},      // above 2^63 - 1
  };
  for (const auto& b : bad) EXPECT_THROW(decodeBer(b.data(), b.size()), Error);
}

TEST(BerLength, EncodesToWhatDecodes) {
  const struct {
    uint64_t value;
    // A lower bound on the whole encoded field, first byte included. The value 5 with a minimum of
    // 4 becomes 83 00 00 05, while 1 << 40 needs six value bytes and so takes 7 although 1 would
    // do.
    size_t minSize;
    size_t size;
  } cases[] = {{5, 1, 1}, {200, 1, 2}, {5, 4, 4}, {0x123456, 1, 4}, {0x123456, 9, 9}, {1ull << 40, 1, 7}};
  for (const auto& c : cases) {
    uint8_t buf[kMaxBerSize] = {};
    ASSERT_EQ(encodeBer(c.value, buf, c.minSize), c.size);
    const BerLength back = decodeBer(buf, c.size);
    EXPECT_EQ(back.value, c.value);
    EXPECT_EQ(back.size, c.size);
  }
  uint8_t buf[16];
  // The buffer has room for 16 bytes, so it is the requested size that is refused: a first byte
  // and at most eight value bytes make nine.
  EXPECT_THROW(encodeBer(1, buf, 10), Error);
}

// The two fill keys differ only in byte 7, the register version, which isFillKey has to disregard.
const uint8_t kFill1[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01, 0x03, 0x01, 0x02, 0x10, 0x01, 0, 0, 0};
const uint8_t kFill2[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x10, 0x01, 0, 0, 0};
const uint8_t kOther[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x05, 0x01, 0};

TEST(Klv, FillKeyOfEitherRegisterVersion) {
  EXPECT_TRUE(isFillKey(UL::fromBytes(kFill1)));
  EXPECT_TRUE(isFillKey(UL::fromBytes(kFill2)));
  EXPECT_FALSE(isFillKey(UL::fromBytes(kOther)));
}

// Joins a key, the length bytes exactly as given and a value of valueSize bytes. The length is not
// worked out from valueSize, so a test can make the two disagree.
std::string klv(const uint8_t* key, const std::vector<uint8_t>& ber, size_t valueSize, char fillByte) {
  std::string out(reinterpret_cast<const char*>(key), 16);
  out.append(ber.begin(), ber.end());
  out.append(valueSize, fillByte);
  return out;
}

TEST(Klv, ReadsPastFillItemsToTheNextKey) {
  test::TempDir dir;
  const std::string bytes = klv(kFill2, {0x83, 0, 0, 3}, 3, 0) + klv(kFill1, {0x02}, 2, 0) + klv(kOther, {0x04}, 4, 'x');
  test::writeFile(dir / "a.mxf", bytes);
  File file(dir / "a.mxf");
  const KlvHeader h = readNextNonFillHeader(file);
  EXPECT_EQ(h.key, UL::fromBytes(kOther));
  // The first fill item takes 16 + 4 + 3 = 23 bytes and the second 16 + 1 + 2 = 19, so the key
  // that counts starts at 42.
  EXPECT_EQ(h.keyOffset, 16u + 4 + 3 + 16 + 1 + 2);
  EXPECT_EQ(h.length, 4u);
  EXPECT_EQ(h.lengthSize, 1u);
  // The last argument is the largest value the caller accepts, and it is inclusive: a limit of 4
  // admits these four bytes, while further down a limit of 7 refuses eight.
  const auto value = readKlvValue(file, h, 4);
  EXPECT_EQ(std::string(value.begin(), value.end()), "xxxx");
  EXPECT_EQ(file.tell(), bytes.size());
}

TEST(Klv, RefusesDamagedTriplets) {
  test::TempDir dir;
  const uint8_t notSmpte[16] = {0x01, 0x02};
  // Each case must fail while the header is read, before a value is asked for. In the first, the
  // length byte 0x10 promises 16 bytes and only 4 follow.
  const std::string cases[] = {
      klv(kOther, {0x10}, 4, 0),      // value runs past the end of the file
      std::string(reinterpret_cast<const char*>(kOther), 10),  // file ends inside the key
      klv(kOther, {0x84, 0}, 0, 0),   // file ends inside the length
      klv(notSmpte, {0x01}, 1, 0),    // not a SMPTE key
  };
  for (const auto& bytes : cases) {
    test::writeFile(dir / "b.mxf", bytes);
    File file(dir / "b.mxf");
    EXPECT_THROW(readKlvHeader(file), Error);
  }
}

TEST(Klv, ValueLongerThanTheCallersLimitIsRefused) {
  test::TempDir dir;
  test::writeFile(dir / "c.mxf", klv(kOther, {0x08}, 8, 0));
  File file(dir / "c.mxf");
  const KlvHeader h = readKlvHeader(file);
  EXPECT_THROW(readKlvValue(file, h, 7), Error);
}

}  // namespace
}  // namespace vorlan::mxf

namespace vorlan::mxf {
namespace {

// A FIFO cannot seek: the file counts the bytes passed, moves forward by
// reading and refuses to go back; KLVs read as from a regular file.
TEST(Klv, ReadsFromAStreamThatCannotSeek) {
  vorlan::test::TempDir dir;
  const auto fifo = dir / "stream";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<uint8_t> bytes;
  appendKl(bytes, kFillKey, 3, 4);
  bytes.insert(bytes.end(), {1, 2, 3});
  UL key = kFillKey;
  // Changing one byte past the SMPTE prefix gives a key that still reads as a KLV key but no
  // longer as fill.
  key.bytes[13] = 0x7e;
  appendKl(bytes, key, 5000, 4);
  bytes.insert(bytes.end(), 5000, 9);
  // Opening one end of a FIFO blocks until the other end is opened, so writing and reading need
  // separate threads. The lambda holds bytes and fifo by reference; both must stay alive and
  // unchanged until the join.
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    size_t at = 0;
    while (at < bytes.size()) {
      // A pipe may take only part of what is offered, so the loop goes on from the number of bytes
      // accepted.
      const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::close(fd);
  });
  {
    File file(fifo);
    EXPECT_FALSE(file.seekable());
    const KlvHeader second = readNextNonFillHeader(file);
    EXPECT_EQ(second.key, key);
    EXPECT_EQ(second.keyOffset, 23u);
    // The second key starts at 23, and its 16 key bytes and 4 length bytes bring the position to
    // 43, the first byte of the value.
    EXPECT_EQ(file.tell(), 43u);
    file.seek(43 + 4000);
    // The refused seek must leave the position alone: 4000 of the 5000 value bytes are passed, and
    // the read below takes exactly the 1000 that remain.
    EXPECT_THROW(file.seek(10), Error);
    uint8_t rest[1000];
    file.readExact(rest, sizeof rest);
    EXPECT_EQ(rest[999], 9);
    // Having taken the last byte is not yet the end. On a stream the end shows only when a further
    // read returns nothing.
    EXPECT_FALSE(file.atEnd());
    EXPECT_EQ(file.read(rest, 1), 0u);
    EXPECT_TRUE(file.atEnd());
  }
  writer.join();
}

}  // namespace
}  // namespace vorlan::mxf

namespace vorlan::mxf {
namespace {

// A file a writer creates: its own bytes and runs of another file in order,
// patched in place after a seek back, read back before it is closed, its
// size counting the bytes not yet written out.
TEST(CreatedFile, WritesCopiesPatchesAndReadsBack) {
  vorlan::test::TempDir dir;
  std::vector<uint8_t> source(700000);
  // The pattern repeats every 253 bytes, which does not divide a power of two. A run displaced by
  // 4096 bytes would be 48 steps out of phase and fail the comparison.
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i % 253);
  {
    File s(dir / "source", File::Mode::Create);
    s.write(source.data(), source.size());
    // Closing writes out what is still buffered, so the plain descriptor opened next sees all
    // 700000 bytes.
    s.close();
  }
  const int fd = ::open((dir / "source").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> expected(532, 0x11);
  File file(dir / "made.mxf", File::Mode::Create);
  file.write(expected.data(), expected.size());
  file.copyFrom(fd, 1234, 600000);
  expected.insert(expected.end(), source.begin() + 1234, source.begin() + 1234 + 600000);
  const std::vector<uint8_t> tail(11520, 0x22);
  file.write(tail.data(), tail.size());
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(file.tell(), expected.size());
  EXPECT_EQ(file.size(), expected.size());
  file.seek(100);
  const uint8_t patch[3] = {7, 8, 9};
  file.write(patch, sizeof patch);
  std::copy(patch, patch + 3, expected.begin() + 100);
  // Reads bytes 98 to 103, the three patched ones with neighbours on both sides, so a patch that
  // is misplaced or too long shows as well.
  file.seek(98);
  uint8_t back[6];
  file.readExact(back, sizeof back);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 6), std::vector<uint8_t>(expected.begin() + 98, expected.begin() + 104));
  // A run past the end of its source raises.
  file.seek(expected.size());
  // Only ten of the twenty bytes exist. The position was moved to the end first, so whatever a
  // failed copy might write falls behind the bytes compared below.
  EXPECT_THROW(file.copyFrom(fd, source.size() - 10, 20), Error);
  file.close();
  ::close(fd);
  std::vector<uint8_t> got(expected.size());
  File reread(dir / "made.mxf");
  reread.readExact(got.data(), got.size());
  EXPECT_EQ(got, expected);
}

// Reads of a file opened for reading give its bytes whatever a short read
// fetches at once: reads inside, across and past the block, after seeks
// back and forth, and at the end.
TEST(ReadFile, ShortReadsOfAnySizeGiveTheSameBytes) {
  vorlan::test::TempDir dir;
  // Three full blocks and 77 bytes more, so the last block is a partial one.
  std::vector<uint8_t> bytes(3 * File::kShortRead + 77);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 % 251);
  {
    File made(dir / "bytes", File::Mode::Create);
    made.write(bytes.data(), bytes.size());
    made.close();
  }
  const struct {
    uint64_t at;
    size_t length;
  } reads[] = {{0, 20}, {20, 600}, {5000, 1}, {100, File::kShortRead + 3}, {bytes.size() - 10, 10}, {17, 5000}};
  for (const size_t shortRead : {size_t{1}, size_t{16}, size_t{512}, File::kShortRead, 4 * File::kShortRead}) {
    SCOPED_TRACE(shortRead);
    File file(dir / "bytes");
    file.setShortRead(shortRead);
    // A setting above File::kShortRead is cut down to it, as the last size in the list shows.
    EXPECT_EQ(file.shortRead(), std::min(shortRead, File::kShortRead));
    for (const auto& r : reads) {
      std::vector<uint8_t> got(r.length);
      file.seek(r.at);
      file.readExact(got.data(), got.size());
      EXPECT_EQ(got, std::vector<uint8_t>(bytes.begin() + long(r.at), bytes.begin() + long(r.at + r.length)));
      EXPECT_EQ(file.tell(), r.at + r.length);
    }
    uint8_t past[8];
    file.seek(bytes.size() - 3);
    // Unlike readExact, read returns fewer bytes at the end of the file: three of the eight asked
    // for.
    EXPECT_EQ(file.read(past, sizeof past), 3u);
    EXPECT_TRUE(file.atEnd());
  }
}

// Bytes that cannot be written out raise, at the latest when the file is
// closed.
TEST(CreatedFile, ADeviceWithoutRoomRaisesAtClose) {
  // On Linux /dev/full opens normally and fails every write for lack of space. The 1000 bytes have
  // to stay buffered in write, which must not raise here, so that the error comes out of close.
  File file("/dev/full", File::Mode::Create);
  const std::vector<uint8_t> bytes(1000, 1);
  file.write(bytes.data(), bytes.size());
  EXPECT_THROW(file.close(), Error);
}

}  // namespace
}  // namespace vorlan::mxf
