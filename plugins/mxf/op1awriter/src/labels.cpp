#include "labels.h"

#include "vorlan/mxf/data_model.h"

namespace vorlan::op1a {
namespace {

// Engine value -> register symbol of the label.
struct Row {
  int32_t value;
  const char* symbol;
};

const Row kPrimaries[] = {
    {2, "ColorPrimaries_SMPTE170M"},       {3, "ColorPrimaries_ITU470_PAL"}, {4, "ColorPrimaries_ITU709"},
    {5, "ColorPrimaries_ITU2020"},         {6, "ColorPrimaries_CinemaMezzanine"},
    {7, "ColorPrimaries_SMPTE_DCDM"},      {8, "ColorPrimaries_P3D65"},      {9, "ColorPrimaries_ACES"},
};

const Row kTransfer[] = {
    {2, "TransferCharacteristic_ITU470_PAL"},        {3, "TransferCharacteristic_ITU709"},
    {4, "TransferCharacteristic_SMPTE240M"},         {5, "TransferCharacteristic_274M_296M"},
    {6, "TransferCharacteristic_ITU1361"},           {7, "TransferCharacteristic_linear"},
    {8, "TransferCharacteristic_SMPTE_DCDM"},        {9, "TransferCharacteristic_IEC6196624_xvYCC"},
    {10, "TransferCharacteristic_ITU2020"},          {19, "TransferCharacteristic_ITU2020"},
    {20, "TransferCharacteristic_ITU2020"},          {11, "TransferCharacteristic_SMPTEST2084"},
    {12, "TransferCharacteristic_HLG_OETF"},         {13, "TransferCharacteristic_Gamma_2_6"},
    {14, "TransferCharacteristic_sRGB"},
};

const Row kCoding[] = {
    {2, "CodingEquations_ITU601"}, {3, "CodingEquations_ITU709"},       {4, "CodingEquations_SMPTE240M"},
    {5, "CodingEquations_YCgCo"},  {6, "CodingEquations_GBR"},          {7, "CodingEquations_ITU2020_NCL"},
    {10, "CodingEquations_ITU2020_NCL"},
};

const Row kChannels[] = {
    {1, "LeftAudioChannel"},          {2, "RightAudioChannel"},          {3, "CenterAudioChannel"},
    {4, "LFEAudioChannel"},           {5, "LeftSurroundAudioChannel"},   {6, "RightSurroundAudioChannel"},
    {7, "LeftCenterAudioChannel"},    {8, "RightCenterAudioChannel"},    {9, "CenterSurroundAudioChannel"},
    {10, "LeftSideSurroundAudioChannel"}, {11, "RightSideSurroundAudioChannel"},
    {33, "LeftRearSurroundAudioChannel"}, {34, "RightRearSurroundAudioChannel"},
    {38, "SMPTEST20678LeftTotal"},    {39, "SMPTEST20678RightTotal"},
    {43, "HearingImpairedAudioChannel"}, {44, "VisuallyImpairedNarrativeAudioChannel"},
};

template <size_t N>
mxf::UL find(const Row (&rows)[N], int32_t value) {
  for (const Row& r : rows)
    if (r.value == value) return mxf::label(r.symbol);
  return {};
}

}  // namespace

mxf::UL colourPrimariesUL(int32_t value) { return find(kPrimaries, value); }
mxf::UL transferCharacteristicUL(int32_t value) { return find(kTransfer, value); }
mxf::UL codingEquationsUL(int32_t value) { return find(kCoding, value); }
mxf::UL channelLabelUL(int32_t code) { return find(kChannels, code); }

bool isZero(const mxf::UL& label) { return label == mxf::UL{}; }

}  // namespace vorlan::op1a
