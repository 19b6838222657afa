#include "vorlan/captions/cea608_pair_decoder.h"

#include "trv/glue/captions.h"

namespace vorlan::captions::cea608 {

namespace {

constexpr uint8_t kChannelBit = 0x08;
constexpr uint8_t kXdsEnd = 0x0F;

// Miscellaneous control codes (first byte 0x14, second 0x20-0x2F) by
// second byte. RU2-RU4 (0x25-0x27) and TR/RTD (0x2A, 0x2B) are handled
// by the caller. A switch rather than a table of member pointers: GCC's
// UndefinedBehaviorSanitizer calls the wrong virtual through such a table.
void callMiscellaneous(CEA608Processor* p, uint8_t d) {
  switch (d) {
    case 0x20: p->resumeCaptionLoading(); break;
    case 0x21: p->backspace(); break;
    case 0x22: p->alarmOff(); break;
    case 0x23: p->alarmOn(); break;
    case 0x24: p->deleteToEndOfRow(); break;
    case 0x28: p->flashOn(); break;
    case 0x29: p->resumeDirectCaptioning(); break;
    case 0x2C: p->eraseDisplayedMemory(); break;
    case 0x2D: p->carriageReturn(); break;
    case 0x2E: p->eraseNonDisplayedMemory(); break;
    case 0x2F: p->endOfCaption(); break;
    default: break;
  }
}

}  // namespace

void CEA608PairDecoder::setChannels(CEA608Processor* first, CEA608Processor* second) {
  channels_[0] = first;
  channels_[1] = second;
  characterTarget_ = nullptr;
  controlTarget_ = nullptr;
}

void CEA608PairDecoder::decode(uint8_t first, uint8_t second) {
  const auto c = static_cast<uint8_t>(first & 0x7F), d = static_cast<uint8_t>(second & 0x7F);
  if (c == 0 && d == 0) {
    if (xds_ != nullptr) xds_->pairSeen(first, second);
    return;
  }
  if (c == lastFirst_ && d == lastSecond_) {
    // The redundant copy of a control code; a third copy acts again.
    lastFirst_ = lastSecond_ = 0;
    return;
  }
  controlTarget_ = channels_[(c & kChannelBit) != 0 ? 1 : 0];
  bool recognised = true;
  if (c >= 0x01 && c < kXdsEnd) {
    state_ = kXds;
    if (xds_ != nullptr) xds_->xdsControl(c, d);
  } else if (c == kXdsEnd) {
    state_ = kIdle;
    if (xds_ != nullptr) xds_->xdsEnd(first, second);
  } else {
    recognised = controlCode(static_cast<uint8_t>(c & ~kChannelBit), d);
  }
  if (!recognised) {
    printablePair(c, d);
    return;
  }
  lastFirst_ = c;
  lastSecond_ = d;
  if (state_ == kCaption) characterTarget_ = controlTarget_;
}

void CEA608PairDecoder::printablePair(uint8_t c, uint8_t d) {
  if (c < 0x20) return;
  if (characterTarget_ != nullptr && state_ == kCaption) {
    characterTarget_->character(trv::cea608CodeToUnicode(c));
    if (d != 0) characterTarget_->character(trv::cea608CodeToUnicode(d));
  } else if (state_ == kXds && xds_ != nullptr) {
    xds_->xdsData(c, d);
  }
}

bool CEA608PairDecoder::miscellaneousCode(uint8_t d) {
  if (d == 0x2A || d == 0x2B) {
    state_ = kText;
    return true;
  }
  state_ = kCaption;
  if (controlTarget_ == nullptr) return true;
  if (d >= 0x25 && d <= 0x27) {
    controlTarget_->rollUp(d - 0x23);
  } else {
    callMiscellaneous(controlTarget_, d);
  }
  return true;
}

bool CEA608PairDecoder::preambleAddress(uint8_t b, uint8_t d) {
  int32_t row = 0;
  if (!trv::cea608PacRow(b, d >= 0x60, &row)) return false;
  const int32_t a = d - (d >= 0x60 ? 0x60 : 0x40);
  const bool underline = (a & 1) != 0;
  state_ = kCaption;
  if (controlTarget_ == nullptr) return true;
  if (a <= 15) {
    controlTarget_->preambleColor(row, underline, a >= 14, (a >> 1) % 7);
  } else {
    controlTarget_->preambleIndent(row, underline, 4 * ((a - 16) / 2));
  }
  return true;
}

bool CEA608PairDecoder::controlCode(uint8_t b, uint8_t d) {
  CEA608Processor* target = controlTarget_;
  if (b == 0x14 && d >= 0x20 && d <= 0x2F) return miscellaneousCode(d);
  if (d >= 0x40 && b >= 0x10 && b <= 0x17) return preambleAddress(b, d);
  // The remaining codes: every one of them enters caption mode.
  auto act = [&](auto call) {
    state_ = kCaption;
    if (target != nullptr) call(target);
    return true;
  };
  if (b == 0x17 && d >= 0x21 && d <= 0x23) return act([&](CEA608Processor* p) { p->tabOffset(d - 0x20); });
  if (b == 0x11 && d >= 0x20 && d <= 0x2F) {
    return act([&](CEA608Processor* p) { p->midRowCode(d >= 0x2E, (d & 1) != 0, d < 0x2E ? (d - 0x20) / 2 : 0); });
  }
  if (b == 0x10 && d >= 0x20 && d <= 0x2F) {
    return act([&](CEA608Processor* p) { p->backgroundAttribute((d - 0x20) / 2, (d & 1) != 0); });
  }
  if (b == 0x17 && d == 0x2D) return act([&](CEA608Processor* p) { p->backgroundAttribute(kColourTransparent, false); });
  if (b == 0x17 && (d == 0x2E || d == 0x2F)) {
    return act([&](CEA608Processor* p) { p->midRowCode(false, d == 0x2F, kColourBlack); });
  }
  if (b == 0x11 && d >= 0x30 && d <= 0x3F) {
    return act([&](CEA608Processor* p) { p->character(trv::cea608CodeToUnicode(static_cast<uint8_t>(d + 0x50))); });
  }
  // Extended characters replace the basic character sent before them.
  if ((b == 0x12 || b == 0x13) && d >= 0x20 && d <= 0x3F) {
    const auto code = static_cast<uint8_t>(b == 0x12 ? d + 0x70 : d + 0x90);
    return act([&](CEA608Processor* p) {
      p->backspace();
      p->character(trv::cea608CodeToUnicode(code));
    });
  }
  return false;
}

}  // namespace vorlan::captions::cea608
