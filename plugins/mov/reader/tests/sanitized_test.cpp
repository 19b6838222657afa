// The plug-in's objects driven directly under the address and undefined
// behaviour sanitizers, on damaged movies and on well-formed ones.
#include <gtest/gtest.h>

#include "damaged_files.h"
#include "mov_file_info.h"
#include "mov_parser.h"
#include "trv/property.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fx = vorlan::test;

// Asserts nothing and drops the results of most calls, so a file that is refused still passes; a
// test fails here only if a call crashes or a sanitizer reports.
void exercise(const std::filesystem::path& file) {
  auto* info = new vorlan::mov::MOVFileInfo();
  // The wide string is a temporary, so the pointer is valid only until this call returns.
  info->open(file.wstring().c_str());
  TRVProperty record = trv::makeProperty(kPropMetadataItem);
  // Asked even when open failed, so the query also runs on an object without a usable movie.
  info->getProperty(&record);
  info->release();
  auto* parser = new vorlan::mov::MovParser();
  if (parser->open(file.wstring().c_str()) == kStatusOk) {
    // Starts at -1 to ask for a frame before the first; in a movie of fewer than six frames the
    // last rounds also ask past its end.
    for (int32_t f = -1; f < 6; ++f) {
      TRVSample* s = nullptr;
      parser->read(f, &s, 7);
      trv::safeRelease(&s);
    }
    for (int32_t id : {kPropBitRate, kPropMaxSampleSize, kPropTrackTableValue, kPropGopLength, kPropAudioTrack}) {
      record = trv::makeProperty(id);
      parser->getProperty(&record);
    }
  }
  // Outside the branch, so a parser that refused the file is released too.
  parser->release();
}

TEST(MovSanitized, DamagedFiles) {
  fx::TempDir dir;
  movtest::forEachDamagedFile(dir.path(), exercise);
}

TEST(MovSanitized, WellFormedFiles) {
  exercise(fx::fixture(fx::recipes::proresMovWithTimecode()));
}

}  // namespace
