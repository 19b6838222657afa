// The DPP editor on our writer's AS-11 / UK DPP files: every setter's value
// reads back through the DPP info and MediaInfo, only header metadata bytes
// change, values equal to the file's leave it byte for byte as it was, and
// an edit that does not fit is refused untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "dpp_doubles.h"
#include "op1a_file_info.h"
#include "trv/core.h"
#include "trv/exports.h"
#include "trv/glue/chain_filter.h"
#include "trv/identifiers.h"
#include "trv/property_payloads.h"
#include "vorlan/core/dynamic_library.h"
#include "vorlan/dppeditor/dpp_editor_factory.h"
#include "vorlan/mxf/header_navigation.h"
#include "vorlan/mxf/in_place_header.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "writer_driver.h"

namespace vorlan::dppedit {
namespace {

namespace fs = std::filesystem;
using op1a::test::FullDppInfo;

constexpr uint32_t kStart = 900000;  // the fixture's start time code in frames

// A file of our writer with the AS-11 core, UK DPP and segmentation frameworks
// of FullDppInfo.
fs::path dppFile(const fs::path& out) {
  {
    op1a::test::WriterJob job;
    job.codec = kCodecProRes;
    job.quality = 0;
    job.width = 320;
    job.height = 180;
    job.startTimecode = int32_t(kStart);
    job.frames = op1a::test::framesFromFolder(vorlan::test::fixtureSequence(
        {"dppedit_proxy_%04d.prores", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-frames:v", "14",
                                       "-c:v", "prores_ks", "-profile:v", "0", "-f", "image2"}}));
    job.audio = {{2, 24, 1, {1, 2}, "en"}};
    job.pcm = op1a::test::testPcm(14 * 1920, 2, 24);
    auto* source = new FullDppInfo();
    auto* sourceInfo = new op1a::test::DppFileInfo(source);
    TRVProperty r;
    r.put(trv::prop::FileInfo{kPropFileInfo, sourceInfo});
    job.extra.push_back(r);
    const uint32_t status = op1a::test::runWriter(job, out).endStatus;
    sourceInfo->release();
    if (status != 0) throw std::runtime_error("the writer failed");
  }
  return out;
}

std::vector<uint8_t> bytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The completion sink: the status of the last end of the stream.
class Sink final : public trv::ChainFilter {
 public:
  Sink() : ChainFilter({}) {}
  const char* getName() override { return "sink"; }
  TRVStatus process(TRVSample*) override { return kStatusOk; }
  TRVStatus endOfStream(int32_t flag, int32_t status) override {
    ends.push_back({flag, status});
    return kStatusOk;
  }
  std::vector<std::pair<int32_t, int32_t>> ends;
};

struct Edited {
  std::vector<std::pair<int32_t, int32_t>> ends;
};

Edited edit(const fs::path& file, const std::function<void(TRVDPPInfoEditor&)>& setters) {
  auto* sink = new Sink();
  TRVDPPInfoEditor* editor = nullptr;
  EXPECT_EQ(createDppEditor(&editor, sink, kStart, 14, file), kStatusOk);
  Edited out;
  if (editor != nullptr) {
    setters(*editor);
    editor->commit();
    editor->release();
  }
  out.ends = sink->ends;
  sink->release();
  return out;
}

TRVDPPInfo* dppInfoOf(const fs::path& file, op1a::Op1aFileInfo*& info) {
  info = new op1a::Op1aFileInfo();
  if (!info->open(file.wstring().c_str())) return nullptr;
  TRVDPPInfo* dpp = nullptr;
  info->getDPPInfo(&dpp);
  return dpp;
}

void expectOnlyHeaderChanged(const std::vector<uint8_t>& before, const fs::path& file) {
  const std::vector<uint8_t> after = bytesOf(file);
  ASSERT_EQ(before.size(), after.size());
  mxf::InPlaceHeader header(file);
  for (size_t i = 0; i < before.size(); ++i)
    if (before[i] != after[i]) {
      ASSERT_GE(i, header.start());
      ASSERT_LT(i, header.end());
    }
}

using TextSet = void (TRVDPPInfoEditor::*)(const wchar_t*);
using TextGet = const wchar_t* (TRVDPPInfo::*)();
using NumberSet = void (TRVDPPInfoEditor::*)(int32_t);
using NumberGet = int32_t (TRVDPPInfo::*)();

struct TextRow {
  const char* name;
  TextSet set;
  TextGet get;
};
struct NumberRow {
  const char* name;
  NumberSet set;
  NumberGet get;
  int32_t value;
};

const TextRow kTexts[] = {
    {"shim name", &TRVDPPInfoEditor::setShimName, &TRVDPPInfo::getShimName},
    {"series", &TRVDPPInfoEditor::setSeriesTitle, &TRVDPPInfo::getSeriesTitle},
    {"programme", &TRVDPPInfoEditor::setProgrammeTitle, &TRVDPPInfo::getProgrammeTitle},
    {"episode", &TRVDPPInfoEditor::setEpisodeTitleNumber, &TRVDPPInfo::getEpisodeTitleNumber},
    {"primary language", &TRVDPPInfoEditor::setPrimaryAudioLanguage, &TRVDPPInfo::getPrimaryAudioLanguage},
    {"production number", &TRVDPPInfoEditor::setProductionNumber, &TRVDPPInfo::getProductionNumber},
    {"synopsis", &TRVDPPInfoEditor::setSynopsis, &TRVDPPInfo::getSynopsis},
    {"originator", &TRVDPPInfoEditor::setOriginator, &TRVDPPInfo::getOriginator},
    {"other identifier", &TRVDPPInfoEditor::setOtherIdentifier, &TRVDPPInfo::getOtherIdentifier},
    {"other identifier type", &TRVDPPInfoEditor::setOtherIdentifierType, &TRVDPPInfo::getOtherIdentifierType},
    {"genre", &TRVDPPInfoEditor::setGenre, &TRVDPPInfo::getGenre},
    {"distributor", &TRVDPPInfoEditor::setDistributor, &TRVDPPInfo::getDistributor},
    {"fpa manufacturer", &TRVDPPInfoEditor::setFPAManufacturer, &TRVDPPInfo::getFPAManufacturer},
    {"fpa version", &TRVDPPInfoEditor::setFPAVersion, &TRVDPPInfo::getFPAVersion},
    {"video comments", &TRVDPPInfoEditor::setVideoComments, &TRVDPPInfo::getVideoComments},
    {"secondary language", &TRVDPPInfoEditor::setSecondaryAudioLanguage, &TRVDPPInfo::getSecondaryAudioLanguage},
    {"tertiary language", &TRVDPPInfoEditor::setTertiaryAudioLanguage, &TRVDPPInfo::getTertiaryAudioLanguage},
    {"audio comments", &TRVDPPInfoEditor::setAudioComments, &TRVDPPInfo::getAudioComments},
    {"programme text language", &TRVDPPInfoEditor::setProgrammeTextLanguage, &TRVDPPInfo::getProgrammeTextLanguage},
    {"email", &TRVDPPInfoEditor::setContactEmail, &TRVDPPInfo::getContactEmail},
    {"telephone", &TRVDPPInfoEditor::setContactTelephoneNumber, &TRVDPPInfo::getContactTelephoneNumber},
};

// New values, each different from FullDppInfo's.
const NumberRow kNumbers[] = {
    {"shim major", &TRVDPPInfoEditor::setShimVersionMajor, &TRVDPPInfo::getShimVersionMajor, 2},
    {"shim minor", &TRVDPPInfoEditor::setShimVersionMinor, &TRVDPPInfo::getShimVersionMinor, 5},
    {"track layout", &TRVDPPInfoEditor::setAudioTrackLayout, &TRVDPPInfo::getAudioTrackLayout, 3},
    {"captions present", &TRVDPPInfoEditor::setClosedCaptionsPresent, &TRVDPPInfo::getClosedCaptionsPresent, 1},
    {"captions type", &TRVDPPInfoEditor::setClosedCaptionsType, &TRVDPPInfo::getClosedCaptionsType, 1},
    {"copyright year", &TRVDPPInfoEditor::setCopyrightYear, &TRVDPPInfo::getCopyrightYear, 2026},
    {"picture ratio", &TRVDPPInfoEditor::setPictureRatio, &TRVDPPInfo::getPictureRatio, 16 * 65536 + 9},
    {"3D", &TRVDPPInfoEditor::set3D, &TRVDPPInfo::get3D, 1},
    {"3D type", &TRVDPPInfoEditor::set3DType, &TRVDPPInfo::get3DType, 1},
    {"product placement", &TRVDPPInfoEditor::setProductPlacement, &TRVDPPInfo::getProductPlacement, 0},
    {"fpa pass", &TRVDPPInfoEditor::setFPAPass, &TRVDPPInfo::getFPAPass, 1},
    {"loudness", &TRVDPPInfoEditor::setAudioLoudnessStandard, &TRVDPPInfo::getAudioLoudnessStandard, 0},
    {"audio description", &TRVDPPInfoEditor::setAudioDescriptionPresent, &TRVDPPInfo::getAudioDescriptionPresent, 1},
    {"audio description type", &TRVDPPInfoEditor::setAudioDescriptionType, &TRVDPPInfo::getAudioDescriptionType, 2},
    {"open captions", &TRVDPPInfoEditor::setOpenCaptionsPresent, &TRVDPPInfo::getOpenCaptionsPresent, 1},
    {"open captions type", &TRVDPPInfoEditor::setOpenCaptionsType, &TRVDPPInfo::getOpenCaptionsType, 1},
    {"signing", &TRVDPPInfoEditor::setSigningPresent, &TRVDPPInfo::getSigningPresent, 2},
    {"sign language", &TRVDPPInfoEditor::setSignLanguage, &TRVDPPInfo::getSignLanguage, 1},
    {"year", &TRVDPPInfoEditor::setCompletionYear, &TRVDPPInfo::getCompletionYear, 2025},
    {"month", &TRVDPPInfoEditor::setCompletionMonth, &TRVDPPInfo::getCompletionMonth, 11},
    {"day", &TRVDPPInfoEditor::setCompletionDay, &TRVDPPInfo::getCompletionDay, 30},
    {"hour", &TRVDPPInfoEditor::setCompletionHour, &TRVDPPInfo::getCompletionHour, 13},
    {"minute", &TRVDPPInfoEditor::setCompletionMinute, &TRVDPPInfo::getCompletionMinute, 14},
    {"second", &TRVDPPInfoEditor::setCompletionSecond, &TRVDPPInfo::getCompletionSecond, 15},
    {"textless", &TRVDPPInfoEditor::setTextlessElementsExist, &TRVDPPInfo::getTextlessElementsExist, 0},
    {"has text", &TRVDPPInfoEditor::setProgrammeHasText, &TRVDPPInfo::getProgrammeHasText, 0},
};

TEST(DppEditor, EverySetterWritesItsValueInPlace) {
  vorlan::test::TempDir dir;
  const fs::path file = dppFile(dir / "all.mxf");
  const std::vector<uint8_t> before = bytesOf(file);
  const Edited e = edit(file, [](TRVDPPInfoEditor& d) {
    for (const TextRow& t : kTexts) (d.*t.set)((L"New " + std::wstring(t.name, t.name + strlen(t.name))).c_str());
    for (const NumberRow& n : kNumbers) (d.*n.set)(n.value);
    d.setLineUpStart(kStart + 3);
    d.setIdentClockStart(kStart + 5);
    d.setTotalNumberOfParts(3);
    d.setTotalProgrammeDuration(12);
    d.setSegmentPartNumber(0, 1);
    d.setSegmentStart(0, int32_t(kStart + 1));
    d.setSegmentDuration(0, 5);
    d.setSegmentPartNumber(1, 2);
    d.setSegmentStart(1, int32_t(kStart + 8));
    d.setSegmentDuration(1, 3);
    d.setSegmentPartNumber(2, 3);
    d.setSegmentStart(2, int32_t(kStart + 12));
    d.setSegmentDuration(2, 2);
  });
  ASSERT_EQ(e.ends, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}}));
  expectOnlyHeaderChanged(before, file);

  op1a::Op1aFileInfo* info = nullptr;
  TRVDPPInfo* dpp = dppInfoOf(file, info);
  ASSERT_NE(dpp, nullptr);
  for (const TextRow& t : kTexts)
    EXPECT_EQ(std::wstring((dpp->*t.get)()), L"New " + std::wstring(t.name, t.name + strlen(t.name))) << t.name;
  for (const NumberRow& n : kNumbers) EXPECT_EQ((dpp->*n.get)(), n.value) << n.name;
  EXPECT_EQ(dpp->getLineUpStart(), int32_t(kStart + 3));
  EXPECT_EQ(dpp->getIdentClockStart(), int32_t(kStart + 5));
  EXPECT_EQ(dpp->getTotalNumberOfParts(), 3);
  EXPECT_EQ(dpp->getTotalProgrammeDuration(), 12);
  ASSERT_EQ(dpp->getSegmentCount(), 3);
  EXPECT_EQ(dpp->getPartTotal(), 3);
  const int32_t starts[] = {1, 8, 12}, durations[] = {5, 3, 2};
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(dpp->getSegmentPartNumber(i), i + 1) << i;
    EXPECT_EQ(dpp->getSegmentStart(i), int32_t(kStart) + starts[i]) << i;
    EXPECT_EQ(dpp->getSegmentDuration(i), durations[i]) << i;
  }
  dpp->release();
  info->release();

  const std::string mi = vorlan::test::runProgram("/usr/bin/mediainfo", {"--Output=JSON", file.string()}).out;
  for (const char* text : {"New programme", "New series", "New synopsis", "New genre", "New email",
                           "New production number", "New distributor"})
    EXPECT_NE(mi.find(text), std::string::npos) << text;
  EXPECT_EQ(vorlan::test::ffprobe(file, {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv"}),
            "stream,prores\nstream,pcm_s24le\n");
}

TEST(DppEditor, ValuesEqualToTheFilesLeaveItByteIdentical) {
  vorlan::test::TempDir dir;
  const fs::path file = dppFile(dir / "same.mxf");
  const std::vector<uint8_t> before = bytesOf(file);
  // Every value as the file's DPP info reads it, as the DPP tools send them.
  op1a::Op1aFileInfo* info = nullptr;
  TRVDPPInfo* source = dppInfoOf(file, info);
  ASSERT_NE(source, nullptr);
  const Edited e = edit(file, [&](TRVDPPInfoEditor& d) {
    for (const TextRow& t : kTexts) (d.*t.set)((source->*t.get)());
    for (const NumberRow& n : kNumbers) (d.*n.set)((source->*n.get)());
    d.setLineUpStart(uint32_t(source->getLineUpStart()));
    d.setIdentClockStart(uint32_t(source->getIdentClockStart()));
    d.setAFD(source->getAFD());
    for (int32_t i = 0; i < source->getSegmentCount(); ++i) {
      d.setSegmentPartNumber(i, source->getSegmentPartNumber(i));
      d.setSegmentStart(i, source->getSegmentStart(i));
      d.setSegmentDuration(i, source->getSegmentDuration(i));
    }
  });
  source->release();
  info->release();
  EXPECT_EQ(e.ends, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}}));
  EXPECT_EQ(bytesOf(file), before);
}

// The total parts, the total duration and the textless flag are edits of
// their own: one of them alone, different from the file's, is written (the
// commit does not report a success with the file left as it was). The
// segmentation goes back as the file has it, as the DPP tools send it.
TEST(DppEditor, ASingleTotalOrTextlessValueIsWritten) {
  vorlan::test::TempDir dir;
  const fs::path file = dppFile(dir / "totals.mxf");
  const struct {
    const char* name;
    std::function<void(TRVDPPInfoEditor&)> set;
    int32_t (TRVDPPInfo::*get)();
    int32_t expected;
  } cases[] = {
      {"total number of parts", [](TRVDPPInfoEditor& d) { d.setTotalNumberOfParts(7); },
       &TRVDPPInfo::getTotalNumberOfParts, 7},
      {"total programme duration", [](TRVDPPInfoEditor& d) { d.setTotalProgrammeDuration(99); },
       &TRVDPPInfo::getTotalProgrammeDuration, 99},
      {"textless elements", [](TRVDPPInfoEditor& d) { d.setTextlessElementsExistPresent(0); },
       &TRVDPPInfo::getTextlessElementsExist, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> before = bytesOf(file);
    op1a::Op1aFileInfo* info = nullptr;
    TRVDPPInfo* dpp = dppInfoOf(file, info);
    ASSERT_NE(dpp, nullptr);
    const Edited e = edit(file, [&](TRVDPPInfoEditor& d) {
      c.set(d);
      for (int32_t i = 0; i < dpp->getSegmentCount(); ++i) {
        d.setSegmentPartNumber(i, dpp->getSegmentPartNumber(i));
        d.setSegmentStart(i, dpp->getSegmentStart(i));
        d.setSegmentDuration(i, dpp->getSegmentDuration(i));
      }
    });
    dpp->release();
    info->release();
    EXPECT_EQ(e.ends, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}}));
    expectOnlyHeaderChanged(before, file);
    dpp = dppInfoOf(file, info);
    ASSERT_NE(dpp, nullptr);
    EXPECT_EQ((dpp->*c.get)(), c.expected);
    dpp->release();
    info->release();
  }
  EXPECT_EQ(vorlan::test::ffprobe(file, {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv"}),
            "stream,prores\nstream,pcm_s24le\n");
}

TEST(DppEditor, AnEditThatDoesNotFitIsRefusedUntouched) {
  vorlan::test::TempDir dir;
  const fs::path file = dppFile(dir / "big.mxf");
  const std::vector<uint8_t> before = bytesOf(file);
  // Each text fits its item; together they pass the room behind the header.
  const std::wstring text(30000, L's');
  const Edited e = edit(file, [&](TRVDPPInfoEditor& d) {
    d.setSynopsis(text.c_str());
    d.setVideoComments(text.c_str());
    d.setAudioComments(text.c_str());
  });
  EXPECT_EQ(e.ends, (std::vector<std::pair<int32_t, int32_t>>{{1, int32_t(kStatusNotEnoughSpace)}}));
  EXPECT_EQ(bytesOf(file), before);
  // A text longer than an item can hold fails the commit, which writes nothing.
  const std::wstring huge(200000, L's');
  const Edited h = edit(file, [&](TRVDPPInfoEditor& d) {
    d.setProgrammeTitle(L"Another");
    d.setSynopsis(huge.c_str());
  });
  EXPECT_EQ(h.ends, (std::vector<std::pair<int32_t, int32_t>>{{1, int32_t(kStatusWrongData)}}));
  EXPECT_EQ(bytesOf(file), before);
}

// Mended: segments that cannot stand where they are asked for (before the
// file's start, over the one before, past the file's end) fail the commit,
// which writes nothing, instead of landing elsewhere in a sequence that does
// not add up to its duration.
TEST(DppEditor, SegmentsThatDoNotFitTheTimelineAreRefusedUntouched) {
  vorlan::test::TempDir dir;
  const fs::path file = dppFile(dir / "segments.mxf");
  const std::vector<uint8_t> before = bytesOf(file);
  const struct {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> segments;  // start after the file's start, duration
    TRVStatus status;
  } cases[] = {
      {"before the file's start", {{-10, 5}}, kStatusWrongData},
      {"over the one before", {{0, 6}, {4, 3}}, kStatusWrongData},
      {"past the file's end", {{10, 5}}, kStatusWrongData},
      {"end to end up to the file's end", {{0, 6}, {6, 8}}, kStatusOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Edited e = edit(file, [&](TRVDPPInfoEditor& d) {
      for (size_t i = 0; i < c.segments.size(); ++i) {
        d.setSegmentPartNumber(int32_t(i), int32_t(i + 1));
        d.setSegmentStart(int32_t(i), int32_t(kStart) + c.segments[i].first);
        d.setSegmentDuration(int32_t(i), c.segments[i].second);
      }
    });
    EXPECT_EQ(e.ends, (std::vector<std::pair<int32_t, int32_t>>{{1, int32_t(c.status)}}));
    if (c.status != kStatusOk) {
      EXPECT_EQ(bytesOf(file), before);
      continue;
    }
    op1a::Op1aFileInfo* info = nullptr;
    TRVDPPInfo* dpp = dppInfoOf(file, info);
    ASSERT_NE(dpp, nullptr);
    ASSERT_EQ(dpp->getSegmentCount(), int32_t(c.segments.size()));
    for (size_t i = 0; i < c.segments.size(); ++i) {
      EXPECT_EQ(dpp->getSegmentStart(int32_t(i)), int32_t(kStart) + c.segments[i].first) << i;
      EXPECT_EQ(dpp->getSegmentDuration(int32_t(i)), c.segments[i].second) << i;
    }
    dpp->release();
    info->release();
  }
}

// Mended: a line-up or ident clock position before the file's first frame
// fails the commit, which writes nothing (not even the edit's other values),
// instead of landing as a count of some 47 000 hours; one at the first frame
// or after it reads back as given, in MediaInfo too.
TEST(DppEditor, PositionsBeforeTheFilesStartAreRefusedUntouched) {
  vorlan::test::TempDir dir;
  const fs::path file = dppFile(dir / "positions.mxf");
  const std::vector<uint8_t> before = bytesOf(file);
  const struct {
    const char* name;
    int64_t lineUp, ident;  // after the file's start
    TRVStatus status;
    std::vector<std::string> shown;  // in MediaInfo's report
  } cases[] = {
      {"line-up an hour before", -90000, 5, kStatusWrongData, {}},
      {"ident clock a frame before", 3, -1, kStatusWrongData, {}},
      {"line-up at frame 0 of the day", -int64_t(kStart), 5, kStatusWrongData, {}},
      {"at the first frame and after it", 0, 7, kStatusOk,
       {"\"LineUpStart\": \"10:00:00:00\"", "\"IdentClockStart\": \"10:00:00:07\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Edited e = edit(file, [&](TRVDPPInfoEditor& d) {
      d.setProgrammeTitle(L"With positions");
      d.setLineUpStart(uint32_t(int64_t(kStart) + c.lineUp));
      d.setIdentClockStart(uint32_t(int64_t(kStart) + c.ident));
      // The segmentation goes back whole, as the DPP tools send it.
      d.setSegmentPartNumber(0, 1);
      d.setSegmentStart(0, int32_t(kStart));
      d.setSegmentDuration(0, 14);
    });
    EXPECT_EQ(e.ends, (std::vector<std::pair<int32_t, int32_t>>{{1, int32_t(c.status)}}));
    if (c.status != kStatusOk) {
      EXPECT_EQ(bytesOf(file), before);
      continue;
    }
    op1a::Op1aFileInfo* info = nullptr;
    TRVDPPInfo* dpp = dppInfoOf(file, info);
    ASSERT_NE(dpp, nullptr);
    EXPECT_EQ(dpp->getLineUpStart(), int32_t(kStart + c.lineUp));
    EXPECT_EQ(dpp->getIdentClockStart(), int32_t(kStart + c.ident));
    dpp->release();
    info->release();
    const std::string mi = vorlan::test::runProgram("/usr/bin/mediainfo", {"--Output=JSON", file.string()}).out;
    for (const std::string& text : c.shown) EXPECT_NE(mi.find(text), std::string::npos) << text;
  }
}

// Every segment taken out leaves a track of fillers; segments given later go
// back on that track, with no second one and no reference to a removed set.
TEST(DppEditor, SegmentsAddedAfterAllWereTakenOutGoOnTheSameTrack) {
  vorlan::test::TempDir dir;
  const fs::path file = dppFile(dir / "segments.mxf");
  const std::function<void(TRVDPPInfoEditor&)> steps[] = {
      [](TRVDPPInfoEditor& d) { d.setProgrammeTitle(L"No segments"); },
      [](TRVDPPInfoEditor& d) {
        d.setSegmentPartNumber(0, 1);
        d.setSegmentStart(0, int32_t(kStart) + 2);
        d.setSegmentDuration(0, 5);
      },
  };
  for (size_t step = 0; step < std::size(steps); ++step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(edit(file, steps[step]).ends, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}}));
    mxf::InPlaceHeader header(file);
    int segmentationTracks = 0;
    for (mxf::MetadataSet* p : mxf::contentPackages(header.metadata())) {
      if (!p->isA("MaterialPackage")) continue;
      for (mxf::MetadataSet* track : mxf::referencedSets(*p, "PackageTracks")) {
        if (track->getUInt("TrackID") == 3102) ++segmentationTracks;
        mxf::MetadataSet* sequence = track->getRef("TrackSegment");
        ASSERT_NE(sequence, nullptr);
        EXPECT_EQ(mxf::referencedSets(*sequence, "ComponentObjects").size(),
                  sequence->getUuidArray("ComponentObjects").size());
      }
    }
    EXPECT_EQ(segmentationTracks, 1);
  }
  op1a::Op1aFileInfo* info = nullptr;
  TRVDPPInfo* dpp = dppInfoOf(file, info);
  ASSERT_NE(dpp, nullptr);
  EXPECT_EQ(dpp->getSegmentCount(), 1);
  EXPECT_EQ(dpp->getSegmentStart(0), int32_t(kStart) + 2);
  EXPECT_EQ(dpp->getSegmentDuration(0), 5);
  dpp->release();
  info->release();
}

// One editor committed twice: the second commit's segments replace the ones
// the first commit wrote.
TEST(DppEditor, ASecondCommitWritesItsOwnSegments) {
  vorlan::test::TempDir dir;
  const fs::path file = dppFile(dir / "segments.mxf");
  auto* sink = new Sink();
  TRVDPPInfoEditor* editor = nullptr;
  ASSERT_EQ(createDppEditor(&editor, sink, kStart, 14, file), kStatusOk);
  const std::vector<std::pair<int32_t, int32_t>> commits[] = {{{0, 6}, {6, 8}}, {{1, 4}, {7, 6}}};
  for (const auto& segments : commits) {
    for (size_t i = 0; i < segments.size(); ++i) {
      editor->setSegmentPartNumber(int32_t(i), int32_t(i + 1));
      editor->setSegmentStart(int32_t(i), int32_t(kStart) + segments[i].first);
      editor->setSegmentDuration(int32_t(i), segments[i].second);
    }
    editor->commit();
  }
  editor->release();
  EXPECT_EQ(sink->ends, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {1, 0}}));
  sink->release();
  op1a::Op1aFileInfo* info = nullptr;
  TRVDPPInfo* dpp = dppInfoOf(file, info);
  ASSERT_NE(dpp, nullptr);
  ASSERT_EQ(dpp->getSegmentCount(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(dpp->getSegmentStart(i), int32_t(kStart) + commits[1][size_t(i)].first) << i;
    EXPECT_EQ(dpp->getSegmentDuration(i), commits[1][size_t(i)].second) << i;
  }
  dpp->release();
  info->release();
}

// Every track of the material package resolves its sequence, and every
// sequence its components; the number of DM segments on each timeline track.
std::vector<size_t> markersPerTimelineTrack(const fs::path& file) {
  mxf::InPlaceHeader header(file);
  std::vector<size_t> markers;
  for (mxf::MetadataSet* p : mxf::contentPackages(header.metadata())) {
    if (!p->isA("MaterialPackage")) continue;
    for (mxf::MetadataSet* track : mxf::referencedSets(*p, "PackageTracks")) {
      mxf::MetadataSet* sequence = track->getRef("TrackSegment");
      EXPECT_NE(sequence, nullptr) << track->getUInt("TrackID");
      if (sequence == nullptr) continue;
      const auto components = mxf::referencedSets(*sequence, "ComponentObjects");
      EXPECT_EQ(components.size(), sequence->getUuidArray("ComponentObjects").size()) << track->getUInt("TrackID");
      if (!track->isA("TimelineTrack")) continue;
      markers.push_back(size_t(std::count_if(components.begin(), components.end(),
                                             [](mxf::MetadataSet* c) { return c->isA("DescriptiveMarker"); })));
    }
  }
  return markers;
}

// A second timeline track of descriptive segments (another scheme's) is no
// part of the segmentation: a rebuild leaves it and its segments as they were.
TEST(DppEditor, AnotherTrackOfDescriptiveSegmentsIsLeftAsItWas) {
  vorlan::test::TempDir dir;
  const fs::path file = dppFile(dir / "segments.mxf");
  {
    mxf::InPlaceHeader header(file);
    mxf::HeaderMetadata& m = header.metadata();
    for (mxf::MetadataSet* p : mxf::contentPackages(m)) {
      if (!p->isA("MaterialPackage")) continue;
      mxf::MetadataSet& track = m.create("TimelineTrack");
      track.setUInt("TrackID", 4000);
      track.setUInt("EssenceTrackNumber", 0);
      track.setRational("EditRate", mxf::Rational{25, 1});
      track.setInt("Origin", 0);
      p->appendRef("PackageTracks", track);
      mxf::MetadataSet& sequence = m.create("Sequence");
      sequence.setUL("ComponentDataDefinition", mxf::label("DescriptiveMetadataTrack"));
      sequence.setInt("ComponentLength", 14);
      track.setRef("TrackSegment", sequence);
      mxf::MetadataSet& marker = m.create("DescriptiveMarker");
      marker.setUL("ComponentDataDefinition", mxf::label("DescriptiveMetadataTrack"));
      marker.setInt("ComponentLength", 14);
      sequence.appendRef("ComponentObjects", marker);
    }
    ASSERT_TRUE(header.write());
  }
  const std::vector<size_t> before = markersPerTimelineTrack(file);
  ASSERT_EQ(before.back(), 1u);
  const Edited e = edit(file, [](TRVDPPInfoEditor& d) {
    d.setSegmentPartNumber(0, 1);
    d.setSegmentStart(0, int32_t(kStart) + 2);
    d.setSegmentDuration(0, 5);
  });
  EXPECT_EQ(e.ends, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}}));
  std::vector<size_t> expected = before;
  for (size_t& n : expected)
    if (&n != &expected.back() && n > 1) n = 1;  // the segmentation track: one segment now
  EXPECT_EQ(markersPerTimelineTrack(file), expected);
  op1a::Op1aFileInfo* info = nullptr;
  TRVDPPInfo* dpp = dppInfoOf(file, info);
  ASSERT_NE(dpp, nullptr);
  EXPECT_EQ(dpp->getSegmentCount(), 1);
  EXPECT_EQ(dpp->getSegmentStart(0), int32_t(kStart) + 2);
  dpp->release();
  info->release();
  EXPECT_EQ(vorlan::test::ffprobe(file, {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv"}),
            "stream,prores\nstream,pcm_s24le\n");
}

TEST(DppEditor, AFileWithoutHeaderMetadataIsLeftAlone) {
  vorlan::test::TempDir dir;
  const fs::path file = dir / "a.wav";
  fs::copy_file(vorlan::test::fixture(vorlan::test::recipes::wav()), file);
  const std::vector<uint8_t> before = bytesOf(file);
  const Edited e = edit(file, [](TRVDPPInfoEditor& d) {
    d.setProgrammeTitle(L"x");
    d.setAFD(9);
  });
  EXPECT_EQ(e.ends, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}}));
  EXPECT_EQ(bytesOf(file), before);
  TRVDPPInfoEditor* editor = nullptr;
  EXPECT_EQ(createDppEditor(&editor, nullptr, 0, 0, dir / "missing.mxf"), kStatusUnsupportedFile);
  EXPECT_EQ(editor, nullptr);
  // An editor that could not be made keeps no reference to its sink.
  auto* sink = new Sink();
  EXPECT_EQ(createDppEditor(&editor, sink, 0, 0, dir / "missing.mxf"), kStatusUnsupportedFile);
  EXPECT_EQ(editor, nullptr);
  sink->addRef();
  EXPECT_EQ(sink->release(), 1);
  sink->release();
  EXPECT_EQ(createDppEditor(nullptr, nullptr, 0, 0, file), kStatusWrongPointer);
}

TEST(DppEditor, TheEngineMakesTheEditorForAPath) {
  vorlan::test::TempDir dir;
  const fs::path file = dppFile(dir / "engine.mxf");
  vorlan::core::DynamicLibrary library((vorlan::test::distDir() / "plugins" / "libtrvcore.so").string());
  auto create = library.function<TRVCreateCoreFunction>(kCreateCoreExport);
  auto destroy = library.function<TRVDestroyCoreFunction>(kDestroyCoreExport);
  ASSERT_NE(create, nullptr);
  TRVCore* core = nullptr;
  create(&core, (dir / "engine.log").wstring().c_str());
  ASSERT_NE(core, nullptr);
  auto* sink = new Sink();
  TRVDPPInfoEditor* editor = nullptr;
  ASSERT_EQ(core->getDPPEditor(&editor, sink, file.wstring().c_str(), int32_t(kStart)), kStatusOk);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(std::string(editor->getName()), "dpp editor");
  editor->setProgrammeTitle(L"Through the engine");
  editor->setAFD(9);
  editor->commit();
  editor->release();
  EXPECT_EQ(sink->ends, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}}));
  EXPECT_EQ(core->getDPPEditor(nullptr, sink, file.wstring().c_str(), 0), kStatusWrongPointer);
  EXPECT_EQ(core->getDPPEditor(&editor, sink, (dir / "none.mxf").wstring().c_str(), 0), kStatusUnsupportedFile);
  sink->release();
  destroy(core);
  mxf::InPlaceHeader header(file);
  EXPECT_EQ(header.metadata().all("PictureDescriptor")[0]->getUInt("ActiveFormatDescriptor"), 0x4Cu);
  EXPECT_NE(vorlan::test::runProgram("/usr/bin/mediainfo", {file.string()}).out.find("Through the engine"),
            std::string::npos);
}

}  // namespace
}  // namespace vorlan::dppedit
