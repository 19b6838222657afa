// Decode driver: frame checks, picture contexts, one job per macroblock row.
#include <prores/convert.h>
#include <prores/prores.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "frame_syntax.h"
#include "layout_bands.h"
#include "rounding.h"
#include "slice_decoder.h"
#include "transforms.h"
#include "worker_pool.h"

using namespace prores;

// Checks a frame, describes each of its pictures as a PrPictureTarget, lists their slices, and has
// the pool decode them with one job per macroblock row, each worker using its own scratch.
// prDecoderDecodePlanarScaled does this work for both planar entry points. prDecoderDecode also
// goes through it: it either sets bandOutput, so that the jobs write the packed layout themselves,
// or decodes whole planes and converts them afterwards. Slices, jobs, planes and bandOutput belong
// to the decode in progress, so a handle serves one call at a time.
struct PrDecoderHandle {
  std::vector<std::unique_ptr<PrSliceScratch>> scratch;
  std::unique_ptr<PrWorkerPool> pool;
  std::vector<PrSliceEntry> slices;
  struct Job {
    // Points at a picture on the stack of the decode call that queued the job, so it is dead once
    // that call returns.
    const PrPictureTarget* target;
    size_t firstSlice;
    int sliceCount;
  };
  std::vector<Job> jobs;
  bool useAvx = false;
  std::vector<uint16_t> planes;  // decoded planes of a layout decode
  // A layout decode of one picture, a macroblock row per job.
  PrLayoutBands* bandOutput = nullptr;
};

namespace {

struct Picture {
  size_t start;  // offset of the picture in the frame data
  PrPictureTarget target;
  PrPictureLayout layout;
};

// Appends the slices and row jobs of one picture.
void buildSliceJobs(PrDecoderHandle& d, const uint8_t* data, size_t length, const Picture& pic) {
  // A table of 2-byte big-endian slice sizes follows the picture header, and the slice data
  // follows the table. Table bytes past the end of the data read as zero, and each size is cut to
  // the bytes left, so no slice reaches beyond the data.
  const PrPictureLayout& L = pic.layout;
  const size_t index = pic.start + size_t(L.headerSize);
  size_t pos = index + 2 * size_t(L.totalSlices);
  size_t left = pos < length ? length - pos : 0;
  auto indexEntry = [&](size_t i) -> size_t {
    const size_t at = index + 2 * i;
    return (at < length ? size_t(data[at]) << 8 : 0) | (at + 1 < length ? data[at + 1] : 0);
  };
  size_t n = 0;
  for (int row = 0; row < L.mbRows; ++row) {
    // Taken before this row's slices are appended, so the current count is the index of the first
    // one. An index stays valid while the vector grows, and with two fields the second carries on
    // after the first.
    d.jobs.push_back({&pic.target, d.slices.size(), L.slicesPerRow});
    int mbX = 0, log2 = L.log2SliceWidth;
    for (int k = 0; k < L.slicesPerRow; ++k, ++n) {
      while ((1 << log2) > L.mbColumns - mbX) --log2;
      const size_t size = std::min(indexEntry(n), left);
      // A slice that starts past the data still gets an entry, with size 0 and a pointer to the
      // end, so that each job finds its full count of slices.
      d.slices.push_back({pos < length ? data + pos : data + length, size, mbX, row, log2});
      pos += size;
      left -= size;
      mbX += 1 << log2;
    }
  }
}

}  // namespace

PrDecoderHandle* prDecoderCreate(int32_t threads, PrThreadStartCallback onThreadStart) {
  // Zero or less means one thread per available processor; more than 64 is cut to 64.
  if (threads <= 0) threads = prCpuCount();
  if (threads > 64) threads = 64;
  auto d = std::make_unique<PrDecoderHandle>();
  // threads - 1 workers and the calling thread run the jobs.
  d->scratch.resize(size_t(threads));
  for (auto& s : d->scratch) s = std::make_unique<PrSliceScratch>();
  d->pool = std::make_unique<PrWorkerPool>(threads - 1, [onThreadStart](int) {
    if (onThreadStart) onThreadStart();
  });
  d->useAvx = prHasAvx();
  return d.release();
}

void prDecoderDestroy(PrDecoderHandle* handle) { delete handle; }

void prDecoderSetAvx(PrDecoderHandle* handle, bool useAvx) {
  // The AVX form can be switched off freely, but on only where the processor has it.
  if (handle) handle->useAvx = useAvx && prHasAvx();
}

int prDecoderDecodePlanar(PrDecoderHandle* d, const uint8_t* data, int32_t length, const PrPlanarImage* image,
                          uint8_t skipAlpha) {
  return prDecoderDecodePlanarScaled(d, data, length, image, 0, skipAlpha);
}

namespace {

int decodePlanes(PrDecoderHandle* d, const uint8_t* data, int32_t length, const PrPlanarImage* image,
                 int32_t scaleSelector, uint8_t skipAlpha) {
  const size_t n = size_t(length);
  if (n < 4) return kPrBadFrame;
  const uint64_t frameSize = readBe32(data);
  if (frameSize > n || frameSize <= 20) return kPrBadFrame;
  const size_t headerPos = prIsShortHeaderFrame(data, n) ? 0 : 8;
  PrParsedHeader hdr;
  const int headerSize = prParseFrameHeader(data + headerPos, n - headerPos, &hdr);
  if (headerSize == 0) return kPrBadFrame;
  if (hdr.interlace == 3) return kPrUnsupported;
  if (hdr.chroma != 2 && hdr.chroma != 3) return kPrBadFrame;

  // Scale: selector 0 full size, 1 half height, 2 half size.
  const int hs = scaleSelector == 2 ? 1 : 0;
  const int vs = scaleSelector == 1 || scaleSelector == 2 ? 1 : 0;
  const bool singleField = hdr.interlace != 0 && (hs || vs);
  const int effectiveVs = singleField ? vs - 1 : vs;

  // Destination.
  const int outWidth = hdr.width >> hs;
  if (image->width < outWidth || image->height < (hdr.height >> vs)) return kPrDestinationTooSmall;
  if (image->chroma != hdr.chroma || image->bits < 8 || image->bits > 13) return kPrNoConversion;
  const int chromaWidth = hdr.chroma == 3 ? outWidth : (outWidth + 1) / 2;
  for (int p = 0; p < 3; ++p) {
    if (!image->plane[p] || image->stride[p] % 2) return kPrBadArgument;
    if (image->stride[p] < 2 * int64_t(p == 0 ? outWidth : chromaWidth)) return kPrDestinationTooSmall;
  }
  const bool wantAlpha = !skipAlpha && hdr.alphaType != 0 && hdr.alphaType <= 2 && image->plane[3];
  if (wantAlpha && image->stride[3] < 2 * int64_t(outWidth)) return kPrDestinationTooSmall;

  PrPictureTarget base{};
  for (int p = 0; p < 4; ++p) {
    base.plane[p] = image->plane[p];
    base.stride[p] = image->stride[p] / 2;
  }
  base.width = outWidth;
  base.hs = hs;
  base.vs = effectiveVs;
  base.kept = 64 >> (hs + effectiveVs);
  base.chroma = hdr.chroma;
  base.precision = image->bits;
  base.alphaType = wantAlpha ? hdr.alphaType : 0;
  base.frameAlphaType = hdr.alphaType;
  base.scan = prSelectScanTable(hdr.interlace);
  base.lumaMatrix = hdr.lumaMatrix;
  base.chromaMatrix = hdr.chromaMatrix;
  base.idct = d->useAvx ? prInverseDct8x8Avx : prInverseDct8x8;
  base.idctPut = prSelectInverseTransformPut(d->useAvx);
  if (hs || effectiveVs) {
    base.idct = prSelectReducedTransform(hs, effectiveVs);
    base.idctPut = nullptr;
    base.scan = prSelectReducedScanTable(hdr.interlace, hs);
  }

  // Both pictures of an interlaced frame count (height + 31) / 32
  // macroblock rows, those of its taller field: at a height of 32k + 1 the
  // bottom field's last row lies wholly below its rows and is not written.
  const int layoutRows = hdr.interlace == 0 ? hdr.height : (hdr.height + 1) / 2;
  Picture pictures[2];
  int pictureCount = 1;
  const size_t firstStart = headerPos + size_t(headerSize);
  if (hdr.interlace == 0 || singleField) {
    // One picture: a progressive frame, or the first coded field alone.
    const bool topFirst = hdr.interlace != 2;
    const int codedRows = hdr.interlace == 0 ? hdr.height : topFirst ? (hdr.height + 1) / 2 : hdr.height / 2;
    pictures[0].start = firstStart;
    pictures[0].target = base;
    pictures[0].target.fullRows = codedRows;
    // The first field of an odd-height frame coded top field first has one
    // row more than half the frame height: rows below the destination are
    // not written.
    pictures[0].target.rows = std::min(codedRows >> effectiveVs, int(image->height));
  } else {
    pictureCount = 2;
    const bool topFirst = hdr.interlace == 1;
    for (int f = 0; f < 2; ++f) {
      const bool top = (f == 0) == topFirst;
      PrPictureTarget t = base;
      for (int p = 0; p < 4; ++p) {
        if (!top && t.plane[p]) t.plane[p] += t.stride[p];
        t.stride[p] *= 2;
      }
      t.rows = t.fullRows = top ? (hdr.height + 1) / 2 : hdr.height / 2;
      pictures[f].target = t;
    }
    pictures[0].start = firstStart;
  }
  d->jobs.clear();
  d->slices.clear();
  for (int f = 0; f < pictureCount; ++f) {
    Picture& pic = pictures[f];
    if (f == 1) {
      const uint64_t next = uint64_t(pictures[0].start) + prPictureSize(data + pictures[0].start, n - pictures[0].start);
      if (next >= n) return kPrBadFrame;
      pic.start = size_t(next);
    }
    if (pic.start >= n) return kPrBadFrame;
    pic.layout = prParsePictureHeader(data + pic.start, n - pic.start, hdr.width, layoutRows);
    if (pic.layout.mbRows == 0 || pic.layout.totalSlices == 0) return kPrBadFrame;
  }
  for (int f = 0; f < pictureCount; ++f) buildSliceJobs(*d, data, n, pictures[f]);

  const PrLayoutBands* const bands = d->bandOutput;
  if (bands && pictureCount != 1) return kPrUnsupported;
  d->pool->run(d->jobs.size(), [d, bands, image](int worker, size_t j) {
    const PrRoundingScope rounding;
    const auto& job = d->jobs[j];
    PrSliceScratch& sc = *d->scratch[size_t(worker)];
    sc.cachedScale = 0;
    if (!bands) {
      for (int k = 0; k < job.sliceCount; ++k) prDecodeSlice(sc, *job.target, d->slices[job.firstSlice + size_t(k)]);
      return;
    }
    // The macroblock row as a picture of its own in the worker's band.
    const PrPictureTarget& whole = *job.target;
    const int mbY = d->slices[job.firstSlice].mbY;
    const int bandRows = 16 >> whole.vs, first = bandRows * mbY;
    const int rows = std::min(bandRows, whole.rows - first);
    if (rows <= 0) return;
    const PrPlanarImage planes = bands->band(*image, worker, rows);
    PrPictureTarget band = whole;
    for (int p = 0; p < 4; ++p) band.plane[p] = planes.plane[p];
    band.rows = rows;
    band.fullRows = std::min(16, whole.fullRows - 16 * mbY);
    for (int k = 0; k < job.sliceCount; ++k) {
      PrSliceEntry slice = d->slices[job.firstSlice + size_t(k)];
      slice.mbY = 0;
      prDecodeSlice(sc, band, slice);
    }
    prWriteLayoutRows(planes, bands->layoutRows(first, rows), 0, rows, bands->matrix);
  });
  return int(frameSize);
}

// A frame that cannot get the memory its decode needs (the slice and row
// job lists, a job's own) fails with kPrDestinationTooSmall, as a plane
// buffer that cannot be had does; the row output of that decode is let go
// either way.
int decodeCaught(PrDecoderHandle* d, const uint8_t* data, int32_t length, const PrPlanarImage* image,
                 int32_t scaleSelector, uint8_t skipAlpha) {
  struct BandsLetGo {
    PrDecoderHandle* d;
    ~BandsLetGo() { d->bandOutput = nullptr; }
  } letGo{d};
  try {
    return decodePlanes(d, data, length, image, scaleSelector, skipAlpha);
  } catch (const std::bad_alloc&) {
    return kPrDestinationTooSmall;
  }
}

}  // namespace

int prDecoderDecodePlanarScaled(PrDecoderHandle* d, const uint8_t* data, int32_t length, const PrPlanarImage* image,
                                int32_t scaleSelector, uint8_t skipAlpha) {
  if (!d || !data || !image || length < 0) return kPrBadArgument;
  return decodeCaught(d, data, length, image, scaleSelector, skipAlpha);
}

int prDecoderDecode(PrDecoderHandle* d, const uint8_t* data, int32_t length, const PrImageBuffer* image,
                    int32_t scaleSelector, uint8_t skipAlpha) {
  if (!d || !data || !image || length < 0) return kPrBadArgument;
  const size_t n = size_t(length);
  if (n < 4) return kPrBadFrame;
  const uint64_t frameSize = readBe32(data);
  if (frameSize > n || frameSize <= 20) return kPrBadFrame;
  const size_t headerPos = prIsShortHeaderFrame(data, n) ? 0 : 8;
  PrParsedHeader hdr;
  if (prParseFrameHeader(data + headerPos, n - headerPos, &hdr) == 0) return kPrBadFrame;
  const int hs = scaleSelector == 2 ? 1 : 0;
  const int vs = scaleSelector == 1 || scaleSelector == 2 ? 1 : 0;
  // Destination checks (bytes per pixel x 3, so that v210 stays exact).
  const int64_t bpp3 = prBytesPerPixelTimes3(image->fourcc);
  const int64_t outWidth = hdr.width >> hs;
  if (image->width < outWidth || image->height < (hdr.height >> vs)) return kPrDestinationTooSmall;
  if (int64_t(image->stride) * 3 < bpp3 * outWidth) return kPrDestinationTooSmall;
  if (hdr.width % 16 != 0 && image->fourcc != kPrV210 &&
      int64_t(image->stride) * 3 < bpp3 * (((int64_t(hdr.width) + 15) & ~int64_t(15)) >> hs))
    return kPrDestinationTooSmall;
  if (hdr.interlace == 3) return kPrUnsupported;
  const int bits = prDecodePlaneBits(image->fourcc, hdr.chroma);
  if (bits == 0) return kPrNoConversion;
  if (image->fourcc == kPrV210 && image->stride < (outWidth + 5) / 6 * 16) return kPrDestinationTooSmall;

  // A progressive frame (or the first field alone of a reduced decode) is
  // decoded and written a macroblock row at a time; the two fields of an
  // interlaced frame interleave their rows, so they are decoded into whole
  // planes first, then written a band of rows per job.
  const int width = int(outWidth), height = hdr.height >> vs;
  const bool byRows = hdr.interlace == 0 || hs || vs;
  const bool alpha = !skipAlpha && (hdr.alphaType == 1 || hdr.alphaType == 2) && prLayoutHasAlpha(image->fourcc);
  const int planeRows = byRows ? 16 : height;
  const size_t planeSamples = prPlaneSamples(width, planeRows, hdr.chroma, alpha);
  try {
    d->planes.resize(planeSamples * (byRows ? d->scratch.size() : 1));
  } catch (const std::bad_alloc&) {
    return kPrDestinationTooSmall;
  }
  PrPlanarImage planes = prLayPlanes(d->planes.data(), width, planeRows, hdr.chroma, alpha);
  // Rows decoded a band at a time go straight to the caller's picture, as
  // many as it holds; whole planes hold the frame's rows.
  planes.height = byRows ? image->height : height;
  planes.bits = bits;
  const int matrix = prColourMatrix(hdr.matrix, hdr.height);
  PrLayoutBands rowOutput{image, matrix, d->planes.data(), planeSamples};
  if (byRows) d->bandOutput = &rowOutput;
  const int result = decodeCaught(d, data, length, &planes, scaleSelector, alpha ? 0 : 1);
  if (result < 0 || byRows) return result;
  constexpr int kBand = 16;
  const size_t bands = (size_t(height) + kBand - 1) / kBand;
  try {
    d->pool->run(bands, [&](int, size_t band) {
      const int first = int(band) * kBand;
      prWriteLayoutRows(planes, *image, first, std::min(kBand, height - first), matrix);
    });
  } catch (const std::bad_alloc&) {
    return kPrDestinationTooSmall;
  }
  return result;
}
