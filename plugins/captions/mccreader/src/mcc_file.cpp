#include "mcc_file.h"

#include <algorithm>

#include "trv/glue/captions.h"
#include "vorlan/captions/mcc_codes.h"
#include "vorlan/captions/timecode_fields.h"

namespace vorlan::mccreader {

namespace {

constexpr std::string_view kRateLine = "Time Code Rate=";
constexpr size_t kShortestBodyLine = 12;
constexpr size_t kMaxCdp = 255;
// A frames field no rate of the format reaches.
constexpr int32_t kFramesCeiling = 60;
constexpr const char* kNoCaptionPacket = "holds no caption packet";

bool startsCdp(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes.size() >= at + 2 && bytes[at] == trv::kCdpIdentifier0 && bytes[at + 1] == trv::kCdpIdentifier1;
}

// Whether the CDP's cc_data section, when its flags say it has one, holds
// all the triplets its count gives within the first size bytes.
bool ccDataWhole(const std::vector<uint8_t>& cdp, size_t size) {
  constexpr size_t kFlags = 4, kSections = 7, kTimeCodeSection = 5;
  if (size <= kFlags) return true;
  size_t at = kSections;
  if ((cdp[kFlags] & 0x80) != 0 && at < size && cdp[at] == trv::kCdpTimeCodeSectionId) at += kTimeCodeSection;
  if ((cdp[kFlags] & 0x40) == 0 || at >= size || cdp[at] != trv::kCdpCcDataSectionId) return true;
  return at + 2 <= size && at + 2 + size_t{3} * (cdp[at + 1] & 0x1F) <= size;
}

constexpr size_t kNoFooter = SIZE_MAX;

// Where the CDP's footer starts. Its sequence counter, and the old
// checksums after it, may hold the footer id's byte 0x74 themselves: the
// footer is where the CDP's length puts it, with the header's counter after
// it; else the last 0x74 with that counter after it; else (a counter that
// does not match) the last 0x74 from three bytes before the end.
size_t footerAt(const std::vector<uint8_t>& cdp) {
  constexpr size_t kCounter = 5, kSections = 7, kFooterToEnd = 4;
  const size_t n = cdp.size();
  if (n < 6) return kNoFooter;
  const auto counted = [&](size_t i) {
    return i >= kSections && i + 2 < n && cdp[i] == trv::kCdpFooterId && cdp[i + 1] == cdp[kCounter] &&
           cdp[i + 2] == cdp[kCounter + 1];
  };
  const size_t length = cdp[2];
  if (length >= kSections + kFooterToEnd && counted(length - kFooterToEnd)) return length - kFooterToEnd;
  for (size_t i = n - 3; i >= kSections; --i) {
    if (counted(i)) return i;
  }
  for (size_t i = n - 3; i >= 3; --i) {
    if (cdp[i] == trv::kCdpFooterId) return i;
  }
  return kNoFooter;
}

}  // namespace

bool MccFile::cdpFromText(std::string_view text, std::string& expanded, std::vector<uint8_t>& bytes,
                          const char** why) {
  captions::expandMccText(text, true, expanded);
  captions::hexPairsToBytes(expanded, bytes);
  // Text written without the T and S codes still carries its ANC header:
  // the DC after a T, or DID, SDID and DC.
  if (!startsCdp(bytes, 0)) {
    if (startsCdp(bytes, 1)) {
      bytes.erase(bytes.begin());
    } else if (bytes.size() >= 2 && bytes[0] == trv::kAncDidCaptions && bytes[1] == trv::kAncSdidCdp &&
               startsCdp(bytes, 3)) {
      bytes.erase(bytes.begin(), bytes.begin() + 3);
    }
  }
  // Files made from a video's ancillary data give other packets (AFD, time
  // code, CEA-608 in its own packet) lines of their own, often with the
  // time code of the frame's caption packet: they are no caption packet to
  // rebuild, and must not take that frame's place.
  if (bytes.size() >= 3 && !startsCdp(bytes, 0)) {
    *why = kNoCaptionPacket;
    return false;
  }
  const size_t footer = footerAt(bytes);
  if (footer != kNoFooter) bytes.resize(footer + 3);
  if (bytes.size() < 3) {
    *why = "holds fewer than 3 bytes";
    return false;
  }
  // A line cut short ends inside its triplets: what is left of them, with
  // a checksum after it, would make up a pair the file never had.
  if (!ccDataWhole(bytes, bytes.size())) {
    *why = "holds fewer triplets than its cc_count";
    return false;
  }
  if (bytes.size() + 1 > kMaxCdp) {
    *why = "holds a packet longer than 255 bytes";
    return false;
  }
  bytes[2] = static_cast<uint8_t>(bytes.size() + 1);
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  bytes.push_back(static_cast<uint8_t>(-sum));
  return true;
}

bool MccFile::parse(captions::LineReader& reader, const Warning& warn) {
  std::string line;
  reader.next(line);  // "File Format=..."
  bool rateFound = false;
  while (!rateFound && reader.next(line)) {
    const std::string_view text = captions::withoutLineEnd(line);
    if (text.size() > kRateLine.size() && text.substr(0, kRateLine.size()) == kRateLine) {
      fileRate_ = static_cast<uint32_t>(captions::leadingNumber(text.substr(kRateLine.size())));
      drop_ = text.find("DF") != std::string_view::npos;
      rateFound = true;
    }
  }
  if (!rateFound || fileRate_ == 0) {
    if (rateFound) warn("the time code rate is 0");
    reader.close();
    return false;
  }
  conversionRate_ = fileRate_;
  int64_t number = 0, otherPackets = 0, firstOther = 0;
  int32_t dayHours = 0;
  int64_t framesPastRate = 0;
  std::string expanded;
  std::vector<uint8_t> cdp;
  std::vector<std::string_view> fields;
  while (reader.next(line)) {
    ++number;
    if (line.size() < kShortestBodyLine || captions::isBlank(line)) continue;
    captions::splitFields(captions::withoutLineEnd(line), "\t:;", SIZE_MAX, fields);
    if (fields.size() < 5) {
      index_.clear();
      reader.close();
      return false;
    }
    Entry entry{};
    if (!captions::readClockFields(fields, drop_, &entry.timecode) || entry.timecode.frames >= kFramesCeiling) {
      warn("body line " + std::to_string(number) + " has a time code beyond the clock; skipped");
      continue;
    }
    // Told of once: such lines are counted only at a rate that reaches
    // their frame numbers (see buildIndex).
    if (entry.timecode.frames >= static_cast<int32_t>(fileRate_) && framesPastRate++ == 0) {
      warn("body line " + std::to_string(number) + " has a frame number the time code rate does not reach; "
           "it is read only at a higher frame rate");
    }
    // Past midnight the clock starts again: such lines count on into the
    // next day. A line before the first has no frame to go to.
    captions::countIntoDay(entries_.empty() ? nullptr : &entries_.back().timecode, entry.timecode, dayHours);
    if (!entries_.empty() && captions::clockOrder(entry.timecode) < captions::clockOrder(entries_.front().timecode)) {
      warn("body line " + std::to_string(number) + " is before the first body line; skipped");
      continue;
    }
    const char* why = "";
    if (!cdpFromText(fields.back(), expanded, cdp, &why)) {
      // Lines of other packets come with every frame: told of once.
      if (why == kNoCaptionPacket) {
        if (otherPackets++ == 0) firstOther = number;
        continue;
      }
      warn("body line " + std::to_string(number) + " " + why + "; skipped");
      continue;
    }
    const uint8_t header[] = {trv::kAncDidCaptions, trv::kAncSdidCdp, 0x00, trv::kCaptionLine,
                              static_cast<uint8_t>(cdp.size())};
    entry.packet = static_cast<uint32_t>(packets_.size());
    packets_.push_back({bytes_.size(), sizeof(header) + cdp.size()});
    bytes_.insert(bytes_.end(), std::begin(header), std::end(header));
    bytes_.insert(bytes_.end(), cdp.begin(), cdp.end());
    entries_.push_back(entry);
  }
  reader.close();
  if (otherPackets > 0) {
    warn(std::to_string(otherPackets) + " body lines from body line " + std::to_string(firstOther) +
         " on hold no caption packet; skipped");
  }
  buildIndex();
  return !reader.failed() && !index_.empty();
}

void MccFile::buildIndex() {
  index_.clear();
  if (entries_.empty()) return;
  index_.reserve(entries_.size());
  const auto rate = static_cast<int32_t>(conversionRate_);
  // The start is the earliest frame a line reaches at this rate: when the
  // first line's frame number is past the rate, a later line can stand
  // earlier on the clock than the next one the rate reaches.
  bool reached = false;
  for (const Entry& entry : entries_) {
    if (entry.timecode.frames >= rate) continue;
    const int64_t frame = captions::frameCount(entry.timecode, rate);
    if (!reached || frame < startFrame_) startFrame_ = frame;
    reached = true;
  }
  if (!reached) startFrame_ = captions::frameCount(entries_.front().timecode, rate);
  for (const Entry& entry : entries_) {
    // A frame number the clock does not reach at this rate would count into
    // the next second and take the frame of another line.
    if (entry.timecode.frames >= rate) continue;
    index_[static_cast<uint32_t>(captions::frameCount(entry.timecode, rate) - startFrame_)] = entry.packet;
  }
}

bool MccFile::setConversionRate(uint32_t rate) {
  if (rate < fileRate_ || rate > static_cast<uint32_t>(INT32_MAX)) return false;
  conversionRate_ = rate;
  buildIndex();
  return true;
}

std::basic_string_view<uint8_t> MccFile::packetAt(int64_t frame) const {
  if (frame < startFrame_ || frame - startFrame_ > static_cast<int64_t>(UINT32_MAX)) return {};
  const auto it = index_.find(static_cast<uint32_t>(frame - startFrame_));
  if (it == index_.end()) return {};
  const Span& span = packets_[it->second];
  return {bytes_.data() + span.offset, span.size};
}

}  // namespace vorlan::mccreader
