#include <gtest/gtest.h>

#include <set>
#include <string>

#include "trv/glue/lib_info.h"
#include "trv/glue/ref_counted.h"
#include "trv/identifiers.h"

namespace {

TEST(LibInfo, ListsTheEntriesOfARegisteredLibrary) {
  TRVLibInfo* info = nullptr;
  ASSERT_EQ(trv::createLibInfoFor(&info, "trvop1ainsert"), kStatusOk);
  EXPECT_STREQ(info->getName(), "libinfo class");
  ASSERT_EQ(info->getCount(), 4);
  const int32_t expected[][2] = {{2, 10}, {2, 14}, {7, 2}, {7, 3}};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(info->getKind(i), expected[i][0]);
    EXPECT_EQ(info->getSubType(i), expected[i][1]);
  }
  EXPECT_EQ(info->release(), 0);
}

TEST(LibInfo, EmptyListsNullOutAndFailedInitialisation) {
  TRVLibInfo* info = nullptr;
  ASSERT_EQ(trv::createLibInfoFor(&info, "trvffavcencoder"), kStatusOk);
  EXPECT_EQ(info->getCount(), 0);
  info->release();
  EXPECT_EQ(trv::createLibInfoFor(nullptr, "trvmovreader"), kStatusWrongPointer);
  info = nullptr;
  EXPECT_EQ(trv::createLibInfoFor(&info, "trvr3dreader", [] { return false; }),
            kStatusNotInitialized);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(trv::createLibInfoFor(&info, "trvr3dreader", [] { return true; }), kStatusOk);
  EXPECT_EQ(info->getCount(), 2);
  info->release();
}

TEST(LibRegistrations, CoverEveryLibraryOnceWithValidKeys) {
  const auto& registrations = trv::libRegistrations();
  EXPECT_EQ(registrations.size(), 55u);
  std::set<std::string> names;
  for (const auto& r : registrations) {
    EXPECT_TRUE(names.insert(r.library).second) << r.library;
    for (const auto& e : r.entries) {
      EXPECT_NE(trv::factoryExportName(e.kind), nullptr) << r.library;
    }
  }
  // Keys served by more than one library.
  auto servers = [&](int32_t kind, int32_t subType) {
    int count = 0;
    for (const auto& r : registrations)
      for (const auto& e : r.entries) count += e.kind == kind && e.subType == subType;
    return count;
  };
  EXPECT_EQ(servers(kKindDecoder, kCodecXdcam), 2);
  EXPECT_EQ(servers(kKindDecoder, kCodecH264), 2);
  EXPECT_EQ(servers(kKindReader, kFileKindMxfOp1a), 2);
  EXPECT_EQ(servers(kKindFileInfo, kFileKindMxfOp1a), 2);
  EXPECT_EQ(servers(kKindWriter, kWrapperMov), 1);
}

class OpenableReader final : public trv::RefCounted<TRVReader> {
 public:
  static int live;
  OpenableReader() { ++live; }
  ~OpenableReader() override { --live; }
  const char* getName() override { return "test reader"; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusUnsupportedProperty; }
  TRVStatus setProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus open(const wchar_t* path) override {
    return std::wstring(path) == L"good" ? kStatusOk : kStatusReadError;
  }
  TRVStatus seek(uint32_t*) override { return kStatusOk; }
  TRVStatus read(int32_t, TRVSample**, int32_t) override { return kStatusOk; }
};
int OpenableReader::live = 0;

TEST(FactoryConventions, ReaderFactoryOpensOrReleases) {
  TRVReader* reader = nullptr;
  EXPECT_EQ(trv::createOpenedReader<OpenableReader>(&reader, L"good"), kStatusOk);
  ASSERT_NE(reader, nullptr);
  reader->release();
  EXPECT_EQ(trv::createOpenedReader<OpenableReader>(&reader, L"bad"), kStatusUnsupportedFile);
  EXPECT_EQ(reader, nullptr);
  EXPECT_EQ(trv::createOpenedReader<OpenableReader>(&reader, nullptr), kStatusWrongPointer);
  EXPECT_EQ(trv::createOpenedReader<OpenableReader>(nullptr, L"good"), kStatusWrongPointer);
  EXPECT_EQ(OpenableReader::live, 0);
  TRVReader* plain = nullptr;
  EXPECT_EQ((trv::createObject<OpenableReader, TRVReader>(&plain)), kStatusOk);
  plain->release();
  EXPECT_EQ(OpenableReader::live, 0);
}

}  // namespace
