// The encoder's field-2 rules: content-advisory ratings (property 50)
// replace or blank the rating packets passing on field 2, or, with an XDS
// container, field 2 carries the container's packets on their schedule.
// Every field-2 byte leaves with odd parity.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <vector>

#include "trv/captions.h"
#include "trv/property.h"
#include "vorlan/captions/cea608_pair_decoder.h"
#include "vorlan/captions/xds_packet_store.h"
#include "vorlan/captions/xds_parser.h"

namespace vorlan::ccencoder {

// The two payload bytes of a content-advisory packet for a rating system
// and level with its content flags (1 FV, 2 V, 4 S, 8 L, 16 D).
std::vector<uint8_t> ratingPayload(int32_t system, int32_t level, int32_t flags);

class XdsRewrite {
 public:
  XdsRewrite();
  ~XdsRewrite();

  // Property 50; false (and nothing kept) for a record out of range.
  bool takeRating(const TRVProperty& record);
  // Property 51: the container (a reference held) or none.
  void setContainer(TRVXDSContainer* container);

  // Fills the packet store, once, before the first field-2 pair.
  void build();
  bool built() const { return built_; }
  // True when rewrite leaves every pair its seven bits, with odd parity
  // (no container, no rating).
  bool setsParityOnly() const { return container_ == nullptr && !passingChanged_; }
  // Rewrites one field-2 pair of frame in place. Without a container or a
  // rating, as a rule, the pair keeps its seven bits and gets odd parity:
  // that is done here, at the caller, every frame.
  void rewrite(uint8_t* pair, uint32_t frame) {
    if (!setsParityOnly()) replace(pair, frame);
    pair[0] = kOddParity[pair[0] & 0x7F];
    pair[1] = kOddParity[pair[1] & 0x7F];
  }
  // The byte with odd parity and its seven bits: what rewrite makes of
  // each byte of a pair when it sets parity only.
  static uint8_t oddParity(uint8_t byte) { return kOddParity[byte & 0x7F]; }
  // True when rewriting a null pair (both bytes 0 but for parity) would
  // leave it and every state here as they are: no container schedules
  // field 2 and no packet is passing.
  bool leavesNullPairs() const { return container_ == nullptr && parser_.quiet(); }

 private:
  struct Rating {
    uint8_t xdsClass;
    uint32_t first, last;
    std::vector<uint8_t> payload;
  };
  // The checksum of a packet whose bytes were replaced: over what leaves.
  struct Outgoing {
    uint32_t sum = 0;
    bool replaced = false;
  };
  // Seven bits with the parity bit that makes the byte's parity odd.
  static constexpr std::array<uint8_t, 128> kOddParity = [] {
    std::array<uint8_t, 128> bytes{};
    for (unsigned b = 0; b < bytes.size(); ++b)
      bytes[b] = static_cast<uint8_t>(std::popcount(b) % 2 == 0 ? b | 0x80 : b);
    return bytes;
  }();
  // The pair as the container schedules it or the ratings change it,
  // before its parity is set.
  void replace(uint8_t* pair, uint32_t frame);
  void rewritePassing(uint8_t* pair, uint32_t frame);
  void trackOutgoing(uint8_t* pair);

  std::vector<Rating> ratings_;
  TRVXDSContainer* container_ = nullptr;
  captions::cea608::CEA608PairDecoder decoder_;
  captions::cea608::XDSParser parser_;
  captions::cea608::XDSPacketStore store_;
  bool built_ = false;
  // A rating blanks or replaces passing packets; without one they pass
  // as they come, but for their parity.
  bool passingChanged_ = false;
  std::map<std::pair<uint8_t, uint8_t>, Outgoing> outgoing_;
  std::pair<uint8_t, uint8_t> key_{0, 0};
  bool replacedNow_ = false;
};

}  // namespace vorlan::ccencoder
