// TIFF sequences made by FFmpeg (and re-laid by tiffcp) read through the
// reader and compared with FFmpeg's decode; the file info against ffprobe;
// damaged and lying files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#include <tiffio.h>

#include "tiff_file_info.h"
#include "tiff_parser.h"
#include "trv/glue/lib_info.h"
#include "trv/glue/ref_counted.h"
#include "trv/logger.h"
#include "trv/pixel_format.h"
#include "trv/property_payloads.h"
#include "trv/sample.h"
#include "vorlan/testsupport/address_space_room.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/not_regular_files.h"
#include "vorlan/testsupport/resident_peak.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;
using vorlan::tiffreader::TIFFFileInfo;
using vorlan::tiffreader::TIFFParser;

TRVStatus makeReader(const fs::path& folder, TRVReader** out) {
  return trv::createOpenedReader<TIFFParser>(out, folder.wstring().c_str());
}

// The layouts FFmpeg decodes TIFF into, with their components per pixel
// and bytes per component.
struct Layout {
  std::string pixFmt;
  int components, bytes;
};
const Layout kLayouts[] = {{"rgb24", 3, 1},   {"rgba", 4, 1}, {"rgb48le", 3, 2},
                           {"rgba64le", 4, 2}, {"gray", 1, 1}, {"gray16le", 1, 2},
                           {"ya8", 2, 1},      {"ya16le", 2, 2}};
const Layout& layoutOf(const std::string& pixFmt) {
  for (const Layout& l : kLayouts) {
    if (l.pixFmt == pixFmt) return l;
  }
  throw std::runtime_error("no layout " + pixFmt);
}

// testsrc2 scaled to an odd size; formats with alpha get a ramp across.
fs::path sequence(const std::string& pixFmt, const std::string& compression, int w, int h, int frames) {
  std::string filter = "testsrc2=size=" + std::to_string(2 * w) + "x" + std::to_string(2 * h) +
                       ":rate=25,scale=" + std::to_string(w) + ":" + std::to_string(h);
  if (pixFmt.find("rgba") == 0 || pixFmt.find("ya") == 0)
    filter += ",format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='255*X/W'";
  return fx::fixtureSequence({"%04d.tif",
                              {"-f", "lavfi", "-i", filter, "-frames:v", std::to_string(frames), "-pix_fmt", pixFmt,
                               "-compression_algo", compression}});
}

std::string ffmpegDecode(const fs::path& folder, const std::string& pixFmt) {
  const auto r = fx::runProgram("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-i", (folder / "%04d.tif").string(),
                                                    "-f", "rawvideo", "-pix_fmt", pixFmt, "-"});
  return r.rawStatus == 0 ? r.out : std::string();
}

// FFmpeg's sample widened to 16 bits.
uint16_t wide(const uint8_t* p, int bytes) { return bytes == 1 ? uint16_t(p[0] * 257) : uint16_t(p[0] | p[1] << 8); }

// Every frame equals FFmpeg's decode in its own layout, widened; padding zero.
// With another orientation than top-left, FFmpeg's decode (which leaves
// rows as stored) mirrored as TIFF's Orientation tells.
void expectSequenceMatches(const fs::path& folder, const fs::path& reference, const std::string& pixFmt, int w, int h,
                           int frames, uint16_t orientation = ORIENTATION_TOPLEFT) {
  const bool flipRows = orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT ||
                        orientation == ORIENTATION_RIGHTBOT || orientation == ORIENTATION_LEFTBOT;
  const bool flipColumns = orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT ||
                           orientation == ORIENTATION_RIGHTTOP || orientation == ORIENTATION_RIGHTBOT;
  const Layout& l = layoutOf(pixFmt);
  const std::string decoded = ffmpegDecode(reference, pixFmt);
  const size_t frameBytes = size_t(w) * h * l.components * l.bytes;
  ASSERT_EQ(decoded.size(), frameBytes * frames) << folder;
  TRVReader* reader = nullptr;
  ASSERT_EQ(makeReader(folder, &reader), kStatusOk) << folder;
  for (int f = 0; f < frames; ++f) {
    TRVSample* s = nullptr;
    ASSERT_EQ(reader->read(f, &s, 1), kStatusOk);
    EXPECT_EQ(s->getFrameNumber(), f);
    EXPECT_EQ(s->getTimecode(), f);
    TRVDataSample* v = s->getVideo();
    const int32_t stride = v->getStride(0);
    ASSERT_EQ(stride, trv::rowBytes(w, kPixelFormatRgb16));
    ASSERT_EQ(v->getSize(0), stride * h);
    const auto* rows = static_cast<const uint8_t*>(v->getBuffer(0));
    const auto* ref = reinterpret_cast<const uint8_t*>(decoded.data()) + f * frameBytes;
    int bad = 0;
    for (int y = 0; y < h && bad < 5; ++y) {
      const uint8_t* row = rows + size_t(y) * stride;
      for (int x = 0; x < w && bad < 5; ++x) {
        const size_t from = size_t(flipRows ? h - 1 - y : y) * w + (flipColumns ? w - 1 - x : x);
        const uint8_t* p = ref + from * l.components * l.bytes;
        const uint16_t r = wide(p, l.bytes);
        const uint16_t g = l.components >= 3 ? wide(p + l.bytes, l.bytes) : r;
        const uint16_t b = l.components >= 3 ? wide(p + 2 * l.bytes, l.bytes) : r;
        const uint16_t a = l.components == 4   ? wide(p + 3 * l.bytes, l.bytes)
                           : l.components == 2 ? wide(p + l.bytes, l.bytes)
                                               : 0xFFFF;
        const uint16_t want[4] = {a, r, g, b};
        for (int c = 0; c < 4; ++c) {
          const uint16_t got = uint16_t(row[8 * x + 2 * c] | row[8 * x + 2 * c + 1] << 8);
          if (got != want[c]) {
            ADD_FAILURE() << folder << " frame " << f << " (" << x << "," << y << ") word " << c << ": " << got
                          << " != " << want[c];
            ++bad;
          }
        }
      }
      for (int i = 8 * w; i < stride; ++i) ASSERT_EQ(row[i], 0) << "padding";
    }
    s->release();
  }
  TRVSample* s = nullptr;
  EXPECT_EQ(reader->read(frames, &s, 1), kStatusReadError);
  reader->release();
}

struct Case {
  std::string pixFmt, compression;
  int w, h;
};
const Case kCases[] = {
    {"rgb48le", "deflate", 33, 19}, {"rgb48le", "lzw", 33, 19},   {"rgb48le", "raw", 34, 18},
    {"rgb48le", "packbits", 17, 9}, {"rgb24", "raw", 33, 19},     {"rgb24", "lzw", 31, 17},
    {"rgba", "deflate", 33, 19},    {"rgba64le", "lzw", 21, 11},  {"gray", "packbits", 33, 19},
    {"gray16le", "deflate", 33, 19}, {"rgb24", "packbits", 33, 19}, {"rgba", "packbits", 33, 19},
    {"ya8", "packbits", 33, 19},    {"ya16le", "lzw", 21, 11},
};

class FfmpegSequences : public ::testing::TestWithParam<Case> {};

// Rewrites one tag of the first directory of a little-endian TIFF as a
// LONG `value`.
void claimTag(std::string& file, uint16_t tag, uint32_t value) {
  const uint32_t offset = uint32_t(uint8_t(file[4])) | uint32_t(uint8_t(file[5])) << 8 |
                          uint32_t(uint8_t(file[6])) << 16 | uint32_t(uint8_t(file[7])) << 24;
  const uint16_t entries = uint16_t(uint8_t(file[offset]) | uint8_t(file[offset + 1]) << 8);
  for (uint16_t e = 0; e < entries; ++e) {
    char* entry = file.data() + offset + 2 + 12 * e;
    if (uint16_t(uint8_t(entry[0]) | uint8_t(entry[1]) << 8) != tag) continue;
    entry[2] = 4, entry[3] = 0;  // LONG
    for (int b = 0; b < 4; ++b) entry[8 + b] = char(value >> (8 * b));
  }
}

// Rewrites the first directory's width and height as `pixels`, its strips
// left as they are.
void claimSize(std::string& file, uint32_t pixels) {
  claimTag(file, 256, pixels);
  claimTag(file, 257, pixels);
}

TEST_P(FfmpegSequences, EveryFrameEqualsFfmpegsDecode) {
  const Case& c = GetParam();
  const fs::path folder = sequence(c.pixFmt, c.compression, c.w, c.h, 3);
  expectSequenceMatches(folder, folder, c.pixFmt, c.w, c.h, 3);
}

INSTANTIATE_TEST_SUITE_P(Cases, FfmpegSequences, ::testing::ValuesIn(kCases), [](const auto& info) {
  return info.param.pixFmt + "_" + info.param.compression;
});

// Palette images go through libtiff's RGBA interface: 8 bits widened.
TEST(TiffReader, PaletteEqualsFfmpegsRgbaDecode) {
  const fs::path folder = sequence("pal8", "raw", 25, 13, 2);
  expectSequenceMatches(folder, folder, "rgba", 25, 13, 2);
}

// Layouts tiffcp makes from FFmpeg's files: tiles, big-endian, planar,
// predictor; the pixels stay those of FFmpeg's decode of the source.
TEST(TiffReader, TiffcpLayoutsEqualTheSourcesDecode) {
  if (!fs::exists("/usr/bin/tiffcp")) GTEST_SKIP() << "tiffcp (libtiff-tools) is not installed";
  struct Relayout {
    std::string name, pixFmt;
    std::vector<std::string> args;
  };
  const Relayout relayouts[] = {
      {"tiles", "rgb48le", {"-t", "-w", "16", "-l", "16"}},
      {"bigendian", "rgb48le", {"-B"}},
      {"planar", "rgba", {"-p", "separate"}},  // tiffcp separates 8-bit samples only
      {"predictor", "rgb48le", {"-c", "lzw:2"}},
      {"tiles_planar_deflate", "rgb24", {"-t", "-w", "16", "-l", "16", "-p", "separate", "-c", "zip:2"}},
      {"grey_tiles_bigendian", "gray16le", {"-t", "-w", "16", "-l", "16", "-B"}},
      {"strips_not_dividing_the_height", "rgb48le", {"-r", "5", "-c", "zip"}},
      {"alpha_predictor_bigendian", "rgba64le", {"-B", "-r", "4", "-c", "zip:2"}},
  };
  fx::TempDir dir;
  for (const Relayout& r : relayouts) {
    const fs::path source = sequence(r.pixFmt, "raw", 37, 21, 2);
    const fs::path target = dir.path() / r.name;
    fs::create_directories(target);
    for (const char* name : {"0001.tif", "0002.tif"}) {
      std::vector<std::string> args = r.args;
      args.push_back((source / name).string());
      args.push_back((target / name).string());
      ASSERT_EQ(fx::runProgram("/usr/bin/tiffcp", args).rawStatus, 0) << r.name;
    }
    expectSequenceMatches(target, source, r.pixFmt, 37, 21, 2);
  }
}

// Grey stored white-is-zero (PhotometricInterpretation 0), as FFmpeg decodes
// it: every value inverted, 16-bit samples at their full depth.
TEST(TiffReader, MinIsWhiteGreyEqualsFfmpegsDecode) {
  if (!fs::exists("/usr/bin/tiffset")) GTEST_SKIP() << "tiffset (libtiff-tools) is not installed";
  fx::TempDir dir;
  for (const char* pixFmt : {"gray", "gray16le"}) {
    for (const char* compression : {"raw", "lzw"}) {
      SCOPED_TRACE(std::string(pixFmt) + " " + compression);
      const fs::path source = sequence(pixFmt, compression, 37, 21, 2);
      const fs::path target = dir.path() / (std::string(pixFmt) + "_" + compression);
      fs::create_directories(target);
      for (const char* name : {"0001.tif", "0002.tif"}) {
        fs::copy_file(source / name, target / name);
        ASSERT_EQ(fx::runProgram("/usr/bin/tiffset", {"-s", "262", "0", (target / name).string()}).rawStatus, 0);
      }
      expectSequenceMatches(target, target, pixFmt, 37, 21, 2);
    }
  }
}

// A file whose Orientation puts its first row at the bottom or its first
// column at the right is delivered top-left, whether its rows are read by
// the reader's own rows (RGB) or by libtiff's RGBA interface (palette).
TEST(TiffReader, OrientationIsHonouredForEveryLayout) {
  struct Turned {
    std::string pixFmt, decodedAs;
    uint16_t orientation;
  };
  const Turned turns[] = {
      {"rgb48le", "rgb48le", ORIENTATION_TOPRIGHT}, {"rgb48le", "rgb48le", ORIENTATION_BOTRIGHT},
      {"rgba", "rgba", ORIENTATION_BOTLEFT},        {"rgb24", "rgb24", ORIENTATION_LEFTBOT},
      {"pal8", "rgba", ORIENTATION_BOTLEFT},        {"pal8", "rgba", ORIENTATION_TOPRIGHT},
  };
  const int w = 37, h = 21;
  for (const Turned& t : turns) {
    const fs::path source = sequence(t.pixFmt, "raw", w, h, 1);
    fx::TempDir dir;
    fs::copy_file(source / "0001.tif", dir.path() / "0001.tif");
    TIFF* tiff = TIFFOpen((dir.path() / "0001.tif").c_str(), "r+");
    ASSERT_NE(tiff, nullptr);
    ASSERT_EQ(TIFFSetField(tiff, TIFFTAG_ORIENTATION, t.orientation), 1);
    ASSERT_EQ(TIFFRewriteDirectory(tiff), 1);
    TIFFClose(tiff);
    SCOPED_TRACE(t.pixFmt + " orientation " + std::to_string(t.orientation));
    expectSequenceMatches(dir.path(), source, t.decodedAs, w, h, 1, t.orientation);
  }
}

// 16-bit planar files (which tiffcp cannot make): FFmpeg's decode of each
// source frame written one plane after another by libtiff, big- and
// little-endian, raw and Deflate.
TEST(TiffReader, SixteenBitPlanarEqualsTheSourcesDecode) {
  struct Planar {
    std::string name, pixFmt;
    int components;
    bool bigEndian;
    uint16_t compression;
  };
  const Planar planars[] = {
      {"rgb48_planar", "rgb48le", 3, false, COMPRESSION_NONE},
      {"rgba64_planar_be_deflate", "rgba64le", 4, true, COMPRESSION_ADOBE_DEFLATE},
  };
  const int w = 23, h = 13, frames = 2;
  fx::TempDir dir;
  for (const Planar& p : planars) {
    const fs::path source = sequence(p.pixFmt, "raw", w, h, frames);
    const std::string decoded = ffmpegDecode(source, p.pixFmt);
    const size_t frameBytes = size_t(w) * h * p.components * 2;
    ASSERT_EQ(decoded.size(), frameBytes * frames) << p.name;
    const fs::path target = dir.path() / p.name;
    fs::create_directories(target);
    for (int f = 0; f < frames; ++f) {
      char name[16];
      std::snprintf(name, sizeof(name), "%04d.tif", f + 1);
      TIFF* t = TIFFOpen((target / name).c_str(), p.bigEndian ? "wb" : "wl");
      ASSERT_NE(t, nullptr);
      TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
      TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
      TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
      TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.components);
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
      TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
      TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 5);
      if (p.components == 4) {
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
      }
      const auto* src = reinterpret_cast<const uint8_t*>(decoded.data()) + f * frameBytes;
      std::vector<uint16_t> row(w);
      for (int c = 0; c < p.components; ++c)
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            const uint8_t* q = src + ((size_t(y) * w + x) * p.components + c) * 2;
            row[x] = uint16_t(q[0] | q[1] << 8);
          }
          ASSERT_EQ(TIFFWriteScanline(t, row.data(), uint32_t(y), uint16_t(c)), 1);
        }
      TIFFClose(t);
    }
    expectSequenceMatches(target, source, p.pixFmt, w, h, frames);
  }
}

TEST(TiffFileInfo, AgreesWithFfprobeOnSizeAndCount) {
  const fs::path folder = sequence("rgb48le", "deflate", 33, 19, 4);
  const std::string probe = fx::ffprobe(folder / "%04d.tif", {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                                               "-show_entries", "stream=width,height,nb_read_frames",
                                                               "-of", "csv=p=0"});
  EXPECT_EQ(probe.substr(0, probe.find_last_not_of("\r\n") + 1), "33,19,4");
  TRVFileInfo* info = nullptr;
  ASSERT_EQ(trv::createObjectForPath<TIFFFileInfo>(&info, folder.wstring().c_str()), kStatusOk);
  EXPECT_EQ(info->getWidth(), 0);
  ASSERT_TRUE(info->open(folder.wstring().c_str()));
  EXPECT_EQ(info->getWidth(), 33);
  EXPECT_EQ(info->getHeight(), 19);
  EXPECT_EQ(info->getDuration(), 4);
  EXPECT_EQ(info->getEssenceDuration(), 4);
  // No rate is stored in TIFF files: the sequence is reported at 24000/1001.
  EXPECT_EQ(info->getRateNumerator(), 24000);
  EXPECT_EQ(info->getRateDenominator(), 1001);
  EXPECT_EQ(info->getColorSpace(), kPixelFormatRgb16);
  EXPECT_EQ(info->getCodec(), kCodecUncompressed);
  EXPECT_EQ(info->getQuality(), 300);
  EXPECT_EQ(info->getFourCC(), 0x74696666);
  EXPECT_EQ(info->getWrapper(), kWrapperTiffSequence);
  EXPECT_EQ(info->getTimebase(), 24);
  EXPECT_EQ(info->getTcTimebase(), 24);
  info->release();
}

// Keeps the text of every error line logged to it.
class ErrorLines final : public trv::RefCounted<TRVLogger> {
 public:
  std::string text;
  const char* getName() override { return "error lines"; }
  void log(int32_t level, const char* line, const void*, const char*, int32_t) override {
    if (level == kLogError && line != nullptr) text += std::string(line) + "\n";
  }
  void setLevel(int32_t) override {}
};

void copyFile(const fs::path& from, const fs::path& to) { fs::copy_file(from, to, fs::copy_options::overwrite_existing); }

// A w × h picture written by libtiff: `spp` samples of `bits` bits each
// (the last `extra` of them unassociated alpha), every row the same bytes.
struct Samples {
  std::string name;
  uint16_t photometric, spp, bits, format, extra;
};
void writeSamplesFile(const fs::path& file, const Samples& k, int w, int h) {
  TIFF* t = TIFFOpen(file.c_str(), "wl");
  ASSERT_NE(t, nullptr) << k.name;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, k.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, k.spp);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, k.format);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, k.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  if (k.extra > 0) {
    const std::vector<uint16_t> extra(k.extra, EXTRASAMPLE_UNASSALPHA);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, k.extra, extra.data());
  }
  std::vector<uint8_t> row((size_t(w) * k.spp * k.bits + 7) / 8);
  for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 29);
  for (int y = 0; y < h; ++y) ASSERT_EQ(TIFFWriteScanline(t, row.data(), uint32_t(y), 0), 1) << k.name;
  TIFFClose(t);
}

// Sample layouts neither the reader's own rows nor libtiff's RGBA interface
// take are refused when the sequence is opened, with the status of a file
// that is no readable TIFF, rather than opened and then failed frame by
// frame; the layouts read through libtiff still open and read.
TEST(TiffReader, SampleLayoutsNoReadTakesAreRefusedAtOpen) {
  struct Layout {
    Samples samples;
    bool read;
  };
  const Layout layouts[] = {
      {{"grey_float32", PHOTOMETRIC_MINISBLACK, 1, 32, SAMPLEFORMAT_IEEEFP, 0}, false},
      {{"rgb_float32", PHOTOMETRIC_RGB, 3, 32, SAMPLEFORMAT_IEEEFP, 0}, false},
      {{"rgba_float16", PHOTOMETRIC_RGB, 4, 16, SAMPLEFORMAT_IEEEFP, 1}, false},
      {{"grey_float64", PHOTOMETRIC_MINISBLACK, 1, 64, SAMPLEFORMAT_IEEEFP, 0}, false},
      {{"grey_uint32", PHOTOMETRIC_MINISBLACK, 1, 32, SAMPLEFORMAT_UINT, 0}, false},
      {{"rgb_uint32", PHOTOMETRIC_RGB, 3, 32, SAMPLEFORMAT_UINT, 0}, false},
      {{"grey_12bit", PHOTOMETRIC_MINISBLACK, 1, 12, SAMPLEFORMAT_UINT, 0}, false},
      {{"rgb_12bit", PHOTOMETRIC_RGB, 3, 12, SAMPLEFORMAT_UINT, 0}, false},
      {{"grey_alpha_4bit", PHOTOMETRIC_MINISBLACK, 2, 4, SAMPLEFORMAT_UINT, 1}, false},
      {{"grey_4bit", PHOTOMETRIC_MINISBLACK, 1, 4, SAMPLEFORMAT_UINT, 0}, true},
      {{"grey_2bit_miniswhite", PHOTOMETRIC_MINISWHITE, 1, 2, SAMPLEFORMAT_UINT, 0}, true},
      {{"grey_int16", PHOTOMETRIC_MINISBLACK, 1, 16, SAMPLEFORMAT_INT, 0}, true},
      {{"cmyk_8bit", PHOTOMETRIC_SEPARATED, 4, 8, SAMPLEFORMAT_UINT, 0}, true},
  };
  const int w = 13, h = 7;
  for (const Layout& l : layouts) {
    const std::string& name = l.samples.name;
    fx::TempDir dir;
    writeSamplesFile(dir.path() / "0001.tif", l.samples, w, h);
    copyFile(dir.path() / "0001.tif", dir.path() / "0002.tif");
    TRVFileInfo* info = nullptr;
    ASSERT_EQ(trv::createObjectForPath<TIFFFileInfo>(&info, dir.path().wstring().c_str()), kStatusOk);
    EXPECT_EQ(info->open(dir.path().wstring().c_str()), l.read) << name;
    info->release();
    TRVReader* reader = nullptr;
    ASSERT_EQ(trv::createObject<TIFFParser>(&reader), kStatusOk);
    auto* errors = new ErrorLines;
    TRVProperty p;
    p.put(trv::prop::Logger{kPropLogger, errors});
    reader->setProperty(&p);
    const TRVStatus opened = reader->open(dir.path().wstring().c_str());
    if (l.read) {
      EXPECT_EQ(opened, kStatusOk) << name << ": " << errors->text;
      for (int f = 0; f < 2 && opened == kStatusOk; ++f) {
        TRVSample* s = nullptr;
        EXPECT_EQ(reader->read(f, &s, 1), kStatusOk) << name << " frame " << f << ": " << errors->text;
        if (s != nullptr) s->release();
      }
    } else {
      EXPECT_EQ(opened, kStatusUnsupportedFile) << name;
      EXPECT_NE(errors->text.find("unsupported TIFF layout"), std::string::npos) << name << ": " << errors->text;
      EXPECT_NE(errors->text.find("0001.tif"), std::string::npos) << name << ": " << errors->text;
    }
    reader->release();
    errors->release();
  }
}

// A file whose compression this libtiff has no decoder for (JPEG 2000 as
// slide scanners write it, DNG's lossy JPEG) is refused at open with the
// status of an unsupported file, whichever interface its samples would be
// read through, rather than opened and then failed frame by frame.
TEST(TiffReader, CompressionLibtiffCannotDecodeIsRefusedAtOpen) {
  const Samples layouts[] = {{"rgb_8bit", PHOTOMETRIC_RGB, 3, 8, SAMPLEFORMAT_UINT, 0},
                             {"grey_16bit", PHOTOMETRIC_MINISBLACK, 1, 16, SAMPLEFORMAT_UINT, 0},
                             {"cmyk_8bit", PHOTOMETRIC_SEPARATED, 4, 8, SAMPLEFORMAT_UINT, 0}};
  for (const uint16_t compression : {uint16_t(34712), uint16_t(34892)}) {
    ASSERT_FALSE(TIFFIsCODECConfigured(compression)) << compression;
    for (const Samples& k : layouts) {
      const std::string name = k.name + " compression " + std::to_string(compression);
      fx::TempDir dir;
      writeSamplesFile(dir.path() / "plain.tif", k, 13, 7);
      std::string bytes = fx::readFile(dir.path() / "plain.tif");
      claimTag(bytes, TIFFTAG_COMPRESSION, compression);
      fx::writeFile(dir.path() / "0001.tif", bytes);
      fx::writeFile(dir.path() / "0002.tif", bytes);
      fs::remove(dir.path() / "plain.tif");
      TRVFileInfo* info = nullptr;
      ASSERT_EQ(trv::createObjectForPath<TIFFFileInfo>(&info, dir.path().wstring().c_str()), kStatusOk);
      EXPECT_FALSE(info->open(dir.path().wstring().c_str())) << name;
      info->release();
      TRVReader* reader = nullptr;
      ASSERT_EQ(trv::createObject<TIFFParser>(&reader), kStatusOk);
      auto* errors = new ErrorLines;
      TRVProperty p;
      p.put(trv::prop::Logger{kPropLogger, errors});
      reader->setProperty(&p);
      EXPECT_EQ(reader->open(dir.path().wstring().c_str()), kStatusUnsupportedFile) << name;
      EXPECT_NE(errors->text.find("compression"), std::string::npos) << name << ": " << errors->text;
      EXPECT_NE(errors->text.find("0001.tif"), std::string::npos) << name << ": " << errors->text;
      reader->release();
      errors->release();
    }
  }
}

// 8-bit CMYK with alpha, as ImageMagick writes it: the colours as
// libtiff makes them of the inks (within one step of FFmpeg's), the alpha
// as stored, as FFmpeg decodes it, not an opaque picture.
TEST(TiffReader, CmykWithAlphaKeepsItsAlpha) {
  const int w = 13, h = 7;
  fx::TempDir dir;
  writeSamplesFile(dir.path() / "0001.tif", {"cmyka", PHOTOMETRIC_SEPARATED, 5, 8, SAMPLEFORMAT_UINT, 1}, w, h);
  const std::string decoded = ffmpegDecode(dir.path(), "rgba");
  ASSERT_EQ(decoded.size(), size_t(w) * h * 4);
  TRVReader* reader = nullptr;
  ASSERT_EQ(makeReader(dir.path(), &reader), kStatusOk);
  TRVSample* s = nullptr;
  ASSERT_EQ(reader->read(0, &s, 1), kStatusOk);
  const auto* rows = static_cast<const uint8_t*>(s->getVideo()->getBuffer(0));
  const int32_t stride = s->getVideo()->getStride(0);
  int bad = 0;
  for (int y = 0; y < h && bad < 5; ++y) {
    for (int x = 0; x < w && bad < 5; ++x) {
      const auto* ref = reinterpret_cast<const uint8_t*>(decoded.data()) + (size_t(y) * w + x) * 4;
      const auto* got = reinterpret_cast<const uint16_t*>(rows + size_t(y) * stride) + 4 * x;
      const int want[4] = {ref[3] * 257, ref[0] * 257, ref[1] * 257, ref[2] * 257};
      for (int c = 0; c < 4; ++c) {
        if (std::abs(got[c] - want[c]) > (c == 0 ? 0 : 257)) {
          ADD_FAILURE() << "(" << x << "," << y << ") word " << c << ": " << got[c] << " != " << want[c];
          ++bad;
        }
      }
    }
  }
  s->release();
  reader->release();
}

TEST(TiffReader, OnlyDotTifFilesInPathOrder) {
  const fs::path a = sequence("rgb24", "raw", 9, 5, 2);
  const fs::path big = sequence("rgb24", "raw", 11, 7, 1);
  fx::TempDir dir;
  copyFile(a / "0002.tif", dir.path() / "f2.tif");
  copyFile(a / "0001.tif", dir.path() / "f1.tif");
  copyFile(big / "0001.tif", dir.path() / "f1.tiff");
  copyFile(big / "0001.tif", dir.path() / ".tif");
  TRVReader* reader = nullptr;
  ASSERT_EQ(makeReader(dir.path(), &reader), kStatusOk);
  TRVSample* s = nullptr;
  ASSERT_EQ(reader->read(1, &s, 4), kStatusOk);
  EXPECT_EQ(s->getVideo()->getStride(0), trv::rowBytes(9, kPixelFormatRgb16));
  s->release();
  EXPECT_EQ(reader->read(2, &s, 1), kStatusReadError);
  reader->release();

  fx::TempDir other;
  copyFile(a / "0001.tif", other.path() / "f1.tiff");
  copyFile(a / "0002.tif", other.path() / "f2.TIF");
  EXPECT_EQ(makeReader(other.path(), &reader), kStatusUnsupportedFile);
  ASSERT_EQ(trv::createObject<TIFFParser>(&reader), kStatusOk);
  auto* errors = new ErrorLines;
  TRVProperty p;
  p.put(trv::prop::Logger{kPropLogger, errors});
  reader->setProperty(&p);
  EXPECT_EQ(reader->open(other.path().wstring().c_str()), kStatusUnsupportedFile);
  EXPECT_NE(errors->text.find("failed to find tif files, path - " + other.path().string()), std::string::npos)
      << errors->text;
  reader->release();
  errors->release();
  TRVFileInfo* info = nullptr;
  ASSERT_EQ(trv::createObjectForPath<TIFFFileInfo>(&info, other.path().wstring().c_str()), kStatusOk);
  EXPECT_FALSE(info->open(other.path().wstring().c_str()));
  info->release();
}

// A little-endian 33 × 19 RGB file whose one strip lies where the file
// does not reach, claiming `stripBytes` bytes.
std::string lyingStripFile(uint32_t stripBytes) {
  std::string f = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](uint32_t v) { f += char(v & 0xFF), f += char(v >> 8 & 0xFF); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  const uint32_t entries[][3] = {{256, 3, 33}, {257, 3, 19},   {258, 3, 8},  {259, 3, 1},         {262, 3, 2},
                                 {273, 4, 4096}, {277, 3, 3}, {278, 3, 19}, {279, 4, stripBytes}};
  put16(9);
  for (const auto& e : entries) {
    put16(e[0]), put16(e[1]), put32(1);
    if (e[1] == 3) put16(e[2]), put16(0); else put32(e[2]);
  }
  put32(0);
  return f + std::string(64, '\0');
}

// Damage: a frame of another size, files cut short, garbage, and headers
// that claim pictures the engine cannot hold. Each is a status.
TEST(TiffReader, DamagedAndLyingFilesGiveStatuses) {
  const fs::path a = sequence("rgb48le", "lzw", 33, 19, 2);
  const fs::path big = sequence("rgb48le", "lzw", 40, 19, 1);
  fx::TempDir dir;
  copyFile(a / "0001.tif", dir.path() / "0001.tif");
  copyFile(big / "0001.tif", dir.path() / "0002.tif");
  const std::string whole = fx::readFile(a / "0002.tif");
  fx::writeFile(dir.path() / "0003.tif", whole.substr(0, whole.size() / 2));
  fx::writeFile(dir.path() / "0004.tif", whole.substr(0, 16));
  fx::writeFile(dir.path() / "0005.tif", std::string(4000, 'x'));
  std::string lying = whole;
  lying[lying.size() / 2] ^= 0x5a;  // damaged compressed data
  for (size_t i = 200; i < 400 && i < lying.size(); ++i) lying[i] = char(i);
  fx::writeFile(dir.path() / "0006.tif", lying);
  fx::writeFile(dir.path() / "0007.tif", lyingStripFile(33 * 19 * 3));
  fx::writeFile(dir.path() / "0008.tif", lyingStripFile(0xFFFFFFF0u));
  TRVReader* reader = nullptr;
  ASSERT_EQ(makeReader(dir.path(), &reader), kStatusOk);
  auto* errors = new ErrorLines;
  TRVProperty p;
  p.put(trv::prop::Logger{kPropLogger, errors});
  reader->setProperty(&p);
  TRVSample* s = nullptr;
  EXPECT_EQ(reader->read(1, &s, 1), kStatusReadError);
  EXPECT_NE(errors->text.find("40x19"), std::string::npos) << errors->text;
  EXPECT_NE(errors->text.find("33x19"), std::string::npos) << errors->text;
  for (int f = 2; f < 5; ++f) {
    s = nullptr;
    EXPECT_EQ(reader->read(f, &s, 1), kStatusReadError) << "frame " << f;
    EXPECT_EQ(s, nullptr);
  }
  EXPECT_NE(errors->text.find("0003.tif"), std::string::npos) << errors->text;
  EXPECT_NE(errors->text.find("TIFFReadDirectory"), std::string::npos) << "libtiff's own messages reach the logger";
  // Scrambled tags and data: a status or other pixels, never a crash.
  if (reader->read(5, &s, 1) == kStatusOk) s->release();
  // A strip past the end of the file, or one claiming 4 GiB.
  for (int f = 6; f < 8; ++f) {
    s = nullptr;
    EXPECT_EQ(reader->read(f, &s, 1), kStatusReadError) << "frame " << f;
    EXPECT_EQ(s, nullptr);
  }
  EXPECT_NE(errors->text.find("failed to read RGBA image, frame number - 6"), std::string::npos) << errors->text;
  EXPECT_EQ(reader->read(2, &s, 1), kStatusReadError);
  reader->release();
  errors->release();

  // A first file claiming 2^31-1 × 2^31-1 pixels is refused at open.
  std::string huge = fx::readFile(a / "0001.tif");
  fx::TempDir lie;
  claimSize(huge, 0x7FFFFFFF);
  fx::writeFile(lie.path() / "0001.tif", huge);
  EXPECT_EQ(makeReader(lie.path(), &reader), kStatusUnsupportedFile);
}

// A file whose tags claim 8000 x 8000 pixels over strips of a few hundred
// bytes is a failed read that leaves memory as it was: neither the picture
// libtiff's RGBA interface decodes palette files into nor the strip the
// reader's own rows decode RGB files into is cleared before the strips fail
// to fill it (RGB: one strip of all the claimed rows).
TEST(TiffReader, AClaimFarBeyondTheStripsTakesNoMemory) {
  struct Claim {
    std::string pixFmt, compression;
    bool oneStrip;
  };
  const Claim claims[] = {
      {"pal8", "packbits", false}, {"rgba64le", "lzw", true}, {"rgb24", "deflate", true}, {"rgb48le", "raw", true}};
  for (const Claim& c : claims) {
    const std::string name = c.pixFmt + "_" + c.compression;
    std::string file = fx::readFile(sequence(c.pixFmt, c.compression, 32, 24, 1) / "0001.tif");
    claimSize(file, 8000);
    if (c.oneStrip) claimTag(file, 278, 8000);
    fx::TempDir dir;
    fx::writeFile(dir.path() / "0001.tif", file);
    TRVReader* reader = nullptr;
    ASSERT_EQ(makeReader(dir.path(), &reader), kStatusOk) << name;
    TRVSample* s = nullptr;
    const long growth = fx::residentPeakGrowthKib([&] { EXPECT_EQ(reader->read(0, &s, 1), kStatusReadError) << name; });
    ASSERT_GE(growth, 0) << name;
    EXPECT_EQ(s, nullptr) << name;
    EXPECT_LT(growth, 64 << 10) << name;
    reader->release();
  }
}

// In a child: reads frame 0 once with room (keeping that picture, so that
// its buffer is not there to be used again), then with 2 MiB of address
// space left; 0 when that read runs out of memory.
int readWithLittleRoom(const fs::path& folder) {
  TRVReader* reader = nullptr;
  if (makeReader(folder, &reader) != kStatusOk) return 3;
  TRVSample* first = nullptr;
  if (reader->read(0, &first, 1) != kStatusOk) return 4;
  TRVStatus status = kStatusOk;
  TRVSample* sample = nullptr;
  {
    const fx::AddressSpaceRoom room(rlim_t(2) << 20);
    if (!room.set()) return 5;
    status = reader->read(0, &sample, 1);
  }
  first->release();
  reader->release();
  return status == kStatusOutOfMemory && sample == nullptr ? 0 : 6;
}

TEST(TiffReader, APictureWhoseBufferCannotBeHadFailsTheRead) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators abort where malloc gives null";
#else
  // 6 MB pictures with padded rows.
  const fs::path folder = sequence("rgb24", "deflate", 1001, 777, 1);
  EXPECT_EXIT(_exit(readWithLittleRoom(folder)), ::testing::ExitedWithCode(0), "");
#endif
}

uint32_t get32(const std::string& f, size_t at) {
  return uint32_t(uint8_t(f[at])) | uint32_t(uint8_t(f[at + 1])) << 8 | uint32_t(uint8_t(f[at + 2])) << 16 |
         uint32_t(uint8_t(f[at + 3])) << 24;
}
void put32(std::string& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = char(v >> 8 * i & 0xFF);
}

// Where the entry of a tag of the first directory of a little-endian file lies.
size_t entryOf(const std::string& f, uint16_t tag) {
  const uint32_t ifd = get32(f, 4);
  const uint16_t entries = uint16_t(uint8_t(f[ifd]) | uint8_t(f[ifd + 1]) << 8);
  for (uint16_t e = 0; e < entries; ++e) {
    const size_t entry = ifd + 2 + 12 * e;
    if (uint16_t(uint8_t(f[entry]) | uint8_t(f[entry + 1]) << 8) == tag) return entry;
  }
  throw std::runtime_error("no tag " + std::to_string(tag));
}

// Where the LONG values of such a tag lie: in its entry for one value, else
// where the entry points.
size_t longsOf(const std::string& f, uint16_t tag, uint32_t& count) {
  const size_t entry = entryOf(f, tag);
  count = get32(f, entry + 4);
  return count == 1 ? entry + 8 : get32(f, entry + 8);
}

// Damage libtiff finds while it decodes a later frame is a failed read,
// whether the file is decoded row by row or, for palette and YCbCr files,
// through libtiff's RGBA interface: never the part of the picture it got.
// An offsets tag one strip short is damage too: libtiff makes up offset 0
// for the strip it lacks, which would read the file's header as pixels.
TEST(TiffReader, DamageFoundWhileDecodingIsAFailedRead) {
  enum Kind { kLastStripPastTheEnd, kFirstStripScrambled, kOffsetsOneShort };
  struct Damage {
    std::string pixFmt, compression;
    Kind kind;
  };
  const Damage damages[] = {
      {"rgb24", "raw", kLastStripPastTheEnd},    {"pal8", "raw", kLastStripPastTheEnd},
      {"yuv420p", "packbits", kLastStripPastTheEnd}, {"rgb24", "lzw", kFirstStripScrambled},
      {"pal8", "lzw", kFirstStripScrambled},     {"yuv422p", "deflate", kFirstStripScrambled},
      {"rgb24", "raw", kOffsetsOneShort},        {"pal8", "raw", kOffsetsOneShort},
  };
  for (const Damage& d : damages) {
    const char* kinds[] = {"_past_the_end", "_scrambled", "_offsets_one_short"};
    const std::string name = d.pixFmt + "_" + d.compression + kinds[d.kind];
    const fs::path source = sequence(d.pixFmt, d.compression, 256, 64, 1);
    fx::TempDir dir;
    copyFile(source / "0001.tif", dir.path() / "0001.tif");
    std::string file = fx::readFile(source / "0001.tif");
    uint32_t strips = 0;
    const size_t offsets = longsOf(file, 273, strips);
    if (d.kind == kLastStripPastTheEnd) {
      ASSERT_GT(strips, 1u) << name << ": the damage needs strips read before it";
      put32(file, offsets + 4 * (strips - 1), uint32_t(file.size()));
    } else if (d.kind == kOffsetsOneShort) {
      ASSERT_GT(strips, 2u) << name << ": the short tag must still point at its values";
      put32(file, entryOf(file, 273) + 4, strips - 1);
    } else {
      const uint32_t first = get32(file, offsets);
      for (size_t i = 0; i < 300; ++i) file[first + i] = char(i * 37);
    }
    fx::writeFile(dir.path() / "0002.tif", file);
    TRVReader* reader = nullptr;
    ASSERT_EQ(makeReader(dir.path(), &reader), kStatusOk) << name;
    auto* errors = new ErrorLines;
    TRVProperty p;
    p.put(trv::prop::Logger{kPropLogger, errors});
    reader->setProperty(&p);
    TRVSample* s = nullptr;
    ASSERT_EQ(reader->read(0, &s, 1), kStatusOk) << name;
    s->release();
    s = nullptr;
    EXPECT_EQ(reader->read(1, &s, 1), kStatusReadError) << name;
    EXPECT_EQ(s, nullptr) << name;
    if (s != nullptr) s->release();
    EXPECT_NE(errors->text.find("failed to read RGBA image, frame number - 1"), std::string::npos)
        << name << ": " << errors->text;
    reader->release();
    errors->release();
  }
}

// JPEG- and fax-coded strips that end early or break off are a failed read,
// whether the file is YCbCr or bilevel (libtiff's RGBA interface) or RGB
// (the reader's own rows): libjpeg and libtiff's fax decoder go on over such
// data, filling the rest of the strip with grey or white, and say so only
// in warnings or in errors after the rows are out.
TEST(TiffReader, StripsCutShortOrBrokenAreAFailedRead) {
  if (!fs::exists("/usr/bin/tiffcp")) GTEST_SKIP() << "tiffcp (libtiff-tools) is not installed";
  struct Damage {
    std::string name, pixFmt, coding;
    bool cut;  // else 300 bytes in the middle of the strip scrambled
  };
  const Damage damages[] = {{"ycbcr_jpeg_cut", "rgb24", "jpeg", true},
                            {"ycbcr_jpeg_scrambled", "rgb24", "jpeg", false},
                            {"rgb_jpeg_cut", "rgb24", "jpeg:r", true},
                            {"rgb_jpeg_scrambled", "rgb24", "jpeg:r", false},
                            {"bilevel_g4_cut", "monob", "g4", true}};
  for (const Damage& d : damages) {
    const fs::path source = sequence(d.pixFmt, "raw", 256, 64, 1);
    fx::TempDir dir;
    ASSERT_EQ(fx::runProgram("/usr/bin/tiffcp", {"-c", d.coding, "-r", "64", (source / "0001.tif").string(),
                                                  (dir.path() / "0001.tif").string()})
                  .rawStatus,
              0)
        << d.name;
    std::string file = fx::readFile(dir.path() / "0001.tif");
    uint32_t strips = 0, counts = 0;
    const size_t offsets = longsOf(file, 273, strips), bytes = longsOf(file, 279, counts);
    ASSERT_EQ(strips, 1u) << d.name;
    const uint32_t length = get32(file, bytes);
    if (d.cut) {
      put32(file, bytes, length / 3);
    } else {
      const uint32_t middle = get32(file, offsets) + length / 2;
      for (size_t i = 0; i < 300; ++i) file[middle + i] = char((middle + i) * 37);
    }
    fx::writeFile(dir.path() / "0002.tif", file);
    TRVReader* reader = nullptr;
    ASSERT_EQ(makeReader(dir.path(), &reader), kStatusOk) << d.name;
    auto* errors = new ErrorLines;
    TRVProperty p;
    p.put(trv::prop::Logger{kPropLogger, errors});
    reader->setProperty(&p);
    TRVSample* s = nullptr;
    ASSERT_EQ(reader->read(0, &s, 1), kStatusOk) << d.name << ": " << errors->text;
    s->release();
    s = nullptr;
    EXPECT_EQ(reader->read(1, &s, 1), kStatusReadError) << d.name;
    EXPECT_EQ(s, nullptr) << d.name;
    if (s != nullptr) s->release();
    EXPECT_NE(errors->text.find("failed to read RGBA image, frame number - 1"), std::string::npos)
        << d.name << ": " << errors->text;
    reader->release();
    errors->release();
  }
}

// libtiff's warnings about a file it still reads (here an unknown private
// tag as the last entry of the directory) never reach the tool's standard
// error, which is its result channel: neither from the file info nor from
// the reader, whose picture still equals FFmpeg's decode.
TEST(TiffReader, WarningsStayOffTheStandardError) {
  const fs::path source = sequence("rgb24", "packbits", 21, 11, 1);
  std::string file = fx::readFile(source / "0001.tif");
  const uint32_t ifd = get32(file, 4);
  const uint16_t entries = uint16_t(uint8_t(file[ifd]) | uint8_t(file[ifd + 1]) << 8);
  const size_t last = ifd + 2 + 12 * (entries - 1);
  file[last] = char(65000 & 0xFF), file[last + 1] = char(65000 >> 8);
  fx::TempDir dir;
  fx::writeFile(dir.path() / "0001.tif", file);
  TRVFileInfo* info = nullptr;
  ASSERT_EQ(trv::createObjectForPath<TIFFFileInfo>(&info, dir.path().wstring().c_str()), kStatusOk);
  testing::internal::CaptureStderr();
  const bool opened = info->open(dir.path().wstring().c_str());
  info->release();
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(opened);
  EXPECT_EQ(printed, "");
  testing::internal::CaptureStderr();
  expectSequenceMatches(dir.path(), dir.path(), "rgb24", 21, 11, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A frame's file that became a named pipe after the sequence was opened is
// a failed read at once, not a wait for a program to write the pipe.
TEST(TiffReader, AFrameThatBecameANamedPipeIsAFailedReadAtOnce) {
  const fs::path source = sequence("rgb24", "raw", 9, 5, 2);
  fx::TempDir dir;
  copyFile(source / "0001.tif", dir.path() / "0001.tif");
  copyFile(source / "0002.tif", dir.path() / "0002.tif");
  TRVReader* reader = nullptr;
  ASSERT_EQ(makeReader(dir.path(), &reader), kStatusOk);
  const fs::path pipe = dir.path() / "0002.tif";
  fs::remove(pipe);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto read = std::async(std::launch::async, [&] {
    TRVSample* s = nullptr;
    const TRVStatus status = reader->read(1, &s, 1);
    if (s != nullptr) s->release();
    return status;
  });
  EXPECT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "no answer within 20 s";
  while (read.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) fx::releasePipeReaders(pipe);
  EXPECT_EQ(read.get(), kStatusReadError);
  reader->release();
}

}  // namespace
