#include "descriptor_edits.h"

#include <array>

#include "vorlan/mxf/active_format.h"

namespace vorlan::op1aedit {
namespace {

using mxf::MetadataSet;
using mxf::UL;

// Bytes 8 to 13 of a colour label: 06.0e.2b.34.04.01.01.vv.04.01.01.01.kk.nn.00.00.
struct ColourLabel {
  uint8_t version = 0, kind = 0, number = 0;  // version 0: the all-zero label
};
struct ColourRow {
  int32_t code;
  ColourLabel primaries, transfer, matrix;
};
// The engine's colour codes and the registered labels they stand for.
constexpr std::array<ColourRow, 15> kColourRows = {{
    {2, {0x06, 3, 1}, {0x01, 1, 1}, {0x01, 2, 1}},
    {3, {0x06, 3, 2}, {0x01, 1, 2}, {0x01, 2, 2}},
    {4, {0x06, 3, 3}, {0x01, 1, 3}, {0x06, 2, 3}},
    {5, {0x0d, 3, 4}, {0x01, 1, 4}, {0x0d, 2, 4}},
    {6, {0x0d, 3, 8}, {0x06, 1, 5}, {0x0d, 2, 5}},
    {7, {0x0d, 3, 5}, {0x06, 1, 6}, {0x0d, 2, 6}},
    {8, {0x0d, 3, 6}, {0x08, 1, 7}, {}},
    {9, {0x0d, 3, 7}, {0x0d, 1, 8}, {}},
    {10, {}, {0x0e, 1, 9}, {0x0d, 2, 6}},
    {11, {}, {0x0d, 1, 0x0a}, {}},
    {12, {}, {0x0d, 1, 0x0b}, {}},
    {13, {}, {0x0d, 1, 0x0c}, {}},
    {14, {}, {0x0d, 1, 0x0d}, {}},
    {19, {}, {0x0e, 1, 9}, {}},
    {20, {}, {0x0e, 1, 9}, {}},
}};

UL colourUl(const ColourLabel& l) {
  if (l.version == 0) return UL{};
  return UL{{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, l.version, 0x04, 0x01, 0x01, 0x01, l.kind, l.number, 0x00, 0x00}};
}

void setColourItem(MetadataSet& d, const char* item, int32_t code, ColourLabel ColourRow::*column) {
  if (code == 0) return;
  if (code == -1) {
    d.remove(item);
    return;
  }
  UL value{};
  for (const ColourRow& row : kColourRows)
    if (row.code == code) value = colourUl(row.*column);
  d.setUL(item, value);
}

void setHeights(MetadataSet& d, uint32_t height) {
  for (const char* item : {"StoredHeight", "SampledHeight", "DisplayHeight"}) d.setUInt(item, height);
}

}  // namespace

void setColourLabels(MetadataSet& d, int32_t primaries, int32_t transfer, int32_t matrix) {
  setColourItem(d, "ColorPrimaries", primaries, &ColourRow::primaries);
  setColourItem(d, "TransferCharacteristic", transfer, &ColourRow::transfer);
  setColourItem(d, "CodingEquations", matrix, &ColourRow::matrix);
}

void setFieldLayout(MetadataSet& d, int64_t code, const PictureFacts& f) {
  const uint32_t height = static_cast<uint32_t>(f.height), half = height >> 1;
  switch (code) {
    case -1:
      d.remove("FieldDominance");
      break;
    case 0:
      d.setUInt("FrameLayout", 0);
      d.remove("FieldDominance");
      setHeights(d, height);
      break;
    case 1:
    case 9:
      d.setUInt("FrameLayout", 1);
      d.setUInt("FieldDominance", 1);
      setHeights(d, half);
      break;
    case 6:
    case 14:
      d.setUInt("FrameLayout", 1);
      d.setUInt("FieldDominance", 2);
      if (!f.interlaced) setHeights(d, half);
      break;
    default:
      break;
  }
}

void setAfd(MetadataSet& d, int64_t code, const PictureFacts& f) {
  const bool present = d.has("ActiveFormatDescriptor");
  if (present && code == -1) {
    d.remove("ActiveFormatDescriptor");
    return;
  }
  if (!present && (code == -1 || code == -2)) return;
  d.setUInt("ActiveFormatDescriptor", mxf::activeFormatByte(code, mxf::widerThanFourByThree(f.width, f.height)));
}

void setColourRange(MetadataSet& d, int64_t range, const PictureFacts& f, bool haveFacts) {
  if (!d.isA("CDCIDescriptor") || (range != 0 && range != 1)) return;
  int32_t depth = 0;
  if (d.has("ComponentDepth")) {
    depth = static_cast<int32_t>(d.getUInt("ComponentDepth"));
  } else if (haveFacts) {
    switch (f.colorSpace) {
      case 0: depth = 8; break;
      case 1: depth = 12; break;
      case 2: case 11: depth = 10; break;
      case 6: depth = 16; break;
      default: break;
    }
  }
  if (depth < 8 || depth > 16) return;
  const uint32_t s = static_cast<uint32_t>(depth - 8);
  d.setUInt("ComponentDepth", uint32_t(depth));
  if (range == 1) {
    d.setUInt("ColorRange", 256u << s);
    d.setUInt("BlackRefLevel", 0);
    d.setUInt("WhiteRefLevel", (256u << s) - 1);
  } else {
    d.setUInt("ColorRange", (224u << s) + 1);
    d.setUInt("BlackRefLevel", 16u << s);
    d.setUInt("WhiteRefLevel", 235u << s);
  }
}

}  // namespace vorlan::op1aedit
