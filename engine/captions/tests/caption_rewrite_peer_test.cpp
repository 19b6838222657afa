// CEA-608 captions on both fields and a programme rating, written by the
// CDP rewrite into padding packets: libzvbi's pages and rating, our
// decoders, and FFmpeg reading the SCC the SCC writer makes of the packets.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "caption_cdps.h"
#include "caption_xml_cases.h"
#include "scc_writer.h"
#include "trv/glue/cdp_sample_pool.h"
#include "trv/glue/captions.h"
#include "vorlan/captions/cea608_cdp_pairs.h"
#include "vorlan/enginecaptions/cdp_rewriter.h"
#include "vorlan/enginecaptions/cea608_blocks_generator.h"
#include "vorlan/enginecaptions/cea608_encoder.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "media_info_field.h"
#include "zvbi_captions.h"

namespace {

using namespace vorlan::enginecaptions;
using namespace vorlan::enginecaptions::testcases;
namespace vt = vorlan::test;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFrames = 400;
// A U.S. TV rating: TV-14 with violence.
const uint8_t kRating[] = {0x48, 0x65};

std::string ascii(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(CaptionRewritePeer, BothFieldsAndARatingReadBackByLibzvbiOurDecodersAndFFmpeg) {
  const CaptionBlockList cc1 = {popOn608(14, 0, 0, {u"HELLO THERE"}, 100, 60),
                                popOn608(12, 4, 0, {u"SECOND", u"CAPTION"}, 220, 90)};
  const CaptionBlockList cc3 = {popOn608(2, 0, 0, {u"THIRD CHANNEL"}, 150, 80)};
  FieldCommands field1, field2;
  CEA608Encoder encoder;
  ASSERT_TRUE(encoder.encodeBlocks(0, kFrames, cc1, field1)) << encoder.report().code();
  ASSERT_TRUE(encoder.encodeBlocks(2, kFrames, cc3, field2)) << encoder.report().code();

  // The rating goes into the field-2 frames the captions leave free.
  vorlan::captions::cea608::XDSPacketStore xds;
  std::set<uint32_t> free;
  for (uint32_t f = 0; f < kFrames; ++f)
    if (field2.count(f) == 0) free.insert(f);
  xds.assignSegments(free);
  xds.addPacket(0x01, 0x05, 0, kFrames, sizeof kRating, kRating);
  xds.rebuildSchedule();
  DtvccSchedule none;
  CdpRewriter rewriter(field1, field2, none, &xds);

  std::vector<Bytes> cdps;
  vorlan::enginecaptions::test::ZvbiCaptions zvbi;
  std::vector<CaptionBlockList> decoded(4);
  std::vector<CEA608BlocksGenerator> generators;
  generators.reserve(4);
  for (int32_t ch = 0; ch < 4; ++ch) {
    generators.emplace_back(decoded[ch]);
    generators.back().setChannel(ch);
  }
  vorlan::captions::cea608::CEA608PairDecoder one, two;
  one.setChannels(&generators[0], &generators[1]);
  two.setChannels(&generators[2], &generators[3]);
  std::map<int32_t, std::vector<std::pair<int32_t, std::string>>> pages1, pages3;
  for (uint32_t f = 0; f < kFrames; ++f) {
    Bytes cdp = paddingCdp(20, static_cast<uint16_t>(f));
    ASSERT_TRUE(rewriter.rewrite(cdp.data(), static_cast<int32_t>(cdp.size()), f));
    ASSERT_EQ(byteSum(cdp), 0) << f;
    zvbi.frame(static_cast<int32_t>(f), static_cast<uint16_t>(cdp[10] << 8 | cdp[11]),
               static_cast<uint16_t>(cdp[13] << 8 | cdp[14]));
    pages1[static_cast<int32_t>(f)] = zvbi.rows(1);
    pages3[static_cast<int32_t>(f)] = zvbi.rows(3);
    for (CEA608BlocksGenerator& g : generators) g.setFrame(static_cast<int32_t>(f));
    ASSERT_TRUE(vorlan::captions::cea608::decodeCdpPairs(cdp.data(), static_cast<int32_t>(cdp.size()), &one, &two));
    cdps.push_back(std::move(cdp));
  }
  for (CEA608BlocksGenerator& g : generators) g.closeBlock(true);

  // libzvbi's pages on each caption's last frame, and the rating it read.
  for (const auto& [list, pages] : {std::pair{&cc1, &pages1}, std::pair{&cc3, &pages3}}) {
    for (const CaptionBlock& b : *list) {
      std::vector<std::pair<int32_t, std::string>> rows;
      for (int32_t r = 0; r <= b.lastRowShown(); ++r)
        rows.emplace_back(b.vertical() + r, ascii(b.rowText(r)));
      EXPECT_EQ(pages->at(static_cast<int32_t>(b.startFrame() + b.duration() - 1)), rows) << ascii(b.rowText(0));
    }
  }
  ASSERT_FALSE(zvbi.ratings().empty());
  EXPECT_EQ(zvbi.ratings().back().authority, 2);
  EXPECT_EQ(zvbi.ratings().back().id, 5);
  EXPECT_EQ(zvbi.ratings().back().dlsv, 1);
  EXPECT_FALSE(zvbi.ratings().back().future);

  // Our decoders give back the blocks of each channel.
  for (const auto& [channel, list] : {std::pair{0, &cc1}, std::pair{2, &cc3}}) {
    ASSERT_EQ(decoded[channel].size(), list->size()) << channel;
    for (size_t i = 0; i < list->size(); ++i) {
      EXPECT_EQ(decoded[channel][i].startFrame(), (*list)[i].startFrame());
      EXPECT_EQ(decoded[channel][i].duration(), (*list)[i].duration());
      for (int32_t r = 0; r < kBlockRows; ++r) EXPECT_EQ(decoded[channel][i].rowText(r), (*list)[i].rowText(r));
    }
  }
  EXPECT_TRUE(decoded[1].empty());
  EXPECT_TRUE(decoded[3].empty());

  // The packets as ANC samples through the SCC writer, read by FFmpeg.
  vt::TempDir dir("caption-rewrite-peer");
  const auto scc = dir / "rewritten.scc";
  auto* writer = new vorlan::sccwriter::SccWriter();
  writer->setPath(scc.wstring().c_str());
  trv::CdpSamplePool pool;
  for (uint32_t f = 0; f < kFrames; ++f) {
    Bytes anc = {trv::kAncDidCaptions, trv::kAncSdidCdp, 0, trv::kCaptionLine, static_cast<uint8_t>(cdps[f].size())};
    anc.insert(anc.end(), cdps[f].begin(), cdps[f].end());
    TRVSample* sample = nullptr;
    const auto frame = static_cast<int32_t>(f);
    ASSERT_EQ(pool.packetSample(&sample, anc.data(), static_cast<int32_t>(anc.size()), {1000, frame, frame}), kStatusOk);
    ASSERT_EQ(writer->process(sample), kStatusOk);
    sample->release();
  }
  ASSERT_EQ(writer->endOfStream(1, kStatusOk), kStatusOk);
  writer->release();
  const vt::RunResult srt = vt::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", scc.string(), "-f", "srt", "-"});
  ASSERT_EQ(srt.rawStatus, 0) << srt.err;
  const std::string cues = std::regex_replace(srt.out, std::regex(R"(<[^>]*>|\{\\an\d\}|\\h)"), "");
  for (const char* text : {"HELLO THERE", "SECOND", "CAPTION"}) EXPECT_NE(cues.find(text), std::string::npos) << text;
  EXPECT_EQ(cues.find("THIRD"), std::string::npos) << "field 2 is not in an SCC file";
  size_t arrows = 0;
  for (size_t at = cues.find(" --> "); at != std::string::npos; at = cues.find(" --> ", at + 1)) ++arrows;
  EXPECT_EQ(arrows, cc1.size()) << srt.out;
  const vt::RunResult info = vt::runProgram("/usr/bin/mediainfo", {"--Output=JSON", scc.string()});
  ASSERT_EQ(info.rawStatus, 0) << info.err;
  using vorlan::enginecaptions::test::mediaInfoField;
  EXPECT_EQ(mediaInfoField(info.out, "Events_Total"), "2");
  EXPECT_EQ(mediaInfoField(info.out, "Lines_Count"), "3");
  // MediaInfo reads SCC time codes at 29.97 frames a second.
  EXPECT_NEAR(std::stod(mediaInfoField(info.out, "Duration_Start")), 100 * 1001 / 30000.0, 0.001);
  EXPECT_NEAR(std::stod(mediaInfoField(info.out, "Duration_End")), 310 * 1001 / 30000.0, 0.001);
}

}  // namespace
