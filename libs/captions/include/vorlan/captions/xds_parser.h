// XDS on field 2: the parser reassembles packets from the pair decoder's
// XDS calls and hands each complete one to its consumers; the V-chip
// decoder turns program-rating packets into ratings; the XML generator
// writes the ratings known at each frame as a small text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vorlan/captions/caption_consumers.h"
#include "vorlan/captions/cea608_processor.h"

namespace vorlan::captions::cea608 {

class XDSParser final : public XDSProcessor {
 public:
  // Informational bytes one packet may hold (CEA-608: 32); a packet that
  // grows past them is dropped whole when it ends.
  static constexpr size_t kMaxPacketBytes = 32;

  void addConsumer(XDSConsumer* consumer) { consumers_.push_back(consumer); }

  void startFrame(uint32_t frame) override;
  void xdsControl(uint8_t xdsClass, uint8_t type) override;
  void xdsData(uint8_t first, uint8_t second) override;
  void xdsEnd(uint8_t end, uint8_t checksum) override;
  void reset() override;
  void pairSeen(uint8_t first, uint8_t second) override;
  void endOfFrame() override;

  // This frame's key when a control, data or end pair was seen in it, else 0.
  uint8_t activeClass() const { return active() ? currentClass_ : 0; }
  uint8_t activeType() const { return active() ? currentType_ : 0; }
  // The offset in the current packet of the data pair appended last.
  uint32_t lastDataOffset() const;
  bool dataSeenThisFrame() const { return dataSeen_; }
  // True when a frame of null pairs alone would change nothing: no pair of
  // a packet seen since the frame began and no consumer to tell.
  bool quiet() const { return !active() && consumers_.empty(); }

 private:
  struct Packet {
    std::vector<uint8_t> bytes;
    bool overflowed = false;
  };
  using Key = std::pair<uint8_t, uint8_t>;

  bool active() const { return dataSeen_ || controlSeen_ || ended_; }
  void notifyPair();

  std::map<Key, Packet> packets_;
  std::vector<XDSConsumer*> consumers_;
  uint8_t currentClass_ = 0, currentType_ = 0;
  bool dataSeen_ = false, controlSeen_ = false, ended_ = false;
};

class VChipDecoder final : public XDSConsumer {
 public:
  void addConsumer(VChipConsumer* consumer) { consumers_.push_back(consumer); }

  void startFrame(uint32_t frame) override;
  void packet(const uint8_t* data, uint32_t length, uint8_t xdsClass, uint8_t xdsType) override;
  void pairSeen() override {}
  void endOfFrame() override;

  // The rating of a program-rating packet's two bytes.
  static VChipRating decodeRating(uint8_t c, uint8_t g);

 private:
  std::vector<VChipConsumer*> consumers_;
  bool currentKnown_ = false, futureKnown_ = false;
  VChipRating current_{}, future_{};
};

// "TPG: TV-14, V, L" and the like: the rating's text with its content flags.
std::wstring vchipRatingText(const VChipRating& rating);

class VChipXMLGenerator final : public VChipConsumer {
 public:
  void addTextConsumer(CCTextConsumer* consumer) { listeners_.push_back(consumer); }

  void startFrame(uint32_t frame) override { frame_ = static_cast<int32_t>(frame); }
  void rating(const VChipRating* rating, bool future) override;
  void endOfFrame() override;

  // The document of the ratings known now.
  std::wstring xml() const;

 private:
  int32_t frame_ = 0;
  std::vector<CCTextConsumer*> listeners_;
  bool currentKnown_ = false, futureKnown_ = false;
  VChipRating current_{}, future_{};
};

}  // namespace vorlan::captions::cea608
