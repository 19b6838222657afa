#include "vorlan/enginecaptions/caption_xml.h"

#include <algorithm>

#include "trv/glue/captions.h"
#include "vorlan/captions/caption_xml_text.h"

namespace vorlan::enginecaptions {
namespace {

using captions::appendXmlCdataElement;
using captions::appendXmlCloseTag;
using captions::appendXmlElement;
using captions::appendXmlTag;
using captions::xmlFixed6;

constexpr uint32_t kCea608RowBudget = 32;
constexpr uint32_t kCea708RowBudget = 42;

// Anchor points 0-8 in three rows and three columns; others have neither.
bool knownAnchor(uint8_t anchor) { return anchor <= 8; }
double anchorColumnOffset(uint8_t anchor) { return knownAnchor(anchor) ? (anchor % 3) * 0.5 : 0.0; }
double anchorRowOffset(uint8_t anchor) { return knownAnchor(anchor) ? (anchor / 3) * 0.5 : 0.0; }
const wchar_t* verticalAnchorText(uint8_t anchor) {
  static const wchar_t* const kTexts[] = {L"TOP", L"MIDDLE", L"BOTTOM"};
  return knownAnchor(anchor) ? kTexts[anchor / 3] : L"";
}
const wchar_t* horizontalAnchorText(uint8_t anchor) {
  static const wchar_t* const kTexts[] = {L"LEFT", L"CENTER", L"RIGHT"};
  return knownAnchor(anchor) ? kTexts[anchor % 3] : L"";
}

void appendColour(std::wstring& out, const wchar_t* name, uint32_t argb) {
  appendXmlTag(out, name);
  if ((argb >> 24) != 0) appendXmlElement(out, L"color", trv::colorToHexText(static_cast<int32_t>(argb)));
  appendXmlCloseTag(out, name);
}

struct WindowPlacement {
  uint8_t verticalAnchor, horizontalAnchor, justify;
  double horizontal, vertical;
};

void openWindow(std::wstring& out, const WindowPlacement& w) {
  appendXmlTag(out, L"window");
  appendXmlElement(out, L"anchorVertical", verticalAnchorText(w.verticalAnchor));
  appendXmlElement(out, L"anchorHorizontal", horizontalAnchorText(w.horizontalAnchor));
  appendXmlElement(out, L"horizontal", xmlFixed6(w.horizontal));
  appendXmlElement(out, L"vertical", xmlFixed6(w.vertical));
  appendXmlTag(out, L"wstyle");
  static const wchar_t* const kJustify[] = {L"LEFT_TOP", L"RIGHT_BOTTOM", L"CENTER"};
  if (w.justify < 3) appendXmlElement(out, L"justify", kJustify[w.justify]);
  out += L"</wstyle>\n";
}

// Rows 0 to the last shown; a revealing block shares one budget over its
// rows and stops once it is spent.
void appendBlockRows(std::wstring& out, const CaptionBlock& block, uint32_t rowBudget, bool revealing,
                     uint32_t frame) {
  uint32_t left = revealing ? block.revealedCharacters(frame) : rowBudget;
  for (int32_t r = 0; r <= block.lastRowShown(); ++r) {
    if (revealing && left < 1) break;
    uint32_t budget = revealing ? left : rowBudget;
    out += captionRowXml(block, r, &budget);
    if (revealing) left -= std::min(left, budget);
  }
}

}  // namespace

std::wstring captionRowXml(const CaptionBlock& block, int32_t row, uint32_t* budget) {
  const std::u16string text = block.rowText(row);
  const auto length = static_cast<uint32_t>(text.size());
  uint32_t spaces = 0;
  while (spaces < length && text[spaces] == u' ') ++spaces;
  if (spaces == length) spaces = 0;
  const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{spaces} + *budget, length));
  *budget = end > spaces ? end - spaces : 0;

  std::wstring out = L"<row>\n";
  for (const BlockRun& run : rowRuns(block, row)) {
    const auto first = static_cast<uint32_t>(run.first);
    if (first >= end) break;
    const uint32_t count = std::min(static_cast<uint32_t>(run.length), end - first);
    appendXmlTag(out, L"block");
    appendXmlTag(out, L"style");
    if (block.italic(row, run.first)) out += L"<i/>\n";
    if (block.underline(row, run.first)) out += L"<u/>\n";
    appendColour(out, L"foreground", block.foreground(row, run.first));
    appendColour(out, L"background", block.background(row, run.first));
    out += L"</style>\n";
    appendXmlCdataElement(out, L"text", text.data() + first, count);
    out += L"</block>\n";
  }
  return out + L"</row>\n";
}

std::wstring cea608WindowXml(const CaptionBlockList& channel, uint32_t frame) {
  size_t newest = channel.size();
  while (newest > 0 && channel[newest - 1].startFrame() > frame) --newest;
  if (newest == 0 || !channel[newest - 1].onScreen(frame)) return {};
  --newest;
  const CaptionBlock& top = channel[newest];
  std::vector<size_t> lines = top.isRollUp() ? rollUpStack(channel, newest) : std::vector<size_t>{newest};

  std::wstring out;
  appendXmlElement(out, L"index", captions::xmlDecimal(static_cast<int64_t>(newest)));
  for (size_t j = 0; j < lines.size(); ++j) {
    const CaptionBlock& line = channel[lines[j]];
    const auto after = static_cast<double>(lines.size() - 1 - j);
    openWindow(out, {top.anchorPoint(), line.anchorPoint(), top.justify(),
                     (line.horizontal() + anchorColumnOffset(line.anchorPoint())) / 32.0,
                     (top.vertical() - after + anchorRowOffset(top.anchorPoint())) / 15.0});
    const bool revealing = lines[j] == newest && top.mode() != kPopOn;
    if (line.isRollUp()) {
      uint32_t budget = revealing ? line.revealedCharacters(frame) : kCea608RowBudget;
      out += captionRowXml(line, 0, &budget);
    } else {
      appendBlockRows(out, line, kCea608RowBudget, revealing, frame);
    }
    out += L"</window>\n";
  }
  return out;
}

std::wstring cea708WindowXml(const CaptionBlockList& service, uint32_t frame) {
  bool indexed = false;
  std::wstring out;
  std::vector<size_t> windows, stack;
  for (size_t i = service.size(); i > 0; --i) {
    const CaptionBlock& block = service[i - 1];
    if (!block.onScreen(frame)) continue;
    if (!indexed) {
      appendXmlElement(out, L"index", captions::xmlDecimal(static_cast<int64_t>(i - 1)));
      indexed = true;
    }
    if (!block.isRollUp()) {
      windows.push_back(i - 1);
    } else if (stack.empty()) {
      stack = rollUpStack(service, i - 1);
    }
  }
  auto placement = [](const CaptionBlock& b) {
    return WindowPlacement{b.anchorPoint(), b.anchorPoint(), b.justify(), b.horizontal() * 0.01, b.vertical() * 0.01};
  };
  for (size_t index : windows) {
    const CaptionBlock& block = service[index];
    openWindow(out, placement(block));
    appendBlockRows(out, block, kCea708RowBudget, block.mode() == kPaintOn, frame);
    out += L"</window>\n";
  }
  if (!stack.empty()) {
    const CaptionBlock& newest = service[stack.back()];
    openWindow(out, placement(newest));
    for (size_t missing = stack.size(); missing < newest.mode(); ++missing) out += L"<row>\n</row>\n";
    for (size_t index : stack) {
      uint32_t budget = index == stack.back() ? newest.revealedCharacters(frame) : kCea708RowBudget;
      out += captionRowXml(service[index], 0, &budget);
    }
    out += L"</window>\n";
  }
  return out;
}

std::wstring ccElement(const std::wstring& windowContent) { return L"<cc>\n" + windowContent + L"</cc>\n"; }

std::wstring captionFrameXml(const std::wstring& xdsFragment, const std::vector<CaptionXmlSection>& channels,
                             const std::vector<CaptionXmlSection>& services) {
  std::wstring out = L"<?xml version=\"1.0\" ?>\n";
  appendXmlTag(out, L"data");
  out += xdsFragment.empty() ? L"<xds></xds>" : xdsFragment;
  appendXmlTag(out, L"captions");
  auto sections = [&out](const std::vector<CaptionXmlSection>& list, const wchar_t* name) {
    for (const CaptionXmlSection& section : list) {
      appendXmlTag(out, name);
      appendXmlElement(out, L"id", captions::xmlDecimal(section.id));
      out += section.cc;
      appendXmlCloseTag(out, name);
    }
  };
  sections(channels, L"channel");
  sections(services, L"service");
  out += L"</captions>\n</data>\n";
  return out;
}

}  // namespace vorlan::enginecaptions
