/*
 * Turns engine codes and display names into shared model objects by walking small constant tables
 * from the top. A lookup yields a pointer to the matching row or null, and the factory functions
 * wrap that row in a new object on each call. The objects keep the row's address rather than a
 * copy, so the rows need static storage.
 */
#include "vorlan/tools/codec_models.h"

#include <span>

#include "trv/identifiers.h"
#include "trv/pixel_format.h"

namespace Orn {

namespace {

// Kept out of the tables, so no lookup returns it; it is only the fallback for a null row.
constexpr NamedCode kUnknown{-1, "Unknown"};

// Listed in the order the lookup by name walks them.
constexpr NamedCode kCodecs[] = {
    {kCodecDnxhd, "DNxHD"},        {kCodecDnxhr, "DNxHR"},   {kCodecXdcam, "XDCAM"},
    {kCodecProRes, "ProRes"},      {kCodecAvcIntra, "AVCIntra"}, {kCodecXavc, "XAVC"},
    {kCodecUncompressed, "Uncompressed"}, {kCodecCineform, "Cineform"}, {kCodecJpeg2000, "J2K"},
    {kCodecImx, "IMX"},            {kCodecH264, "H264"},
};

// Engine profile codes, grouped in hundreds, in the lookup's walk order;
// "HQ" is both 3 and 202, and the walk finds 3 first.
constexpr NamedCode kQualities[] = {
    {6, "Low"},
    {7, "Medium"},
    {8, "Film Scan 1"},
    {9, "Film Scan 2"},
    {10, "Keying"},
    {0, "Proxy"},
    {2, "LT"},
    {1, "Normal"},
    {3, "HQ"},
    {5, "XQ"},
    {4, "4444"},
    {300, "Uncompressed"},
    {100, "DNX 36"},
    {101, "DNX 45"},
    {102, "DNX 60"},
    {103, "DNX 75"},
    {104, "DNX 90"},
    {105, "DNX 110"},
    {106, "DNX 115"},
    {107, "DNX 120"},
    {108, "DNX 145"},
    {109, "DNX 175"},
    {110, "DNX 185"},
    {111, "DNX 220"},
    {112, "DNX 240"},
    {113, "DNX 290"},
    {114, "DNX 365"},
    {115, "DNX 440"},
    {116, "DNX 90x"},
    {117, "DNX 110x"},
    {118, "DNX 175x"},
    {119, "DNX 185x"},
    {120, "DNX 220x"},
    {121, "DNX 250x"},
    {123, "DNX 440x"},
    {124, "DNX 444"},
    {200, "LB"},
    {201, "SQ"},
    {202, "HQ"},
    {203, "HQX"},
    {204, "444"},
    {400, "CLASS 50"},
    {401, "CLASS 100"},
    {600, "CLASS 300 CBG"},
    {601, "CLASS 480 CBG"},
    {602, "CLASS 300 VBR"},
    {603, "CLASS 480 VBR"},
    {700, "J2K Lossless"},
    {701, "J2K CBR"},
    {702, "J2K CBR 120 MBPS"},
    {703, "J2K CBR 160 MBPS"},
    {704, "J2K CBR 200 MBPS"},
    {705, "J2K CBR 250 MBPS"},
    {706, "J2K CBR 500 MBPS"},
    {500, "XDCAM HD 50"},
    {502, "XDCAM EX 35"},
    {503, "XDCAM EX 1440"},
    {800, "IMX30"},
    {801, "IMX40"},
    {802, "IMX50"},
};

constexpr NamedCode kColorSpaces[] = {
    {kPixelFormatYuv8, "YUV8"},   {kPixelFormatYuv10, "YUV10"}, {kPixelFormatYuv12, "YUV12"},
    {kPixelFormatRgb10, "RGB10"}, {kPixelFormatRgb12, "RGB12"},
};

// Null means no row has the code: quality 122 falls in a gap between 121 and 123, so
// createQuality(122) ends as "Unknown" with id -1.
const NamedCode* byId(std::span<const NamedCode> rows, int32_t id) {
  for (const NamedCode& row : rows)
    if (row.id == id) return &row;
  return nullptr;
}

// Compares the whole text, case included: "444" gives 204 and never "4444", while "hq" matches
// nothing.
const NamedCode* byName(std::span<const NamedCode> rows, const std::string& name) {
  for (const NamedCode& row : rows)
    if (name == row.name) return &row;
  return nullptr;
}

// Both arms of the conditional are lvalues of the same type, so the member gets a reference to the
// static row itself. A temporary here would leave it with a dangling pointer.
template <typename Member>
std::shared_ptr<Member> makeOrUnknown(const NamedCode* row) {
  return std::make_shared<Member>(row ? *row : kUnknown);
}

}  // namespace

std::shared_ptr<Codec> createCodec(int32_t id) { return makeOrUnknown<Codec>(byId(kCodecs, id)); }
std::shared_ptr<Quality> createQuality(int32_t id) { return makeOrUnknown<Quality>(byId(kQualities, id)); }
std::shared_ptr<Codec> codecFromName(const std::string& name) { return makeOrUnknown<Codec>(byName(kCodecs, name)); }
// Names do not always lead back to their code: createQuality(202) is named "HQ", yet looking up
// "HQ" here gives 3.
std::shared_ptr<Quality> qualityFromName(const std::string& name) {
  return makeOrUnknown<Quality>(byName(kQualities, name));
}

// Has no catch-all member, so callers must test the result for null before using it.
std::shared_ptr<ColorSpaces> colorSpaceFromName(const std::string& name) {
  const NamedCode* row = byName(kColorSpaces, name);
  return row ? std::make_shared<ColorSpaces>(*row) : nullptr;
}

}  // namespace Orn
