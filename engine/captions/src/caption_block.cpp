#include "vorlan/enginecaptions/caption_block.h"

namespace vorlan::enginecaptions {

namespace {
constexpr int32_t kMaxRowText = kBlockColumns - 1;
}  // namespace

std::u16string CaptionBlock::rowText(int32_t row) const {
  std::u16string text;
  for (int32_t c = 0; c < kMaxRowText; ++c) {
    const char16_t unit = this->text(row, c);
    if (unit == 0) break;
    text += unit;
  }
  return text;
}

void CaptionBlock::clearText() {
  std::memset(bytes_.data() + kText, 0, 2 * static_cast<size_t>(kBlockCells));
}

bool CaptionBlock::onScreen(uint32_t frame) const {
  return startFrame() <= frame && (duration() == 0 || frame - startFrame() < duration());
}

int32_t CaptionBlock::lastRowShown() const {
  if (isRollUp()) return 0;
  for (int32_t r = kBlockRows - 1; r > 0; --r) {
    if (text(r, 0) != 0) return r;
  }
  return 0;
}

uint32_t CaptionBlock::revealedCharacters(uint32_t frame) const {
  const uint64_t elapsed = frame >= startFrame() ? frame - startFrame() : 0;
  const uint64_t shown = elapsed * 2 + 2;
  return shown > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(shown);
}

std::vector<size_t> rollUpStack(const CaptionBlockList& blocks, size_t newest) {
  std::vector<size_t> lines;
  if (newest >= blocks.size() || !blocks[newest].isRollUp()) return lines;
  const size_t rows = blocks[newest].mode();
  lines.push_back(newest);
  for (size_t i = newest; i > 0 && lines.size() < rows; --i) {
    const CaptionBlock& before = blocks[i - 1];
    if (!before.isRollUp() || before.duration() != 0) break;
    lines.push_back(i - 1);
  }
  return {lines.rbegin(), lines.rend()};
}

std::vector<BlockRun> rowRuns(const CaptionBlock& block, int32_t row) {
  std::vector<BlockRun> runs;
  const auto length = static_cast<int32_t>(block.rowText(row).size());
  auto same = [&](int32_t a, int32_t b) {
    return block.italic(row, a) == block.italic(row, b) && block.underline(row, a) == block.underline(row, b) &&
           block.foreground(row, a) == block.foreground(row, b) && block.background(row, a) == block.background(row, b);
  };
  for (int32_t c = 0; c < length;) {
    int32_t end = c + 1;
    while (end < length && same(c, end)) ++end;
    runs.push_back({c, end - c});
    c = end;
  }
  return runs;
}

}  // namespace vorlan::enginecaptions
