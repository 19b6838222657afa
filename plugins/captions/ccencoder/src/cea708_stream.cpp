#include "cea708_stream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include "trv/glue/captions.h"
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
// The engine's encoder gives a roll-up caption a window of 2 to 4 rows of
// 32 columns and plans no window at all for more rows: such a block, or a
// longer line, would leave without its text.
constexpr int32_t kMaxRollUpRows = 4, kMaxRollUpLineLength = 32;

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
      mode > kMaxRollUpRows || start < 0) {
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
    if (length < 0 || length > (mode >= ec::kRollUp2 ? kMaxRollUpLineLength : kMaxLineLength)) return false;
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

namespace {

// The blocks of a source, each reference held until the list goes.
class SourceBlocks {
 public:
  ~SourceBlocks() {
    for (TRVCCBlock* b : blocks_) b->release();
  }
  bool take(TRVCaptionBlockSource* source) {
    const int32_t count = source->getBlockCount();
    blocks_.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int32_t i = 0; i < count; ++i) {
      TRVCCBlock* block = nullptr;
      if (source->getBlock(&block, static_cast<uint32_t>(i)) != kStatusOk || block == nullptr) return false;
      blocks_.push_back(block);
    }
    return true;
  }
  // In start order: sources give their blocks so as a rule, and they are
  // moved only when they are not.
  void sortByStart() {
    const auto earlier = [](TRVCCBlock* a, TRVCCBlock* b) { return a->getStartFrame() < b->getStartFrame(); };
    if (!std::is_sorted(blocks_.begin(), blocks_.end(), earlier))
      std::stable_sort(blocks_.begin(), blocks_.end(), earlier);
  }
  const std::vector<TRVCCBlock*>& blocks() const { return blocks_; }

 private:
  std::vector<TRVCCBlock*> blocks_;
};

// One 8 KB block record filled for block after block: only the rows the
// block before filled are cleared again, which leaves it as a record made
// afresh (every header field is set for each block).
class BlockRecord {
 public:
  BlockRecord() : block_(std::make_unique<ec::CaptionBlock>()) {}
  ec::CaptionBlock& fresh() {
    const size_t cells = static_cast<size_t>(rows_) * ec::kBlockColumns;
    uint8_t* bytes = block_->bytes();
    for (const Plane& p : kPlanes) std::memset(bytes + p.offset, 0, cells * p.width);
    rows_ = 0;
    return *block_;
  }
  // The rows the block given asked for (all of them when that is out of
  // range).
  void used(int32_t rows) { rows_ = rows >= 0 && rows <= ec::kBlockRows ? rows : ec::kBlockRows; }

 private:
  struct Plane {
    size_t offset, width;
  };
  static constexpr Plane kPlanes[] = {{ec::CaptionBlock::kText, 2},
                                      {ec::CaptionBlock::kUnderline, 1},
                                      {ec::CaptionBlock::kItalic, 1},
                                      {ec::CaptionBlock::kForeground, 4},
                                      {ec::CaptionBlock::kBackground, 4}};
  std::unique_ptr<ec::CaptionBlock> block_;
  int32_t rows_ = 0;
};

// One service's blocks into the plan, one after another.
class ServicePlanner {
 public:
  ServicePlanner(uint8_t service, ec::CaptionPlan& plan, ec::CaptionErrorReport& report)
      : service_(service), encoder_(plan), report_(report) {}
  // False when the block cannot be shown.
  bool add(TRVCCBlock* block) {
    ec::CaptionBlock& fresh = record_.fresh();
    const bool taken = toEngineBlock(block, service_, &fresh);
    record_.used(block->getRowCount());
    return taken && encoder_.add(report_, fresh);
  }
  void finish() { encoder_.finish(); }

 private:
  uint8_t service_;
  BlockRecord record_;
  ec::CEA708BlockEncoder encoder_;
  ec::CaptionErrorReport& report_;
};

}  // namespace

bool Cea708Stream::planService(uint8_t service, TRVCaptionBlockSource* source, ec::CaptionPlan& plan,
                               ec::CaptionErrorReport& report) {
  SourceBlocks blocks;
  if (!blocks.take(source)) return false;
  blocks.sortByStart();
  ServicePlanner planner(service, plan, report);
  for (TRVCCBlock* block : blocks.blocks())
    if (!planner.add(block)) return false;
  planner.finish();
  return true;
}

Cea708Stream::Planned Cea708Stream::planInSourceOrder(uint8_t service, TRVCaptionBlockSource* source,
                                                      ec::CaptionPlan& plan, ec::CaptionErrorReport& report) {
  ServicePlanner planner(service, plan, report);
  const int32_t count = source->getBlockCount();
  int32_t lastStart = INT32_MIN;
  for (int32_t i = 0; i < count; ++i) {
    TRVCCBlock* block = nullptr;
    if (source->getBlock(&block, static_cast<uint32_t>(i)) != kStatusOk || block == nullptr) return Planned::kFailed;
    const int32_t start = block->getStartFrame();
    const bool inOrder = start >= lastStart;
    const bool added = inOrder && planner.add(block);
    block->release();
    if (!inOrder) return Planned::kOutOfOrder;
    if (!added) return Planned::kFailed;
    lastStart = start;
  }
  planner.finish();
  return Planned::kDone;
}

bool Cea708Stream::build(int32_t budget, uint32_t frameCount) {
  // The encoder reports only that the build failed: one report serves
  // every step, and the failure report's blocks are not kept.
  ec::CaptionErrorReport report;
  ec::CaptionPlan plan;
  // Blocks come in start order as a rule: each is planned while the
  // source's object is fresh, and let go before the next is asked for. A
  // source out of order has every service planned again from the start,
  // each source's blocks all taken and sorted.
  bool inOrder = true;
  for (const auto& [service, source] : sources_) {
    const Planned planned = planInSourceOrder(service, source, plan, report);
    if (planned == Planned::kFailed) return false;
    if (planned == Planned::kOutOfOrder) {
      inOrder = false;
      break;
    }
  }
  if (!inOrder) {
    plan.clear();
    for (const auto& [service, source] : sources_)
      if (!planService(service, source, plan, report)) return false;
  }
  const ec::CEA708BlockLists noBlocks;
  ec::DtvccScheduler scheduler(budget, frameCount);
  if (!scheduler.schedule(plan, noBlocks, report)) return false;
  return keepTriplets(scheduler, frameCount);
}

bool Cea708Stream::keepTriplets(const ec::DtvccScheduler& scheduler, uint32_t frameCount) {
  frames_.clear();
  triplets_.clear();
  cursor_ = 0;
  bool inside = true;
  scheduler.forEachFrame([&](uint32_t frame, const ec::ServiceFrameBytes* services, size_t count) {
    if (frame >= frameCount) inside = false;
    ec::DtvccTripletWriter writer(services, count);
    const int32_t triplets = writer.triplets();
    const auto offset = static_cast<uint32_t>(triplets_.size());
    uint8_t sum = 0;
    if (triplets != INT32_MAX) {
      triplets_.resize(triplets_.size() + static_cast<size_t>(trv::kCcTripletSize) * static_cast<size_t>(triplets));
      for (int32_t i = 0; i < triplets; ++i) writer.next(triplets_.data() + offset + trv::kCcTripletSize * i);
      for (size_t b = offset; b < triplets_.size(); ++b) sum = static_cast<uint8_t>(sum + triplets_[b]);
    }
    frames_.push_back({frame, offset, triplets, sum});
  });
  return inside;
}

FrameTriplets Cea708Stream::seekTriplets(uint32_t frame) {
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
      return {};
    }
    cursor_ = static_cast<size_t>(after - frames_.begin()) - 1;
  }
  const FrameEntry& e = frames_[cursor_];
  if (e.frame != frame) return {};
  return {triplets_.data() + e.offset, e.count, e.sum};
}

}  // namespace vorlan::ccencoder
