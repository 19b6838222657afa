// Each caption library exports its library info and its factory only.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "trv/exports.h"
#include "trv/lib.h"
#include "vorlan/core/dynamic_library.h"
#include "caption_testing.h"
#include "vorlan/testsupport/end_status_filter.h"
#include "vorlan/testsupport/file_size_limit.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

#include <filesystem>

namespace captiontest {
namespace {

namespace vt = vorlan::test;

struct Library {
  const char* name;
  const char* factory;
  int32_t kind, subType;
};

TEST(CaptionFileExports, LibraryInfoAndFactoryOnly) {
  const Library libraries[] = {{"trvsccreader", "CreateReader", 1, 10},
                               {"trvsccwriter", "CreateWriter", 2, 17},
                               {"trvmccreader", "CreateReader", 1, 11},
                               {"trvmccwriter", "CreateWriter", 2, 18},
                               {"trvccdecoder", "CreateDecoder", 3, 15},
                               {"trvccencoder", "CreateEncoder", 4, 15}};
  for (const Library& l : libraries) {
    const auto path = vt::distDir() / "plugins" / "plugin" / (std::string(l.name) + ".so");
    const vt::RunResult nm = vt::runProgram("/usr/bin/nm", {"-D", "--defined-only", path.string()});
    ASSERT_EQ(nm.rawStatus, 0) << nm.err;
    std::vector<std::string> symbols;
    std::istringstream in(nm.out);
    for (std::string address, type, name; in >> address >> type >> name;) symbols.push_back(name);
    std::sort(symbols.begin(), symbols.end());
    std::vector<std::string> expected = {"CreateLibInfo", l.factory};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(symbols, expected) << l.name;

    vorlan::core::DynamicLibrary library(path.string());
    auto create = library.function<TRVCreateLibInfoFunction>(kCreateLibInfoExport);
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create(nullptr), kStatusWrongPointer);
    TRVLibInfo* info = nullptr;
    ASSERT_EQ(create(&info), kStatusOk);
    ASSERT_EQ(info->getCount(), 1);
    EXPECT_EQ(info->getKind(0), l.kind);
    EXPECT_EQ(info->getSubType(0), l.subType);
    info->release();
    // A null out pointer (or path): 2.
    if (l.kind == 3 || l.kind == 4) {
      auto factory = library.function<TRVCreateFilterFunction>(l.factory);
      ASSERT_NE(factory, nullptr);
      EXPECT_EQ(factory(nullptr), kStatusWrongPointer);
      TRVFilter* filter = nullptr;
      ASSERT_EQ(factory(&filter), kStatusOk);
      EXPECT_EQ(filter->release(), 0);
    } else {
      auto factory = library.function<TRVCreateReaderFunction>(l.factory);
      ASSERT_NE(factory, nullptr);
      EXPECT_EQ(factory(nullptr, L"x"), kStatusWrongPointer);
    }
  }
}

// A write that fails once the file is open (the disk full) gives 18 for
// the frame it failed on and at the end, and leaves nothing behind.
TEST(CaptionFileExports, WritersReportAWriteThatFailsMidFile) {
  vt::TempDir dir("caption-exports");
  const std::filesystem::path targets[] = {dir / "full.scc", dir / "full.mcc"};
  for (const auto& target : targets) {
    SCOPED_TRACE(target.filename().string());
    TRVFilter* writer = target.extension() == ".scc" ? sccWriter(target) : mccWriter(target);
    ASSERT_NE(writer, nullptr);
    auto* behind = new vt::EndStatusFilter;
    writer->append(behind);
    TRVStatus status = kStatusOk;
    {
      vt::FileSizeLimit limit(4096);
      for (int32_t frame = 0; frame < 100000 && status == kStatusOk; ++frame) {
        TRVSample* sample = pairSample(frame, static_cast<uint16_t>(0x9420 + frame % 2));
        status = writer->process(sample);
        sample->release();
      }
      EXPECT_EQ(status, kStatusWriteError);
      EXPECT_EQ(writer->endOfStream(1, 0), kStatusWriteError);
    }
    writer->release();
    // The job's sink behind learns the failure, not the run's success.
    EXPECT_EQ(behind->told, int32_t(kStatusWriteError));
    behind->release();
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// What both writers share: a target that cannot be put in place gives 18
// and leaves only what stood there; a reader of a missing file gives 15.
TEST(CaptionFileExports, WritersReportATargetTheyCannotPutInPlace) {
  vt::TempDir dir("caption-exports");
  std::filesystem::create_directories(dir / "taken.scc" / "inside");
  std::filesystem::create_directories(dir / "taken.mcc" / "inside");
  TRVFilter* writers[] = {sccWriter(dir / "taken.scc"), mccWriter(dir / "taken.mcc")};
  for (TRVFilter* writer : writers) {
    ASSERT_NE(writer, nullptr);
    TRVSample* sample = pairSample(0, 0x9420);
    EXPECT_EQ(writer->process(sample), kStatusOk);
    EXPECT_EQ(writer->endOfStream(1, 0), kStatusWriteError);
    sample->release();
    writer->release();
  }
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) entries += entry.is_directory() ? 1 : 100;
  EXPECT_EQ(entries, 2u);
  EXPECT_EQ(sccReader(dir / "missing.scc"), nullptr);
  EXPECT_EQ(mccReader(dir / "missing.mcc"), nullptr);
  TRVReader* reader = nullptr;
  EXPECT_EQ(createReaderStatus("trvsccreader", (dir / "missing.scc").wstring().c_str(), &reader), kStatusReadError);
  EXPECT_EQ(createReaderStatus("trvmccreader", (dir / "missing.mcc").wstring().c_str(), &reader), kStatusReadError);
  EXPECT_EQ(reader, nullptr);
  EXPECT_EQ(createReaderStatus("trvsccreader", nullptr, &reader), kStatusWrongPointer);
}

}  // namespace
}  // namespace captiontest
