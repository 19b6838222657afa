/*
 * Supplies the fixed lists of picture sizes and frame rates and finds entries by name, by index or
 * by the rate read from media. The lookups build new objects from constant rows on each call, so
 * two results for the same entry are different pointers and have to be compared by content. Misses
 * differ: an unknown resolution name gives a null pointer, while an unknown frame rate gives an
 * object made from a placeholder row.
 */
#include "vorlan/tools/picture_models.h"

#include "trv/identifiers.h"

namespace Orn {

namespace {

// The resolution rows point at these sets, so the sets must live as long as the rows do. They are
// filled during static initialisation, and a static initialiser in another source file must not
// count on them being ready.
const std::set<int32_t> kHdInterlacedCodecs{kCodecProRes,    kCodecXdcam,     kCodecDnxhd,   kCodecUncompressed,
                                            kCodecAvcIntra, kCodecJpeg2000, kCodecCineform};
const std::set<int32_t> kHdCodecs{kCodecProRes,   kCodecXdcam,     kCodecDnxhd,    kCodecDnxhr,
                                  kCodecUncompressed, kCodecAvcIntra, kCodecJpeg2000, kCodecCineform};
const std::set<int32_t> kSdCodecs{kCodecProRes, kCodecDnxhd, kCodecUncompressed, kCodecCineform};
const std::set<int32_t> kNoVideoCodecs{kCodecNoVideo};
const std::set<int32_t> kProResOnly{kCodecProRes};
const std::set<int32_t> kUhdCodecs{kCodecProRes, kCodecDnxhr, kCodecUncompressed, kCodecXavc, kCodecCineform};
// The same as kUhdCodecs but without kCodecDnxhr.
const std::set<int32_t> k4kWideCodecs{kCodecProRes, kCodecUncompressed, kCodecXavc, kCodecCineform};

constexpr int32_t kSquare = kPixelAspect1x1;

// Each id equals the row's position, and allResolutions picks rows by position, so new rows belong
// at the end. The short label is no key: "2K" stands on three rows and "4K" on five.
const ResolutionRow kResolutions[] = {
    {0, "HD 1080i", "1080i", 1920, 1080, true, 16, 9, kSquare, &kHdInterlacedCodecs},
    {1, "HD 1080p", "1080p", 1920, 1080, false, 16, 9, kSquare, &kHdCodecs},
    {2, "HD 720p", "720p", 1280, 720, false, 16, 9, kSquare, &kHdCodecs},
    {3, "SD 4x3 PALp", "PALp", 720, 576, true, 4, 3, kPixelAspect59x54, &kSdCodecs},
    {4, "SD 4x3 NTSCp", "NTSCp", 720, 480, true, 4, 3, kPixelAspect10x11, &kSdCodecs},
    {5, "SD 16x9 PALp", "PALp", 720, 576, true, 16, 9, kSquare, &kSdCodecs},
    {6, "SD 16x9 NTSCp", "NTSCp", 1024, 480, true, 16, 9, kSquare, &kSdCodecs},
    {7, "SD 4x3 PAL", "PAL", 720, 576, true, 4, 3, kPixelAspect59x54, &kSdCodecs},
    {8, "SD 4x3 NTSC", "NTSC", 720, 480, true, 4, 3, kPixelAspect10x11, &kSdCodecs},
    {9, "SD 16x9 PAL", "PAL", 720, 576, true, 16, 9, kSquare, &kSdCodecs},
    {10, "SD 16x9 NTSC", "NTSC", 1024, 480, true, 16, 9, kSquare, &kSdCodecs},
    {11, "HD 960x540", "960x540", 960, 540, false, 16, 9, kSquare, &kHdCodecs},
    {12, "NoVideo", "NoVideo", 0, 0, false, 0, 0, kSquare, &kNoVideoCodecs},
    {13, "2K 2048x858", "2K", 2048, 858, false, 16, 9, kSquare, &kProResOnly},
    {14, "2K 1998x1080", "2K", 1998, 1080, false, 16, 9, kSquare, &kProResOnly},
    {15, "2K 2048x1152", "2K", 2048, 1152, false, 16, 9, kSquare, &kProResOnly},
    {16, "4K 4096x2160", "4K", 4096, 2160, false, 16, 9, kSquare, &kUhdCodecs},
    {17, "4K 4096x1024", "4K", 4096, 1024, false, 16, 9, kSquare, &k4kWideCodecs},
    {18, "4K 4096x2304", "4K", 4096, 2304, false, 16, 9, kSquare, &kProResOnly},
    {19, "4K 4096x1716", "4K", 4096, 1716, false, 16, 9, kSquare, &kProResOnly},
    {20, "4K 3996x2160", "4K", 3996, 2160, false, 16, 9, kSquare, &kUhdCodecs},
    {21, "UHD 3840x2160", "UHD", 3840, 2160, false, 16, 9, kSquare, &kUhdCodecs},
};

// The denominator is 1000 rather than 0, so working out the rate from this row gives 0 and not a
// division by zero.
constexpr FrameRateRow kUnknownRate{-1, "Unknown", 0, 1000, "0"};

// createFrameRate uses the id as an array index, so ids must stay equal to positions, without
// gaps.
constexpr FrameRateRow kFrameRates[] = {
    {0, "23.98", 24000, 1001, "24000/1001"}, {1, "24", 24000, 1000, "24/1"},
    {2, "25", 25000, 1000, "25/1"},          {3, "29.97", 30000, 1001, "30000/1001"},
    {4, "30", 30000, 1000, "30/1"},          {5, "48", 48000, 1000, "48/1"},
    {6, "50", 50000, 1000, "50/1"},          {7, "59.94", 60000, 1001, "60000/1001"},
    {8, "60", 60000, 1000, "60/1"},          {9, "100", 100000, 1000, "100/1"},
    {10, "120", 120000, 1000, "120/1"},
};

}  // namespace

// The first two rows change places, so the list opens with "HD 1080p", then "HD 1080i", and goes
// on in table order.
std::vector<std::shared_ptr<Resolution>> allResolutions() {
  std::vector<std::shared_ptr<Resolution>> all{std::make_shared<Resolution>(kResolutions[1]),
                                               std::make_shared<Resolution>(kResolutions[0])};
  for (size_t i = 2; i < std::size(kResolutions); ++i) all.push_back(std::make_shared<Resolution>(kResolutions[i]));
  return all;
}

std::shared_ptr<Resolution> resolutionFromName(const std::string& name) {
  for (auto& resolution : allResolutions())
    if (resolution->getName() == name) return resolution;
  return nullptr;
}

std::shared_ptr<FrameRate> createFrameRate(int32_t index) {
  const bool known = index >= 0 && index < static_cast<int32_t>(std::size(kFrameRates));
  return std::make_shared<FrameRate>(known ? kFrameRates[index] : kUnknownRate);
}

// For interlaced media each row's numerator is halved before the comparison. So 25000/1000 finds
// "25" when progressive, but "50" when interlaced, as 50000 / 2 = 25000. The fraction is not
// reduced: 25/1 matches no row, because the denominators must be equal too.
std::shared_ptr<FrameRate> frameRateFromMedia(int32_t numerator, int32_t denominator, bool interlaced) {
  const uint32_t divisor = interlaced ? 2u : 1u;
  for (const FrameRateRow& row : kFrameRates) {
    // A negative numerator becomes a huge unsigned value here and matches no row.
    if (static_cast<uint32_t>(row.numerator) / divisor == static_cast<uint32_t>(numerator) &&
        row.denominator == denominator)
      return std::make_shared<FrameRate>(row);
  }
  return std::make_shared<FrameRate>(kUnknownRate);
}

}  // namespace Orn
