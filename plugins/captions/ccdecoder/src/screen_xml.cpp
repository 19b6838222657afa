/*
 * Renders a channel or service as XML by appending to one growing string. Both entry points wrap
 * their windows in a cc element, and both send each row through appendRow, which cuts it into runs
 * of like cells and asks a callback for each run's style. StyleMemo sits in that callback and
 * reuses the last style text. The comparison that joins cells must agree with the style writer:
 * cells may share a block only if the writer would give them the same text.
 */
#include "screen_xml.h"

#include <array>
#include <cstdint>

#include "trv/glue/captions.h"
#include "vorlan/captions/caption_xml_text.h"

namespace vorlan::ccdecoder {

namespace {

using captions::appendXmlCdataElement;
using captions::appendXmlCloseTag;
using captions::appendXmlElement;
using captions::appendXmlTag;
using captions::xmlDecimal;
using captions::xmlFixed6;

// CEA-608 colour numbers 0-7: white, green, blue, cyan, red, yellow,
// magenta, black.
constexpr std::array<int32_t, 8> kCea608Colours = {0xFFFFFF, 0x00FF00, 0x0000FF, 0x00FFFF,
                                                    0xFF0000, 0xFFFF00, 0xFF00FF, 0x000000};
// One past the last colour number, so it has no entry in the table above and is tested before any
// lookup.
constexpr int32_t kTransparentBackground = 8;

constexpr std::array<const wchar_t*, 4> kOpacities = {L"SOLID", L"FLASH", L"TRANSLUCENT", L"TRANSPARENT"};
constexpr int32_t kTransparent = 3;
// A null entry means the value has no word, and appendWord then leaves the element out.
constexpr std::array<const wchar_t*, 4> kSizes = {L"SMALL", L"STANDARD", L"LARGE", nullptr};
constexpr std::array<const wchar_t*, 4> kOffsets = {L"SUBSCRIPT", L"NORMAL", L"SUPERSCRIPT", nullptr};
// Sixteen entries cover every value of the four-bit tag, so the lookup needs no range check.
constexpr std::array<const wchar_t*, 16> kTextTags = {
    L"DIALOG",        L"SOURCE_OR_SPEAKER_ID",      L"ELECTRONICALLY_REPRODUCED_VOICE",
    L"DIALOG_IN_OTHER_LANGUAGE", L"VOICEOVER",      L"AUDIBLE_TRANSLATION",
    L"SUBTITLE_TRANSLATION",     L"VOICE_QUALITY_DESCRIPTION", L"SONG_LYRICS",
    L"SOUND_EFFECT_DESCRIPTION", L"MUSICAL_SCORE_DESCRIPTION", L"OATH",
    L"UNDEFINED_0",   L"UNDEFINED_1",               L"UNDEFINED_2",
    L"INVISIBLE"};
constexpr std::array<const wchar_t*, 8> kFonts = {nullptr,         L"monospaced_serif",      L"proportional_serif",
                                                  L"monospaced_sanserif", L"proportional_sanserif", L"casual",
                                                  L"cursive",      L"smallcaps"};
// Edge and border types 1-5.
constexpr std::array<const wchar_t*, 8> kEdges = {nullptr,           L"RAISED",           L"DEPRESSED",
                                                  L"UNIFORM",        L"LEFT_DROP_SHADOW", L"RIGHT_DROP_SHADOW",
                                                  nullptr,           nullptr};
// Shared by scroll, print and effect directions, each a two-bit value.
constexpr std::array<const wchar_t*, 4> kDirections = {L"LEFT_TO_RIGHT", L"RIGHT_TO_LEFT", L"TOP_TO_BOTTOM",
                                                       L"BOTTOM_TO_TOP"};
constexpr std::array<const wchar_t*, 4> kJustify = {L"LEFT_TOP", L"RIGHT_BOTTOM", L"CENTER", L"FULL"};

void appendWord(std::wstring& out, const wchar_t* name, const wchar_t* word) {
  if (word != nullptr) appendXmlElement(out, name, word);
}

void appendColour(std::wstring& out, int32_t rgb) { appendXmlElement(out, L"color", trv::colorToHexText(rgb)); }

void appendCea708Colour(std::wstring& out, uint8_t colour) { appendColour(out, trv::cea708ColorToRGB(colour)); }

// An anchor point's row (TOP, MIDDLE, BOTTOM) and column (LEFT, CENTER,
// RIGHT); empty above 8.
const wchar_t* verticalAnchor(uint8_t point) {
  static constexpr std::array<const wchar_t*, 3> kWords = {L"TOP", L"MIDDLE", L"BOTTOM"};
  // Points count along the rows of a 3 by 3 grid: point 7 gives 7 / 3 = 2, BOTTOM, here and 7 % 3
  // = 1, CENTER, in horizontalAnchor.
  return point <= 8 ? kWords[point / 3] : L"";
}
const wchar_t* horizontalAnchor(uint8_t point) {
  static constexpr std::array<const wchar_t*, 3> kWords = {L"LEFT", L"CENTER", L"RIGHT"};
  return point <= 8 ? kWords[point % 3] : L"";
}

// Leaves the window element open: the caller adds style and rows, then closes it.
void openWindow(std::wstring& out, const wchar_t* vertical, const wchar_t* horizontal, const std::wstring& x,
                const std::wstring& y) {
  appendXmlTag(out, L"window");
  appendXmlElement(out, L"anchorVertical", vertical);
  appendXmlElement(out, L"anchorHorizontal", horizontal);
  appendXmlElement(out, L"horizontal", x);
  appendXmlElement(out, L"vertical", y);
}

// Runs of cells [0, count) equal under same(a, b), each as a block with
// the style of its first cell.
template <typename Same, typename Style>
void appendRow(std::wstring& out, const char16_t* text, int32_t count, Same same, Style style) {
  out += L"<row>";
  // Each cell is compared with the first of its run, whose style the block takes. Styles A A B A
  // give the runs [0, 2), [2, 3) and [3, 4). A run holds at least one cell, so the loop always
  // advances, and a count of 0 leaves an empty row element.
  for (int32_t first = 0; first < count;) {
    int32_t end = first + 1;
    while (end < count && same(first, end)) ++end;
    appendXmlTag(out, L"block");
    style(first);
    appendXmlCdataElement(out, L"text", text + first, static_cast<size_t>(end - first));
    appendXmlCloseTag(out, L"block");
    first = end;
  }
  appendXmlCloseTag(out, L"row");
}

// The style text last written, written again as it was for the same
// attributes: most runs of a screen share a few styles.
template <typename Key>
struct StyleMemo {
  bool made = false;
  Key key{};
  std::wstring text;
  template <typename Make>
  void append(std::wstring& out, const Key& k, Make make) {
    // The made flag is needed because a real key can equal the value-initialised one, and an empty
    // text would then be written as its style.
    if (!made || !(k == key)) {
      text.clear();
      make(text);
      key = k;
      made = true;
    }
    out += text;
  }
};

void appendCea608Row(std::wstring& out, const Cea608Memory& memory, int32_t row, StyleMemo<Cea608Attribute>& memo) {
  const auto& cells = memory.cells[row];
  // Runs break on the low byte and the foreground colour.
  auto same = [&](int32_t a, int32_t b) { return (cells[a] & 0x0FFF) == (cells[b] & 0x0FFF); };
  // Every column is written, blanks included, so a character's place in the row is kept without
  // any column number in the XML.
  appendRow(out, memory.text[row].data(), kCea608MemoryColumns, same, [&](int32_t cell) {
    // The style is built from the masked value, the same bits that same() compares, so cells
    // joined in a run, or served from the memo, cannot differ in what is written.
    const auto key = static_cast<Cea608Attribute>(cells[cell] & 0x0FFF);
    memo.append(out, key, [&](std::wstring& text) { appendCea608Style(text, key); });
  });
}

void appendTransparentFill(std::wstring& out) {
  appendXmlTag(out, L"wstyle");
  appendXmlTag(out, L"fill");
  appendXmlElement(out, L"opacity", L"TRANSPARENT");
  appendXmlCloseTag(out, L"fill");
  appendXmlCloseTag(out, L"wstyle");
}

void appendCea608Window(std::wstring& out, const Cea608Channel& channel) {
  const int32_t mode = channel.mode();
  const Cea608Memory& memory = channel.displayed();
  // Shared by all rows of the window, so a style carried from one row to the next is not built
  // again.
  StyleMemo<Cea608Attribute> memo;
  if (mode == Cea608Channel::kPopOn || mode == Cea608Channel::kPaintOn) {
    openWindow(out, L"TOP", L"LEFT", L"0.0", L"0.0");
    appendTransparentFill(out);
    for (int32_t row = 0; row < kCea608MemoryRows; ++row) appendCea608Row(out, memory, row, memo);
    appendXmlCloseTag(out, L"window");
    return;
  }
  // Outside pop-on and paint-on the mode is the number of roll-up rows. Anything below 2 shows no
  // window.
  if (mode < 2) return;
  std::wstring rows;
  // The visible lines are the mode rows ending at the cursor, oldest first. With the cursor on row
  // 1 and mode 3, r runs -1, 0, 1, and adding the row count before the modulo turns -1 into the
  // last memory row.
  for (int32_t r = memory.cursorRow - mode + 1; r <= memory.cursorRow; ++r) {
    const int32_t row = (r + kCea608MemoryRows) % kCea608MemoryRows;
    if (memory.rowUsed[row]) appendCea608Row(rows, memory, row, memo);
  }
  // The rows are built before the window is opened, so a roll-up screen with no used row gives no
  // window at all.
  if (rows.empty()) return;
  // The anchor is the window's bottom edge, hence the + 1: base row 14 gives 15 / 15 = 1, and base
  // row 13 gives 14 / 15, about 0.933.
  openWindow(out, L"BOTTOM", L"LEFT", L"0.0", xmlFixed6((channel.rollUpBaseRow() + 1) / 15.0));
  appendTransparentFill(out);
  out += rows;
  appendXmlCloseTag(out, L"window");
}

// Opacity, and the colour unless transparent.
void appendCea708Colouring(std::wstring& out, const wchar_t* name, int32_t opacity, uint8_t colour) {
  appendXmlTag(out, name);
  appendXmlElement(out, L"opacity", kOpacities[opacity & 3]);
  if (opacity != kTransparent) appendCea708Colour(out, colour);
  appendXmlCloseTag(out, name);
}

// Two cells of a CEA-708 row look the same: one block holds both.
bool samePen(const PenAttributes& a, const PenAttributes& b) {
  if (a.size() != b.size() || a.offset() != b.offset() || a.textTag() != b.textTag() || a.font() != b.font() ||
      a.italic() != b.italic() || a.underline() != b.underline() || a.edgeType() != b.edgeType() ||
      a.foregroundOpacity() != b.foregroundOpacity() || a.backgroundOpacity() != b.backgroundOpacity()) {
    return false;
  }
  // Colour behind a transparent opacity is never written, so it must not split a run: backgrounds
  // 0x00 and 0x2A, both transparent, stay in one block. The same holds for the edge colour when
  // there is no edge.
  if (a.foregroundOpacity() != kTransparent && a.foreground() != b.foreground()) return false;
  if (a.backgroundOpacity() != kTransparent && a.background() != b.background()) return false;
  return a.edgeType() == 0 || a.edge() == b.edge();
}

void appendCea708Window(std::wstring& out, const ServiceWindow& w) {
  const uint8_t point = w.anchorPoint;
  openWindow(out, verticalAnchor(point), horizontalAnchor(point), xmlFixed6(w.anchorHorizontal),
             xmlFixed6(w.anchorVertical));
  appendXmlElement(out, L"priority", xmlDecimal(w.priority));
  appendCea708WindowStyle(out, w.attributes);
  // Keyed on the raw bytes, which is stricter than samePen: pens that look alike may be built
  // again, but a wrong style is never reused.
  StyleMemo<std::array<uint8_t, 5>> memo;
  for (int32_t r = 0; r < w.rows; ++r) {
    // Rows go out from top to bottom as seen: with 3 rows and offset 1, the storage rows are 1, 2,
    // 0.
    const int32_t row = w.storedRow(r);
    const std::vector<PenAttributes>& cells = w.cells[row];
    // The shorter length bounds both arrays that the callbacks index.
    const auto count = static_cast<int32_t>(std::min(cells.size(), w.text[row].size()));
    appendRow(out, w.text[row].data(), count, [&](int32_t a, int32_t b) { return samePen(cells[a], cells[b]); },
              [&](int32_t cell) {
                memo.append(out, cells[cell].bytes,
                            [&](std::wstring& text) { appendCea708PenStyle(text, cells[cell]); });
              });
  }
  appendXmlCloseTag(out, L"window");
}

}  // namespace

void appendCea608Style(std::wstring& out, Cea608Attribute attribute) {
  appendXmlTag(out, L"style");
  if (attribute & kItalicBit) out += L"<i/>\n";
  if (attribute & kUnderlineBit) out += L"<u/>\n";
  appendXmlTag(out, L"foreground");
  appendXmlElement(out, L"opacity", (attribute & kFlashBit) ? L"FLASH" : L"SOLID");
  const auto foreground = static_cast<size_t>(foregroundIndex(attribute));
  // A colour index outside the table falls back to entry 0, white; the background does the same
  // below.
  appendColour(out, kCea608Colours[foreground < kCea608Colours.size() ? foreground : 0]);
  appendXmlCloseTag(out, L"foreground");
  appendXmlTag(out, L"background");
  const auto background = static_cast<size_t>(backgroundIndex(attribute));
  // Transparency is tested first, so it wins over the semi bit and carries no colour.
  if (background == kTransparentBackground) {
    appendXmlElement(out, L"opacity", L"TRANSPARENT");
  } else {
    // A plain background gets its colour and no opacity element, unlike the foreground, which
    // states SOLID.
    if (attribute & kSemiBit) appendXmlElement(out, L"opacity", L"TRANSLUCENT");
    appendColour(out, kCea608Colours[background < kCea608Colours.size() ? background : 0]);
  }
  appendXmlCloseTag(out, L"background");
  appendXmlCloseTag(out, L"style");
}

void appendCea708PenStyle(std::wstring& out, const PenAttributes& pen) {
  appendXmlTag(out, L"style");
  appendWord(out, L"size", kSizes[pen.size()]);
  appendWord(out, L"offset", kOffsets[pen.offset()]);
  appendWord(out, L"tag", kTextTags[pen.textTag()]);
  appendWord(out, L"font", kFonts[pen.font()]);
  appendCea708Colouring(out, L"foreground", pen.foregroundOpacity(), pen.foreground());
  appendCea708Colouring(out, L"background", pen.backgroundOpacity(), pen.background());
  if (pen.italic()) out += L"<i/>\n";
  if (pen.underline()) out += L"<u/>\n";
  if (pen.edgeType() != 0) {
    appendXmlTag(out, L"edge");
    // Edge types 6 and 7 have no word, so for them the edge element holds only its colour.
    appendWord(out, L"type", kEdges[pen.edgeType()]);
    appendCea708Colour(out, pen.edge());
    appendXmlCloseTag(out, L"edge");
  }
  appendXmlCloseTag(out, L"style");
}

void appendCea708WindowStyle(std::wstring& out, const WindowAttributes& a) {
  appendXmlTag(out, L"wstyle");
  appendXmlTag(out, L"fill");
  appendXmlElement(out, L"opacity", kOpacities[a.fillOpacity()]);
  // The fill colour is written even when the fill is transparent, unlike the colours of a pen.
  appendCea708Colour(out, a.fill());
  appendXmlCloseTag(out, L"fill");
  if (a.borderType() != 0) {
    appendXmlTag(out, L"border");
    appendWord(out, L"type", kEdges[a.borderType()]);
    appendCea708Colour(out, a.border());
    appendXmlCloseTag(out, L"border");
  }
  appendXmlElement(out, L"scroll", kDirections[a.scrollDirection()]);
  appendXmlElement(out, L"print", kDirections[a.printDirection()]);
  appendXmlElement(out, L"justify", kJustify[a.justify()]);
  appendXmlTag(out, L"effect");
  // The stored speed counts half steps from one: 0 gives 0.5, 3 gives 2.0 and 15 gives 8.0.
  const std::wstring speed = xmlFixed6((a.effectSpeed() + 1) * 0.5);
  // Only WIPE has a direction. Values 0 and 3 both become SNAP, which has no speed either.
  switch (a.displayEffect()) {
    case 1:
      appendXmlElement(out, L"type", L"FADE");
      appendXmlElement(out, L"speed", speed);
      break;
    case 2:
      appendXmlElement(out, L"type", L"WIPE");
      appendXmlElement(out, L"speed", speed);
      appendXmlElement(out, L"direction", kDirections[a.effectDirection()]);
      break;
    default:
      appendXmlElement(out, L"type", L"SNAP");
      break;
  }
  appendXmlCloseTag(out, L"effect");
  appendXmlCloseTag(out, L"wstyle");
}

// With nothing on screen the result is still an empty cc element, which tells a consumer that the
// screen is blank.
std::wstring cea608ChannelXml(const Cea608Channel& channel) {
  std::wstring out;
  appendXmlTag(out, L"cc");
  appendCea608Window(out, channel);
  appendXmlCloseTag(out, L"cc");
  return out;
}

std::wstring cea708ServiceXml(const Cea708Service& service) {
  std::wstring out;
  appendXmlTag(out, L"cc");
  // Windows come out in index order. Priority is only reported as an element and does not sort
  // them.
  for (int32_t i = 0; i < kServiceWindows; ++i) {
    const ServiceWindow& w = service.window(i);
    if (w.defined && w.visible) appendCea708Window(out, w);
  }
  appendXmlCloseTag(out, L"cc");
  return out;
}

}  // namespace vorlan::ccdecoder
