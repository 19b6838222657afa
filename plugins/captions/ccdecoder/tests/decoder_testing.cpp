/*
 * Builds CEA-608 and CEA-708 caption input by hand, pushes it through the decoder frame by frame
 * and keeps what comes out for tests to compare. Input grows from the inside out: characters and
 * codes become parity pairs, service data becomes a block, then triplets, then a CDP inside an ANC
 * packet, and either ends in a sample. Recorders must be attached before feeding; they copy what
 * they are given, so results outlive the decoder.
 */
#include "decoder_testing.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>

#include "trv/exports.h"
#include "trv/glue/captions.h"
#include "trv/glue/sample.h"
#include "vorlan/core/dynamic_library.h"
#include "vorlan/testsupport/run_program.h"

namespace decodertest {

std::string SeenBlock::text() const {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\n";
    for (wchar_t c : lines[i]) out += static_cast<char>(c);
  }
  return out;
}

void BlockRecorder::onBlock(TRVCCBlock* block) {
  // The initialiser follows SeenBlock's field order, so style holds getMode(), anchorPoint holds
  // getStyle() and justify holds getAnchor(); reordering the fields would shift the values.
  SeenBlock seen{block->getMode(),      block->getWindow(),   block->getStyle(),    block->getColumn(),
                 block->getRow(),       block->getStartFrame(), block->getDuration(), block->getAnchor(), {}, {}, {}};
  for (int32_t i = 0; i < block->getRowCount(); ++i) {
    const auto n = static_cast<size_t>(block->getRowLength(static_cast<uint32_t>(i)));
    seen.lines.emplace_back(block->getRowText(static_cast<uint32_t>(i)), n);
    // Attributes are kept for row 0 only, and an empty first row leaves both vectors empty.
    if (i == 0 && n > 0) {
      const auto* italic = static_cast<const uint32_t*>(block->getRowAttributes2(0));
      const auto* foreground = static_cast<const uint32_t*>(block->getRowAttributes3(0));
      seen.italics.assign(italic, italic + n);
      seen.foregrounds.assign(foreground, foreground + n);
    }
  }
  blocks.push_back(std::move(seen));
}

TRVStatus NextFilter::setProperty(TRVProperty* record) {
  properties.push_back(record->id());
  return answer;
}

TRVStatus NextFilter::getProperty(TRVProperty* record) {
  asked.push_back(record->id());
  return answer;
}

TRVStatus NextFilter::process(TRVSample*) {
  ++processed;
  return answer;
}

TRVStatus NextFilter::endOfStream(int32_t flag, int32_t status) {
  endFlag = flag;
  endStatus = status;
  return answer;
}

TRVFilter* makeDecoder() {
  // Static, so the library object is built on the first call and outlives the decoders made from
  // it.
  static vorlan::core::DynamicLibrary library(
      (vorlan::test::distDir() / "plugins" / "plugin" / "trvccdecoder.so").string());
  auto create = library.function<TRVCreateFilterFunction>("CreateDecoder");
  TRVFilter* decoder = nullptr;
  EXPECT_NE(create, nullptr);
  if (create != nullptr) EXPECT_EQ(create(&decoder), kStatusOk);
  return decoder;
}

TRVStatus attach(TRVFilter* decoder, int32_t id, int32_t kind, int32_t index, void* object) {
  TRVProperty record = trv::makeProperty(id);
  record.write<int32_t>(4, kind);
  record.write<int32_t>(8, index);
  record.write<void*>(12, object);
  return decoder->setProperty(&record);
}

TRVStatus attach(TRVFilter* decoder, int32_t id, void* object) {
  TRVProperty record = trv::makeProperty(id);
  record.write<void*>(4, object);
  return decoder->setProperty(&record);
}

uint8_t withParity(uint8_t b) {
  // Dropping the top bit first lets a byte that already has parity come out unchanged: 0x14 has
  // two set bits and becomes 0x94, while 0x20 has one and stays.
  b &= 0x7F;
  return std::popcount(static_cast<unsigned>(b)) % 2 == 0 ? static_cast<uint8_t>(b | 0x80) : b;
}

uint16_t pair(uint16_t code) {
  return static_cast<uint16_t>(withParity(static_cast<uint8_t>(code >> 8)) << 8 |
                               withParity(static_cast<uint8_t>(code)));
}

std::vector<uint16_t> textPairs(const std::string& text) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i < text.size(); i += 2) {
    // An odd last character is paired with 0, which parity turns into 0x80: "A" alone gives
    // 0xC180.
    const uint8_t second = i + 1 < text.size() ? static_cast<uint8_t>(text[i + 1]) : 0;
    out.push_back(pair(static_cast<uint16_t>(static_cast<uint8_t>(text[i]) << 8 | second)));
  }
  return out;
}

std::vector<uint16_t> caption(const std::vector<uint16_t>& codes, const std::string& text) {
  std::vector<uint16_t> out;
  for (uint16_t code : codes) out.insert(out.end(), {pair(code), pair(code)});
  const std::vector<uint16_t> characters = textPairs(text);
  out.insert(out.end(), characters.begin(), characters.end());
  return out;
}

namespace {

// Takes over the caller's reference to data, which may be null, so callers must not use data
// afterwards; the returned sample is theirs to release.
TRVSample* sampleOf(int32_t frame, TRVDataSample* data) {
  TRVSample* sample = nullptr;
  EXPECT_EQ(trv::createSample(&sample, nullptr, nullptr, data, nullptr, 0, 0, 1001, frame, frame), kStatusOk);
  if (data != nullptr) data->release();
  return sample;
}

}  // namespace

TRVSample* pairSample(int32_t frame, uint16_t field1, uint16_t field2) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(field1 >> 8), static_cast<uint8_t>(field1),
                            static_cast<uint8_t>(field2 >> 8), static_cast<uint8_t>(field2)};
  TRVDataSample* data = nullptr;
  EXPECT_EQ(trv::createCaptionCDPSample(&data, nullptr, bytes, 4, static_cast<uint16_t>(frame)), kStatusOk);
  return sampleOf(frame, data);
}

TRVSample* ancSample(int32_t frame, const Bytes& anc) {
  TRVDataSample* data = nullptr;
  if (!anc.empty()) {
    const auto size = static_cast<uint32_t>(anc.size());
    const uint32_t stride = 1;
    EXPECT_EQ(trv::createDataSample(&data, nullptr, &size, &stride, 1, nullptr, nullptr), kStatusOk);
    std::memcpy(data->getBuffer(0), anc.data(), anc.size());
  }
  return sampleOf(frame, data);
}

Bytes cdpPacket(const std::vector<Bytes>& triplets) {
  // The low five bits of the last byte count the triplets plus the fixed one added below, so at
  // most 30 can be passed before the count spills into the upper bits.
  Bytes cdp = {0x96, 0x69, 0, 0x4F, 0x43, 0x00, 0x01, 0x72, static_cast<uint8_t>(0xE0 | (triplets.size() + 1))};
  cdp.insert(cdp.end(), {0xFC, 0x80, 0x80});
  for (const Bytes& t : triplets) cdp.insert(cdp.end(), t.begin(), t.end());
  cdp.insert(cdp.end(), {0x74, 0x00, 0x01, 0x00});
  // Filled in last, once the length is known: two triplets give 9 + 3 + 6 + 4 = 22.
  cdp[2] = static_cast<uint8_t>(cdp.size());
  Bytes anc = {trv::kAncDidCaptions, trv::kAncSdidCdp, 0, trv::kCaptionLine, static_cast<uint8_t>(cdp.size())};
  anc.insert(anc.end(), cdp.begin(), cdp.end());
  return anc;
}

std::vector<Bytes> dtvccTriplets(const Bytes& blocks, uint8_t sequence) {
  Bytes data = blocks;
  if (data.size() % 2 == 0) data.push_back(0);  // the header and the data fill whole pairs
  // Counts pairs with the header byte included, which equals the number of triplets: 23 bytes give
  // 12. Only six bits are free, so more than 125 bytes would run into the sequence number.
  const auto sizeCode = static_cast<uint8_t>((data.size() + 1) / 2);
  std::vector<Bytes> triplets = {{0xFF, static_cast<uint8_t>(sequence << 6 | sizeCode), data[0]}};
  for (size_t i = 1; i + 1 < data.size(); i += 2) triplets.push_back({0xFE, data[i], data[i + 1]});
  return triplets;
}

Bytes serviceBlock(uint8_t service, const Bytes& data) {
  Bytes block;
  // The size shares its byte with the service bits and has five bits, so data must not exceed 31
  // bytes.
  if (service < 7) {
    block.push_back(static_cast<uint8_t>(service << 5 | data.size()));
  } else {
    block = {static_cast<uint8_t>(0xE0 | data.size()), service};
  }
  block.insert(block.end(), data.begin(), data.end());
  return block;
}

void feedTriplets(TRVFilter* decoder, const std::vector<Bytes>& triplets, size_t perFrame, int32_t frames) {
  size_t next = 0;
  for (int32_t f = 0; f < frames; ++f) {
    std::vector<Bytes> these;
    // Triplets beyond perFrame * frames are never sent; once the list runs out, packets carry just
    // the fixed triplet.
    for (size_t i = 0; i < perFrame && next < triplets.size(); ++i) these.push_back(triplets[next++]);
    TRVSample* sample = ancSample(f, cdpPacket(these));
    EXPECT_EQ(decoder->process(sample), kStatusOk);
    sample->release();
  }
}

void feedPairs(TRVFilter* decoder, const std::vector<uint16_t>& field1, const std::vector<uint16_t>& field2,
               int32_t frames, int32_t first) {
  for (int32_t f = 0; f < frames; ++f) {
    // Wraps to a huge index before first, hence the separate inside test. With first 10, three
    // pairs and 20 frames, frames 10 to 12 carry the pairs and the others padding.
    const auto i = static_cast<size_t>(f - first);
    const bool inside = f >= first;
    TRVSample* sample = pairSample(f, inside && i < field1.size() ? field1[i] : 0x8080,
                                   inside && i < field2.size() ? field2[i] : 0x8080);
    EXPECT_EQ(decoder->process(sample), kStatusOk);
    sample->release();
  }
}

}  // namespace decodertest
