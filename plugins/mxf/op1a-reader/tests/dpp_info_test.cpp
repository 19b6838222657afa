// The DPP record of our writer's AS-11/UK DPP files reads back value by
// value; a file without the frameworks has none.
#include <gtest/gtest.h>

#include <filesystem>

#include "dpp_doubles.h"
#include "ffmpeg_media.h"
#include "op1a_file_info.h"
#include "trv/identifiers.h"
#include "trv/property_payloads.h"
#include "dpp_info.h"
#include "vorlan/mxf/data_model.h"
#include "vorlan/mxf/dm_frameworks.h"
#include "vorlan/mxf/header_metadata.h"
#include "vorlan/testsupport/temp_dir.h"
#include "writer_driver.h"

namespace vorlan::op1a {
namespace {

namespace fs = std::filesystem;

test::WriterJob proxyJob(int frames) {
  test::WriterJob job;
  job.codec = kCodecProRes;
  job.quality = 0;
  job.width = 320;
  job.height = 180;
  job.startTimecode = 900000;
  job.frames = test::framesFromFolder(vorlan::test::fixtureSequence(
      {"dpp_proxy_%04d.prores",
       {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-frames:v", std::to_string(frames), "-c:v", "prores_ks",
        "-profile:v", "0", "-f", "image2"}}));
  job.audio = {{2, 24, 1, {1, 2}, "en"}};
  job.pcm = test::testPcm(static_cast<size_t>(frames) * 1920, 2, 24);
  return job;
}

using IntGetter = int32_t (TRVDPPInfo::*)();
using TextGetter = const wchar_t* (TRVDPPInfo::*)();

TEST(Op1aDppInfo, EveryValueOurWriterPutReadsBack) {
  vorlan::test::TempDir dir;
  test::WriterJob job = proxyJob(14);
  auto* source = new test::FullDppInfo();
  auto* sourceInfo = new test::DppFileInfo(source);
  TRVProperty r;
  r.put(trv::prop::FileInfo{kPropFileInfo, sourceInfo});
  job.extra.push_back(r);
  const fs::path out = dir / "dpp.mxf";
  ASSERT_EQ(test::runWriter(job, out).endStatus, 0u);

  Op1aFileInfo* info = new Op1aFileInfo();
  ASSERT_TRUE(info->open(out.wstring().c_str()));
  EXPECT_EQ(info->getWrapper(), kWrapperMxfOp1aDpp);
  TRVDPPInfo* dpp = nullptr;
  ASSERT_EQ(info->getDPPInfo(&dpp), 0u);
  ASSERT_NE(dpp, nullptr);

  const struct {
    const char* name;
    TextGetter get;
  } texts[] = {
      {"shim name", &TRVDPPInfo::getShimName}, {"series", &TRVDPPInfo::getSeriesTitle},
      {"programme", &TRVDPPInfo::getProgrammeTitle}, {"episode", &TRVDPPInfo::getEpisodeTitleNumber},
      {"primary language", &TRVDPPInfo::getPrimaryAudioLanguage},
      {"production number", &TRVDPPInfo::getProductionNumber}, {"synopsis", &TRVDPPInfo::getSynopsis},
      {"originator", &TRVDPPInfo::getOriginator}, {"genre", &TRVDPPInfo::getGenre},
      {"video comments", &TRVDPPInfo::getVideoComments},
      {"secondary language", &TRVDPPInfo::getSecondaryAudioLanguage},
      {"tertiary language", &TRVDPPInfo::getTertiaryAudioLanguage},
      {"audio comments", &TRVDPPInfo::getAudioComments},
      {"programme text language", &TRVDPPInfo::getProgrammeTextLanguage},
      {"email", &TRVDPPInfo::getContactEmail}, {"telephone", &TRVDPPInfo::getContactTelephoneNumber},
      {"other identifier", &TRVDPPInfo::getOtherIdentifier}, {"distributor", &TRVDPPInfo::getDistributor},
  };
  for (const auto& t : texts) EXPECT_EQ(std::wstring((dpp->*t.get)()), std::wstring((source->*t.get)())) << t.name;
  const struct {
    const char* name;
    IntGetter get;
  } numbers[] = {
      {"shim major", &TRVDPPInfo::getShimVersionMajor}, {"shim minor", &TRVDPPInfo::getShimVersionMinor},
      {"track layout", &TRVDPPInfo::getAudioTrackLayout},
      {"captions present", &TRVDPPInfo::getClosedCaptionsPresent},
      {"copyright year", &TRVDPPInfo::getCopyrightYear}, {"picture ratio", &TRVDPPInfo::getPictureRatio},
      {"3D", &TRVDPPInfo::get3D}, {"3D type", &TRVDPPInfo::get3DType},
      {"product placement", &TRVDPPInfo::getProductPlacement}, {"FPA pass", &TRVDPPInfo::getFPAPass},
      {"loudness", &TRVDPPInfo::getAudioLoudnessStandard}, {"parts", &TRVDPPInfo::getTotalNumberOfParts},
      {"audio description", &TRVDPPInfo::getAudioDescriptionPresent},
      {"open captions", &TRVDPPInfo::getOpenCaptionsPresent}, {"signing", &TRVDPPInfo::getSigningPresent},
      {"year", &TRVDPPInfo::getCompletionYear}, {"month", &TRVDPPInfo::getCompletionMonth},
      {"day", &TRVDPPInfo::getCompletionDay}, {"textless present", &TRVDPPInfo::getTextlessElementsExistPresent},
      {"textless", &TRVDPPInfo::getTextlessElementsExist}, {"has text", &TRVDPPInfo::getProgrammeHasText},
      {"segments", &TRVDPPInfo::getSegmentCount}, {"part total", &TRVDPPInfo::getPartTotal},
  };
  for (const auto& n : numbers) EXPECT_EQ((dpp->*n.get)(), (source->*n.get)()) << n.name;
  for (int32_t i = 0; i < source->getSegmentCount(); ++i) {
    EXPECT_EQ(dpp->getSegmentPartNumber(i), source->getSegmentPartNumber(i)) << i;
    EXPECT_EQ(dpp->getSegmentStart(i), source->getSegmentStart(i)) << i;
    EXPECT_EQ(dpp->getSegmentDuration(i), source->getSegmentDuration(i)) << i;
  }
  for (int32_t i : {-1, dpp->getSegmentCount()}) {
    EXPECT_EQ(dpp->getSegmentPartNumber(i), 0);
    EXPECT_EQ(dpp->getSegmentStart(i), 0);
    EXPECT_EQ(dpp->getSegmentDuration(i), 0);
  }
  // The source's line-up and ident clock lie before the file's start; the
  // writer stores position 0, which MediaInfo reads as 10:00:00:00 too.
  EXPECT_EQ(dpp->getLineUpStart(), 900000);
  EXPECT_EQ(dpp->getIdentClockStart(), 900000);
  // Items the writer leaves out answer the frameworks' absent values.
  EXPECT_EQ(dpp->getSignLanguage(), -1);
  EXPECT_EQ(std::string(dpp->getName()), "dpp info");
  dpp->release();
  info->release();
  sourceInfo->release();
}

TEST(Op1aDppInfo, AFileWithoutFrameworksHasNoRecord) {
  const fs::path path = vorlan::test::fixture(test::dnxhdWithTracks({2, 2}));
  Op1aFileInfo* info = new Op1aFileInfo();
  ASSERT_TRUE(info->open(path.wstring().c_str()));
  EXPECT_EQ(info->getWrapper(), kWrapperMxfOp1a);
  TRVDPPInfo* dpp = nullptr;
  EXPECT_EQ(info->getDPPInfo(&dpp), kStatusUnsupportedFile);
  EXPECT_EQ(dpp, nullptr);
  info->release();
}

// The record is read from the material package the file's Preface reaches,
// as the reader and the metadata editor find it: another material package
// set before it (a second Preface's, or one no content storage holds) is
// not taken for it.
TEST(Op1aDppInfo, IsReadFromThePackageThePrefaceReaches) {
  mxf::DataModel model;
  mxf::registerAS11Extensions(model);
  mxf::registerDPPExtensions(model);
  mxf::HeaderMetadata header(model);
  const auto package = [&](const char16_t* title) -> mxf::MetadataSet& {
    mxf::MetadataSet& material = header.create("MaterialPackage");
    mxf::MetadataSet& track = header.create("StaticTrack");
    mxf::MetadataSet& sequence = header.create("Sequence");
    mxf::MetadataSet& marker = header.create("DescriptiveMarker");
    mxf::MetadataSet& framework = header.create(mxf::kAs11CoreFramework);
    framework.setString("AS11ProgrammeTitle", title);
    marker.setRef("DescriptiveFrameworkObject", framework);
    sequence.appendRef("ComponentObjects", marker);
    track.setRef("TrackSegment", sequence);
    material.appendRef("PackageTracks", track);
    return material;
  };
  package(u"not reached");
  mxf::MetadataSet& reached = package(u"reached");
  mxf::MetadataSet& storage = header.create("ContentStorage");
  storage.appendRef("Packages", reached);
  header.create("Preface").setRef("ContentStorageObject", storage);
  auto* dpp = new DPPInfo(header, 0, 0);
  EXPECT_EQ(std::wstring(dpp->getProgrammeTitle()), L"reached");
  dpp->release();
}

}  // namespace
}  // namespace vorlan::op1a
