#include "vorlan/captions/cea708_service_block.h"

#include <array>
#include <cstddef>

#include "cea708_extended_characters.h"

namespace vorlan::captions::cea708 {
namespace {

enum class Op : uint8_t {
  Ignore, EndOfText, Backspace, Character, FormFeed, CarriageReturn, HorizontalCarriageReturn, Ext1,
  Pair16, MusicNote, CurrentWindow, WindowBitmap, Delay, DelayCancel, Reset, PenAttributes, PenColor,
  PenLocation, WindowAttributes, DefineWindow, TransparentSpace, ExtendedCharacter
};

// A run of codes sharing a length (the code byte included) and an effect.
struct CodeRange {
  uint8_t first, last, length;
  Op op;
};

// Codes of the C0, G0, C1 and G1 sets.
constexpr CodeRange kMainCodes[] = {
    {0x00, 0x02, 1, Op::Ignore},        {0x03, 0x03, 1, Op::EndOfText},
    {0x04, 0x07, 1, Op::Ignore},        {0x08, 0x08, 1, Op::Backspace},
    {0x09, 0x09, 1, Op::Ignore},        {0x0A, 0x0B, 1, Op::Character},
    {0x0C, 0x0C, 1, Op::FormFeed},      {0x0D, 0x0D, 1, Op::CarriageReturn},
    {0x0E, 0x0E, 1, Op::HorizontalCarriageReturn}, {0x0F, 0x0F, 1, Op::Character},
    {0x10, 0x10, 1, Op::Ext1},          {0x11, 0x17, 2, Op::Ignore},
    {0x18, 0x18, 3, Op::Pair16},        {0x19, 0x1F, 3, Op::Ignore},
    {0x20, 0x7E, 1, Op::Character},     {0x7F, 0x7F, 1, Op::MusicNote},
    {0x80, 0x87, 1, Op::CurrentWindow}, {0x88, 0x8C, 2, Op::WindowBitmap},
    {0x8D, 0x8D, 2, Op::Delay},         {0x8E, 0x8E, 1, Op::DelayCancel},
    {0x8F, 0x8F, 1, Op::Reset},         {0x90, 0x90, 3, Op::PenAttributes},
    {0x91, 0x91, 4, Op::PenColor},      {0x92, 0x92, 3, Op::PenLocation},
    {0x93, 0x96, 1, Op::Character},     {0x97, 0x97, 5, Op::WindowAttributes},
    {0x98, 0x9F, 7, Op::DefineWindow},  {0xA0, 0xFF, 1, Op::Character},
};

// Codes after EXT1 (C2, G2, C3, G3); lengths exclude the EXT1 byte.
constexpr CodeRange kExtendedCodes[] = {
    {0x00, 0x07, 1, Op::Ignore},           {0x08, 0x0F, 2, Op::Ignore},
    {0x10, 0x17, 3, Op::Ignore},           {0x18, 0x1F, 4, Op::Ignore},
    {0x20, 0x21, 1, Op::TransparentSpace}, {0x22, 0x7F, 1, Op::ExtendedCharacter},
    {0x80, 0x87, 5, Op::Ignore},           {0x88, 0x8F, 6, Op::Ignore},
    {0x90, 0xFF, 1, Op::ExtendedCharacter},
};

constexpr char16_t kUnknownExtended = u'_';
constexpr char16_t kMusicNote = u'\u266A';

template <std::size_t N>
constexpr std::array<CodeRange, 256> expand(const CodeRange (&ranges)[N]) {
  std::array<CodeRange, 256> table{};
  for (const CodeRange& range : ranges)
    for (int code = range.first; code <= range.last; ++code) table[code] = range;
  return table;
}

constexpr std::array<CodeRange, 256> kMainTable = expand(kMainCodes);
constexpr std::array<CodeRange, 256> kExtendedTable = expand(kExtendedCodes);

char16_t extendedCharacter(uint8_t code) {
  for (const ExtendedCharacter& entry : kExtendedCharacters)
    if (entry.code == code) return entry.character;
  return kUnknownExtended;
}

uint8_t bits(uint8_t value, int low, int count) { return static_cast<uint8_t>((value >> low) & ((1 << count) - 1)); }

void windowBitmap(CEA708Processor* p, uint8_t code, uint8_t windows) {
  switch (code) {
    case 0x88: p->clearWindows(windows); break;
    case 0x89: p->displayWindows(windows); break;
    case 0x8A: p->hideWindows(windows); break;
    case 0x8B: p->toggleWindows(windows); break;
    default: p->deleteWindows(windows); break;
  }
}

// Makes the call of one code whose bytes c[0..length) all lie in the block.
void apply(Op op, const uint8_t* c, CEA708Processor* p) {
  switch (op) {
    case Op::Ignore:
    case Op::Ext1: break;
    case Op::EndOfText: p->endOfText(); break;
    case Op::Backspace: p->backspace(); break;
    case Op::Character: p->character(c[0], false); break;
    case Op::FormFeed: p->formFeed(); break;
    case Op::CarriageReturn: p->carriageReturn(); break;
    case Op::HorizontalCarriageReturn: p->horizontalCarriageReturn(); break;
    case Op::Pair16: p->character(static_cast<char16_t>(c[1] << 8 | c[2]), false); break;
    case Op::MusicNote: p->character(kMusicNote, false); break;
    case Op::CurrentWindow: p->setCurrentWindow(c[0] & 7); break;
    case Op::WindowBitmap: windowBitmap(p, c[0], c[1]); break;
    case Op::Delay: p->delay(static_cast<float>(c[1] / 10.0)); break;
    case Op::DelayCancel: p->delayCancel(); break;
    case Op::Reset: p->reset(); break;
    case Op::PenAttributes:
      p->setPenAttributes(bits(c[1], 0, 2), bits(c[1], 2, 2), bits(c[1], 4, 4), bits(c[2], 0, 3), bits(c[2], 3, 3),
                          bits(c[2], 6, 1), bits(c[2], 7, 1));
      break;
    case Op::PenColor:
      p->setPenColor(bits(c[1], 0, 6), bits(c[1], 6, 2), bits(c[2], 0, 6), bits(c[2], 6, 2), bits(c[3], 0, 6));
      break;
    case Op::PenLocation: p->setPenLocation(bits(c[1], 0, 4), bits(c[2], 0, 6)); break;
    case Op::WindowAttributes:
      p->setWindowAttributes(bits(c[1], 0, 6), bits(c[1], 6, 2), bits(c[2], 0, 6), bits(c[2], 6, 2), bits(c[3], 0, 2),
                             bits(c[3], 2, 2), bits(c[3], 4, 2), bits(c[3], 6, 1), bits(c[4], 0, 2), bits(c[4], 2, 2),
                             bits(c[4], 4, 4));
      break;
    case Op::DefineWindow:
      p->defineWindow(c[0] & 7, bits(c[1], 0, 3), bits(c[1], 3, 1), bits(c[1], 4, 1), bits(c[1], 5, 1),
                      bits(c[4], 4, 4), bits(c[2], 0, 7), c[3], bits(c[2], 7, 1), bits(c[5], 0, 6), bits(c[4], 0, 4),
                      bits(c[6], 0, 3), bits(c[6], 3, 3));
      break;
    case Op::TransparentSpace: p->character(u' ', true); break;
    case Op::ExtendedCharacter: p->character(extendedCharacter(c[0]), false); break;
  }
}

}  // namespace

void parseCEA708Command(const uint8_t*& cursor, const uint8_t* end, CEA708Processor* processor, bool extended) {
  const CodeRange& code = (extended ? kExtendedTable : kMainTable)[*cursor];
  if (end - cursor < code.length) {
    cursor = end;
    return;
  }
  if (code.op == Op::Ext1) {
    if (++cursor < end) parseCEA708Command(cursor, end, processor, true);
    return;
  }
  apply(code.op, cursor, processor);
  cursor += code.length;
}

void parseCEA708ServiceBlock(const uint8_t* data, int32_t length, CEA708Processor* processor) {
  if (data == nullptr || processor == nullptr || length <= 0) return;
  const uint8_t* cursor = data;
  const uint8_t* const end = data + length;
  while (cursor < end) parseCEA708Command(cursor, end, processor, false);
}

}  // namespace vorlan::captions::cea708
