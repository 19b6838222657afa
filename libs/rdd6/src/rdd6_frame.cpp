/*
 * Turns metadata bytes into a Frame and back, and rewrites the fields that change between output
 * frames. parseFrame searches for sync words and hands what follows each to parseSubFrame, whose
 * result appendBytes can write out again byte for byte. The configuration in the first six bits of
 * a Dolby E payload decides how many text characters it holds, so reading and writing them share
 * one table. Parsed checksums are kept as they came; only rewritten payloads get a new one.
 */
#include "vorlan/rdd6/rdd6_frame.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "bits.h"

namespace vorlan::rdd6 {

namespace {

// Programs and channels of each program configuration.
struct ProgramConfig {
  uint8_t programs;
  uint8_t channels;
};
// Indexed by the 6-bit configuration, which can reach 63; values from 24 up have no entry and must
// be turned away before indexing.
constexpr std::array<ProgramConfig, 24> kProgramConfigs{{
    {2, 8}, {3, 8}, {2, 8}, {3, 8}, {4, 8}, {5, 8}, {4, 8}, {5, 8}, {6, 8}, {7, 8}, {8, 8}, {1, 6},
    {2, 6}, {3, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 6}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {1, 8}, {1, 8},
}};

// Dolby E complete payload: program config 6, frame rate 4, pitch shift 12,
// SMPTE time code 64, reserved 8, then 10 bits per program (text character
// 8, reserved 2), 5 bits and 20 bits per channel.
constexpr size_t kTimeCodeBit = 6 + 4 + 12;
// 22 + 64 + 8 = 94, so the second program's character starts at bit 104.
constexpr size_t kFirstTextBit = kTimeCodeBit + 64 + 8;
constexpr size_t kTextStepBits = 10;
constexpr uint64_t kInvalidTimeCode = uint64_t{0x3f} << 48;
// Dolby Digital complete payload: both time-code flags with their 14-bit values.
constexpr size_t kDigitalTimeCodeBit = 5 + 5 + 3 + 3 + 2 + 2 + 2 + 1 + 5 + 1 + 8 + 1 + 5 + 2 + 1 + 1;
constexpr unsigned kDigitalTimeCodeBits = 30;

constexpr size_t kSyncSegmentBytes = 7;  // after the sync word

// Configuration 0, with 2 programs and 8 channels, needs 94 + 20 + 200 = 314 bits, so 40 bytes.
size_t payloadBitsNeeded(const ProgramConfig& config) {
  return kFirstTextBit + kTextStepBits * config.programs + 25u * config.channels;
}

std::string hexByte(uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value);
  return text;
}

}  // namespace

// Makes length byte, payload and checksum add up to 0 modulo 256. A payload of 0x10 0x20 sums to
// 0x02 + 0x10 + 0x20 = 0x32, which gives 0xce. A payload of 256 bytes counts its length as 0, just
// as it is sent.
uint8_t DataSegment::computedChecksum() const {
  uint8_t sum = static_cast<uint8_t>(payload.size() & 0xff);
  for (uint8_t b : payload) sum = static_cast<uint8_t>(sum + b);
  return static_cast<uint8_t>(-sum);
}

const DataSegment* SubFrame::find(uint8_t id) const {
  for (const DataSegment& s : segments) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

// All segments are checked before the first byte is written, so a refusal leaves out as it was. Id
// 0 would end the segment list early, and an empty payload would get length byte 0, which stands
// for 256.
bool SubFrame::appendBytes(uint16_t syncWord, std::vector<uint8_t>& out) const {
  for (const DataSegment& s : segments) {
    if (s.id == 0 || s.payload.empty() || s.payload.size() > kMaxSegmentPayload) return false;
  }
  uint8_t head[2 + kSyncSegmentBytes] = {static_cast<uint8_t>(syncWord >> 8), static_cast<uint8_t>(syncWord)};
  uint8_t* field = head + 2;
  putBits(field, 0, 4, sync.revision);
  putBits(field, 4, 8, sync.originatorId);
  putBits(field, 12, 16, sync.originatorAddress);
  putBits(field, 28, 16, sync.frameCount);
  putBits(field, 44, 12, sync.reserved);
  out.insert(out.end(), head, head + sizeof head);
  for (const DataSegment& s : segments) {
    out.push_back(s.id);
    out.push_back(static_cast<uint8_t>(s.payload.size() & 0xff));
    out.insert(out.end(), s.payload.begin(), s.payload.end());
    out.push_back(s.checksum);
  }
  out.push_back(0);
  return true;
}

size_t programCount(uint8_t programConfig) {
  return programConfig < kProgramConfigs.size() ? kProgramConfigs[programConfig].programs : 0;
}

// data starts just after the sync word. The fields go into a local sub-frame, so out and used
// change only on success. Checksums are stored here and compared in parseFrame.
bool parseSubFrame(SubFrame& out, const uint8_t* data, size_t size, size_t& used, std::string& error) {
  SubFrame sub;
  size_t at = 0;
  if (size < kSyncSegmentBytes) {
    error = "Data size (" + std::to_string(size) + ") too small for RDD6 metadata sub-frame sync segment";
    return false;
  }
  sub.sync.revision = static_cast<uint8_t>(getBits(data, 0, 4));
  sub.sync.originatorId = static_cast<uint8_t>(getBits(data, 4, 8));
  sub.sync.originatorAddress = static_cast<uint16_t>(getBits(data, 12, 16));
  sub.sync.frameCount = static_cast<uint16_t>(getBits(data, 28, 16));
  sub.sync.reserved = static_cast<uint16_t>(getBits(data, 44, 12));
  at = kSyncSegmentBytes;
  while (true) {
    if (at >= size) {
      error = "Missing data segment identifier byte in RDD6 metadata sub-frame";
      return false;
    }
    const uint8_t id = data[at++];
    if (id == 0) break;
    const size_t left = size - at;
    if (left < 2) {
      error = "RDD6 data segment size (" + std::to_string(left) + ") too small";
      return false;
    }
    const size_t length = data[at] == 0 ? kMaxSegmentPayload : data[at];
    ++at;
    // left still counts the length byte, hence the minus one. With left 4 and length 3 this test
    // passes, but no byte remains for the checksum and the check after the payload refuses the
    // segment.
    if (length > left - 1) {
      error = "RDD6 data segment payload size " + std::to_string(length) + " exceeds available size " +
              std::to_string(left - 1);
      return false;
    }
    DataSegment segment;
    segment.id = id;
    segment.payload.assign(data + at, data + at + length);
    at += length;
    if (at >= size) {
      error = "Missing RDD6 data segment checksum";
      return false;
    }
    segment.checksum = data[at++];
    sub.segments.push_back(std::move(segment));
  }
  out = std::move(sub);
  used = at;
  return true;
}

bool parseFrame(Frame& frame, const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize,
                const WarningSink& warn) {
  // A sub-frame may run on from one packet into the next, so both are searched as one stretch of
  // bytes.
  std::vector<uint8_t> joined;
  const uint8_t* data = a;
  size_t size = aSize;
  if (b != nullptr && bSize > 0) {
    joined.reserve(aSize + bSize);
    if (a != nullptr) joined.insert(joined.end(), a, a + aSize);
    joined.insert(joined.end(), b, b + bSize);
    data = joined.data();
    size = joined.size();
  }
  if (data == nullptr) size = 0;
  // Starting from a copy lets a second sub-frame that arrives alone join the first one already
  // held, and a failed parse leaves frame untouched.
  Frame result = frame;
  bool found = false;
  uint16_t word = 0;
  size_t at = 0;
  while (at < size) {
    word = static_cast<uint16_t>(word << 8 | data[at++]);
    if (word != kFirstSubFrameSync && word != kSecondSubFrameSync) {
      if (word == kEndFrameSync) break;
      continue;
    }
    SubFrame sub;
    size_t used = 0;
    std::string error;
    if (!parseSubFrame(sub, data + at, size - at, used, error)) {
      if (warn) warn(error);
      return false;
    }
    for (const DataSegment& s : sub.segments) {
      if (s.checksum != s.computedChecksum() && warn) {
        warn("RDD6 data segment checksum " + hexByte(s.checksum) + " differs from calculated checksum " +
             hexByte(s.computedChecksum()));
      }
    }
    // A first sub-frame opens a new frame and drops the second one and the texts held so far, so a
    // second sub-frame has to follow its first to be kept.
    if (word == kFirstSubFrameSync) {
      result.first = std::move(sub);
      result.second.reset();
      result.descriptionTexts.clear();
    } else {
      result.second = std::move(sub);
    }
    found = true;
    at += used;
    // The window still holds the sync word, whose low byte could otherwise pair with the next byte
    // into a false match.
    word = 0;
  }
  if (warn) {
    // Neither case is a failure: without an end word or a sub-frame the result is still true.
    if (word != kEndFrameSync) warn("Missing RDD6 metadata end frame sync word");
    if (!found) warn("Failed to find first or second RDD6 metadata subframe");
  }
  frame = std::move(result);
  return true;
}

uint16_t leadingSyncWord(const uint8_t* data, size_t size) {
  uint16_t word = 0;
  for (size_t i = 0; data != nullptr && i < size; ++i) {
    word = static_cast<uint16_t>(word << 8 | data[i]);
    if (word == kFirstSubFrameSync || word == kSecondSubFrameSync) return word;
    if (word == kEndFrameSync) return 0;
  }
  return 0;
}

// An empty list means there is no Dolby E segment to read; nullopt means there is one, but its
// configuration is unknown or its payload too short for it.
std::optional<std::vector<uint8_t>> descriptionCharacters(const Frame& frame) {
  std::vector<uint8_t> chars;
  if (!frame.first) return chars;
  const DataSegment* segment = frame.first->find(kDolbyEComplete);
  if (segment == nullptr) return chars;
  const uint8_t config = static_cast<uint8_t>(getBits(segment->payload.data(), 0, 6));
  if (config >= kProgramConfigs.size()) return std::nullopt;
  if (segment->payload.size() * 8 < payloadBitsNeeded(kProgramConfigs[config])) return std::nullopt;
  for (size_t i = 0; i < kProgramConfigs[config].programs; ++i) {
    chars.push_back(static_cast<uint8_t>(getBits(segment->payload.data(), kFirstTextBit + kTextStepBits * i, 8)));
  }
  return chars;
}

void setCollectedTexts(Frame& frame, const std::vector<std::string>& collected) {
  frame.descriptionTexts.clear();
  for (const std::string& text : collected) {
    std::string clean;
    // Collecting may have begun in the middle of a text, so what precedes the first start mark is
    // dropped, and the text stops at the first character outside printable ASCII. Without a start
    // mark an empty text is stored, which keeps the later entries at their index.
    const size_t start = text.find(static_cast<char>(kStartOfText));
    if (start != std::string::npos) {
      for (size_t i = start + 1; i < text.size() && text[i] >= 0x20 && text[i] <= 0x7e; ++i) clean += text[i];
    }
    frame.descriptionTexts.push_back(std::move(clean));
  }
}

namespace {

void writeSegmentFields(DataSegment& segment, const std::vector<uint8_t>& characters) {
  std::vector<uint8_t>& p = segment.payload;
  if (p.empty() || p.size() > kMaxSegmentPayload) return;
  const size_t bits = p.size() * 8;
  // A segment whose fields are written leaves with the checksum of what it
  // carries, even when the fields held these values already: a stored
  // checksum that was wrong is not sent on.
  bool written = false;
  if (segment.id == kDolbyEComplete && bits >= 6) {
    const size_t programs = programCount(static_cast<uint8_t>(getBits(p.data(), 0, 6)));
    if (bits >= kTimeCodeBit + 64) {
      putBits(p.data(), kTimeCodeBit, 64, kInvalidTimeCode);
      written = true;
    }
    for (size_t i = 0; i < characters.size() && i < programs; ++i) {
      const size_t at = kFirstTextBit + kTextStepBits * i;
      // Each character is checked on its own, so a short payload takes those that fit: the first
      // needs 94 + 8 = 102 bits, or 13 bytes.
      if (at + 8 <= bits) {
        putBits(p.data(), at, 8, characters[i]);
        written = true;
      }
    }
  } else if (segment.id == kDolbyDigitalComplete && bits >= kDigitalTimeCodeBit + kDigitalTimeCodeBits) {
    putBits(p.data(), kDigitalTimeCodeBit, kDigitalTimeCodeBits, 0);
    written = true;
  }
  if (written) segment.checksum = segment.computedChecksum();
}

}  // namespace

void writeFrameFields(Frame& frame, uint16_t frameCount, const std::vector<uint8_t>& characters) {
  for (std::optional<SubFrame>* sub : {&frame.first, &frame.second}) {
    if (!*sub) continue;
    (*sub)->sync.frameCount = frameCount;
    for (DataSegment& segment : (*sub)->segments) writeSegmentFields(segment, characters);
  }
}

}  // namespace vorlan::rdd6
