#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "vorlan/common/block_writer.h"

namespace vorlan {
namespace {

namespace fs = std::filesystem;
constexpr size_t kBlock = BlockWriter::kBlockSize;
using Runs = BlockWriter::Runs;
constexpr Runs kRunModes[] = {Runs::Behind, Runs::Inline};

const char* runsName(Runs runs) { return runs == Runs::Behind ? "runs behind the caller" : "runs inline"; }

// A folder of the test's own, removed after it.
class Scratch {
 public:
  Scratch() : dir_(fs::temp_directory_path() / ("vorlan-block-writer-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
  }
  ~Scratch() { fs::remove_all(dir_); }
  fs::path operator()(const std::string& name) const { return dir_ / name; }

 private:
  fs::path dir_;
};

std::vector<uint8_t> contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A source file of numbered bytes.
std::vector<uint8_t> makeSource(const fs::path& path, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
  return bytes;
}

// One step: bytes of their own (copy false) or a run of the source.
struct Step {
  bool copy;
  size_t size;
  uint64_t from = 0;
};

struct Case {
  const char* what;
  std::vector<Step> steps;
  uint64_t start = 0;  // where the writer starts; the file holds zeros before it
};

TEST(BlockWriter, WritesAndCopiedRunsMakeTheFileInTheirOrder) {
  const Scratch scratch;
  const fs::path sourcePath = scratch("source");
  const std::vector<uint8_t> source = makeSource(sourcePath, 8 * kBlock + 1000);
  std::vector<Step> pieces;  // more pieces in one block than its pipe holds
  for (uint64_t i = 0; i < 400; ++i) pieces.insert(pieces.end(), {{true, 10, i * 1901}, {false, 3}});
  // Runs that fill the pipe, then bytes of its own more than its last
  // piece takes: those go out behind it.
  // Pictures with their sound between them, as a movie's chunk holds them:
  // each run goes past a block into the next.
  std::vector<Step> pictures;
  for (uint64_t i = 0; i < 12; ++i) pictures.insert(pictures.end(), {{true, 331292 + i * 977, 40 + i * 4099}, {false, 11520}});
  std::vector<Step> filled;
  for (uint64_t i = 0; i < 255; ++i) filled.push_back({true, 10, i * 4096 % (3 * kBlock)});
  filled.push_back({false, 5000});
  const Case cases[] = {
      {"small writes only", {{false, 20}, {false, 512}, {false, 1}}},
      {"a run inside one block", {{false, 532}, {true, 300000, 17}, {false, 11520}}},
      {"runs across several blocks", {{false, 532}, {true, 2 * kBlock + 5, 3}, {false, 20}, {true, kBlock, 999}}},
      {"a whole-block write into an empty block", {{false, 3 * kBlock + 7}, {false, 9}}},
      {"a large write after a partial block", {{false, 100}, {false, 2 * kBlock}, {true, 1, 0}}},
      {"exactly one block", {{false, kBlock - 20}, {true, 20, 40}}},
      {"long runs starting on a page", {{false, 4096}, {true, 200000, 3}, {false, 20}, {true, 2 * kBlock, 1}}},
      {"a long run right at the start", {{true, 3 * kBlock + 5, 77}}},
      {"long runs from a page and from off the pages of the source, onto pages",
       {{false, 4096}, {true, kBlock + 100, 8192}, {false, 4096 - 100}, {true, 5 * kBlock + 4096, 40}}},
      {"nothing", {}},
      {"from an odd place, runs and writes across the grid",
       {{false, 8}, {true, 250000, 5}, {true, kBlock + 3, 1000}, {false, 2 * kBlock + 1}},
       174514},
      {"a whole-block write from an odd place", {{false, 3 * kBlock + 7}, {true, 10, 0}}, 2490},
      {"many small runs and writes", pieces},
      {"a full pipe, then bytes of its own", filled},
      {"pictures and their sound, each picture across the grid", pictures, 36},
      {"a run of more than two blocks into a block begun", {{false, 100}, {true, 2 * kBlock + 4097, 40}, {false, 7}}},
      {"small and large bytes of its own between runs", {{true, 1000, 17}, {false, 100}, {false, 8000}, {true, 500, 3}}},
  };
  const int fd = ::open(sourcePath.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  for (const Runs runs : kRunModes)
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + runsName(runs));
    const fs::path target = scratch("target");
    const int out = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out, 0);
    std::vector<uint8_t> expected(c.start, 0);
    {
      BlockWriter writer(out, c.start, true, runs);
      for (const Step& s : c.steps) {
        if (s.copy) {
          ASSERT_TRUE(writer.copyFrom(fd, s.from, s.size));
          expected.insert(expected.end(), source.begin() + static_cast<std::ptrdiff_t>(s.from),
                          source.begin() + static_cast<std::ptrdiff_t>(s.from + s.size));
        } else {
          std::vector<uint8_t> own(s.size);
          for (size_t i = 0; i < s.size; ++i) own[i] = static_cast<uint8_t>(expected.size() + i * 3);
          ASSERT_TRUE(writer.write(own.data(), own.size()));
          expected.insert(expected.end(), own.begin(), own.end());
        }
        EXPECT_EQ(writer.position(), expected.size());
      }
      ASSERT_TRUE(writer.flush());
    }
    ::close(out);
    EXPECT_EQ(contents(target), expected);
  }
  ::close(fd);
}

TEST(BlockWriter, MovingBackRewritesInPlaceAndTheEndStays) {
  const Scratch scratch;
  const fs::path target = scratch("moved");
  const int out = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  for (const Runs runs : kRunModes) {
    SCOPED_TRACE(runsName(runs));
    ASSERT_EQ(::ftruncate(out, 0), 0);
    // A block that goes out behind the caller, then one filled after the
    // move over the same place: the later bytes stay.
    std::vector<uint8_t> expected(2 * kBlock + 300, 0xAB);
    BlockWriter writer(out, 0, true, runs);
    ASSERT_TRUE(writer.write(expected.data(), 100));
    ASSERT_TRUE(writer.write(expected.data() + 100, expected.size() - 100));
    ASSERT_TRUE(writer.moveTo(10));
    const uint8_t patch[4] = {1, 2, 3, 4};
    ASSERT_TRUE(writer.write(patch, sizeof patch));
    EXPECT_EQ(writer.position(), 14u);
    // A write of whole blocks over bytes that may still be on their way.
    ASSERT_TRUE(writer.moveTo(kBlock - 50));
    const std::vector<uint8_t> over(kBlock + 50, 0xCD);
    ASSERT_TRUE(writer.write(over.data(), over.size()));
    ASSERT_TRUE(writer.flush());
    std::copy(patch, patch + 4, expected.begin() + 10);
    std::copy(over.begin(), over.end(), expected.begin() + kBlock - 50);
    EXPECT_EQ(contents(target), expected);
  }
  ::close(out);
}

TEST(BlockWriter, AStreamIsWrittenInOrder) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::vector<uint8_t> got;
  std::thread reader([&] {
    uint8_t buffer[65536];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) got.insert(got.end(), buffer, buffer + n);
  });
  std::vector<uint8_t> expected;
  {
    BlockWriter writer(ends[1], 0, false);
    for (size_t size : {size_t{20}, kBlock + 3, size_t{5000}}) {
      std::vector<uint8_t> own(size, static_cast<uint8_t>(size));
      ASSERT_TRUE(writer.write(own.data(), own.size()));
      expected.insert(expected.end(), own.begin(), own.end());
    }
    EXPECT_FALSE(writer.moveTo(0));
    ASSERT_TRUE(writer.flush());
  }
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);
  EXPECT_EQ(got, expected);
}

TEST(BlockWriter, ATargetForAppendingGetsEveryByteThroughTheBlock) {
  // Such a file takes no splice: what the pipe held comes back and goes on.
  const Scratch scratch;
  const std::vector<uint8_t> source = makeSource(scratch("source"), 2 * kBlock);
  const int fd = ::open(scratch("source").c_str(), O_RDONLY);
  const int out = ::open(scratch("appended").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_GE(out, 0);
  {
    BlockWriter writer(out, 0, true);
    ASSERT_TRUE(writer.write(source.data(), 100));
    ASSERT_TRUE(writer.copyFrom(fd, 100, kBlock));
    ASSERT_TRUE(writer.copyFrom(fd, kBlock + 100, kBlock - 150));
    // Bytes of its own behind a run in the pipe.
    ASSERT_TRUE(writer.write(source.data() + 2 * kBlock - 50, 50));
    ASSERT_TRUE(writer.flush());
  }
  ::close(out);
  EXPECT_EQ(contents(scratch("appended")), source);

  // A pipe full of runs with bytes of its own behind it: they come back
  // after the runs.
  const int full = ::open(scratch("full").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  ASSERT_GE(full, 0);
  std::vector<uint8_t> expected;
  {
    BlockWriter writer(full, 0, true);
    for (uint64_t i = 0; i < 255; ++i) {
      const uint64_t from = i * 4096 % (2 * kBlock);
      ASSERT_TRUE(writer.copyFrom(fd, from, 10));
      expected.insert(expected.end(), source.begin() + static_cast<std::ptrdiff_t>(from),
                      source.begin() + static_cast<std::ptrdiff_t>(from + 10));
    }
    ASSERT_TRUE(writer.write(source.data(), 5000));
    expected.insert(expected.end(), source.begin(), source.begin() + 5000);
    ASSERT_TRUE(writer.flush());
  }
  ::close(full);
  ::close(fd);
  EXPECT_EQ(contents(scratch("full")), expected);
}

TEST(BlockWriter, ARunOfTheFileWrittenIsCopiedAsItWasRead) {
  // The run's pages are overwritten by the block it goes out in.
  const Scratch scratch;
  const fs::path path = scratch("self");
  std::vector<uint8_t> expected = makeSource(path, 100000);
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  {
    BlockWriter writer(fd, 50000, true);
    ASSERT_TRUE(writer.copyFrom(fd, 0, 60000));
    ASSERT_TRUE(writer.flush());
  }
  ::close(fd);
  expected.resize(110000);
  std::copy(expected.begin(), expected.begin() + 60000, expected.begin() + 50000);
  EXPECT_EQ(contents(path), expected);
}

TEST(BlockWriter, ARunOfTheFileWrittenAfterOneInThePipeKeepsTheirOrder) {
  // The block gathers the other file's run in its pipe; the run of the file
  // being written (through a descriptor of its own) is read, so what the
  // pipe holds goes out first. The same whether the writer looks the
  // files up or the caller names them.
  for (const bool named : {false, true}) {
    const Scratch scratch;
    std::vector<uint8_t> expected = makeSource(scratch("self"), 100000);
    const std::vector<uint8_t> other = makeSource(scratch("other"), 1000);
    const int fd = ::open(scratch("self").c_str(), O_RDWR);
    const int selfFd = ::open(scratch("self").c_str(), O_RDONLY);
    const int otherFd = ::open(scratch("other").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_GE(selfFd, 0);
    ASSERT_GE(otherFd, 0);
    const auto identity = [](int descriptor) {
      struct stat st {};
      ::fstat(descriptor, &st);
      return vorlan::FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
    };
    const vorlan::FileIdentity self = identity(selfFd), another = identity(otherFd);
    {
      BlockWriter writer(fd, expected.size(), true);
      ASSERT_TRUE(writer.copyFrom(otherFd, 0, other.size(), named ? &another : nullptr));
      ASSERT_TRUE(writer.copyFrom(selfFd, 0, 5000, named ? &self : nullptr));
      ASSERT_TRUE(writer.flush());
    }
    ::close(otherFd);
    ::close(selfFd);
    ::close(fd);
    const std::vector<uint8_t> head(expected.begin(), expected.begin() + 5000);
    expected.insert(expected.end(), other.begin(), other.end());
    expected.insert(expected.end(), head.begin(), head.end());
    EXPECT_EQ(contents(scratch("self")), expected) << (named ? "named" : "looked up");
  }
}

TEST(BlockWriter, FailuresAreReported) {
  const Scratch scratch;
  // A device with no room: the block that goes out fails.
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  {
    BlockWriter writer(full, 0, false);
    std::vector<uint8_t> bytes(100, 1);
    EXPECT_TRUE(writer.write(bytes.data(), bytes.size()));
    EXPECT_FALSE(writer.flush());
    std::vector<uint8_t> large(kBlock, 2);
    EXPECT_FALSE(writer.write(large.data(), large.size()));
  }
  ::close(full);
  // A run past the end of its source.
  const fs::path sourcePath = scratch("short");
  makeSource(sourcePath, 1000);
  const int fd = ::open(sourcePath.c_str(), O_RDONLY);
  const fs::path target = scratch("target-short");
  const int out = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_GE(out, 0);
  BlockWriter writer(out, 0, true);
  EXPECT_FALSE(writer.copyFrom(fd, 500, 1000));
  EXPECT_FALSE(writer.copyFrom(-1, 0, 10));
  EXPECT_TRUE(writer.copyFrom(-1, 0, 0));
  ::close(fd);
  ::close(out);
}

TEST(BlockWriter, ARunThatFailsBehindTheCallerIsReportedByFlush) {
  // Long runs of whole pages past the end of their source, from on and off
  // its pages.
  const Scratch scratch;
  makeSource(scratch("short"), 100000);
  const int fd = ::open(scratch("short").c_str(), O_RDONLY);
  const int out = ::open(scratch("target").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_GE(out, 0);
  for (const uint64_t from : {uint64_t{0}, uint64_t{40}}) {
    SCOPED_TRACE(from);
    BlockWriter writer(out, 0, true);
    writer.copyFrom(fd, from, 50 * 4096);
    EXPECT_FALSE(writer.flush());
    EXPECT_FALSE(writer.copyFrom(fd, 0, 10));
    EXPECT_FALSE(writer.write("x", 1));
  }
  ::close(fd);
  ::close(out);
}

TEST(BlockWriter, RunsStillOnTheirWayAreCopiedFromTheFileGivenAfterItsDescriptorCloses) {
  const Scratch scratch;
  const std::vector<uint8_t> source = makeSource(scratch("source"), 6 * kBlock);
  const std::vector<uint8_t> other(6 * kBlock, 0x55);
  std::ofstream(scratch("other"), std::ios::binary)
      .write(reinterpret_cast<const char*>(other.data()), static_cast<std::streamsize>(other.size()));
  const int out = ::open(scratch("target").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  std::vector<uint8_t> expected;
  {
    BlockWriter writer(out, 0, true);
    // Runs from on and off the source's pages, onto the file's pages, and
    // one through the pipe; each source descriptor closed (and its number
    // taken by another file) as soon as the call returns.
    for (const uint64_t from : {uint64_t{0}, uint64_t{40}, uint64_t{kBlock + 4096}, uint64_t{77}}) {
      const size_t length = from == 77 ? 5000 : 2 * kBlock;
      const int fd = ::open(scratch("source").c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(writer.copyFrom(fd, from, length));
      ::close(fd);
      const int reused = ::open(scratch("other").c_str(), O_RDONLY);
      EXPECT_EQ(reused, fd);
      expected.insert(expected.end(), source.begin() + static_cast<std::ptrdiff_t>(from),
                      source.begin() + static_cast<std::ptrdiff_t>(from + length));
      const size_t pad = 4096 - expected.size() % 4096;
      if (pad != 4096) {
        const std::vector<uint8_t> own(pad, 0xEE);
        ASSERT_TRUE(writer.write(own.data(), own.size()));
        expected.insert(expected.end(), own.begin(), own.end());
      }
      ::close(reused);
    }
    ASSERT_TRUE(writer.flush());
  }
  ::close(out);
  EXPECT_EQ(contents(scratch("target")), expected);
}

}  // namespace
}  // namespace vorlan
