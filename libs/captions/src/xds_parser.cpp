#include "vorlan/captions/xds_parser.h"

#include "vorlan/captions/caption_xml_text.h"

namespace vorlan::captions::cea608 {

namespace {

constexpr uint8_t kCurrentClass = 0x01, kFutureClass = 0x03, kProgramRating = 0x05;
constexpr int32_t kFlagFv = 1, kFlagV = 2, kFlagS = 4, kFlagL = 8, kFlagD = 16;

bool sameRating(const VChipRating& a, const VChipRating& b) {
  return a.system == b.system && a.rating == b.rating && a.flags == b.flags;
}

}  // namespace

void XDSParser::notifyPair() {
  for (XDSConsumer* consumer : consumers_) consumer->pairSeen();
}

void XDSParser::startFrame(uint32_t frame) {
  if (ended_) currentClass_ = currentType_ = 0;
  dataSeen_ = controlSeen_ = ended_ = false;
  for (XDSConsumer* consumer : consumers_) consumer->startFrame(frame);
}

void XDSParser::pairSeen(uint8_t, uint8_t) { notifyPair(); }

void XDSParser::xdsControl(uint8_t xdsClass, uint8_t type) {
  notifyPair();
  if (xdsClass == 0 || type == 0) return;
  controlSeen_ = true;
  if ((xdsClass & 1) != 0) {
    packets_[{xdsClass, type}] = Packet();
  } else {
    // A continue code resumes the packet its start code opened.
    --xdsClass;
  }
  currentClass_ = xdsClass;
  currentType_ = type;
}

void XDSParser::xdsData(uint8_t first, uint8_t second) {
  notifyPair();
  Packet& packet = packets_[{currentClass_, currentType_}];
  if (packet.bytes.size() + 2 > kMaxPacketBytes) {
    packet.overflowed = true;
  } else {
    packet.bytes.push_back(first);
    packet.bytes.push_back(second);
  }
  dataSeen_ = true;
}

void XDSParser::xdsEnd(uint8_t, uint8_t) {
  notifyPair();
  ended_ = true;
  if (currentClass_ == 0 || currentType_ == 0) return;
  const auto it = packets_.find({currentClass_, currentType_});
  if (it == packets_.end() || it->second.bytes.empty() || it->second.overflowed) return;
  const std::vector<uint8_t>& bytes = it->second.bytes;
  for (XDSConsumer* consumer : consumers_) {
    consumer->packet(bytes.data(), static_cast<uint32_t>(bytes.size()), currentClass_, currentType_);
  }
}

void XDSParser::endOfFrame() {
  for (XDSConsumer* consumer : consumers_) consumer->endOfFrame();
}

void XDSParser::reset() {
  packets_.clear();
  currentClass_ = currentType_ = 0;
  dataSeen_ = controlSeen_ = ended_ = false;
}

uint32_t XDSParser::lastDataOffset() const {
  if (!dataSeen_) return 0;
  const auto it = packets_.find({currentClass_, currentType_});
  return it == packets_.end() || it->second.bytes.size() < 2 ? 0
                                                             : static_cast<uint32_t>(it->second.bytes.size() - 2);
}

VChipRating VChipDecoder::decodeRating(uint8_t c, uint8_t g) {
  VChipRating r{};
  if ((c & 0x08) == 0) {
    r = {0, c & 7, 0};
  } else if ((c & 0x10) != 0) {
    r = {2 + 2 * ((g >> 3) & 1) + ((c >> 5) & 1), (g & 0x08) != 0 ? 0 : g & 7, 0};
  } else {
    r = {1, g & 7, 0};
    if (r.rating == 2 && (g & 0x20) != 0) r.flags = kFlagFv;
    if (r.rating >= 4 && r.rating <= 6) {
      r.flags = ((g & 0x20) != 0 ? kFlagV : 0) | ((g & 0x10) != 0 ? kFlagS : 0) | ((g & 0x08) != 0 ? kFlagL : 0);
      if (r.rating <= 5 && (c & 0x20) != 0) r.flags |= kFlagD;
    }
  }
  return r;
}

void VChipDecoder::startFrame(uint32_t frame) {
  for (VChipConsumer* consumer : consumers_) consumer->startFrame(frame);
}

void VChipDecoder::endOfFrame() {
  for (VChipConsumer* consumer : consumers_) consumer->endOfFrame();
}

void VChipDecoder::packet(const uint8_t* data, uint32_t length, uint8_t xdsClass, uint8_t xdsType) {
  // Both rating bytes are needed.
  if (data == nullptr || length < 2 || (xdsClass != kCurrentClass && xdsClass != kFutureClass) ||
      xdsType != kProgramRating) {
    return;
  }
  const VChipRating r = decodeRating(data[0], data[1]);
  const bool future = xdsClass == kFutureClass;
  bool& known = future ? futureKnown_ : currentKnown_;
  VChipRating& side = future ? future_ : current_;
  if (known && sameRating(side, r)) return;
  side = r;
  known = true;
  for (VChipConsumer* consumer : consumers_) consumer->rating(&side, future);
}

std::wstring vchipRatingText(const VChipRating& rating) {
  static const wchar_t* const kTexts[4][8] = {
      {L"MPA: N/A", L"MPA: G", L"MPA: PG", L"MPA: PG-13", L"MPA: R", L"MPA: NC-17", L"MPA: X", L"MPA: NotRated"},
      {L"TPG: None", L"TPG: TV-Y", L"TPG: TV-Y7", L"TPG: TV-G", L"TPG: TV-PG", L"TPG: TV-14", L"TPG: TV-MA",
       L"TPG: None"},
      {L"CE: E", L"CE: C", L"CE: C8", L"CE: G", L"CE: PG", L"CE: 14+", L"CE: 18+", L"CE: N/A"},
      {L"CF: E", L"CF: G", L"CF: C8", L"CF: 13+", L"CF: 16+", L"CF: 18+", L"CF: N/A", L"CF: N/A"},
  };
  if (rating.system == 4) return L"Reserved 1";
  if (rating.system == 5) return L"Reserved 2";
  if (rating.system < 0 || rating.system > 3) return L"";
  const int32_t column = rating.rating >= 0 && rating.rating < 7 ? rating.rating : 7;
  std::wstring text = kTexts[rating.system][column];
  if (rating.system == 1 && rating.rating >= 1 && rating.rating <= 6) {
    static const std::pair<int32_t, const wchar_t*> kFlags[] = {
        {kFlagFv, L", FV"}, {kFlagV, L", V"}, {kFlagS, L", S"}, {kFlagL, L", L"}, {kFlagD, L", D"}};
    for (const auto& [flag, name] : kFlags) {
      if ((rating.flags & flag) != 0) text += name;
    }
  }
  return text;
}

void VChipXMLGenerator::rating(const VChipRating* rating, bool future) {
  if (rating == nullptr) return;
  (future ? future_ : current_) = *rating;
  (future ? futureKnown_ : currentKnown_) = true;
}

std::wstring VChipXMLGenerator::xml() const {
  std::wstring text;
  appendXmlTag(text, L"xds");
  auto section = [&text](const wchar_t* name, const VChipRating& rating) {
    appendXmlTag(text, name);
    appendXmlElement(text, L"vchip", vchipRatingText(rating));
    appendXmlCloseTag(text, name);
  };
  if (currentKnown_) section(L"current", current_);
  if (futureKnown_) section(L"future", future_);
  appendXmlCloseTag(text, L"xds");
  return text;
}

void VChipXMLGenerator::endOfFrame() {
  // No document is made for no one.
  if (listeners_.empty()) return;
  const std::wstring text = xml();
  for (CCTextConsumer* listener : listeners_) listener->text(text.c_str(), frame_);
}

}  // namespace vorlan::captions::cea608
