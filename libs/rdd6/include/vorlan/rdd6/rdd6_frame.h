// The audio metadata frame that SMPTE ST 2020 ancillary packets carry: a
// first and a second sub-frame, each a sync segment and a list of data
// segments. Segments are kept byte for byte (payload and stored checksum);
// only the fields the system changes (frame count, description-text
// characters, the per-frame time codes) are read and written, and the
// checksum of a segment whose fields are written is recomputed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::rdd6 {

inline constexpr uint16_t kFirstSubFrameSync = 0xCFFC;
inline constexpr uint16_t kSecondSubFrameSync = 0x3FF3;
inline constexpr uint16_t kEndFrameSync = 0x0A0A;
inline constexpr uint8_t kStartOfText = 0x02;
inline constexpr uint8_t kEndOfText = 0x03;
inline constexpr size_t kMaxPrograms = 8;
inline constexpr size_t kMaxSegmentPayload = 256;

enum SegmentId : uint8_t {
  kDolbyEComplete = 1,
  kDolbyEEssential = 2,
  kDolbyDigitalCompleteExtBsi = 3,
  kDolbyDigitalEssentialExtBsi = 4,
  kDolbyDigitalComplete = 5,
  kDolbyDigitalEssential = 6,
};

// Warnings of the parser and the XML reader go to a sink of the caller's.
using WarningSink = std::function<void(const std::string&)>;

struct DataSegment {
  uint8_t id = 0;                // never 0: an id byte of 0 ends the sub-frame
  std::vector<uint8_t> payload;  // 1 to 256 bytes (a size byte of 0 stands for 256)
  uint8_t checksum = 0;          // as stored

  // Size byte plus payload bytes plus checksum is 0 modulo 256.
  uint8_t computedChecksum() const;
  bool operator==(const DataSegment&) const = default;
};

struct SyncSegment {
  uint8_t revision = 0;        // 4 bits
  uint8_t originatorId = 0;    // 8 bits
  uint16_t originatorAddress = 0;
  uint16_t frameCount = 0;
  uint16_t reserved = 0;       // 12 bits
  bool operator==(const SyncSegment&) const = default;
};

struct SubFrame {
  SyncSegment sync;
  std::vector<DataSegment> segments;

  // The carried bytes: sync word, sync segment, every data segment, the
  // closing 0 byte. False (out unchanged) when a segment cannot be written
  // (no payload or more than 256 bytes, or id 0).
  bool appendBytes(uint16_t syncWord, std::vector<uint8_t>& out) const;
  const DataSegment* find(uint8_t id) const;
  bool operator==(const SubFrame&) const = default;
};

struct Frame {
  std::optional<SubFrame> first, second;
  // Per audio program of the first sub-frame, the description text without
  // its start and end marks (printable ASCII only).
  std::vector<std::string> descriptionTexts;

  bool complete() const { return first.has_value() && second.has_value(); }
  bool operator==(const Frame&) const = default;
};

// Programs of a program configuration (0-23); 0 for an unknown one.
size_t programCount(uint8_t programConfig);

// Parses 8-bit RDD 6 data, the bytes of a and then of b as one stream, into
// frame: each first sub-frame found replaces both sub-frames (and the
// texts), each second sub-frame the second one; an end sync word stops the
// parse. False, with frame unchanged, when a sub-frame is malformed (a sync
// segment or data segment running past the data, a missing closing byte).
bool parseFrame(Frame& frame, const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize,
                const WarningSink& warn);
bool parseSubFrame(SubFrame& out, const uint8_t* data, size_t size, size_t& used, std::string& error);

// The sync word of the first sub-frame the bytes hold, found as parseFrame
// finds it: kFirstSubFrameSync or kSecondSubFrameSync, or 0 when an end sync
// word or the end of the bytes comes first. Which half of a frame a packet
// carries is told by this word, not by the packet's place or line.
uint16_t leadingSyncWord(const uint8_t* data, size_t size);

// The description-text character of every program of the first sub-frame's
// Dolby E complete segment, in program order; empty without a first
// sub-frame or without that segment. Nullopt when the segment is malformed
// (unknown program configuration, or shorter than its programs need).
std::optional<std::vector<uint8_t>> descriptionCharacters(const Frame& frame);

// Stores collected texts: of each, the printable characters after its first
// start-of-text mark up to the first character that is not printable.
void setCollectedTexts(Frame& frame, const std::vector<std::string>& collected);

// Writes the per-frame fields of one output frame into both sub-frames: the
// frame count; in Dolby E complete segments an invalid SMPTE time code and
// the description-text characters; in Dolby Digital complete segments no
// time code. The checksum of every segment written into is recomputed;
// other segments keep theirs as stored.
void writeFrameFields(Frame& frame, uint16_t frameCount, const std::vector<uint8_t>& characters);

}  // namespace vorlan::rdd6
