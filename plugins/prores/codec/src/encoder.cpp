// Encode driver: frame container, pictures, slices, row jobs and passes.
#include <prores/convert.h>
#include <prores/prores.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "alpha.h"
#include "frame_syntax.h"
#include "layout_bands.h"
#include "buffer_allocator.h"
#include "rate_control.h"
#include "rounding.h"
#include "slice_encoder.h"
#include "transforms.h"
#include "worker_pool.h"

using namespace prores;

namespace {

// A slice moves through four steps: layoutPicture places it, codeSlice codes it at the first
// index, rate control may mark it with `write` for another coding, and encodePlanes copies `out`
// and then `alpha` into the frame.
struct EncodeSlice : PrRateSlice {
  int mbX = 0, mbY = 0;
  size_t blockOffset = 0;  // into the transform store, in coefficients
  const uint8_t* out = nullptr;  // its coding, `coded` bytes in a worker's SliceBytes; null: none yet
  std::vector<uint8_t> alpha;
  // Bytes of `alpha` that count; the vector itself is sized for the worst case and is longer.
  int alphaSize = 0;
  bool opaque = true;
  int keptIndex = 0;  // the index whose whole coding `out` holds from the first pass; 0: none
};

// The codings of the slices a worker coded in the picture being coded, one
// after another in blocks kept from picture to picture: they take the same
// pages each picture, however many pictures a coder codes.
class SliceBytes {
 public:
  static constexpr size_t kBlock = size_t(1) << 20;

  // Room for `size` bytes (at most kBlock) until the next start().
  uint8_t* take(size_t size) {
    // A request is never split over two blocks, since callers need one contiguous run. With used_
    // at 1,000,000, a request for 60,000 would end past 1,048,576, so it starts at 0 of the next
    // block and the tail of the old one stays unused until start().
    while (block_ < blocks_.size() && used_ + size > kBlock) {
      ++block_;
      used_ = 0;
    }
    // Growing blocks_ may move the PrBlock objects, so the pointers already stored in slices rely
    // on a block keeping its data() address when moved.
    if (block_ == blocks_.size()) blocks_.emplace_back(kBlock);
    uint8_t* room = blocks_[block_].data() + used_;
    used_ += size;
    return room;
  }
  // A new picture: the room taken before is free again.
  void start() {
    // The blocks stay allocated and will be overwritten, so no `out` pointer of the earlier
    // picture may be read after this; layoutPicture has set them to null by then.
    block_ = 0;
    used_ = 0;
  }

 private:
  std::vector<PrBlock> blocks_;
  size_t block_ = 0, used_ = 0;
};

// Scratch for one thread. The pool passes each job a worker number that selects its entry, so jobs
// share no buffers and need no locks. `levels` has room for 8 macroblocks of 12 blocks, the 4:4:4
// case.
struct alignas(64) EncodeWorker {
  PrQuantTable table;
  int16_t levels[8 * 12 * 64];
  int16_t block[64];
  // The last 64 bytes are spare: codeSlice offers the writer 65536 at most.
  uint8_t out[65536 + 64];
  uint16_t alphaRows[16 * 128];
  SliceBytes coded;
};
// take() serves a request from a single block, so the largest coding that `out` can hold must fit
// in one: 65600 bytes against 1048576.
static_assert(sizeof(EncodeWorker::out) <= SliceBytes::kBlock);

// The source picture of one coded picture (a field: every other row). The
// planes may hold only a band of it, from picture row firstRow on.
struct Source {
  // plane[3] is alpha and may be null. `rows` counts the rows of the whole picture even when the
  // planes hold a band, because edge repetition depends on the picture's end and not the band's.
  const uint16_t* plane[4];
  ptrdiff_t stride[4];  // in samples
  int width, rows, chroma, shift;  // shift: up to 12-bit codes
  int firstRow = 0;
};

// Kept in the handle between pictures. `store` holds the transformed coefficients of all slices,
// so a later pass quantises them again without repeating the transform.
struct Picture {
  int mbColumns = 0, mbRows = 0, slicesPerRow = 0, chroma = 0, blocksPerMb = 0;
  std::vector<EncodeSlice> slices;
  std::vector<int16_t, PrBufferAllocator<int16_t>> store;
};

}  // namespace

// Header options, picture, workers and planes are all reused by the next encode, so one handle can
// serve one encode call at a time.
struct PrEncoderHandle {
  std::vector<EncodeWorker, PrBufferAllocator<EncodeWorker>> workers;
  std::unique_ptr<PrWorkerPool> pool;
  PrFrameHeaderTemplate header;
  Picture picture;
  std::vector<uint16_t, PrBufferAllocator<uint16_t>> planes;  // source planes of a layout encode
  // A layout encode of a progressive picture, a macroblock row per job of
  // the first pass.
  PrLayoutBands* bandInput = nullptr;
};

namespace {

// Gives the byte size a frame is coded towards, from a table by pixel count scaled per codec. For
// 1920x1080, 2073600 pixels give 0xFC000 = 1032192, and kPrApcn takes two thirds of it, 688128.
// Above the table it is half a byte per pixel: 3840x2160 gives 4147200, cut to 4145152 by the 4096
// rounding.
int32_t frameSizeBase(uint32_t codec, int64_t pixels, bool source422) {
  int64_t base = pixels <= 349920 ? 0x48000 : pixels <= 414720 ? 0x54000 : pixels <= 691200 ? 0x6C000
               : pixels <= 921600 ? 0x7E000 : pixels <= 1555200 ? 0xD8000 : pixels <= 2073600 ? 0xFC000
               : pixels <= 2359296 ? 0x120000 : pixels / 2;
  switch (codec) {
    case kPrApco: base = base * 13 / 63; break;
    case kPrApcs: base = base * 13 / 28; break;
    case kPrApcn: base = base * 2 / 3; break;
    case kPrAp4h: base = source422 ? base : base * 3 / 2; break;
    case kPrAp4x: base = source422 ? base * 3 / 2 : base * 9 / 4; break;
    default: break;
  }
  base &= ~int64_t(4095);
  // The cap is itself a multiple of 4096, so the result keeps that property for huge pictures too.
  return int32_t(std::min<int64_t>(base, std::numeric_limits<int32_t>::max() & ~4095));
}

bool isSource422(uint32_t fourcc) {
  return fourcc == kPr2vuy || fourcc == kPrV210 || fourcc == kPrV216 || fourcc == kPrYuvs;
}

// Reads macroblock (mbX, mbY) of the source into 12-bit centred blocks in
// the order of the slice layout (luma TL TR BL BR; chroma top, bottom or
// TL BL TR BR), repeating the last row and column past the edges.
void readMacroblock(const Source& s, int mbX, int mbY, int16_t* luma, int16_t* cb, int16_t* cr) {
  auto readBlock = [&](int plane, int planeWidth, int x0, int y0, int16_t* out) {
    // With 1080 rows, the blocks at y0 = 1072 still take this path, since 1072 + 8 = 1080. Those
    // at 1080 go to the loop below, where each row repeats row 1079.
    if (x0 + 8 <= planeWidth && y0 + 8 <= s.rows) {
      // Inside the picture: whole rows of eight.
      const uint16_t* row = s.plane[plane] + (y0 - s.firstRow) * s.stride[plane] + x0;
      // Subtracting 2048 centres the 12-bit codes: 0 to 4095 become -2048 to 2047.
      for (int r = 0; r < 8; ++r, row += s.stride[plane])
        for (int c = 0; c < 8; ++c) out[8 * r + c] = int16_t((row[c] << s.shift) - 2048);
      return;
    }
    for (int r = 0; r < 8; ++r) {
      // The clamp works in picture rows and firstRow comes off afterwards; the other order would
      // compare a band row with a picture height.
      const int y = std::min(y0 + r, s.rows - 1) - s.firstRow;
      const uint16_t* row = s.plane[plane] + y * s.stride[plane];
      for (int c = 0; c < 8; ++c) {
        const int x = std::min(x0 + c, planeWidth - 1);
        out[8 * r + c] = int16_t((int(row[x]) << s.shift) - 2048);
      }
    }
  };
  const int x0 = 16 * mbX, y0 = 16 * mbY;
  for (int b = 0; b < 4; ++b) readBlock(0, s.width, x0 + 8 * (b & 1), y0 + 8 * (b >> 1), luma + 64 * b);
  if (s.chroma == 3) {
    for (int b = 0; b < 4; ++b) {
      // The two bits of b swap roles against luma: b = 1 is the block below, not the one to the
      // right.
      readBlock(1, s.width, x0 + 8 * (b >> 1), y0 + 8 * (b & 1), cb + 64 * b);
      readBlock(2, s.width, x0 + 8 * (b >> 1), y0 + 8 * (b & 1), cr + 64 * b);
    }
  } else {
    // Rounded up so that an odd width keeps its last chroma column: 1919 luma samples have 960
    // chroma samples.
    const int cw = (s.width + 1) / 2;
    for (int b = 0; b < 2; ++b) {
      readBlock(1, cw, x0 / 2, y0 + 8 * b, cb + 64 * b);
      readBlock(2, cw, x0 / 2, y0 + 8 * b, cr + 64 * b);
    }
  }
}

// layoutRows: the rows the picture's macroblock rows cover, the taller
// field's for both fields of an interlaced frame.
void layoutPicture(Picture& p, int width, int layoutRows, int chroma, int headerSize) {
  const int cols = (width + 15) / 16, mbRows = (layoutRows + 15) / 16;
  const int perRow = prSlicesPerRow(cols, kLog2MaxSliceWidth);
  const int blocksPerMb = chroma == 3 ? 12 : 8;
  if (cols != p.mbColumns || mbRows != p.mbRows || chroma != p.chroma) {
    p.mbColumns = cols;
    p.mbRows = mbRows;
    p.slicesPerRow = perRow;
    p.chroma = chroma;
    p.blocksPerMb = blocksPerMb;
    p.slices.assign(size_t(perRow) * mbRows, EncodeSlice{});
    p.store.assign(size_t(cols) * mbRows * blocksPerMb * 64, 0);
    size_t offset = 0;
    for (int r = 0, n = 0; r < mbRows; ++r) {
      int x = 0, log2 = kLog2MaxSliceWidth;
      for (int k = 0; k < perRow; ++k, ++n) {
        while ((1 << log2) > cols - x) --log2;
        EncodeSlice& s = p.slices[size_t(n)];
        s.mbX = x;
        s.mbY = r;
        s.log2Mbs = log2;
        s.chromaBlocks = (chroma == 3 ? 4 : 2) << log2;
        s.blockOffset = offset;
        offset += size_t(blocksPerMb) * 64 << log2;
        x += 1 << log2;
      }
    }
  }
  for (auto& s : p.slices) {
    s.headerSize = headerSize;
    s.index = 0;
    s.mode = 0;
    s.write = false;
    s.budget = 0;
    s.alphaSize = 0;
    s.opaque = true;
    s.keptIndex = 0;
    s.out = nullptr;
  }
}

// The view points into the store, so it ends when layoutPicture reassigns that.
PrSliceBlocks blocksOf(const Picture& p, const EncodeSlice& s) {
  return {p.store.data() + s.blockOffset, 4 << s.log2Mbs, s.chromaBlocks};
}

// One coding pass of one slice by its decisions. The first pass (write not
// yet decided) codes the slice at its index with the fixed rooms and keeps
// the result when nothing was cut off, so that a write at that same index
// need not code it again; its sizes are those of the whole coding.
void codeSlice(const Picture& p, EncodeSlice& s, EncodeWorker& w, const uint8_t* scan, int matrixIndex) {
  const PrSliceBlocks b = blocksOf(p, s);
  int index = std::clamp(s.index, 1, 224);
  // The bytes kept from the first pass are already what this write would produce. A slice in
  // another mode is coded again even at the same index.
  if (s.write && s.mode == 0 && s.keptIndex == index) return;
  int budgets[3];
  const int* rooms = nullptr;
  size_t capacity = sizeof(w.out) - 64;
  // Here the plan may replace the index and sets a room for each component, with negative rooms
  // raised to 0. If there is no plan, the slice keeps whatever `out` it had.
  if (s.mode == 4) {
    if (!prPlanBudgetSlice(s, &index, budgets)) return;
    for (int& v : budgets) v = std::max(v, 0);
    rooms = budgets;
    capacity = size_t(s.coded);
  }
  prBuildQuantTable(w.table, prScaleOfIndex(index), matrixIndex);
  prQuantizeSlice(b, w.table, w.levels);
  prWriteSlice(s, w.levels, b, scan, index, s.alphaSize, w.out, capacity, rooms);
  if (!s.write) {
    bool whole = true;
    int colour = 0;
    for (int c = 0; c < 3; ++c) {
      // Whole bytes needed by the component: 100 DC bits and 405 AC bits make (505 + 7) / 8 = 64.
      // If s.sizes holds another number, the coding in w.out is not the whole one. The sum is made
      // in 64 bits so that two large counts cannot overflow.
      const int full = int((int64_t(s.stats[c].dcBits) + s.stats[c].acBits + 7) / 8);
      whole = whole && full == s.sizes[c];
      s.sizes[c] = full;
      colour += full;
    }
    // Rate control thus sees what the slice needs in full, even when the buffer could not hold it.
    s.coded = s.headerSize + colour;
    // A cut coding is not kept: `out` stays null and keptIndex 0, so a later write has to code the
    // slice again.
    if (!whole) return;
    s.keptIndex = index;
  } else {
    // Records the index really used, after the clamp or the plan. The bytes no longer come from
    // the first pass, so keptIndex must not let a later write skip its coding.
    s.index = index;
    s.keptIndex = 0;
  }
  // w.out is overwritten by this worker's next slice, while assembly waits until all rows are
  // done, so the bytes need a place that lasts for the whole picture.
  uint8_t* kept = w.coded.take(size_t(s.coded));
  std::memcpy(kept, w.out, size_t(s.coded));
  s.out = kept;
}

// What all row jobs of a picture have in common. A job takes its own copy in the first pass, since
// readBand changes the source.
struct PictureJob {
  Source source;
  int alphaType;
  int matrixIndex;
  const uint8_t* scan;
};

void transformAndAlpha(Picture& p, EncodeSlice& s, const PictureJob& job) {
  const Source& src = job.source;
  const int mbs = 1 << s.log2Mbs;
  int16_t* base = p.store.data() + s.blockOffset;
  int16_t* luma = base;
  int16_t* cb = base + 64 * (4 << s.log2Mbs);
  int16_t* cr = cb + 64 * s.chromaBlocks;
  const int chromaPerMb = src.chroma == 3 ? 4 : 2;
  for (int m = 0; m < mbs; ++m) {
    readMacroblock(src, s.mbX + m, s.mbY, luma + 64 * 4 * m, cb + 64 * chromaPerMb * m, cr + 64 * chromaPerMb * m);
  }
  const int total = (4 + 2 * chromaPerMb) * mbs;
  for (int i = 0; i < total; ++i) prForwardDct(base + 64 * i);
  if (job.alphaType) {
    const int x0 = 16 * s.mbX, rows = std::min(16, src.rows - 16 * s.mbY);
    const int columns = std::min(16 * mbs, src.width - x0);
    s.alpha.resize(size_t(3) * 256 * mbs + 16);
    if (rows > 0) {
      s.alphaSize = int(prEncodeAlpha(src.plane[3] + (16 * s.mbY - src.firstRow) * src.stride[3] + x0,
                                      src.stride[3], columns, 16 * mbs - columns, rows, job.alphaType,
                                      s.alpha.data(), s.alpha.size(), &s.opaque));
    } else {
      // A row wholly below the picture (a bottom field's last one): its
      // 16 rows repeat the picture's last, as its blocks do.
      s.alphaSize = int(prEncodeAlpha(src.plane[3] + (src.rows - 1 - src.firstRow) * src.stride[3] + x0, 0,
                                      columns, 16 * mbs - columns, 16, job.alphaType, s.alpha.data(),
                                      s.alpha.size(), &s.opaque));
    }
  }
}

// Reads macroblock row `row` of a layout encode into the worker's band and
// points the source at it.
void readBand(const PrLayoutBands& in, const PrPlanarImage& planes, int worker, int row, Source& source) {
  // The last row of macroblocks may be short: with 1080 rows, row 67 starts at 1072 and holds 8.
  const int first = 16 * row, rows = std::min(16, source.rows - first);
  const PrPlanarImage band = in.band(planes, worker, rows);
  // Only the plane pointers change. The strides remain those of the full image description, so a
  // band has to be laid out with the same ones.
  for (int p = 0; p < 4; ++p) source.plane[p] = band.plane[p];
  // readMacroblock and the alpha call subtract this from picture rows to find their place in the
  // band.
  source.firstRow = first;
  prReadLayoutRows(in.layoutRows(first, rows), band, 0, rows, in.matrix);
}

}  // namespace

int32_t prFrameSizeBase(uint32_t codec, int64_t pixels, uint32_t sourceFourcc) {
  return frameSizeBase(codec, pixels, isSource422(sourceFourcc));
}

// Alpha adds 3 bytes per pixel to the budget of a 4444 profile but nothing to the target, which is
// 8/9 of the base: 917504 for a base of 1032192. The base is taken as for a source that is not
// 4:2:2, the larger of the two cases, and negative dimensions count as 0.
void prFrameSizeBudget(uint32_t codec, uint8_t alpha, int32_t width, int32_t height, int32_t* budget,
                       int32_t* target) {
  const int64_t pixels = int64_t(std::max(width, 0)) * std::max(height, 0);
  const int64_t base = frameSizeBase(codec, pixels, false);
  int64_t b = base;
  if (alpha && prIsProfile4444(codec)) b += 3 * pixels;
  if (budget) *budget = int32_t(std::min<int64_t>(b, std::numeric_limits<int32_t>::max()));
  if (target) *target = int32_t(base * 8 / 9);
}

// The frame rate is rounded to a whole number first: 30000/1001 gives 61001 / 2002 = 30, so frames
// of 1,000,000 bytes make 240,000,000 bits per second. Larger results stop at the int32 maximum; a
// zero rate or an empty frame gives 0.
int32_t prBitRate(int64_t frameBytes, uint32_t num, uint32_t den) {
  if (den == 0 || num == 0 || frameBytes <= 0) return 0;
  // Whole frames per second, rounded; the product in 128 bits.
  const __int128 fps = (__int128(num) * 2 + den) / (__int128(den) * 2);
  const __int128 bits = __int128(frameBytes) * 8 * fps;
  return int32_t(bits > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : int64_t(bits));
}

// A count of zero or less means one thread per CPU, and 64 is the ceiling. The caller owns the
// handle and gives it back through prEncoderDestroy.
PrEncoderHandle* prEncoderCreate(int32_t threads, PrThreadStartCallback onThreadStart) {
  if (threads <= 0) threads = prCpuCount();
  if (threads > 64) threads = 64;
  auto e = std::make_unique<PrEncoderHandle>();
  // threads - 1 workers and the calling thread run the jobs.
  e->workers.resize(size_t(threads));
  e->pool = std::make_unique<PrWorkerPool>(threads - 1, [onThreadStart](int) {
    if (onThreadStart) onThreadStart();
  });
  return e.release();
}

void prEncoderDestroy(PrEncoderHandle* handle) { delete handle; }

// Values are stored in the header template and stay there for all later encodes with this handle;
// encodePlanes fills in the fields that depend on the picture.
int prEncoderSetOption(PrEncoderHandle* e, uint32_t key, int32_t valueSize, const void* value) {
  if (!e || !value) return kPrBadArgument;
  struct Option {
    uint32_t key;
    int PrFrameHeaderTemplate::*field;
    uint32_t limit;  // values below this (unsigned)
  };
  static constexpr Option kOptions[] = {
      {prFourCC('f', 'a', 's', 'p'), &PrFrameHeaderTemplate::aspect, 4},
      {prFourCC('f', 'f', 'p', 's'), &PrFrameHeaderTemplate::frameRate, 9},
      {prFourCC('f', 'c', 'o', 'l'), &PrFrameHeaderTemplate::primaries, 0x80000000u},
      {prFourCC('f', 'x', 'f', 'r'), &PrFrameHeaderTemplate::transfer, 0x80000000u},
      {prFourCC('f', 'm', 'a', 't'), &PrFrameHeaderTemplate::matrix, 0x80000000u},
  };
  for (const Option& o : kOptions) {
    if (o.key != key) continue;
    if (valueSize != 4) return kPrBadOptionSize;
    int32_t v;
    // Copied by bytes, since the caller's pointer need not be aligned for an int32_t.
    std::memcpy(&v, value, 4);
    // The unsigned comparison also turns away negative values: -1 becomes 0xFFFFFFFF, above each
    // limit in the table.
    if (uint32_t(v) >= o.limit) return kPrBadArgument;
    e->header.*o.field = v;
    return kPrOk;
  }
  return kPrUnknownOption;
}

namespace {

int encodePlanes(PrEncoderHandle* e, const PrEncodeRequest* request, const PrPlanarImage* image, uint8_t* output,
                 int32_t capacity, int32_t* frameSize, uint8_t* opaqueOut, uint32_t sourceFourcc) {
  if (!e || !request || !image || !output) return kPrBadArgument;
  const int width = image->width, height = image->height;
  if (width > 65535 || height > 65535) return kPrUnsupported;
  if (width <= 0 || height <= 0 || image->bits < 8 || image->bits > 12) return kPrBadArgument;
  if (request->interlace < 0 || request->interlace > 2) return kPrUnsupported;
  for (int p = 0; p < 3; ++p)
    if (!image->plane[p]) return kPrBadArgument;
  const uint32_t codec = request->codec;
  const int chroma = prIsProfile422(codec) || image->chroma == 2 ? 2 : 3;
  if (image->chroma != chroma) return kPrNoConversion;  // no 4:4:4 to 4:2:2 reader for planes
  const int chromaWidth = chroma == 3 ? width : (width + 1) / 2;
  if (image->stride[0] < 2 * int64_t(width) || image->stride[1] < 2 * int64_t(chromaWidth) ||
      image->stride[2] < 2 * int64_t(chromaWidth))
    return kPrBadArgument;
  const bool alpha = request->alpha && chroma == 3 && image->plane[3];
  if (alpha && image->stride[3] < 2 * int64_t(width)) return kPrBadArgument;
  int32_t budgetCheck = 0;
  prFrameSizeBudget(codec, request->alpha, width, height, &budgetCheck, nullptr);
  if (capacity < budgetCheck) return kPrBadArgument;

  int firstIndex = 1, matrixIndex = 0;
  prProfileParameters(codec, &firstIndex, &matrixIndex);
  const int64_t frameBudget = frameSizeBase(codec, int64_t(width) * height, chroma == 2);
  const int64_t frameTarget = frameBudget * 8 / 9;
  const int alphaType = alpha ? 2 : 0;
  PrFrameHeaderTemplate& t = e->header;
  t.width = width;
  t.height = height;
  t.interlace = request->interlace;
  t.chroma = chroma;
  t.sourceFourcc = sourceFourcc;
  t.alphaType = alphaType;
  const int sliceHeader = alpha ? 8 : 6;

  const int pictures = request->interlace ? 2 : 1;
  int64_t pictureBudget = frameBudget - 156 - 50, pictureTarget = frameTarget - 156 - 50;
  if (pictures == 2) {
    pictureBudget /= 2;
    pictureTarget /= 2;
  }
  int64_t pos = 8 + kFrameHeaderSize;
  bool opaque = true;
  for (int f = 0; f < pictures; ++f) {
    const bool top = pictures == 1 || ((f == 0) == (request->interlace == 1));
    Source src{};
    for (int p = 0; p < 4; ++p) {
      src.plane[p] = image->plane[p];
      src.stride[p] = image->stride[p] / 2;
      if (pictures == 2) {
        if (!top && src.plane[p]) src.plane[p] += src.stride[p];
        src.stride[p] *= 2;
      }
    }
    src.width = width;
    src.rows = pictures == 1 ? height : top ? (height + 1) / 2 : height / 2;
    src.chroma = chroma;
    src.shift = 12 - image->bits;
    if (src.rows <= 0) return kPrBadArgument;
    Picture& pic = e->picture;
    layoutPicture(pic, width, pictures == 1 ? height : (height + 1) / 2, chroma, sliceHeader);
    const PictureJob job{src, alphaType, matrixIndex, prSelectScanTable(request->interlace)};
    const PrLayoutBands* const bands = e->bandInput;
    if (bands && pictures != 1) return kPrUnsupported;
    for (auto& s : pic.slices) s.index = firstIndex;
    for (auto& w : e->workers) w.coded.start();
    // First pass: transform, alpha, count at the first index.
    e->pool->run(size_t(pic.mbRows), [&](int worker, size_t row) {
      const PrRoundingScope rounding;
      EncodeWorker& w = e->workers[size_t(worker)];
      PictureJob rowJob = job;
      if (bands) readBand(*bands, *image, worker, int(row), rowJob.source);
      for (int k = 0; k < pic.slicesPerRow; ++k) {
        EncodeSlice& s = pic.slices[row * size_t(pic.slicesPerRow) + size_t(k)];
        transformAndAlpha(pic, s, rowJob);
        codeSlice(pic, s, w, job.scan, matrixIndex);
      }
    });
    const int sliceCount = int(pic.slices.size());
    const PrRatePicture rp{pictureBudget - 8 * int64_t(sliceCount) - 8, pictureTarget - 8 * int64_t(sliceCount) - 8,
                           pic.mbColumns * pic.mbRows, firstIndex};
    prRateControlPicture(pic.slices, rp, [&] {
      e->pool->run(size_t(pic.mbRows), [&](int worker, size_t row) {
        const PrRoundingScope rounding;
        EncodeWorker& w = e->workers[size_t(worker)];
        for (int k = 0; k < pic.slicesPerRow; ++k) {
          const size_t i = row * size_t(pic.slicesPerRow) + size_t(k);
          if (pic.slices[i].write) codeSlice(pic, pic.slices[i], w, job.scan, matrixIndex);
        }
      });
    });
    // Assembly.
    int64_t pictureSize = kPictureHeaderSize + 2 * int64_t(sliceCount);
    for (const auto& s : pic.slices) {
      if (!s.out) return kPrBadArgument;
      pictureSize += s.coded + s.alphaSize;
    }
    if (pos + pictureSize > capacity) return kPrDestinationTooSmall;
    uint8_t* out = output + pos;
    prWritePictureHeader(out, uint32_t(pictureSize), sliceCount);
    uint8_t* index = out + kPictureHeaderSize;
    uint8_t* data = index + 2 * sliceCount;
    for (const auto& s : pic.slices) {
      const int size = s.coded + s.alphaSize;
      writeBe16(index, uint32_t(size));
      index += 2;
      std::memcpy(data, s.out, size_t(s.coded));
      data += s.coded;
      if (s.alphaSize) {
        std::memcpy(data, s.alpha.data(), size_t(s.alphaSize));
        data += s.alphaSize;
        opaque = opaque && s.opaque;
      }
    }
    pos += pictureSize;
  }
  const int pad = prPaddingLength(pos);
  if (pos + pad <= capacity) {
    std::memset(output + pos, 0, size_t(pad));
    pos += pad;
  }
  writeBe32(output, uint32_t(pos));
  std::memcpy(output + 4, "icpf", 4);
  prWriteFrameHeader(output + 8, t, matrixIndex);
  if (frameSize) *frameSize = int32_t(pos);
  if (opaqueOut) *opaqueOut = opaque ? 1 : 0;
  return kPrOk;
}

}  // namespace

// A picture that cannot get the memory its coding needs (the planes, the
// coefficient store, a row job's slice codings) fails with kPrBadArgument,
// as a source plane buffer that cannot be had does; the layout bands of
// that picture are let go either way.
namespace {

int encodeCaught(PrEncoderHandle* e, const PrEncodeRequest* request, const PrPlanarImage* image, uint8_t* output,
                 int32_t capacity, int32_t* frameSize, uint8_t* opaqueOut, uint32_t sourceFourcc) {
  struct BandsLetGo {
    PrEncoderHandle* e;
    ~BandsLetGo() {
      if (e) e->bandInput = nullptr;
    }
  } letGo{e};
  try {
    return encodePlanes(e, request, image, output, capacity, frameSize, opaqueOut, sourceFourcc);
  } catch (const std::bad_alloc&) {
    return kPrBadArgument;
  }
}

}  // namespace

int prEncoderEncodePlanar(PrEncoderHandle* e, const PrEncodeRequest* request, const PrPlanarImage* image,
                          uint8_t* output, int32_t capacity, int32_t* frameSize, uint8_t* opaqueOut) {
  return encodeCaught(e, request, image, output, capacity, frameSize, opaqueOut, 0);
}

int prEncoderEncode(PrEncoderHandle* e, const PrEncodeRequest* request, const PrImageBuffer* image,
                    uint8_t* output, int32_t capacity, int32_t* frameSize, uint8_t* opaque) {
  if (!e || !request || !image || !output) return kPrBadArgument;
  int32_t budget = 0;
  prFrameSizeBudget(request->codec, request->alpha, image->width, image->height, &budget, nullptr);
  if (capacity < budget) return kPrBadArgument;
  if (image->width > 65535 || image->height > 65535) return kPrUnsupported;
  const int width = image->width, height = image->height;
  if (width <= 0 || height <= 0 || !image->base) return kPrBadArgument;
  const int chroma = prEncodeChroma(image->fourcc, request->codec);
  if (chroma == 0) return kPrNoConversion;
  if (image->stride < prSourceRowBytes(image->fourcc, width)) return kPrBadArgument;

  // The layout's rows into 12-bit planes (and its alpha, when asked for and
  // the picture is coded 4:4:4). A progressive picture is read a macroblock
  // row at a time by the jobs that code it; the two fields of an interlaced
  // one take every other row, so its whole planes are read first, a band
  // of rows per job.
  const bool byRows = request->interlace == 0;
  const bool alpha = request->alpha && chroma == 3 && prLayoutHasAlpha(image->fourcc);
  const int planeRows = byRows ? 16 : height;
  const size_t planeSamples = prPlaneSamples(width, planeRows, chroma, alpha);
  try {
    e->planes.resize(planeSamples * (byRows ? e->workers.size() : 1));
  } catch (const std::bad_alloc&) {
    return kPrBadArgument;
  }
  PrPlanarImage planes = prLayPlanes(e->planes.data(), width, planeRows, chroma, alpha);
  planes.height = height;
  planes.bits = 12;
  const int matrix = prColourMatrix(e->header.matrix, height);
  PrLayoutBands rowInput{image, matrix, e->planes.data(), planeSamples};
  if (!byRows) {
    constexpr int kBand = 16;
    const size_t bands = (size_t(height) + kBand - 1) / kBand;
    e->pool->run(bands, [&](int, size_t band) {
      const int first = int(band) * kBand;
      prReadLayoutRows(*image, planes, first, std::min(kBand, height - first), matrix);
    });
  }
  PrEncodeRequest coded = *request;
  coded.alpha = alpha ? 1 : 0;
  if (byRows) e->bandInput = &rowInput;
  return encodeCaught(e, &coded, &planes, output, capacity, frameSize, opaque, image->fourcc);
}
