// Helpers of the caption decoder tests: the decoder made through its
// library's export, recording consumers and next filter, and samples whose
// caption packets carry given CEA-608 pairs or CEA-708 triplets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trv/captions.h"
#include "trv/filter.h"
#include "trv/glue/ref_counted.h"
#include "trv/property.h"
#include "trv/sample.h"

namespace decodertest {

using Bytes = std::vector<uint8_t>;

// A block as a consumer saw it.
struct SeenBlock {
  int32_t style, window, anchorPoint, column, row, start, duration, justify;
  std::vector<std::wstring> lines;
  std::vector<uint32_t> italics, foregrounds;  // of the first line
  std::string text() const;                    // lines joined by "\n", as ASCII
};

class BlockRecorder final : public TRVCCBlockConsumer {
 public:
  std::vector<SeenBlock> blocks;
  void onBlock(TRVCCBlock* block) override;
};

class TextRecorder final : public TRVCCTextConsumer {
 public:
  std::vector<std::pair<int32_t, std::wstring>> texts;
  void text(const wchar_t* text, int32_t frame) override { texts.emplace_back(frame, text); }
};

class RatingRecorder final : public TRVVChipConsumer {
 public:
  std::vector<std::pair<TRVVChipRating, bool>> ratings;
  void startFrame(uint32_t) override {}
  void rating(const TRVVChipRating* rating, bool future) override { ratings.emplace_back(*rating, future); }
  void endOfFrame() override {}
};

// The filter after the decoder: what reached it.
class NextFilter final : public trv::RefCounted<TRVFilter> {
 public:
  std::vector<int32_t> properties, asked;
  int32_t processed = 0, endFlag = -1, endStatus = -1;
  TRVStatus answer = 0;
  const char* getName() override { return "next"; }
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus getProperty(TRVProperty* record) override;
  TRVStatus append(TRVFilter*) override { return 0; }
  TRVStatus process(TRVSample*) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;
};

// A decoder made by the plug-in of the runnable tree (one reference).
TRVFilter* makeDecoder();
// Property 43/46 (kind, index, object) or 42/94/95 (object).
TRVStatus attach(TRVFilter* decoder, int32_t id, int32_t kind, int32_t index, void* object);
TRVStatus attach(TRVFilter* decoder, int32_t id, void* object);

// Odd parity on a 7-bit byte.
uint8_t withParity(uint8_t b);
// A CEA-608 code or two characters as a pair with parity.
uint16_t pair(uint16_t code);
std::vector<uint16_t> textPairs(const std::string& text);
// Control codes twice each, as caption tools send them, then text.
std::vector<uint16_t> caption(const std::vector<uint16_t>& codes, const std::string& text = "");

// A sample at frame whose caption packet (line 9) carries one pair per field.
TRVSample* pairSample(int32_t frame, uint16_t field1, uint16_t field2 = 0x8080);
// A sample at frame with an ANC buffer as given (empty: no data part).
TRVSample* ancSample(int32_t frame, const Bytes& anc);
// A caption ANC packet (line 9) around a CDP holding these triplets.
Bytes cdpPacket(const std::vector<Bytes>& triplets);
// The DTVCC triplets (cc_type 3, then 2) of one packet of service blocks.
std::vector<Bytes> dtvccTriplets(const Bytes& blocks, uint8_t sequence);
// A service block: header (service 1-6, or 7 with the extended number) and data.
Bytes serviceBlock(uint8_t service, const Bytes& data);
// Triplets a few per frame from frame 0 on, each frame's caption packet
// through the decoder, then padding frames up to frames in all.
void feedTriplets(TRVFilter* decoder, const std::vector<Bytes>& triplets, size_t perFrame, int32_t frames);

// Pairs one per frame from frame first on, field 1 and field 2, then
// padding to frames in all; each sample through the decoder.
void feedPairs(TRVFilter* decoder, const std::vector<uint16_t>& field1, const std::vector<uint16_t>& field2,
               int32_t frames, int32_t first = 0);

}  // namespace decodertest
