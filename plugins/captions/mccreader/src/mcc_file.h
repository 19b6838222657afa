#pragma once
// A parsed MCC file: one caption packet per body line, rebuilt into a
// well-formed ANC packet and CDP, and an index from frame to packet.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "trv/glue/timecode.h"
#include "vorlan/captions/line_reader.h"

namespace vorlan::mccreader {

class MccFile {
 public:
  using Warning = std::function<void(const std::string&)>;

  // False for a file without a rate line, without a body line, or with a
  // body line of fewer than five fields.
  bool parse(captions::LineReader& lines, const Warning& warn);

  uint32_t fileRate() const { return fileRate_; }
  bool dropFrame() const { return drop_; }
  // Refused (false) below the file's rate; else counts the time codes at
  // the rate from now on, the start frame back at the earliest line's.
  bool setConversionRate(uint32_t rate);

  int64_t startFrame() const { return startFrame_; }
  void setStartFrame(int64_t frame) { startFrame_ = frame; }
  // The packet of a frame of the file's clock; empty when the file has none.
  std::basic_string_view<uint8_t> packetAt(int64_t frame) const;

  // The CDP of one line's packet text into cdp, with the ANC header cut
  // off, the footer's tail cut and length and checksum set; false (and why)
  // when it cannot make one. expanded is room for the expanded text.
  static bool cdpFromText(std::string_view text, std::string& expanded, std::vector<uint8_t>& cdp, const char** why);

 private:
  struct Entry {
    trv::TimeFields timecode;
    uint32_t packet;
  };
  void buildIndex();

  uint32_t fileRate_ = 0, conversionRate_ = 0;
  bool drop_ = false;
  int64_t startFrame_ = 0;
  // Every packet's bytes, one after another, and where each lies.
  std::vector<uint8_t> bytes_;
  struct Span {
    size_t offset, size;
  };
  std::vector<Span> packets_;
  std::vector<Entry> entries_;
  std::unordered_map<uint32_t, uint32_t> index_;
};

}  // namespace vorlan::mccreader
