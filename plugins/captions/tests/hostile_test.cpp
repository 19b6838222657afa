// Hostile caption files and packets, under the sanitizers: every one gives
// 15 or is read with its bad lines skipped, and no access leaves a buffer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mcc_reader.h"
#include "mcc_writer.h"
#include "scc_reader.h"
#include "scc_writer.h"
#include "trv/glue/captions.h"
#include "trv/glue/sample.h"
#include "trv/property_payloads.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace vt = vorlan::test;

std::string repeated(const std::string& word, size_t n, const std::string& separator = " ") {
  std::string text;
  for (size_t i = 0; i < n; ++i) text += (i ? separator : "") + word;
  return text;
}

std::string binary(size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>((i * 37 + 11) % 256));
  return text;
}

// Opens text with a reader, then reads around every frame it may hold and
// sends the rate properties.
template <typename Reader>
TRVStatus openAndRead(const std::string& text) {
  Reader* reader = new Reader();
  const TRVStatus opened = reader->openText(text);
  for (int32_t rate : {0, 24, 25, 30, 50, 60, 1000}) {
    TRVProperty record = trv::makeProperty(trv::prop::FrameRate{.numerator = rate, .denominator = 1});
    reader->setProperty(&record);
    for (int32_t f : {-1, 0, 1, 2, 30, 1000, 100000, INT32_MAX}) {
      TRVSample* s = nullptr;
      EXPECT_EQ(reader->read(f, &s, 4), kStatusOk);
      if (s != nullptr) s->release();
    }
  }
  reader->release();
  return opened;
}

struct HostileFile {
  const char* what;
  std::string body;
};

TEST(HostileCaptionFiles, SccGivesFifteenOrSkipsTheLine) {
  const std::string header = "Scenarist_SCC V1.0\n\n";
  const HostileFile files[] = {
      {"10,000 words", "00:00:00:00\t" + repeated("9420", 10000) + "\n"},
      {"9,000 characters", "00:00:00:00\t" + std::string(9000, 'f') + "\n"},
      {"frames over 60", "00:00:00:61\t9420\n\n00:00:01:99\t9420 9420\n"},
      {"hours 99", "99:59:59:29\t9420 9420\n\n00:00:00:00\t9420\n"},
      {"out of time order", "00:00:10:00\t9420\n\n00:00:01:00\t9420\n\n00:00:20:00\t9420\n"},
      {"NUL and binary bytes", "00:00:00:00\t94\0" "20 9420\n" + binary(3000) + "\n"},
      {"binary only", binary(70000)},
      {"huge numbers", "99999999999:99999999999:9999999999:999999999\t9420\n"},
  };
  for (const HostileFile& f : files) {
    const TRVStatus status = openAndRead<vorlan::sccreader::SccReader>(header + f.body);
    EXPECT_TRUE(status == kStatusOk || status == kStatusReadError) << f.what;
  }
}

TEST(HostileCaptionFiles, MccGivesFifteenOrSkipsTheLine) {
  const std::string header = "File Format=MacCaption_MCC V1.0\nTime Code Rate=30\n\n";
  const std::string cdp = "T13S134f43Z0772e2fc9420R74Z07";
  const HostileFile files[] = {
      {"10,000 words", "00:00:00:00\t" + repeated("fc9420", 10000) + "\n"},
      {"9,000 characters", "00:00:00:00\tT" + std::string(9000, 'O') + "\n"},
      {"frames over 60", "00:00:00:61\t" + cdp + "\n00:00:00:01\t" + cdp + "\n"},
      {"hours 99", "99:59:59:29\t" + cdp + "\n00:00:00:00\t" + cdp + "\n"},
      {"out of time order", "00:00:10:00\t" + cdp + "\n00:00:01:00\t" + cdp + "\n"},
      {"NUL and binary bytes", "00:00:00:00\t" + cdp + std::string(1, '\0') + "ff\n" + binary(3000) + "\n"},
      {"short packets", "00:00:00:00\tT\n00:00:00:01\t74\n00:00:00:02\tS74\n00:00:00:03\t" + cdp + "\n"},
      {"binary only", binary(70000)},
  };
  for (const HostileFile& f : files) {
    const TRVStatus status = openAndRead<vorlan::mccreader::MccReader>(header + f.body);
    EXPECT_TRUE(status == kStatusOk || status == kStatusReadError) << f.what;
  }
  EXPECT_EQ(openAndRead<vorlan::mccreader::MccReader>("Time Code Rate=99999999999\n00:00:00:00\t" + cdp + "\n"),
            kStatusReadError);  // the first line is never the rate line
}

// Caption packets whose lengths lie: DC and cc_count past the buffer, and
// buffers too short for a header.
TEST(HostileCaptionFiles, WritersWalkOnlyTheBytesAPacketHas) {
  const std::vector<std::vector<uint8_t>> buffers = {
      {0x61, 0x01, 0x00, 0x09, 0xFF, 0x96, 0x69, 0x20, 0x4F, 0xC3, 0, 1, 0x71},
      {0x61, 0x01, 0x00, 0x09, 0xFF, 0x96, 0x69, 0x20, 0x4F, 0x43, 0, 1, 0x72, 0xFF, 0xFC, 0x94},
      {0x61, 0x01, 0x00, 0x09, 0x03, 0x96, 0x69, 0x20},
      {0x61, 0x01, 0x00, 0x09, 0x00},
      {0x41, 0x05, 0x00, 0x07, 0xF0, 0x61},
      {0x61, 0x01},
      {},
  };
  vt::TempDir dir("caption-hostile");
  TRVFilter* writers[] = {new vorlan::sccwriter::SccWriter(), new vorlan::mccwriter::MccWriter()};
  static_cast<vorlan::sccwriter::SccWriter*>(writers[0])->setPath((dir / "x.scc").wstring().c_str());
  static_cast<vorlan::mccwriter::MccWriter*>(writers[1])->setPath((dir / "x.mcc").wstring().c_str());
  for (TRVFilter* writer : writers) {
    for (const auto& buffer : buffers) {
      TRVDataSample* data = nullptr;
      const uint32_t size = static_cast<uint32_t>(buffer.size()), stride = 1;
      ASSERT_EQ(trv::createDataSample(&data, nullptr, &size, &stride, 1, nullptr, nullptr), kStatusOk);
      if (!buffer.empty()) std::memcpy(data->getBuffer(0), buffer.data(), buffer.size());
      TRVSample* sample = nullptr;
      ASSERT_EQ(trv::createSample(&sample, nullptr, nullptr, data, nullptr, 0, 0, 1000, 0, -5), kStatusOk);
      data->release();
      EXPECT_EQ(writer->process(sample), kStatusOk);
      sample->release();
    }
    EXPECT_EQ(writer->endOfStream(1, 0), kStatusOk);
    writer->release();
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "x.scc"));
  EXPECT_TRUE(std::filesystem::exists(dir / "x.mcc"));
}

}  // namespace
