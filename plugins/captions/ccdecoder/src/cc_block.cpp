/*
 * Builds caption blocks from styled lines and answers size queries on them. Each line that addLine
 * takes gets four attribute vectors as long as its text, so one character index serves them all.
 * The builder copies its header and lines into every block it makes, so changing it afterwards
 * leaves earlier blocks as they were.
 */
#include "cc_block.h"

#include <algorithm>
#include <cwchar>
#include <new>

namespace vorlan::ccdecoder {

int32_t CCBlockImpl::getMaxRowLength() {
  size_t longest = 0;
  for (const BlockLine& line : lines_) longest = std::max(longest, line.text.size());
  return static_cast<int32_t>(longest);
}

int32_t CCBlockImpl::getRowLength(uint32_t i) {
  return i < lines_.size() ? static_cast<int32_t>(lines_[i].text.size()) : 0;
}

CCBlockBuilder CCBlockBuilder::fromBlock(const CCBlockImpl& block) {
  CCBlockBuilder builder;
  builder.header_ = block.header();
  builder.lines_ = block.lines();
  return builder;
}

bool CCBlockBuilder::addLine(const wchar_t* text, size_t length) {
  // The refusal is remembered so that setCharacter ignores the styles of a 16th line instead of
  // painting them over the 15th.
  lastRefused_ = lines_.size() >= kMostBlockLines;
  if (lastRefused_) return false;
  if (length == 0 && text != nullptr) length = std::wcslen(text);
  BlockLine line;
  if (text != nullptr) line.text.assign(text, length);
  const size_t n = line.text.size();
  line.underline.assign(n, 0);
  line.italic.assign(n, 0);
  line.foreground.assign(n, kDefaultForeground);
  line.background.assign(n, kDefaultBackground);
  lines_.push_back(std::move(line));
  return true;
}

void CCBlockBuilder::setCharacter(size_t i, uint32_t underline, uint32_t italic, uint32_t foreground,
                                  uint32_t background) {
  if (lastRefused_ || lines_.empty() || i >= lines_.back().text.size()) return;
  BlockLine& line = lines_.back();
  line.underline[i] = underline;
  line.italic[i] = italic;
  line.foreground[i] = foreground;
  line.background[i] = background;
}

CCBlockImpl* CCBlockBuilder::build() const { return new (std::nothrow) CCBlockImpl(header_, lines_); }

}  // namespace vorlan::ccdecoder
