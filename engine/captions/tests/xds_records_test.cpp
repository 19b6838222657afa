#include "vorlan/enginecaptions/xds_records.h"

#include <gtest/gtest.h>

#include "vorlan/captions/cea608_pair_decoder.h"
#include "vorlan/captions/xds_parser.h"

namespace {

using namespace vorlan::enginecaptions;
using namespace vorlan::captions::cea608;

// The editor's chain: field-2 decoder, parser, V-chip decoder (XML into a
// text holder, segments) and the container.
struct Pass {
  CEA608PairDecoder decoder;
  XDSParser parser;
  VChipDecoder vchip;
  VChipXMLGenerator xml;
  TextHolder texts{L"<xds></xds>"};
  VChipSegmentsConsumer segments;
  XDSContainerImpl* container = nullptr;
  uint32_t frame = 0;

  Pass() {
    EXPECT_EQ(createXDSContainer(&container), kStatusOk);
    decoder.setXDSProcessor(&parser);
    parser.addConsumer(&vchip);
    parser.addConsumer(container);
    vchip.addConsumer(&xml);
    vchip.addConsumer(&segments);
    xml.addTextConsumer(&texts);
  }
  ~Pass() { container->release(); }
  void send(const std::vector<uint16_t>& pairs) {
    for (uint16_t pair : pairs) {
      parser.startFrame(frame++);
      decoder.decode(static_cast<uint8_t>(pair >> 8), static_cast<uint8_t>(pair));
      parser.endOfFrame();
    }
  }
};

TEST(XDSRecords, ARepeatedRatingIsOneRecordOverItsFrames) {
  Pass pass;
  EXPECT_EQ(pass.container->getPacketIndexOf(0, 0x01, 0x05), 0);
  for (int second = 0; second < 3; ++second) {
    pass.send({0x0105, 0x4844, 0x0F2A});
    pass.send(std::vector<uint16_t>(27, 0x8080));
  }
  ASSERT_EQ(pass.container->getPacketCount(), 1);
  EXPECT_EQ(pass.container->getPacketClass(0), 0x01);
  EXPECT_EQ(pass.container->getPacketType(0), 0x05);
  ASSERT_EQ(pass.container->getPacketSize(0), 2);
  EXPECT_EQ(pass.container->getPacketData(0)[0], 0x48);
  EXPECT_EQ(pass.container->getPacketStart(0), 2);
  EXPECT_EQ(pass.container->getPacketEnd(0), 89);
  EXPECT_EQ(pass.container->getPacketCountOf(0x01, 0x05), 1);
  EXPECT_EQ(pass.container->getPacketIndexOf(0, 0x01, 0x05), 0);
  EXPECT_EQ(pass.container->getPacketIndexOf(1, 0x01, 0x05), 1);
  EXPECT_EQ(pass.container->getPacketIndexOf(0, 0x03, 0x05), 1);
  EXPECT_EQ(pass.container->getPacketSize(7), 0);
  EXPECT_EQ(pass.container->getPacketData(7), nullptr);
  // Every frame's pair was an XDS or a null pair.
  EXPECT_EQ(pass.container->getXdsFrameCount(), 90);
  EXPECT_EQ(pass.container->getXdsFrame(89), 89);

  EXPECT_EQ(pass.texts.textAt(1), L"<xds>\n</xds>\n");
  EXPECT_EQ(pass.texts.textAt(50), L"<xds>\n<current>\n<vchip>TPG: TV-PG</vchip>\n</current>\n</xds>\n");
  EXPECT_EQ(pass.texts.textAt(5000), L"<xds></xds>");
  pass.texts.clear();
  EXPECT_EQ(pass.texts.textAt(50), L"<xds></xds>");

  ASSERT_EQ(pass.segments.segmentCount(false), 1u);
  EXPECT_EQ(pass.segments.segmentCount(true), 0u);
  EXPECT_EQ(pass.segments.segmentSystem(0, false), 1);
  EXPECT_EQ(pass.segments.segmentRating(0, false), 4);
  EXPECT_EQ(pass.segments.segmentFirstFrame(0, false), 2u);
  EXPECT_EQ(pass.segments.segmentLastFrame(0, false), 89u);
  EXPECT_EQ(pass.segments.segmentSystem(3, false), -1);
  EXPECT_EQ(pass.segments.segmentLastFrame(3, true), 0u);
}

TEST(XDSRecords, APacketThatReturnsAfterAnotherIsStoredAgain) {
  Pass pass;
  pass.send({0x0105, 0x4844, 0x0F00, 0x0105, 0x4845, 0x0F00, 0x0105, 0x4844, 0x0F00});
  EXPECT_EQ(pass.container->getPacketCount(), 3);
  EXPECT_EQ(pass.container->getPacketIndexOf(2, 0x01, 0x05), 2);
  EXPECT_EQ(pass.segments.segmentCount(false), 3u);
  EXPECT_EQ(pass.segments.segmentLastFrame(0, false), 4u);  // the frame before the next began
  EXPECT_EQ(pass.segments.segmentFirstFrame(1, false), 5u);
  XDSContainerImpl** none = nullptr;
  EXPECT_EQ(createXDSContainer(none), kStatusWrongPointer);
}

}  // namespace
