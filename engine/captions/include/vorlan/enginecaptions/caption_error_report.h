// The fixed-size record that tells why a caption operation failed: a u32
// code and a payload its code lays out (little-endian, by byte offset).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "vorlan/enginecaptions/packed_field.h"

namespace vorlan::enginecaptions {

enum CaptionErrorCode : uint32_t {
  kReportNotOnScreen = 2,
  kReportTiming = 3,
  kReportNotScheduled = 4,
  kReportNoCode = 5,
  kReportItalicColour = 11,
};

class CaptionErrorReport {
 public:
  static constexpr size_t kSize = 57833;
  CaptionErrorReport() : bytes_(kSize, 0) {}
  uint32_t code() const { return loadField<uint32_t>(bytes_.data(), 0); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t>& bytes() { return bytes_; }
  // Zeroes the whole record and sets code; answers the record's bytes for
  // the payload.
  uint8_t* start(uint32_t code) {
    std::fill(bytes_.begin(), bytes_.end(), 0);
    storeField<uint32_t>(bytes_.data(), 0, code);
    return bytes_.data();
  }

 private:
  std::vector<uint8_t> bytes_;
};

// Copies an encoder's report over the editor's: 2 without a destination,
// 19 when the source reports nothing (code 0), else all bytes and 0.
uint32_t copyReport(const CaptionErrorReport& source, CaptionErrorReport* destination);

}  // namespace vorlan::enginecaptions
