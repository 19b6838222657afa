#include <gtest/gtest.h>

#include "trv/sdk.h"

namespace {

TEST(PropertyRecord, PayloadRoundTripsThroughUnalignedOffsets) {
  trv::prop::ColorDescription in;
  in.present = 1;
  in.primaries = 2;
  in.transfer = -1;
  in.matrix = 7;
  TRVProperty record = trv::makeProperty(in);
  EXPECT_EQ(record.id(), kPropColorDescription);
  EXPECT_EQ(record.bytes[4], 1);
  EXPECT_EQ(record.read<int32_t>(5), 2);
  EXPECT_EQ(record.read<int32_t>(9), -1);
  EXPECT_EQ(record.read<int32_t>(13), 7);
  EXPECT_EQ(record.bytes[17], 0);
  auto out = record.get<trv::prop::ColorDescription>();
  // The payload is packed: copy the member out before the macro binds a
  // reference to it.
  const int32_t matrix = out.matrix;
  EXPECT_EQ(matrix, 7);
}

TEST(PropertyRecord, PointerAtOddOffsetSurvives) {
  const char* text = "burn";
  const char* font = "Inconsolata.fnf";
  trv::prop::BurnInText item;
  item.text = text;
  item.position = 7;
  item.fontName = font;
  TRVProperty record = trv::makeProperty(item);
  EXPECT_EQ(record.read<const char*>(4), text);
  EXPECT_EQ(record.read<int32_t>(12), 7);
  EXPECT_EQ(record.read<const char*>(32), font);
}

TEST(PropertyRecord, SixtyFourBitValueReadsAsItsLowHalf) {
  TRVProperty record = trv::makeProperty(trv::prop::Int64<kPropAfd>{.value = -1});
  EXPECT_EQ(record.value32(), -1);
  const int32_t afd = record.get<trv::prop::Int32<kPropAfd>>().value;
  EXPECT_EQ(afd, -1);
  record.write<int64_t>(4, 0x100000005LL);
  EXPECT_EQ(record.value32(), 5);
}

TEST(PropertyRecord, AccessOutsideTheRecordIsIgnored) {
  TRVProperty record = trv::makeProperty(kPropLogger);
  record.write<int64_t>(kPropertyRecordSize - 4, 1);
  EXPECT_EQ(record.read<int64_t>(kPropertyRecordSize - 4), 0);
  EXPECT_EQ(record.read<int32_t>(kPropertyRecordSize - 4), 0);
}

}  // namespace
