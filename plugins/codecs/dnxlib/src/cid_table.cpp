#include "cid_table.h"

#include <algorithm>
#include <iterator>

namespace trv::dnx {
namespace {

constexpr CidRow kRows[] = {
    {1235, 1920, 1080, 10, false, false, 175, 917504, 0, "dnxhd"},
    {1237, 1920, 1080, 8, false, false, 115, 606208, 0, "dnxhd"},
    {1238, 1920, 1080, 8, false, false, 175, 917504, 0, "dnxhd"},
    {1241, 1920, 1080, 10, true, false, 185, 917504, 0, "dnxhd"},
    {1242, 1920, 1080, 8, true, false, 120, 606208, 0, "dnxhd"},
    {1243, 1920, 1080, 8, true, false, 185, 917504, 0, "dnxhd"},
    {1250, 1280, 720, 10, false, false, 90, 458752, 0, "dnxhd"},
    {1251, 1280, 720, 8, false, false, 90, 458752, 0, "dnxhd"},
    {1252, 1280, 720, 8, false, false, 60, 303104, 0, "dnxhd"},
    {1253, 1920, 1080, 8, false, false, 36, 188416, 0, "dnxhd"},
    {1270, 0, 0, 10, false, true, 0, 0, 57344, "dnxhr_444"},
    {1271, 0, 0, 10, false, false, 0, 0, 28672, "dnxhr_hqx"},
    {1272, 0, 0, 8, false, false, 0, 0, 28672, "dnxhr_hq"},
    {1273, 0, 0, 8, false, false, 0, 0, 18944, "dnxhr_sq"},
    {1274, 0, 0, 8, false, false, 0, 0, 5888, "dnxhr_lb"},
};

}  // namespace

const CidRow* findCid(int32_t cid) {
  const auto* row = std::find_if(std::begin(kRows), std::end(kRows), [cid](const CidRow& r) { return r.cid == cid; });
  return row == std::end(kRows) ? nullptr : row;
}

uint32_t frameBytes(const CidRow& row, int32_t width, int32_t height) {
  if (row.frameBytes > 0) return uint32_t(row.frameBytes);
  if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) return 0;
  // As VC-3 sizes DNxHR frames: macroblocks times the id's scale, in whole 4 KiB.
  const int64_t macroblocks = int64_t((height + 15) / 16) * ((width + 15) / 16);
  const int64_t bytes = (macroblocks * row.packetScale / 255 + 2048) / 4096 * 4096;
  return uint32_t(std::max<int64_t>(bytes, 8192));
}

}  // namespace trv::dnx
