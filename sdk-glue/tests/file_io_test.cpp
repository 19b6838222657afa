#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "trv/glue/file_reader.h"
#include "trv/glue/file_writer.h"
#include "trv/glue/sample.h"
#include "trv/glue/source_range.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/testsupport/not_regular_files.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

using vorlan::test::TempDir;

std::wstring widePath(const std::filesystem::path& path) { return vorlan::fromUtf8(path.string()); }

std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Small writes gather until they fill a block, which goes out whole; a
// large write into an empty block goes out directly but for its last
// partial block.
TEST(FileWriter, GathersWritesIntoBlocksAndWritesLargeOnesDirectly) {
  TempDir dir;
  const auto path = dir / "out.bin";
  constexpr uint32_t kBlock = trv::FileWriter::kBufferSize;
  trv::FileWriter writer;
  ASSERT_TRUE(writer.open(widePath(path).c_str(), "wb"));
  ASSERT_TRUE(writer.write("abc", 3));
  EXPECT_EQ(writer.pending(), 3u);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  const std::vector<uint8_t> rest(kBlock - 3, 0x5A);
  ASSERT_TRUE(writer.write(rest.data(), static_cast<uint32_t>(rest.size())));
  EXPECT_EQ(writer.pending(), 0u);
  EXPECT_EQ(std::filesystem::file_size(path), kBlock);
  const std::vector<uint8_t> large(2 * kBlock + 1, 0x6B);
  ASSERT_TRUE(writer.write(large.data(), static_cast<uint32_t>(large.size())));
  EXPECT_EQ(writer.pending(), 1u);
  EXPECT_EQ(std::filesystem::file_size(path), 3u * kBlock);
  ASSERT_TRUE(writer.seek(1));
  ASSERT_TRUE(writer.write("Q", 1));
  ASSERT_TRUE(writer.close());
  const std::string bytes = fileBytes(path);
  ASSERT_EQ(bytes.size(), 3u * kBlock + 1);
  EXPECT_EQ(bytes.substr(0, 4), "aQcZ");
  EXPECT_EQ(bytes[kBlock - 1], 0x5A);
  EXPECT_EQ(bytes[kBlock], 0x6B);
  EXPECT_EQ(bytes[3 * kBlock], 0x6B);
}

TEST(FileWriter, SizeCountsPendingBytesAndSeekToEndAppends) {
  TempDir dir;
  const auto path = dir / "grow.bin";
  trv::FileWriter writer;
  EXPECT_EQ(writer.size(), -1);
  ASSERT_TRUE(writer.open(widePath(path).c_str(), "wb+"));
  ASSERT_TRUE(writer.write("abcdef", 6));
  ASSERT_TRUE(writer.seek(2));
  EXPECT_EQ(writer.size(), 6);
  ASSERT_TRUE(writer.write("X", 1));
  ASSERT_TRUE(writer.seekToEnd());
  ASSERT_TRUE(writer.write("gh", 2));
  EXPECT_EQ(writer.size(), 8);
  ASSERT_TRUE(writer.close());
  EXPECT_EQ(fileBytes(path), "abXdefgh");
}

TEST(FileWriter, EmptyFileAndFailures) {
  TempDir dir;
  const auto path = dir / "empty.bin";
  trv::FileWriter writer;
  ASSERT_TRUE(writer.open(widePath(path).c_str(), "wb"));
  ASSERT_TRUE(writer.close());
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  EXPECT_FALSE(writer.open(widePath(dir / "missing" / "x").c_str(), "wb"));
  EXPECT_FALSE(writer.open(nullptr, "wb"));
  EXPECT_FALSE(writer.write("x", 1));
}

TEST(FileWriter, ReportsAFailedFlushOnClose) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  trv::FileWriter writer;
  ASSERT_TRUE(writer.open(L"/dev/full", "wb"));
  ASSERT_TRUE(writer.write("pending", 7));
  EXPECT_FALSE(writer.close());
}

// Bytes of another file copied in at the position, past the end and over
// bytes already written, with the writer's own bytes around them.
TEST(FileWriter, CopiesRunsOfAnotherFileAtThePosition) {
  TempDir dir;
  std::string source(3 * 1048576 + 77, '\0');
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>(i * 131 + i / 4099);
  vorlan::test::writeFile(dir / "source.bin", source);
  const int descriptor = ::open((dir / "source.bin").c_str(), O_RDONLY);
  ASSERT_GE(descriptor, 0);
  trv::FileWriter writer;
  const auto path = dir / "out.bin";
  ASSERT_TRUE(writer.open(widePath(path).c_str(), "wb+"));
  ASSERT_TRUE(writer.write("head", 4));
  ASSERT_TRUE(writer.copyFrom(descriptor, 5, source.size() - 5));
  ASSERT_TRUE(writer.write("tail", 4));
  ASSERT_TRUE(writer.seek(2));
  ASSERT_TRUE(writer.copyFrom(descriptor, 100, 3));
  ASSERT_TRUE(writer.write("!", 1));
  ASSERT_TRUE(writer.close());
  std::string expected = "head" + source.substr(5) + "tail";
  expected.replace(2, 3, source.substr(100, 3));
  expected[5] = '!';
  EXPECT_TRUE(fileBytes(path) == expected);
  // A run past the source's end is not all there.
  ASSERT_TRUE(writer.open(widePath(path).c_str(), "wb"));
  EXPECT_FALSE(writer.copyFrom(descriptor, static_cast<int64_t>(source.size()) - 2, 3));
  ::close(descriptor);
}

// A file of 1,000 bytes written at path, named with its identity.
trv::SourceRange freshFile(const std::filesystem::path& path) {
  vorlan::test::writeFile(path, std::string(1000, 'x'));
  const int descriptor = ::open(path.c_str(), O_RDONLY);
  trv::SourceRange range;
  EXPECT_TRUE(trv::describeOpenFile(descriptor, &range));
  ::close(descriptor);
  range.path = path.string();
  return range;
}

// A range names its file by path and identity; a writer copies from it only
// while it is the same, unchanged file.
TEST(SourceRange, RecordsRoundTripAndChangedFilesAreRefused) {
  TempDir dir;
  const auto path = dir / "media.bin";
  trv::SourceRange range = freshFile(path);
  range.offset = 10;
  range.length = 990;
  range.path = path.string();
  TRVDataSample* sample = nullptr;
  const uint32_t size = 4, stride = 1;
  ASSERT_EQ(trv::createDataSample(&sample, nullptr, &size, &stride, 1, nullptr, nullptr), kStatusOk);
  trv::SourceRange back;
  EXPECT_FALSE(trv::sourceRangeOf(sample, &back));
  const std::vector<uint8_t> record = trv::sourceRangeRecord(range);
  sample->setMetadata(trv::kMetaSourceRange, record.data(), static_cast<uint32_t>(record.size()));
  ASSERT_TRUE(trv::sourceRangeOf(sample, &back));
  EXPECT_EQ(back.offset, 10u);
  EXPECT_EQ(back.length, 990u);
  EXPECT_EQ(back.path, range.path);
  EXPECT_EQ(back.inode, range.inode);
  // A range past the file's end is no range.
  trv::SourceRange past = range;
  past.offset = 11;
  const std::vector<uint8_t> pastRecord = trv::sourceRangeRecord(past);
  sample->setMetadata(trv::kMetaSourceRange, pastRecord.data(), static_cast<uint32_t>(pastRecord.size()));
  EXPECT_FALSE(trv::sourceRangeOf(sample, &back));
  sample->release();

  trv::SourceFiles files;
  EXPECT_GE(files.descriptorFor(range), 0);
  EXPECT_EQ(files.descriptorFor(range), files.descriptorFor(range));
  vorlan::test::writeFile(path, std::string(1001, 'y'));  // written since
  EXPECT_EQ(files.descriptorFor(range), -1);
  trv::SourceRange missing = range;
  missing.path = (dir / "missing.bin").string();
  EXPECT_EQ(files.descriptorFor(missing), -1);
}

// Another range of the file just checked (a frame's sound after its
// picture) takes that check as it stands; once the writer forgets it, the
// file is looked at again.
TEST(SourceRange, ACheckStandsForTheSameFileUntilForgotten) {
  TempDir dir;
  const auto path = dir / "media.bin";
  const trv::SourceRange range = freshFile(path);
  trv::SourceFiles files;
  const int checked = files.descriptorFor(range);
  ASSERT_GE(checked, 0);
  vorlan::test::writeFile(path, std::string(1001, 'y'));  // written since
  EXPECT_EQ(files.descriptorChecked(range), checked);
  files.forgetCheck();
  EXPECT_EQ(files.descriptorChecked(range), -1);
  trv::SourceRange other = range;
  other.path = (dir / "other.bin").string();
  EXPECT_EQ(files.descriptorChecked(other), -1);  // not the file checked: looked at, and missing
}

// A buffer made of several pieces of one file: the pieces and the file
// round trip; a piece past the file, no piece or too many are no pieces; a
// sample of one range answers as one piece.
TEST(SourcePieces, RecordsRoundTripAndPiecesOutsideTheFileAreRefused) {
  trv::SourceRange file;
  file.device = 7;
  file.inode = 99;
  file.fileSize = 1000;
  file.modifiedNanoseconds = 12345;
  file.path = "/media/clip.mov";
  TRVDataSample* sample = nullptr;
  const uint32_t size = 4, stride = 1;
  ASSERT_EQ(trv::createDataSample(&sample, nullptr, &size, &stride, 1, nullptr, nullptr), kStatusOk);
  const auto answer = [&](const std::vector<trv::SourcePiece>& pieces, std::vector<trv::SourcePiece>* out) {
    const std::vector<uint8_t> record = trv::sourcePiecesRecord(file, pieces);
    sample->setMetadata(trv::kMetaSourcePieces, record.data(), static_cast<uint32_t>(record.size()));
    trv::SourceRange back;
    const bool found = trv::sourcePiecesOf(sample, &back, out);
    if (found) {
      EXPECT_EQ(back.path, file.path);
      EXPECT_EQ(back.inode, 99u);
      EXPECT_EQ(back.fileSize, 1000u);
      EXPECT_EQ(back.modifiedNanoseconds, 12345);
    }
    return found;
  };
  std::vector<trv::SourcePiece> back;
  ASSERT_TRUE(answer({{10, 90}, {500, 500}}, &back));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].offset, 10u);
  EXPECT_EQ(back[0].length, 90u);
  EXPECT_EQ(back[1].offset, 500u);
  EXPECT_EQ(back[1].length, 500u);
  EXPECT_FALSE(answer({{10, 90}, {501, 500}}, &back));
  EXPECT_FALSE(answer({}, &back));
  EXPECT_FALSE(answer(std::vector<trv::SourcePiece>(trv::kMaxSourcePieces + 1, {0, 1}), &back));
  sample->setMetadata(trv::kMetaSourcePieces, nullptr, 0);
  trv::SourceRange range = file;
  range.offset = 40;
  range.length = 60;
  const std::vector<uint8_t> record = trv::sourceRangeRecord(range);
  sample->setMetadata(trv::kMetaSourceRange, record.data(), static_cast<uint32_t>(record.size()));
  trv::SourceRange one;
  ASSERT_TRUE(trv::sourcePiecesOf(sample, &one, &back));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].offset, 40u);
  EXPECT_EQ(back[0].length, 60u);
  sample->release();
}

// A look at a few bytes of a range sample reads them from its file, not
// from its buffer, and only while the file is the one the range names.
TEST(SourceRange, PeekedBytesComeFromTheFile) {
  TempDir dir;
  const auto path = dir / "media.bin";
  vorlan::test::writeFile(path, std::string(10, '.') + "wxyz" + std::string(10, '.'));
  trv::SourceRange range;
  const int descriptor = ::open(path.c_str(), O_RDONLY);
  ASSERT_TRUE(trv::describeOpenFile(descriptor, &range));
  ::close(descriptor);
  range.offset = 10;
  range.length = 4;
  range.path = path.string();
  TRVDataSample* sample = nullptr;
  const uint32_t size = 4, stride = 1;
  ASSERT_EQ(trv::createDataSample(&sample, nullptr, &size, &stride, 1, nullptr, nullptr), kStatusOk);
  std::memcpy(sample->getBuffer(0), "abcd", 4);
  const std::vector<uint8_t> record = trv::sourceRangeRecord(range);
  sample->setMetadata(trv::kMetaSourceRange, record.data(), static_cast<uint32_t>(record.size()));
  char peeked[3] = {};
  ASSERT_TRUE(trv::peekBytes(sample, 1, peeked, 2));
  EXPECT_EQ(std::string(peeked, 2), "xy");
  EXPECT_FALSE(trv::peekBytes(sample, 2, peeked, 3));  // past the sample
  vorlan::test::writeFile(path, std::string(30, '-'));  // another file now
  EXPECT_FALSE(trv::peekBytes(sample, 1, peeked, 2));
  sample->setMetadata(trv::kMetaSourceRange, nullptr, 0);
  ASSERT_TRUE(trv::peekBytes(sample, 1, peeked, 3));  // from the buffer
  EXPECT_EQ(std::string(peeked, 3), "bcd");
  sample->release();
}

TEST(FileReader, ReadsWholeFilesAndLinesByWidePath) {
  TempDir dir;
  const auto path = dir / "n\u00e4me \u65e5\u672c.txt";
  const std::string longLine(10000, 'x');
  vorlan::test::writeFile(path, "first\n" + longLine + "\nlast");
  trv::FileReader reader;
  ASSERT_TRUE(reader.open(widePath(path).c_str()));
  EXPECT_EQ(reader.size(), static_cast<int64_t>(6 + 10001 + 4));
  EXPECT_EQ(reader.readLine(), "first\n");
  EXPECT_EQ(reader.readLine(), std::string(8095, 'x'));
  EXPECT_EQ(reader.readLine(), std::string(1905, 'x') + "\n");
  EXPECT_EQ(reader.readLine(), "last");
  EXPECT_TRUE(reader.eof());
  EXPECT_EQ(reader.readLine(), "");

  ASSERT_TRUE(reader.seek(2));
  char buffer[8] = {};
  int32_t length = 3;
  ASSERT_TRUE(reader.read(buffer, &length));
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::string(buffer, 3), "rst");
  length = 0;
  EXPECT_FALSE(reader.read(buffer, &length));
  length = -4;
  EXPECT_FALSE(reader.read(buffer, &length));
  EXPECT_FALSE(reader.read(nullptr, &length));
  ASSERT_TRUE(reader.seek(reader.size()));
  length = 8;
  ASSERT_TRUE(reader.read(buffer, &length));
  EXPECT_EQ(length, 0);
  // Reads at a position leave the read position where it was.
  length = 5;
  ASSERT_TRUE(reader.readAt(1, buffer, &length));
  EXPECT_EQ(std::string(buffer, 5), "irst\n");
  length = 8;
  ASSERT_TRUE(reader.readAt(reader.size() - 3, buffer, &length));
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), "ast");
  length = 8;
  ASSERT_TRUE(reader.read(buffer, &length));
  EXPECT_EQ(length, 0);
  EXPECT_FALSE(reader.readAt(-1, buffer, &length));
  reader.close();
  EXPECT_EQ(reader.size(), 0);
  EXPECT_FALSE(reader.seek(0));
}

// A scattered read fills its parts as one read of their joined run would,
// and stops at the end of the file.
TEST(FileReader, ReadsPartsAtAPosition) {
  TempDir dir;
  const auto path = dir / "parts.bin";
  std::string text;
  for (int i = 0; i < 3000; ++i) text += static_cast<char>('a' + i % 26);
  std::ofstream(path, std::ios::binary) << text;
  trv::FileReader reader;
  ASSERT_TRUE(reader.open(widePath(path).c_str()));
  std::vector<char> a(1000), b(3), c(1500);
  const trv::FileReader::Part parts[] = {{a.data(), 1000}, {b.data(), 3}, {c.data(), 0}, {c.data(), 1500}};
  int64_t got = 0;
  ASSERT_TRUE(reader.readPartsAt(7, parts, 4, &got));
  EXPECT_EQ(got, 2503);
  EXPECT_EQ(std::string(a.begin(), a.end()), text.substr(7, 1000));
  EXPECT_EQ(std::string(b.begin(), b.end()), text.substr(1007, 3));
  EXPECT_EQ(std::string(c.begin(), c.end()), text.substr(1010, 1500));
  ASSERT_TRUE(reader.readPartsAt(2000, parts, 4, &got));
  EXPECT_EQ(got, 1000);
  EXPECT_EQ(std::string(a.begin(), a.end()), text.substr(2000, 1000));
  EXPECT_FALSE(reader.readPartsAt(-1, parts, 4, &got));
  EXPECT_EQ(got, 0);
}

// A directory or a device is no file to read; a failing read is an error,
// not the end of the file (/proc/self/mem fails at offset 0).
TEST(FileReader, OnlyRegularFilesAndReadErrors) {
  TempDir dir;
  trv::FileReader reader;
  EXPECT_FALSE(reader.open(widePath(dir.path()).c_str()));
  EXPECT_EQ(reader.size(), 0);
  EXPECT_FALSE(reader.open(L"/dev/null"));
  // A named pipe that no program writes: refused at once, not waited on.
  const std::filesystem::path pipe = dir.path() / "pipe.mxf";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto opened = std::async(std::launch::async, [&] { return trv::FileReader().open(pipe.wstring().c_str()); });
  EXPECT_EQ(opened.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "no answer within 20 s";
  while (opened.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
    vorlan::test::releasePipeReaders(pipe);
  EXPECT_FALSE(opened.get());
  ASSERT_TRUE(reader.open(L"/proc/self/mem"));
  char buffer[16];
  int32_t length = sizeof buffer;
  EXPECT_FALSE(reader.read(buffer, &length));
  EXPECT_EQ(length, 0);
  length = sizeof buffer;
  EXPECT_FALSE(reader.readAt(0, buffer, &length));
  EXPECT_EQ(length, 0);
}

TEST(FileReader, MissingFile) {
  TempDir dir;
  trv::FileReader reader;
  EXPECT_FALSE(reader.open(widePath(dir / "missing").c_str()));
  EXPECT_EQ(reader.size(), 0);
  EXPECT_FALSE(reader.open(nullptr));
  int32_t length = 4;
  char buffer[4];
  EXPECT_FALSE(reader.read(buffer, &length));
}

}  // namespace
