/*
 * Supplies the decoder tests with pictures from two sides: streams encoded by ffmpeg, cut into
 * coded frames and decoded, and FFmpeg's own decode of the same streams. Both sides end up as
 * Packed rows without padding, so they can be compared byte for byte or by PSNR. The slice
 * callbacks here divide a picture's slices among ranges, and decodeAll picks one through Slicing.
 * A small hand-built stream covers slice layouts chosen by the test.
 */
#include "mpeg2_streams.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

namespace mpeg2test {

// The size and rate belong to the first filter of the graph, so they go in before the first comma:
// "testsrc2,noise=alls=16:allf=t" at 720x576 becomes
// "testsrc2=size=720x576:rate=25,noise=alls=16:allf=t".
std::filesystem::path streamOf(const StreamCase& c) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", c.source + "=size=" + c.size + ":rate=25"};
  if (c.source.find(',') != std::string::npos) {
    const auto comma = c.source.find(',');
    args.back() = c.source.substr(0, comma) + "=size=" + c.size + ":rate=25," + c.source.substr(comma + 1);
  }
  std::vector<std::string> tail = {"-frames:v", std::to_string(c.frames), "-pix_fmt", c.pixelFormat, "-c:v",
                                   "mpeg2video"};
  args.insert(args.end(), tail.begin(), tail.end());
  args.insert(args.end(), c.encoderArgs.begin(), c.encoderArgs.end());
  args.push_back("-f");
  args.push_back("mpeg2video");
  return vorlan::test::fixture({c.name + ".m2v", args});
}

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Bytes> splitFrames(const Bytes& s) {
  std::vector<Bytes> frames;
  size_t frameStart = 0;
  bool pictureSeen = false;
  // Written as i + 3 < size so that an input shorter than four bytes ends the loop at once instead
  // of wrapping the unsigned size.
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
    const uint8_t code = s[i + 3];
    if (code == 0x00 || code == 0xB3 || code == 0xB8) {
      // A picture, sequence or group start code cuts only once the current frame holds a picture.
      // In the order B3, B8, 00, slices, 00 the cut falls at the second 00, and the leading
      // headers stay with the first picture.
      if (pictureSeen) {
        frames.emplace_back(s.begin() + long(frameStart), s.begin() + long(i));
        frameStart = i;
        pictureSeen = false;
      }
      if (code == 0x00) pictureSeen = true;
    }
  }
  // Headers at the end of the stream with no picture after them are dropped.
  if (pictureSeen) frames.emplace_back(s.begin() + long(frameStart), s.end());
  return frames;
}

namespace {

Packed packPlanes(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t w, int32_t h, int32_t cw,
                  bool chroma420, bool progressive) {
  Packed p;
  p.width = w;
  p.height = h;
  p.rows.resize(size_t(2) * w * h);
  for (int32_t n = 0; n < h; ++n) {
    // Interlaced 4:2:0 takes chroma from rows of the same field: luma rows 0 to 7 use chroma rows
    // 0, 1, 0, 1, 2, 3, 2, 3. Progressive pictures use 0, 0, 1, 1, 2, 2, 3, 3.
    const int32_t k = !chroma420 ? n : (progressive ? n / 2 : (n / 4) * 2 + (n & 1));
    uint8_t* out = p.rows.data() + size_t(2) * w * n;
    for (int32_t x = 0; x + 1 < w; x += 2) {
      out[2 * x] = cb[k * cw + x / 2];
      out[2 * x + 1] = y[n * w + x];
      out[2 * x + 2] = cr[k * cw + x / 2];
      out[2 * x + 3] = y[n * w + x + 1];
    }
  }
  return p;
}

int32_t dimension(const std::string& size, bool height) {
  const auto x = size.find('x');
  return std::stoi(height ? size.substr(x + 1) : size.substr(0, x));
}

}  // namespace

std::vector<Packed> ffmpegPictures(const std::filesystem::path& stream, const StreamCase& c, bool progressiveFrames) {
  const auto raw = vorlan::test::fixture(
      {c.name + "." + c.pixelFormat + ".yuv", {"-i", stream.string(), "-f", "rawvideo", "-pix_fmt", c.pixelFormat}});
  const Bytes bytes = readFile(raw);
  const int32_t w = dimension(c.size, false), h = dimension(c.size, true);
  const bool chroma420 = c.pixelFormat == "yuv420p";
  const int32_t cw = w / 2, ch = chroma420 ? h / 2 : h;
  // For 720x576 this is 622080 bytes in yuv420p and 829440 in yuv422p. The loop below stops at an
  // incomplete last picture.
  const size_t frameBytes = size_t(w) * h + 2 * size_t(cw) * ch;
  std::vector<Packed> pictures;
  for (size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
    const uint8_t* y = bytes.data() + at;
    pictures.push_back(packPlanes(y, y + size_t(w) * h, y + size_t(w) * h + size_t(cw) * ch, w, h, cw, chroma420,
                                  progressiveFrames));
  }
  return pictures;
}

void sharedRangesInline(void* shared, xdcam_decoder::XDCAMDecoder* d) {
  auto* ranges = static_cast<xdcam_decoder::SharedSliceRanges*>(shared);
  // The slices must be shared out before a range is decoded, and the count here must match the
  // number of ranges the loop runs.
  xdcam_decoder::mpeg2ShareSlices(d, ranges, 4);
  for (int r = 0; r < 4; ++r) xdcam_decoder::mpeg2DecodeSharedRange(d, ranges, r);
}

namespace {

// Four ranges of the slice table, each on a thread of its own.
void decodeRanges(void*, xdcam_decoder::XDCAMDecoder* d) {
  std::vector<std::thread> workers;
  for (int r = 0; r < 4; ++r)
    workers.emplace_back([d, r] {
      // The bounds come from the slice count of the current picture, so they are worked out anew
      // on each callback. The lambda copies r because the loop changes it while the threads run.
      int32_t first = 0, end = 0;
      xdcam_decoder::mpeg2RangeBounds(d->sliceCount, 4, r, &first, &end);
      xdcam_decoder::mpeg2DecodeSliceRange(d, first, end);
    });
  // The threads use d, so they must all be finished before the callback returns to the decoder.
  for (auto& w : workers) w.join();
}

void decodeSharedRanges(void* shared, xdcam_decoder::XDCAMDecoder* d) {
  auto* ranges = static_cast<xdcam_decoder::SharedSliceRanges*>(shared);
  // Done before the first thread starts, so that no worker reads ranges that are still being set
  // up.
  xdcam_decoder::mpeg2ShareSlices(d, ranges, 4);
  std::vector<std::thread> workers;
  for (int r = 0; r < 4; ++r)
    workers.emplace_back([d, ranges, r] { xdcam_decoder::mpeg2DecodeSharedRange(d, ranges, r); });
  for (auto& w : workers) w.join();
}

void decodeFirstSharedRange(void* shared, xdcam_decoder::XDCAMDecoder* d) {
  auto* ranges = static_cast<xdcam_decoder::SharedSliceRanges*>(shared);
  xdcam_decoder::mpeg2ShareSlices(d, ranges, 4);
  xdcam_decoder::mpeg2DecodeSharedRange(d, ranges, 0);
}


// The slice callback of each Slicing, in its order.
constexpr xdcam_decoder::SliceCallback kSlicingCallbacks[] = {nullptr, decodeRanges, decodeSharedRanges,
                                                               decodeFirstSharedRange};

// Two bytes a pixel, rounded up to a multiple of 64: a coded width of 720 needs 1440 bytes and
// gets 1472.
int32_t targetRowBytes(const xdcam_decoder::XDCAMDecoder& d) { return (2 * d.context.codedWidth + 63) / 64 * 64; }

// The output packed into the target, which keeps the last picture: rows
// the workers should have packed and did not would show the one before.
Packed packOutput(const xdcam_decoder::XDCAMDecoder& d, Bytes& target) {
  Packed p;
  p.width = d.horizontalSize;
  p.height = d.verticalSize;
  p.packedWhileDecoding = xdcam_decoder::mpeg2OutputInTarget(&d);
  const int32_t rowBytes = targetRowBytes(d);
  xdcam_decoder::mpeg2OutputUYVY(&d, target.data(), rowBytes);
  p.rows.resize(size_t(2) * p.width * p.height);
  // Copies only the visible part of each row, leaving out the padding, so the result has the
  // layout that packPlanes produces.
  for (int32_t n = 0; n < p.height; ++n)
    std::copy_n(target.data() + size_t(rowBytes) * n, 2 * p.width, p.rows.data() + size_t(2) * p.width * n);
  return p;
}

}  // namespace

std::vector<Packed> decodeAll(const std::vector<Bytes>& frames, Slicing slicing) {
  auto d = std::make_unique<xdcam_decoder::XDCAMDecoder>();
  xdcam_decoder::SharedSliceRanges shared;
  // Slicing is used as an index, so kSlicingCallbacks must keep the order of the enum.
  xdcam_decoder::mpeg2SetSliceCallback(d.get(), &shared, kSlicingCallbacks[int(slicing)]);
  std::vector<Packed> out;
  Bytes target;
  bool open = false;
  for (const Bytes& f : frames) {
    if (!open) {
      open = xdcam_decoder::mpeg2InitDecoder(d.get(), f.data(), uint32_t(f.size()));
      // Frames before the first one that can open the decoder are skipped and give no picture.
      if (!open) continue;
      // Sized once, before its address is handed to the decoder; resizing it later could move the
      // buffer and leave the decoder with a stale pointer.
      target.resize(size_t(targetRowBytes(*d)) * size_t(d->verticalSize));
      xdcam_decoder::mpeg2SetOutputTarget(d.get(), target.data(), targetRowBytes(*d));
    }
    if (xdcam_decoder::mpeg2DecodeFrame(d.get(), f.data(), uint32_t(f.size()), false) == 0)
      out.push_back(packOutput(*d, target));
  }
  // A null frame flushes out the picture the decoder still holds, which brings the number of
  // pictures up to the number of frames.
  if (open && xdcam_decoder::mpeg2DecodeFrame(d.get(), nullptr, 0, false) == 0) out.push_back(packOutput(*d, target));
  return out;
}

Bytes decodedBPicture(const std::vector<SlicePlan>& slices, xdcam_decoder::SliceCallback callback) {
  constexpr int32_t kWidth = 32, kHeight = 48, kRowBytes = 2 * kWidth;
  StreamBuilder a;
  a.sequence(kWidth, kHeight, 2, false);
  a.gop(true);
  a.picture(1, 3, true);
  for (int32_t row = 0; row < kHeight / 16; ++row) a.intraSlice(row, kWidth / 16, 8);
  StreamBuilder b;
  b.picture(3, 3, true);
  for (const SlicePlan& slice : slices) b.intraSlice(slice.row, slice.macroblocks, 8, slice.lumaDc);
  const Bytes first = a.bytes(), second = b.bytes();
  auto d = std::make_unique<xdcam_decoder::XDCAMDecoder>();
  // The shared pointer is null here, so this suits callbacks that ignore it. sharedRangesInline
  // needs a real one.
  xdcam_decoder::mpeg2SetSliceCallback(d.get(), nullptr, callback);
  if (!xdcam_decoder::mpeg2InitDecoder(d.get(), first.data(), uint32_t(first.size())) ||
      xdcam_decoder::mpeg2DecodeFrame(d.get(), first.data(), uint32_t(first.size()), false) != 1 ||
      xdcam_decoder::mpeg2DecodeFrame(d.get(), second.data(), uint32_t(second.size()), false) != 0)
    return {};
  Bytes rows(size_t(kRowBytes) * kHeight);
  xdcam_decoder::mpeg2OutputUYVY(d.get(), rows.data(), kRowBytes);
  return rows;
}

PlanePsnr psnrOf(const Packed& a, const Packed& b) {
  double sum[3] = {}, count[3] = {};
  const size_t n = std::min(a.rows.size(), b.rows.size());
  for (size_t i = 0; i < n; ++i) {
    // The bytes repeat as Cb, Y, Cr, Y: odd positions are luma (0), position 2 of each four is Cr
    // (2) and position 0 is Cb (1).
    const int plane = (i & 1) ? 0 : ((i & 2) ? 2 : 1);
    const double e = double(a.rows[i]) - double(b.rows[i]);
    sum[plane] += e * e;
    count[plane] += 1;
  }
  PlanePsnr p{};
  for (int k = 0; k < 3; ++k) {
    const double mse = count[k] > 0 ? sum[k] / count[k] : 0;
    // Equal planes would divide by zero, so they report 99, as does a plane without samples. A
    // mean square error of 1 gives about 48.1 dB.
    p.psnr[k] = mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
  }
  return p;
}

}  // namespace mpeg2test
