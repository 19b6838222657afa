// Truncated and damaged movies give a status, never a crash.
#include <gtest/gtest.h>

#include "damaged_files.h"
#include "engine.h"
#include "vorlan/testsupport/temp_dir.h"

namespace movtest {
namespace {

// Opens a file both ways and reads a few frames of everything.
void exercise(const std::filesystem::path& file) {
  if (TRVFileInfo* info = fileInfo(file)) {
    info->getTimecode();
    info->release();
  }
  TRVReader* r = reader(file);
  if (r == nullptr) return;
  for (int32_t f = -1; f < 6; ++f) {
    TRVSample* s = nullptr;
    r->read(f, &s, 7);
    trv::safeRelease(&s);
  }
  TRVProperty record = trv::makeProperty(kPropBitRate);
  r->getProperty(&record);
  record = trv::makeProperty(kPropTrackTableValue);
  r->getProperty(&record);
  record = trv::makeProperty(kPropGopInfo);
  r->setProperty(&record);
  r->release();
}

TEST(MovHostile, TruncatedAndDamagedFilesGiveAStatus) {
  ASSERT_NE(core(), nullptr);
  fx::TempDir dir;
  forEachDamagedFile(dir.path(), exercise);
}

}  // namespace
}  // namespace movtest
