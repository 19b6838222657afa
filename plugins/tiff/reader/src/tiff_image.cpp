#include "tiff_image.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "argb_rows.h"
#include "tiff_file_source.h"

namespace vorlan::tiffreader {

namespace {

// No single libtiff allocation beyond this while only tags are read, nor
// beyond the picture's own size (at least this) while it is decoded.
constexpr tmsize_t kHeaderAllocLimit = 64 << 20;

// What libtiff reports over one open file: its errors go to the caller's
// callback; while a picture is decoded, any error, or a warning that coded
// data ended early or broke off, marks the picture damaged. libjpeg and
// libtiff's fax decoder go on over such data, filling the rest of a strip
// with grey or white, and libtiff then hands the strip over as decoded; some
// errors libjpeg reports only after a strip's rows are out.
struct Report {
  const TiffMessage* message = nullptr;
  bool decoding = false;
  bool damaged = false;
};

int forward(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* report = static_cast<Report*>(user);
  if (report == nullptr) return 1;
  if (report->decoding) report->damaged = true;
  if (report->message != nullptr && *report->message) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    (*report->message)(std::string(module != nullptr ? module : "libtiff") + ": " + text);
  }
  return 1;  // handled: libtiff's process-wide handlers stay silent
}

// The words libjpeg and libtiff's fax decoder warn with when coded data
// ends early or breaks off (a stray byte or two before a JPEG marker leaves
// the picture whole and is no damage).
bool dataLost(const char* module, const char* text) {
  const auto starts = [text](const char* words) { return std::strncmp(text, words, std::strlen(words)) == 0; };
  if (std::strcmp(module, "JPEGLib") == 0) {
    return starts("Premature end of JPEG file") ||
           (starts("Corrupt JPEG data") && std::strstr(text, "extraneous bytes") == nullptr);
  }
  return std::strncmp(module, "Fax", 3) == 0 &&
         (starts("Premature EOF") || starts("Premature EOL") || starts("Line length mismatch"));
}

// Warnings are not passed on: with the others (unknown tags, counts libtiff
// repairs) the picture is still read. Handled here, so that libtiff's
// process-wide handler does not print them on the standard error of the tool.
int noteWarning(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* report = static_cast<Report*>(user);
  if (report == nullptr || !report->decoding || module == nullptr) return 1;
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  if (dataLost(module, text)) report->damaged = true;
  return 1;
}

struct Closer {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// libtiff's calls into the file source; nothing is mapped.
tmsize_t readSource(thandle_t h, void* buffer, tmsize_t length) {
  return static_cast<tmsize_t>(static_cast<TiffFileSource*>(h)->read(buffer, static_cast<int64_t>(length)));
}
tmsize_t writeNothing(thandle_t, void*, tmsize_t) { return -1; }
toff_t seekSource(thandle_t h, toff_t offset, int whence) {
  const int64_t at = static_cast<TiffFileSource*>(h)->seek(static_cast<int64_t>(offset), whence);
  return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
}
int keepOpen(thandle_t) { return 0; }
toff_t sourceSize(thandle_t h) { return static_cast<toff_t>(static_cast<TiffFileSource*>(h)->size()); }
int mapNothing(thandle_t, void**, toff_t*) { return 0; }
void unmapNothing(thandle_t, void*, toff_t) {}

// The file and libtiff's handle over it, closed in that order's reverse.
struct OpenTiff {
  std::unique_ptr<TiffFileSource> source;
  std::unique_ptr<TIFF, Closer> tiff;
  explicit operator bool() const { return tiff != nullptr; }
  TIFF* get() const { return tiff.get(); }
};

OpenTiff openTiff(const std::string& path, tmsize_t allocLimit, Report& report) {
  OpenTiff open;
  open.source = std::make_unique<TiffFileSource>(path);
  if (!open.source->ok()) return open;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return open;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, allocLimit);
  TIFFOpenOptionsSetErrorHandlerExtR(options, forward, &report);
  TIFFOpenOptionsSetWarningHandlerExtR(options, noteWarning, &report);
  open.tiff.reset(TIFFClientOpenExt(path.c_str(), "rm", open.source.get(), readSource, writeNothing, seekSource,
                                    keepOpen, sourceSize, mapNothing, unmapNothing, options));
  TIFFOpenOptionsFree(options);
  return open;
}

TiffSize sizeOf(TIFF* tiff) {
  uint32_t w = 0, h = 0;
  uint16_t bits = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  return {w, h, bits};
}

// Where sample i of a pixel lands among the A R G B words: grey feeds R, G
// and B; the sample after the colours is alpha; later extra samples drop.
// CMYK (contiguous only) is turned into R G B a pixel at a time.
struct SampleMap {
  int colours = 0;   // 1 grey, 3 RGB, 4 CMYK
  int samples = 0;   // samples per pixel in the file
  bool alpha = false;
  bool whiteIsZero = false;  // grey stored inverted (min-is-white)
};

inline void putSample(uint16_t* pixel, const SampleMap& map, int sample, uint16_t value) {
  if (sample < map.colours) {
    if (map.colours == 1) {
      pixel[1] = pixel[2] = pixel[3] = value;
    } else {
      pixel[1 + sample] = value;
    }
  } else if (sample == map.colours && map.alpha) {
    pixel[0] = value;
  }
}

// The strip and tile interfaces: RGB, RGB with alpha and grey (with or
// without alpha, black or white at zero) at 8 or 16 unsigned bits,
// contiguous or planar; and 8-bit contiguous CMYK with alpha, whose alpha
// libtiff's RGBA interface drops (CMYK without it stays with that interface).
bool directLayout(TIFF* tiff, SampleMap& map, int& bits) {
  uint16_t photometric = 0, spp = 1, bps = 1, format = SAMPLEFORMAT_UINT;
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
  if ((bps != 8 && bps != 16) || format != SAMPLEFORMAT_UINT) return false;
  if (photometric == PHOTOMETRIC_RGB && spp >= 3) {
    map.colours = 3;
  } else if ((photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) && spp >= 1) {
    map.colours = 1;
    map.whiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
  } else if (photometric != PHOTOMETRIC_SEPARATED) {
    return false;
  }
  uint16_t extraCount = 0;
  uint16_t* extra = nullptr;
  TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  if (photometric == PHOTOMETRIC_SEPARATED) {
    uint16_t inks = INKSET_CMYK, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inks);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    if (inks != INKSET_CMYK || planar != PLANARCONFIG_CONTIG || bps != 8 || extraCount == 0 ||
        spp != 4 + extraCount) {
      return false;
    }
    map.colours = 4;
  }
  map.samples = spp;
  // A fourth sample counts as alpha even when the ExtraSamples tag is missing.
  map.alpha = spp > map.colours && (extraCount > 0 || map.colours == 3);
  bits = bps;
  return true;
}

// Grey stored white-is-zero turned black-is-zero, as libtiff's RGBA
// interface turns it: the colour words inverted, alpha as stored.
void invertColours(uint8_t* buffer, size_t stride, int64_t width, int64_t height) {
  for (int64_t y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint16_t*>(buffer + y * stride);
    for (int64_t x = 0; x < width; ++x) {
      for (int c = 1; c < 4; ++c) row[4 * x + c] = static_cast<uint16_t>(0xFFFF - row[4 * x + c]);
    }
  }
}

void setOpaque(uint8_t* buffer, size_t stride, int64_t width, int64_t height) {
  for (int64_t y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint16_t*>(buffer + y * stride);
    for (int64_t x = 0; x < width; ++x) row[4 * x] = 0xFFFF;
  }
}

template <int Bytes>
inline uint16_t sampleAt(const uint8_t* p, int i) {
  if constexpr (Bytes == 1) {
    return static_cast<uint16_t>(p[i] * 257);
  } else {
    uint16_t v;
    std::memcpy(&v, p + 2 * i, 2);  // libtiff hands samples over in host order
    return v;
  }
}

// One row of contiguous pixels (spp samples each) into A R G B words.
using ContigRow = void (*)(const uint8_t* in, uint16_t* out, int64_t cols, int spp);
template <int Bytes, int Colours, bool Alpha>
void contigRow(const uint8_t* in, uint16_t* out, int64_t cols, int spp) {
  for (int64_t c = 0; c < cols; ++c, in += spp * Bytes, out += 4) {
    if constexpr (Colours == 1) {
      out[1] = out[2] = out[3] = sampleAt<Bytes>(in, 0);
    } else {
      out[1] = sampleAt<Bytes>(in, 0);
      out[2] = sampleAt<Bytes>(in, 1);
      out[3] = sampleAt<Bytes>(in, 2);
    }
    out[0] = Alpha ? sampleAt<Bytes>(in, Colours) : uint16_t(0xFFFF);
  }
}
// 8-bit CMYK and alpha: the colours as libtiff's RGBA interface makes them
// of the inks, the alpha as stored.
void cmykAlphaRow(const uint8_t* in, uint16_t* out, int64_t cols, int spp) {
  for (int64_t c = 0; c < cols; ++c, in += spp, out += 4) {
    const unsigned k = 255u - in[3];
    out[1] = static_cast<uint16_t>(k * (255u - in[0]) / 255u * 257u);
    out[2] = static_cast<uint16_t>(k * (255u - in[1]) / 255u * 257u);
    out[3] = static_cast<uint16_t>(k * (255u - in[2]) / 255u * 257u);
    out[0] = static_cast<uint16_t>(in[4] * 257);
  }
}
// RGB and RGBA rows without further samples: the shuffled rows first,
// the portable loop for the pixels they leave.
template <int Bytes, bool Alpha>
void shuffledRow(const uint8_t* in, uint16_t* out, int64_t cols, int spp) {
  static const simd::Row row = simd::rowFor(Bytes, Alpha);
  const int64_t done = row(in, out, cols);
  contigRow<Bytes, 3, Alpha>(in + done * spp * Bytes, out + 4 * done, cols - done, spp);
}
ContigRow contigRowFor(int bytes, const SampleMap& map) {
  static constexpr ContigRow kRows[2][2][2] = {
      {{contigRow<1, 1, false>, contigRow<1, 1, true>}, {contigRow<1, 3, false>, contigRow<1, 3, true>}},
      {{contigRow<2, 1, false>, contigRow<2, 1, true>}, {contigRow<2, 3, false>, contigRow<2, 3, true>}}};
  static constexpr ContigRow kShuffled[2][2] = {{shuffledRow<1, false>, shuffledRow<1, true>},
                                                {shuffledRow<2, false>, shuffledRow<2, true>}};
  if (map.colours == 4) return cmykAlphaRow;
  if (map.colours == 3 && map.samples == 3 + (map.alpha ? 1 : 0) && simd::available())
    return kShuffled[bytes - 1][map.alpha];
  return kRows[bytes - 1][map.colours == 3][map.alpha];
}

// Blocks of the picture: tiles, or strips as tiles of the full width.
bool readBlocks(TIFF* tiff, const SampleMap& map, int bits, int64_t width, int64_t height, uint8_t* buffer,
                size_t stride, tmsize_t allocLimit) {
  uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  const bool tiled = TIFFIsTiled(tiff) != 0;
  uint32_t blockW = static_cast<uint32_t>(width), blockH = 0;
  if (tiled) {
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &blockW);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &blockH);
  } else {
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &blockH);
    blockH = static_cast<uint32_t>(std::min<int64_t>(blockH, height));
  }
  if (blockW == 0 || blockH == 0) return false;
  const int planes = planar == PLANARCONFIG_SEPARATE ? map.samples : 1;
  const int perPixel = planes == 1 ? map.samples : 1;
  const int bytes = bits / 8;
  const uint64_t blockRow = static_cast<uint64_t>(blockW) * perPixel * bytes;
  const uint64_t blockBytes = blockRow * blockH;
  if (blockBytes > static_cast<uint64_t>(allocLimit)) return false;
  // Not cleared: only the bytes libtiff reports decoded are used, and a
  // file whose tags claim a strip far larger than its data then touches
  // only the pages the data fills.
  const auto block = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(blockBytes));
  const ContigRow contigRow = contigRowFor(bits / 8, map);
  for (int plane = 0; plane < planes; ++plane) {
    for (int64_t y0 = 0; y0 < height; y0 += blockH) {
      for (int64_t x0 = 0; x0 < width; x0 += blockW) {
        const tmsize_t got =
            tiled ? TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, uint32_t(x0), uint32_t(y0), 0, uint16_t(plane)),
                                        block.get(), tmsize_t(blockBytes))
                  : TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, uint32_t(y0), uint16_t(plane)), block.get(),
                                         tmsize_t(blockBytes));
        const int64_t rows = std::min<int64_t>(blockH, height - y0);
        const int64_t cols = std::min<int64_t>(blockW, width - x0);
        // A strip or tile shorter than the rows it must cover is damage.
        if (got < 0 || static_cast<uint64_t>(got) < (rows - 1) * blockRow + cols * perPixel * bytes) return false;
        for (int64_t r = 0; r < rows; ++r) {
          const uint8_t* in = block.get() + r * blockRow;
          auto* out = reinterpret_cast<uint16_t*>(buffer + (y0 + r) * stride) + 4 * x0;
          if (planes == 1) {
            contigRow(in, out, cols, map.samples);
            continue;
          }
          for (int64_t c = 0; c < cols; ++c, out += 4) {
            for (int s = 0; s < perPixel; ++s, in += bytes) {
              uint16_t v = 0;
              if (bytes == 1) {
                v = static_cast<uint16_t>(in[0] * 257);
              } else {
                std::memcpy(&v, in, 2);  // libtiff hands samples over in host order
              }
              putSample(out, map, planes == 1 ? s : plane, v);
            }
          }
        }
      }
    }
  }
  simd::storesDone();
  return true;
}

// The picture of a file whose Orientation puts its first row at the bottom
// or its first column at the right, turned top-left in place as libtiff's
// RGBA interface turns it: rows or columns mirrored (the orientations that
// swap rows and columns are taken as their mirrors, as libtiff takes them).
void turnTopLeft(TIFF* tiff, int64_t width, int64_t height, uint8_t* buffer, size_t stride) {
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
  const bool vertical = orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT ||
                        orientation == ORIENTATION_RIGHTBOT || orientation == ORIENTATION_LEFTBOT;
  const bool horizontal = orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT ||
                          orientation == ORIENTATION_RIGHTTOP || orientation == ORIENTATION_RIGHTBOT;
  if (vertical) {
    for (int64_t y = 0; y < height / 2; ++y) {
      std::swap_ranges(buffer + y * stride, buffer + y * stride + 8 * width, buffer + (height - 1 - y) * stride);
    }
  }
  if (horizontal) {
    for (int64_t y = 0; y < height; ++y) {
      uint8_t* row = buffer + y * stride;
      for (int64_t l = 0, r = width - 1; l < r; ++l, --r) std::swap_ranges(row + 8 * l, row + 8 * l + 8, row + 8 * r);
    }
  }
}

// Palette, YCbCr, bilevel, CMYK and the rest: libtiff's RGBA interface,
// top row first, 8 bits widened. It stops at the first strip or tile it
// cannot decode: going on would hand over the rows it did get as the
// picture.
bool readThroughRgba(TIFF* tiff, int64_t width, int64_t height, uint8_t* buffer, size_t stride) {
  char why[1024] = {};
  if (!TIFFRGBAImageOK(tiff, why)) return false;
  // Not cleared first: libtiff writes every pixel of a picture it decodes,
  // and a file whose tags claim far more than its strips hold touches only
  // the pages its strips fill before the read fails.
  const auto raster = std::make_unique_for_overwrite<uint32_t[]>(static_cast<size_t>(width * height));
  if (!TIFFReadRGBAImageOriented(tiff, uint32_t(width), uint32_t(height), raster.get(), ORIENTATION_TOPLEFT, 1)) {
    return false;
  }
  for (int64_t y = 0; y < height; ++y) {
    auto* out = reinterpret_cast<uint16_t*>(buffer + y * stride);
    const uint32_t* in = raster.get() + y * width;
    for (int64_t x = 0; x < width; ++x, out += 4) {
      const uint32_t p = in[x];
      out[0] = static_cast<uint16_t>(TIFFGetA(p) * 257);
      out[1] = static_cast<uint16_t>(TIFFGetR(p) * 257);
      out[2] = static_cast<uint16_t>(TIFFGetG(p) * 257);
      out[3] = static_cast<uint16_t>(TIFFGetB(p) * 257);
    }
  }
  return true;
}

// False when a strip or tile has offset 0. libtiff makes that offset up for
// the strips an offsets tag too short lacks, and would read the file's
// header as their pixels; no strip of a file can start in its header.
bool everyBlockPlaced(TIFF* tiff) {
  const uint32_t blocks = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  for (uint32_t i = 0; i < blocks; ++i) {
    if (TIFFGetStrileOffset(tiff, i) == 0) return false;
  }
  return true;
}

// Why readTiffPicture can decode no picture of the directory's layout, or
// empty when it can: when neither the strip and tile interfaces nor
// libtiff's RGBA interface take it (float samples, 12- or 32-bit integers,
// grey and alpha below 8 bits and the like), in every file; libtiff's words.
// A compression this libtiff has no decoder for fails every strip either way.
std::string unreadableLayout(TIFF* tiff) {
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  if (!TIFFIsCODECConfigured(compression)) {
    return "compression scheme " + std::to_string(compression) + " has no decoder in libtiff";
  }
  SampleMap map;
  int bits = 0;
  if (directLayout(tiff, map, bits)) return {};
  char why[1024] = {};
  TIFFRGBAImage image{};
  if (TIFFRGBAImageBegin(&image, tiff, 1, why) == 0) {
    return why[0] != '\0' ? why : "no layout libtiff's RGBA interface takes";
  }
  TIFFRGBAImageEnd(&image);
  return {};
}

}  // namespace

bool simd::available() {
  static const bool present = __builtin_cpu_supports("ssse3") != 0;
  return present;
}

bool readTiffSize(const std::string& path, TiffSize& size, const TiffMessage& message) {
  Report report{&message};
  const OpenTiff tiff = openTiff(path, kHeaderAllocLimit, report);
  if (!tiff) return false;
  size = sizeOf(tiff.get());
  size.unreadable = unreadableLayout(tiff.get());
  return true;
}

TiffResult readTiffPicture(const std::string& path, int64_t width, int64_t height, uint8_t* buffer, size_t stride,
                           TiffSize& found, const TiffMessage& message) {
  const tmsize_t limit = std::max<tmsize_t>(kHeaderAllocLimit, static_cast<tmsize_t>(stride * height));
  Report report{&message};
  const OpenTiff tiff = openTiff(path, limit, report);
  if (!tiff) return TiffResult::kOpenFailed;
  found = sizeOf(tiff.get());
  if (found.width != width || found.height != height) return TiffResult::kWrongSize;
  // Row padding is zero; the pixels are all written below.
  for (int64_t y = 0; y < height; ++y) {
    std::memset(buffer + y * stride + 8 * width, 0, stride - static_cast<size_t>(8 * width));
  }
  if (!everyBlockPlaced(tiff.get())) return TiffResult::kReadFailed;
  SampleMap map;
  int bits = 0;
  bool read = false;
  report.decoding = true;
  if (directLayout(tiff.get(), map, bits)) {
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
    if (planar == PLANARCONFIG_SEPARATE && !map.alpha) setOpaque(buffer, stride, width, height);
    read = readBlocks(tiff.get(), map, bits, width, height, buffer, stride, limit);
    if (read && map.whiteIsZero) invertColours(buffer, stride, width, height);
    if (read) turnTopLeft(tiff.get(), width, height, buffer, stride);
  } else {
    read = readThroughRgba(tiff.get(), width, height, buffer, stride);
  }
  return read && !report.damaged ? TiffResult::kOk : TiffResult::kReadFailed;
}

}  // namespace vorlan::tiffreader
