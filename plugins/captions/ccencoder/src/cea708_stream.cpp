#include "cea708_stream.h"

#include <algorithm>

#include "trv/glue/ref_counted.h"
#include "vorlan/enginecaptions/caption_error_report.h"
#include "vorlan/enginecaptions/cea708_encoder.h"

namespace vorlan::ccencoder {

namespace {

namespace ec = enginecaptions;

// Blocks give CEA-708 positions in columns of 42 and rows of 15; the engine
// keeps hundredths of the picture, rounded up so that the cell comes back
// both where a reader takes the whole cells of the fraction and where it
// takes the nearest cell.
constexpr int32_t kColumns = 42, kRows = 15, kHundredths = 100;
constexpr int32_t kMaxAnchorPoint = 8, kMaxJustify = 3, kMaxLineLength = 42;

uint8_t hundredths(int32_t cell, int32_t cells) {
  return static_cast<uint8_t>((cell * kHundredths + cells - 1) / cells);
}

template <typename T>
const T* attributes(const void* values) {
  return static_cast<const T*>(values);
}

}  // namespace

bool toEngineBlock(TRVCCBlock* block, uint8_t service, ec::CaptionBlock* out) {
  const int32_t lines = block->getRowCount(), anchorPoint = block->getStyle(), column = block->getColumn(),
                row = block->getRow(), justify = block->getAnchor(), mode = block->getMode(),
                start = block->getStartFrame();
  if (lines < 1 || lines > ec::kBlockRows || anchorPoint < 0 || anchorPoint > kMaxAnchorPoint || column < 0 ||
      column >= kColumns || row < 0 || row >= kRows || justify < 0 || justify > kMaxJustify || mode < 0 ||
      mode > ec::kBlockRows || start < 0) {
    return false;
  }
  int32_t duration = block->getDuration();
  // A pop-on or paint-on caption needs its end; a roll-up line without one
  // stays until the next line.
  if (mode <= ec::kPaintOn && duration <= 0) return false;
  if (duration < 0) duration = 0;
  ec::CaptionBlock& b = *out;
  b.setStandard(ec::kCea708);
  b.setChannel(service);
  b.setMode(static_cast<uint8_t>(mode));
  b.setAnchorPoint(static_cast<uint8_t>(anchorPoint));
  b.setHorizontal(hundredths(column, kColumns));
  b.setVertical(hundredths(row, kRows));
  b.setStartFrame(static_cast<uint32_t>(start));
  b.setDuration(static_cast<uint32_t>(duration));
  b.setJustify(static_cast<uint8_t>(justify));
  for (int32_t r = 0; r < lines; ++r) {
    const auto i = static_cast<uint32_t>(r);
    const int32_t length = block->getRowLength(i);
    if (length < 0 || length > kMaxLineLength) return false;
    if (length == 0) continue;
    const wchar_t* text = block->getRowText(i);
    const auto* underline = attributes<uint32_t>(block->getRowAttributes1(i));
    const auto* italic = attributes<uint32_t>(block->getRowAttributes2(i));
    const auto* foreground = attributes<uint32_t>(block->getRowAttributes3(i));
    const auto* background = attributes<uint32_t>(block->getRowAttributes4(i));
    if (text == nullptr) return false;
    for (int32_t c = 0; c < length; ++c) {
      // Characters outside the 16-bit range the commands carry go as "?".
      const auto unit = static_cast<uint32_t>(text[c]);
      b.setText(r, c, unit == 0 || unit > 0xFFFF ? u'?' : static_cast<char16_t>(unit));
      b.setUnderline(r, c, underline != nullptr && underline[c] != 0);
      b.setItalic(r, c, italic != nullptr && italic[c] != 0);
      b.setForeground(r, c, foreground != nullptr ? foreground[c] : 0xFFFFFFFF);
      b.setBackground(r, c, background != nullptr ? background[c] : 0xFF000000);
    }
  }
  return true;
}

Cea708Stream::~Cea708Stream() {
  for (auto& [service, source] : sources_) trv::safeRelease(&source);
}

void Cea708Stream::addService(uint8_t service, TRVCaptionBlockSource* source) {
  TRVCaptionBlockSource*& kept = sources_[service];
  trv::holdReference(kept, source);
}

bool Cea708Stream::build(int32_t budget, uint32_t frameCount) {
  ec::CEA708BlockLists lists;
  ec::CaptionPlan plan;
  ec::CaptionErrorReport report;
  for (const auto& [service, source] : sources_) {
    ec::CaptionBlockList& blocks = lists[service];
    const int32_t count = source->getBlockCount();
    for (int32_t i = 0; i < count; ++i) {
      TRVCCBlock* block = nullptr;
      if (source->getBlock(&block, static_cast<uint32_t>(i)) != kStatusOk || block == nullptr) return false;
      const bool taken = toEngineBlock(block, service, &blocks.emplace_back());
      block->release();
      if (!taken) return false;
    }
    // Sources give their blocks in time order as a rule: the 8 KB records
    // are moved only when they are not.
    const auto earlier = [](const ec::CaptionBlock& a, const ec::CaptionBlock& b) {
      return a.startFrame() < b.startFrame();
    };
    if (!std::is_sorted(blocks.begin(), blocks.end(), earlier)) std::stable_sort(blocks.begin(), blocks.end(), earlier);
    if (!ec::CEA708Encoder::encode(report, blocks, plan)) return false;
  }
  ec::DtvccScheduler scheduler(budget, frameCount);
  if (!scheduler.schedule(plan, lists, report)) return false;
  schedule_ = scheduler.takeResult();
  frames_.clear();
  frames_.reserve(schedule_.size());
  cursor_ = 0;
  for (const auto& [frame, services] : schedule_) {
    if (frame >= frameCount) return false;
    frames_.push_back({frame, &services});
  }
  std::sort(frames_.begin(), frames_.end(), [](const FrameEntry& a, const FrameEntry& b) { return a.frame < b.frame; });
  return true;
}

const ec::ServiceBytes* Cea708Stream::frameBytes(uint32_t frame) {
  // Frames are asked in order as a rule: the cursor steps on to the last
  // entry at or before the frame, and a search finds it otherwise.
  constexpr int kSteps = 4;
  const size_t size = frames_.size();
  bool found = false;
  if (cursor_ < size && frames_[cursor_].frame <= frame) {
    for (int step = 0; step < kSteps && cursor_ + 1 < size && frames_[cursor_ + 1].frame <= frame; ++step) ++cursor_;
    found = cursor_ + 1 >= size || frames_[cursor_ + 1].frame > frame;
  }
  if (!found) {
    const auto after = std::upper_bound(frames_.begin(), frames_.end(), frame,
                                        [](uint32_t f, const FrameEntry& e) { return f < e.frame; });
    if (after == frames_.begin()) {
      cursor_ = 0;
      return nullptr;
    }
    cursor_ = static_cast<size_t>(after - frames_.begin()) - 1;
  }
  return frames_[cursor_].frame == frame ? frames_[cursor_].bytes : nullptr;
}

}  // namespace vorlan::ccencoder
