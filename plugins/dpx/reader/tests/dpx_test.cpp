// DPX sequences made by FFmpeg read through the engine and compared with
// FFmpeg's decode; sequences we write decoded by FFmpeg; damaged files.
#include <gtest/gtest.h>
#include <sys/stat.h>


#include <cstring>
#include <filesystem>
#include <tuple>
#include <vector>

#include "trv/glue/sample.h"
#include "trv/glue/sequence_files.h"
#include "trv/glue/timecode.h"
#include "trv/pixel_format.h"
#include "trv/property_payloads.h"
#include "trv/sdk.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/core/dynamic_library.h"
#include "vorlan/testsupport/capturing_logger.h"
#include "vorlan/testsupport/end_status_filter.h"
#include "vorlan/testsupport/file_size_limit.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/resident_peak.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

TRVCore* core() {
  // The engine's threads run until the process ends: its library and the
  // plug-ins are never closed.
  static vorlan::core::DynamicLibrary& library = *new vorlan::core::DynamicLibrary(std::string(DPX_TEST_TREE) + "/libtrvcore.so");
  static TRVCore* engine = [] {
    TRVCore* c = nullptr;
    auto create = library.function<TRVCreateCoreFunction>(kCreateCoreExport);
    if (create != nullptr) create(&c, (fs::temp_directory_path() / "dpxtree_engine.log").wstring().c_str());
    return c;
  }();
  return engine;
}

template <typename F>
F pluginExport(const std::string& library, const char* name) {
  core();
  auto* loaded = new vorlan::core::DynamicLibrary(std::string(DPX_TEST_TREE) + "/plugin/" + library);
  return loaded->function<F>(name);
}

TRVStatus makeReader(const fs::path& folder, TRVReader** out) {
  static auto create = pluginExport<TRVCreateReaderFunction>("trvdpxreader.so", "CreateReader");
  return create(out, folder.wstring().c_str());
}

TRVFilter* makeWriter(const fs::path& target) {
  static auto create = pluginExport<TRVCreateWithPathFunction>("trvdpxwriter.so", "CreateWriter");
  TRVFilter* w = nullptr;
  return create(&w, vorlan::fromUtf8(target.string()).c_str()) == kStatusOk ? w : nullptr;
}

// FFmpeg's sequences at odd sizes: testsrc2 scaled down, so every width is
// possible in the RGB formats.
fs::path sequence(const std::string& pixFmt, int w, int h, int frames, const std::string& pattern = "frame_%05d.dpx",
                  const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   "testsrc2=size=" + std::to_string(2 * w) + "x" + std::to_string(2 * h) +
                                       ":rate=25,scale=" + std::to_string(w) + ":" + std::to_string(h),
                                   "-frames:v", std::to_string(frames), "-pix_fmt", pixFmt};
  args.insert(args.end(), extra.begin(), extra.end());
  return fx::fixtureSequence({pattern, args});
}
fs::path sequence(const std::string& pixFmt, const std::string& size, int frames) {
  const size_t x = size.find('x');
  return sequence(pixFmt, std::stoi(size.substr(0, x)), std::stoi(size.substr(x + 1)), frames);
}

// FFmpeg's decode of a file, or of every file of a folder in name order.
// startNumber: the first number of a "%d" pattern past FFmpeg's own search.
std::string ffmpegDecode(const fs::path& input, const std::string& pixFmt, int startNumber = -1) {
  std::vector<std::string> args = {"-nostdin", "-v", "error"};
  if (startNumber >= 0) args.insert(args.end(), {"-start_number", std::to_string(startNumber)});
  args.insert(args.end(), {"-i", input.string(), "-f", "rawvideo", "-pix_fmt", pixFmt, "-"});
  const auto r = vorlan::test::runProgram("/usr/bin/ffmpeg", args);
  return r.rawStatus == 0 ? r.out : std::string();
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0]; }
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[1] << 8 | p[0]); }
uint16_t le16(const char* p) { return le16(reinterpret_cast<const uint8_t*>(p)); }

// One pixel as the engine's pixel-format table lays it out: R, G, B, A at
// the format's depth (alpha -1 where the format has none).
struct Pixel {
  int r, g, b, a;
};
int depthOf(int32_t format) {
  switch (format) {
    case kPixelFormatRgb12:
    case kPixelFormatRgb12Packed: return 12;
    case kPixelFormatRgb16: case kPixelFormatB64a: return 16;
    default: return 10;
  }
}
// 12-bit values packed from the low bits of big-endian 32-bit words up.
int packed12(const uint8_t* row, int k) {
  const int bit = 12 * k;
  uint64_t pair = be32(row + 4 * (bit / 32));
  if (bit % 32 > 20) pair |= uint64_t(be32(row + 4 * (bit / 32 + 1))) << 32;
  return int(pair >> (bit % 32) & 0xFFF);
}

Pixel pixelAt(const uint8_t* row, int32_t format, int x) {
  if (format == kPixelFormatRgb12Packed) return {packed12(row, 3 * x), packed12(row, 3 * x + 1), packed12(row, 3 * x + 2), -1};
  const uint8_t* p = row + (depthOf(format) == 10 ? 4 : 8) * x;
  switch (format) {
    case kPixelFormatRgb10: {  // BE, R 29-20
      const uint32_t w = be32(p);
      return {int(w >> 20 & 1023), int(w >> 10 & 1023), int(w & 1023), -1};
    }
    case kPixelFormatRgb10Dpx:
    case kPixelFormatRgb10Le: {  // R 31-22
      const uint32_t w = format == kPixelFormatRgb10Dpx ? be32(p) : le32(p);
      return {int(w >> 22 & 1023), int(w >> 12 & 1023), int(w >> 2 & 1023), -1};
    }
    case kPixelFormatRgb12:  // LE A R G B, 12 bits at the top
      return {le16(p + 2) >> 4, le16(p + 4) >> 4, le16(p + 6) >> 4, le16(p) >> 4};
    case kPixelFormatRgb16:  // LE A R G B
      return {le16(p + 2), le16(p + 4), le16(p + 6), le16(p)};
    default:  // b64a: BE A R G B
      return {be16(p + 2), be16(p + 4), be16(p + 6), be16(p)};
  }
}

// FFmpeg's planar decode (gbrp / gbrap, 16-bit little-endian samples) of one
// frame, next to a picture read through its label's layout.
void expectPicture(const uint8_t* rows, int32_t stride, int32_t format, int w, int h, const char* planes,
                   bool alpha = false) {
  const size_t plane = static_cast<size_t>(w) * h * 2;
  const int opaque = (1 << depthOf(format)) - 1;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Pixel px = pixelAt(rows + static_cast<size_t>(y) * stride, format, x);
      const size_t at = (static_cast<size_t>(y) * w + x) * 2;
      ASSERT_EQ(px.g, le16(planes + at)) << x << "," << y;
      ASSERT_EQ(px.b, le16(planes + plane + at)) << x << "," << y;
      ASSERT_EQ(px.r, le16(planes + 2 * plane + at)) << x << "," << y;
      if (px.a >= 0) {
        ASSERT_EQ(px.a, alpha ? le16(planes + 3 * plane + at) : opaque) << x << "," << y;
      }
    }
  }
}

std::string planarFormat(int32_t format, bool alpha) {
  return std::string(alpha ? "gbrap" : "gbrp") + std::to_string(depthOf(format)) + "le";
}

// Every frame of a folder through our reader against FFmpeg's decode.
void expectSequenceReads(const fs::path& folder, const std::string& pattern, int frames, int w, int h,
                         int32_t format, bool alpha = false, int startNumber = -1) {
  TRVReader* r = nullptr;
  ASSERT_EQ(makeReader(folder, &r), kStatusOk);
  const std::string decoded = ffmpegDecode(folder / pattern, planarFormat(format, alpha), startNumber);
  const size_t frameBytes = static_cast<size_t>(w) * h * 2 * (alpha ? 4 : 3);
  ASSERT_EQ(decoded.size(), frameBytes * frames);
  for (int f = 0; f < frames; ++f) {
    SCOPED_TRACE(f);
    TRVSample* s = nullptr;
    ASSERT_EQ(r->read(f, &s, 1), kStatusOk);
    TRVDataSample* v = s->getVideo();
    const int32_t stride = v->getStride(0);
    EXPECT_EQ(stride, trv::rowBytes(w, format));
    expectPicture(static_cast<const uint8_t*>(v->getBuffer(0)), stride, format, w, h, decoded.data() + f * frameBytes,
                  alpha);
    s->release();
  }
  r->release();
}

// Each file layout FFmpeg writes is delivered under the id whose layout its
// bytes have, at odd widths too, and reads as FFmpeg decodes it; so does a
// picture so small that its file ends before 2048 bytes.
TEST(DpxReader, FileInfoAndPicturesMatchFfmpeg) {
  struct Case {
    std::string pixFmt;
    int w, h;
    int32_t format;
    bool alpha;
  };
  for (const Case& c : {Case{"gbrp10be", 100, 20, kPixelFormatRgb10Dpx, false},
                        Case{"gbrp10be", 8, 8, kPixelFormatRgb10Dpx, false},
                        Case{"gbrp10be", 101, 7, kPixelFormatRgb10Dpx, false},
                        Case{"gbrp10le", 101, 7, kPixelFormatRgb10Le, false},
                        Case{"gbrp12be", 101, 7, kPixelFormatRgb12, false},
                        Case{"gbrp12le", 101, 7, kPixelFormatRgb12, false},
                        Case{"rgb48be", 101, 7, kPixelFormatB64a, false},
                        Case{"rgb48le", 101, 7, kPixelFormatRgb16, false},
                        Case{"rgba64be", 33, 5, kPixelFormatB64a, true},
                        Case{"rgba64le", 33, 5, kPixelFormatRgb16, true}}) {
    SCOPED_TRACE(c.pixFmt + " " + std::to_string(c.w));
    const fs::path folder = sequence(c.pixFmt, c.w, c.h, 3);
    TRVFileInfo* info = nullptr;
    ASSERT_EQ(core()->createFileInfo(&info, folder.wstring().c_str()), kStatusOk);
    EXPECT_EQ(info->getWidth(), c.w);
    EXPECT_EQ(info->getHeight(), c.h);
    EXPECT_EQ(info->getDuration(), 3);
    EXPECT_EQ(info->getColorSpace(), c.format);
    EXPECT_EQ(info->getCodec(), kCodecUncompressed);
    EXPECT_EQ(info->getWrapper(), kWriterDpxSequence);
    // FFmpeg's 1664-byte headers carry no rate and no time code.
    EXPECT_EQ(info->getRateNumerator(), 24000);
    EXPECT_EQ(info->getRateDenominator(), 1001);
    EXPECT_EQ(info->getTimecode(), 0);
    info->release();
    expectSequenceReads(folder, "frame_%05d.dpx", 3, c.w, c.h, c.format, c.alpha);

    TRVReader* r = nullptr;
    ASSERT_EQ(makeReader(folder, &r), kStatusOk);
    TRVSample* s = nullptr;
    EXPECT_EQ(r->read(3, &s, 1), kStatusReadError);
    EXPECT_EQ(r->read(-1, &s, 1), kStatusReadError);
    EXPECT_EQ(r->read(0, &s, 0), kStatusOk);
    EXPECT_EQ(s, nullptr);
    r->release();
  }
}

// Method B words (padding above the values) read as their method A
// original; packed 10-bit words are refused rather than passed on raw;
// packed 12-bit files are delivered as format 13.
TEST(DpxReader, MethodBAndPackedFiles) {
  const fs::path source = sequence("gbrp10be", 101, 7, 2);
  fx::TempDir dir("dpxmethodb");
  fs::create_directory(dir / "b");
  fs::create_directory(dir / "packed");
  for (int f = 1; f <= 2; ++f) {
    const std::string name = "frame_0000" + std::to_string(f) + ".dpx";
    std::string bytes = fx::readFile(source / name);
    const size_t offset = be32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4);
    std::string packed = bytes;
    packed[805] = 0;
    fx::writeFile(dir / "packed" / name, packed);
    bytes[805] = 2;
    for (size_t i = offset; i + 4 <= bytes.size(); i += 4) {
      const uint32_t w = be32(reinterpret_cast<const uint8_t*>(bytes.data()) + i) >> 2;
      for (int b = 0; b < 4; ++b) bytes[i + b] = static_cast<char>(w >> (24 - 8 * b));
    }
    fx::writeFile(dir / "b" / name, bytes);
  }
  // FFmpeg decodes both forms to the same picture.
  EXPECT_EQ(ffmpegDecode(dir / "b" / "frame_%05d.dpx", "gbrp10le"),
            ffmpegDecode(source / "frame_%05d.dpx", "gbrp10le"));
  expectSequenceReads(dir / "b", "frame_%05d.dpx", 2, 101, 7, kPixelFormatRgb10Dpx);
  TRVReader* r = nullptr;
  EXPECT_EQ(makeReader(dir / "packed", &r), kStatusUnsupportedFile);

  // Packed 12-bit values (from the low bits of each word up, rows ending on
  // a word), made from FFmpeg's filled file: delivered as they lie, as 13.
  // At 57 pixels a file row (260 bytes) is longer than the engine's row of
  // format 13 (256): its last value cannot be delivered, so the file is
  // refused rather than read with that value cut short.
  for (const int w : {37, 57}) {
    SCOPED_TRACE(w);
    const int h = 9;
    const fs::path twelve = sequence("gbrp12be", w, h, 1);
    std::string bytes = fx::readFile(twelve / "frame_00001.dpx");
    const size_t offset = be32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4);
    const size_t filledRow = (size_t(w) * 3 * 2 + 3) / 4 * 4, packedRow = (size_t(w) * 36 + 31) / 32 * 4;
    std::string packed = bytes.substr(0, offset);
    packed[804] = packed[805] = 0;
    for (int y = 0; y < h; ++y) {
      std::vector<uint32_t> words(packedRow / 4, 0);
      for (int k = 0; k < 3 * w; ++k) {
        const uint32_t v = be16(reinterpret_cast<const uint8_t*>(bytes.data()) + offset + y * filledRow + 2 * k) >> 4;
        const int bit = 12 * k;
        words[size_t(bit / 32)] |= v << (bit % 32);
        if (bit % 32 > 20) words[size_t(bit / 32 + 1)] |= v >> (32 - bit % 32);
      }
      for (const uint32_t word : words)
        for (int b = 0; b < 4; ++b) packed.push_back(static_cast<char>(word >> (24 - 8 * b)));
    }
    const fs::path folder = dir / ("packed12_" + std::to_string(w));
    fs::create_directory(folder);
    fx::writeFile(folder / "frame_00001.dpx", packed);
    if (size_t(trv::rowBytes(w, kPixelFormatRgb12Packed)) >= packedRow) {
      expectSequenceReads(folder, "frame_%05d.dpx", 1, w, h, kPixelFormatRgb12Packed);
    } else {
      EXPECT_EQ(makeReader(folder, &r), kStatusUnsupportedFile);
    }
  }
}

// ImageMagick ends each row of 16-bit values where its values end, not on a
// 32-bit word as FFmpeg does: such files, made here from FFmpeg's by
// dropping each row's padding, read as FFmpeg decodes them. A file shorter
// than even those rows is still a failed read.
TEST(DpxReader, RowsThatDoNotEndOnAWord) {
  fx::TempDir dir("dpxunpadded");
  struct Case {
    std::string pixFmt;
    int32_t format;
  };
  const int w = 33, h = 5;
  for (const Case& c : {Case{"rgb48be", kPixelFormatB64a}, Case{"rgb48le", kPixelFormatRgb16},
                        Case{"gbrp12be", kPixelFormatRgb12}, Case{"gbrp12le", kPixelFormatRgb12}}) {
    SCOPED_TRACE(c.pixFmt);
    const fs::path source = sequence(c.pixFmt, w, h, 2);
    const fs::path folder = dir / c.pixFmt;
    fs::create_directory(folder);
    const size_t row = size_t(w) * 3 * 2, paddedRow = (row + 3) / 4 * 4;
    std::string unpadded;
    for (int f = 1; f <= 2; ++f) {
      const std::string name = "frame_0000" + std::to_string(f) + ".dpx";
      const std::string bytes = fx::readFile(source / name);
      const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
      const size_t offset = bytes.substr(0, 4) == "SDPX" ? be32(p + 4) : le32(p + 4);
      ASSERT_EQ(bytes.size(), offset + paddedRow * h);
      unpadded = bytes.substr(0, offset);
      for (int y = 0; y < h; ++y) unpadded += bytes.substr(offset + y * paddedRow, row);
      fx::writeFile(folder / name, unpadded);
    }
    expectSequenceReads(folder, "frame_%05d.dpx", 2, w, h, c.format);
    unpadded.pop_back();
    fx::writeFile(folder / "frame_00002.dpx", unpadded);
    TRVReader* r = nullptr;
    ASSERT_EQ(makeReader(folder, &r), kStatusOk);
    TRVSample* s = nullptr;
    EXPECT_EQ(r->read(1, &s, 1), kStatusAllBits);
    EXPECT_EQ(s, nullptr);
    r->release();
  }
}

// Every frame is delivered at the size and in the layout of the first file.
// A later file whose header describes other rows is a failed read, never
// its bytes under the first file's label; one that differs only in its
// picture offset and time code reads as the first.
TEST(DpxReader, FramesUnlikeTheFirstAreFailedReads) {
  const std::string first = fx::readFile(sequence("gbrp10be", "64x8", 1) / "frame_00001.dpx");
  const size_t offset = be32(reinterpret_cast<const uint8_t*>(first.data()) + 4);
  std::string methodB = first;
  methodB[805] = 2;
  // The same picture behind a 2048-byte header that carries 01:00:00:05.
  std::string longHeader = first.substr(0, offset) + std::string(2048 - offset, '\0') + first.substr(offset);
  longHeader.replace(4, 4, std::string("\0\0\x08\0", 4));
  longHeader.replace(1920, 4, std::string("\x01\0\0\x05", 4));
  struct Case {
    const char* what;
    std::string second;
    bool reads;
  };
  const Case cases[] = {
      {"wider", fx::readFile(sequence("gbrp10be", "128x8", 1) / "frame_00001.dpx"), false},
      {"taller", fx::readFile(sequence("gbrp10be", "64x16", 1) / "frame_00001.dpx"), false},
      {"little-endian", fx::readFile(sequence("gbrp10le", "64x8", 1) / "frame_00001.dpx"), false},
      {"12 bits", fx::readFile(sequence("gbrp12be", "64x8", 1) / "frame_00001.dpx"), false},
      {"method B", methodB, false},
      {"offset 2048 and a time code", longHeader, true},
  };
  fx::TempDir dir("dpxunlike");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = dir / c.what;
    fs::create_directory(folder);
    fx::writeFile(folder / "a.dpx", first);
    fx::writeFile(folder / "b.dpx", c.second);
    TRVReader* r = nullptr;
    ASSERT_EQ(makeReader(folder, &r), kStatusOk);
    TRVSample* a = nullptr;
    ASSERT_EQ(r->read(0, &a, 1), kStatusOk);
    TRVSample* b = nullptr;
    EXPECT_EQ(r->read(1, &b, 1), c.reads ? kStatusOk : kStatusAllBits);
    if (c.reads) {
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->getTimecode(), 3600 * 24 + 5);
      TRVDataSample* va = a->getVideo();
      TRVDataSample* vb = b->getVideo();
      ASSERT_EQ(vb->getSize(0), va->getSize(0));
      EXPECT_EQ(std::memcmp(vb->getBuffer(0), va->getBuffer(0), static_cast<size_t>(vb->getSize(0))), 0);
      b->release();
    } else {
      EXPECT_EQ(b, nullptr);
    }
    a->release();
    r->release();
  }
}

// FFmpeg's default "%d" names play in frame-number order, and the first of
// that order gives the sequence its size and layout.
TEST(DpxReader, FramesInNumberOrder) {
  std::vector<std::wstring> names = {L"/s/f_10.dpx", L"/s/f_9.dpx", L"/s/f_8.dpx", L"/s/a.dpx", L"/s/f_010x.dpx",
                                     L"/s/f_1x.dpx", L"/s/f_100.dpx"};
  trv::sortSequencePaths(names);
  const std::vector<std::wstring> expected = {L"/s/a.dpx",    L"/s/f_8.dpx",  L"/s/f_9.dpx",  L"/s/f_10.dpx",
                                              L"/s/f_100.dpx", L"/s/f_1x.dpx", L"/s/f_010x.dpx"};
  EXPECT_EQ(names, expected);
  const fs::path folder = sequence("gbrp10le", 21, 8, 12, "f_%d.dpx", {"-start_number", "8"});
  expectSequenceReads(folder, "f_%d.dpx", 12, 21, 8, kPixelFormatRgb10Le, false, 8);
}

// Frames named as deliveries name them: bytes that are no UTF-8, numbers of
// ten digits past nine, and a folder that also holds a sub-folder, a named
// pipe, other extensions and a link to a device under the sequence's
// extension. The frames are the three files, in number order.
TEST(DpxReader, SequenceNamesAndOtherEntries) {
  const fs::path source = sequence("gbrp10be", "64x8", 3);
  TRVReader* reference = nullptr;
  ASSERT_EQ(makeReader(source, &reference), kStatusOk);
  const struct {
    const char* what;
    std::vector<std::string> names;  // frames 0, 1, 2
    bool others;
  } cases[] = {
      {"latin-1", {"bild_\xe9t\xe9_8.dpx", "bild_\xe9t\xe9_9.dpx", "bild_\xe9t\xe9_10.dpx"}, false},
      {"ten_digits", {"f_999999999.dpx", "f_1000000000.dpx", "f_1000000001.dpx"}, false},
      {"other_entries", {"frame_00001.dpx", "frame_00002.dpx", "frame_00003.dpx"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fx::TempDir dir("dpxnames");
    for (int f = 0; f < 3; ++f)
      fs::copy_file(source / ("frame_0000" + std::to_string(f + 1) + ".dpx"), dir.path() / c.names[size_t(f)]);
    if (c.others) {
      fs::create_directory(dir / "sub.dpx");
      fs::copy_file(source / "frame_00001.dpx", dir / "sub.dpx" / "frame_00000.dpx");
      ASSERT_EQ(::mkfifo((dir / "frame_00000.dpx").c_str(), 0600), 0);
      fs::create_symlink("/dev/zero", dir / "frame_00004.dpx");
      fx::writeFile(dir / "frame_00000.dpx.bak", "not a picture");
      fx::writeFile(dir / "notes.txt", "not a picture");
    }
    TRVFileInfo* info = nullptr;
    ASSERT_EQ(core()->createFileInfo(&info, dir.path().wstring().c_str()), kStatusOk);
    EXPECT_EQ(info->getDuration(), 3);
    info->release();
    TRVReader* r = nullptr;
    ASSERT_EQ(makeReader(dir.path(), &r), kStatusOk);
    for (int f = 0; f < 3; ++f) {
      SCOPED_TRACE(f);
      TRVSample* got = nullptr;
      TRVSample* want = nullptr;
      ASSERT_EQ(r->read(f, &got, 1), kStatusOk);
      ASSERT_EQ(reference->read(f, &want, 1), kStatusOk);
      const int64_t size = want->getVideo()->getSize(0);
      ASSERT_EQ(got->getVideo()->getSize(0), size);
      EXPECT_EQ(std::memcmp(got->getVideo()->getBuffer(0), want->getVideo()->getBuffer(0), size_t(size)), 0);
      got->release();
      want->release();
    }
    TRVSample* past = nullptr;
    EXPECT_EQ(r->read(3, &past, 1), kStatusReadError);
    r->release();
  }
  reference->release();
}

TEST(DpxReader, DamagedAndUnsupportedSequences) {
  const fs::path source = sequence("gbrp10be", "64x8", 2);
  fx::TempDir dir("dpxdamaged");
  const std::string good = fx::readFile(source / "frame_00001.dpx");

  // Eight-bit pictures have no engine layout.
  TRVReader* r = nullptr;
  EXPECT_EQ(makeReader(sequence("rgb24", "64x8", 1), &r), kStatusUnsupportedFile);
  // An empty folder and a first file shorter than its header.
  EXPECT_EQ(makeReader(dir.path(), &r), kStatusUnsupportedFile);
  fs::create_directory(dir / "short");
  fx::writeFile(dir / "short" / "a.dpx", good.substr(0, 1000));
  EXPECT_EQ(makeReader(dir / "short", &r), kStatusUnsupportedFile);
  // A header whose size fields address more than a buffer can hold.
  fs::create_directory(dir / "huge");
  std::string huge = good;
  huge.replace(772, 8, std::string("\x7F\xFF\xFF\xFF\x7F\xFF\xFF\xFF", 8));
  fx::writeFile(dir / "huge" / "a.dpx", huge);
  EXPECT_EQ(makeReader(dir / "huge", &r), kStatusUnsupportedFile);
  // A picture marked run-length encoded is no rows of values, even when its
  // file is as long as those rows (FFmpeg refuses to decode it too).
  fs::create_directory(dir / "encoded");
  std::string encoded = good;
  encoded[807] = 1;
  fx::writeFile(dir / "encoded" / "a.dpx", encoded);
  EXPECT_EQ(makeReader(dir / "encoded", &r), kStatusUnsupportedFile);
  // A second frame cut short: that read fails, the first still reads.
  fs::create_directory(dir / "cut");
  fx::writeFile(dir / "cut" / "a.dpx", good);
  fx::writeFile(dir / "cut" / "b.dpx", good.substr(0, 2048 + 100));
  fx::writeFile(dir / "cut" / "c.DPX", good);  // another extension
  ASSERT_EQ(makeReader(dir / "cut", &r), kStatusOk);
  TRVSample* s = nullptr;
  EXPECT_EQ(r->read(0, &s, 1), kStatusOk);
  s->release();
  s = nullptr;
  EXPECT_EQ(r->read(1, &s, 1), kStatusAllBits);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(r->read(2, &s, 1), kStatusReadError);
  r->release();
}

// A header that claims a picture far larger than its file is a failed read
// that takes no memory for the rows it does not have: the buffer for its
// frame is never written, and nothing else is allocated for the picture.
TEST(DpxReader, AHeaderLargerThanItsFileTakesNoMemory) {
  fx::TempDir dir("dpxclaims");
  std::string claim = fx::readFile(sequence("rgb48be", "64x8", 1) / "frame_00001.dpx");
  claim.replace(772, 8, std::string("\0\0\x1F\x40\0\0\x1F\x40", 8));  // 8000 x 8000, rows of 48000 bytes
  fx::writeFile(dir / "a.dpx", claim);
  TRVReader* r = nullptr;
  ASSERT_EQ(makeReader(dir.path(), &r), kStatusOk);
  TRVSample* s = nullptr;
  const long growth = fx::residentPeakGrowthKib([&] { EXPECT_EQ(r->read(0, &s, 1), kStatusAllBits); });
  ASSERT_GE(growth, 0);
  EXPECT_EQ(s, nullptr);
  EXPECT_LT(growth, 64 << 10);
  r->release();
}

void setProperty(TRVFilter* w, const TRVProperty& p) {
  TRVProperty copy = p;
  w->setProperty(&copy);
}

TRVStatus sendFrame(TRVFilter* w, const std::string& picture, int32_t stride, int32_t timecode) {
  TRVDataSample* video = nullptr;
  const uint32_t size = static_cast<uint32_t>(picture.size());
  const uint32_t strides = static_cast<uint32_t>(stride);
  trv::createDataSample(&video, nullptr, &size, &strides, 1, nullptr, nullptr);
  std::memcpy(video->getBuffer(0), picture.data(), picture.size());
  TRVSample* s = nullptr;
  trv::createSample(&s, video, nullptr, nullptr, nullptr, 0, 0, 1, timecode - 90000, timecode);
  video->release();
  const TRVStatus status = w->process(s);
  s->release();
  return status;
}

// A picture in an engine format at the engine's stride: random values in
// every field the layout defines, and bytes past each row's pixels that are
// not picture (they must never reach a file).
std::string randomPicture(int32_t format, int w, int h, uint32_t seed) {
  const int32_t stride = trv::rowBytes(w, format);
  std::string picture(static_cast<size_t>(stride) * h, '\xA5');
  const int bytesPerPixel = format == kPixelFormatRgb12Packed ? 0 : depthOf(format) == 10 ? 4 : 8;
  const int rowBytes = format == kPixelFormatRgb12Packed ? (36 * w + 31) / 32 * 4 : w * bytesPerPixel;
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < rowBytes; ++i) {
      seed = seed * 1103515245u + 12345u;
      picture[static_cast<size_t>(y) * stride + i] = static_cast<char>(seed >> 16);
    }
  // Fields outside the layout are zero: the padding bits of 10-bit words and
  // the low bits of 12-bit ones.
  for (int y = 0; y < h && bytesPerPixel > 0; ++y)
    for (int x = 0; x < w; ++x) {
      auto* p = reinterpret_cast<uint8_t*>(picture.data()) + static_cast<size_t>(y) * stride + bytesPerPixel * x;
      if (format == kPixelFormatRgb10) p[0] &= 0x3F;
      if (format == kPixelFormatRgb10Dpx) p[3] &= 0xFC;
      if (format == kPixelFormatRgb10Le) p[0] &= 0xFC;
      if (format == kPixelFormatRgb12)
        for (int k = 0; k < 4; ++k) p[2 * k] &= 0xF0;
      if (format == kPixelFormatRgb12 || format == kPixelFormatRgb16) p[0] = p[1] = 0xFF;
      if (format == kPixelFormatB64a) p[0] = p[1] = 0xFF;
    }
  return picture;
}

TRVFilter* writerFor(const fs::path& folder, int32_t format, int w, int h, int32_t num, int32_t den, int drop = 0) {
  fs::create_directories(folder);
  TRVFilter* wr = makeWriter(folder);
  if (wr == nullptr) return nullptr;
  setProperty(wr, trv::makeProperty(trv::prop::PixelFormat{kPropPixelFormat, format}));
  setProperty(wr, trv::makeProperty(trv::prop::FrameGeometry{kPropFrameGeometry, w, h, 0}));
  setProperty(wr, trv::makeProperty(trv::prop::FrameRate{kPropFrameRate, num, den}));
  trv::prop::Timecode tc{};
  tc.id = kPropTimecode;
  tc.dropFlag = drop;
  setProperty(wr, trv::makeProperty(tc));
  return wr;
}

// Every format the writer takes, at widths whose rows are and are not whole
// 64-byte rows: FFmpeg decodes each file to exactly the source's values.
TEST(DpxWriter, FfmpegDecodesTheExactPixels) {
  fx::TempDir dir("dpxwriter");
  const int32_t formats[] = {kPixelFormatRgb10, kPixelFormatRgb10Dpx, kPixelFormatRgb10Le, kPixelFormatRgb12,
                             kPixelFormatRgb16, kPixelFormatB64a, kPixelFormatRgb12Packed};
  const int widths[] = {1, 2, 3, 101, 719, 1918, 1920, 4096};
  const int height = 2;
  for (const int32_t format : formats) {
    for (const int width : widths) {
      SCOPED_TRACE(std::to_string(format) + " at " + std::to_string(width));
      const fs::path folder = dir / (std::to_string(format) + "_" + std::to_string(width));
      TRVFilter* w = writerFor(folder, format, width, height, 25, 1);
      ASSERT_NE(w, nullptr);
      const std::string picture = randomPicture(format, width, height, 17u + width);
      ASSERT_EQ(sendFrame(w, picture, trv::rowBytes(width, format), 90000), kStatusOk);
      w->release();
      const fs::path file = folder / (folder.filename().string() + ".00090000.dpx");
      const bool alpha = format == kPixelFormatRgb12;  // written as R G B A
      const std::string planes = ffmpegDecode(file, planarFormat(format, alpha));
      ASSERT_EQ(planes.size(), static_cast<size_t>(width) * height * 2 * (alpha ? 4 : 3));
      expectPicture(reinterpret_cast<const uint8_t*>(picture.data()), trv::rowBytes(width, format), format, width,
                    height, planes.data(), alpha);
    }
  }
}

// MediaInfo's view of the headers we write: size, bit depth, byte order,
// packing, components and rate, and a file of exactly the header and the
// word-ended rows; FFmpeg's time code of the frame.
TEST(DpxWriter, MediaInfoReadsTheHeaders) {
  if (!fs::exists("/usr/bin/mediainfo")) GTEST_SKIP() << "mediainfo is not installed";
  fx::TempDir dir("dpxwriter");
  struct Case {
    int32_t format;
    const char* view;  // bit depth, byte order, packing, components
    int rowBits;       // bits of a pixel in a file row
  };
  const Case cases[] = {{kPixelFormatRgb10, "10|Big|Filled B|RGB", 32},  {kPixelFormatRgb10Dpx, "10|Big|Filled A|RGB", 32},
                        {kPixelFormatRgb10Le, "10|Big|Filled A|RGB", 32}, {kPixelFormatRgb12, "12|Big|Filled A|RGBA", 64},
                        {kPixelFormatRgb12Packed, "12|Big|Packed|RGB", 36}, {kPixelFormatRgb16, "16|Big|Packed|RGB", 48},
                        {kPixelFormatB64a, "16|Big|Packed|RGB", 48}};
  for (const Case& c : cases) {
    for (const int width : {3, 101}) {
      SCOPED_TRACE(std::to_string(c.format) + " at " + std::to_string(width));
      const fs::path folder = dir / (std::to_string(c.format) + "_" + std::to_string(width));
      TRVFilter* w = writerFor(folder, c.format, width, 3, 30000, 1001, 1);
      ASSERT_NE(w, nullptr);
      ASSERT_EQ(sendFrame(w, randomPicture(c.format, width, 3, 9), trv::rowBytes(width, c.format), 107895), kStatusOk);
      w->release();
      const fs::path file = folder / (folder.filename().string() + ".00107895.dpx");
      const auto info = fx::runProgram(
          "/usr/bin/mediainfo",
          {"--Inform=Image;%Width%|%Height%|%BitDepth%|%Format_Settings_Endianness%|%Format_Settings_Packing%|"
           "%ColorSpace%|%FrameRate%|%StreamSize%",
           file.string()});
      const size_t bytes = 2048 + size_t(3) * ((size_t(c.rowBits) * width + 31) / 32 * 4);
      EXPECT_EQ(info.out, std::to_string(width) + "|3|" + c.view + "|29.970|" + std::to_string(bytes) + "\n");
      EXPECT_EQ(fs::file_size(file), bytes);
      const std::string frames = fx::ffprobe(file, {"-show_frames"});
      EXPECT_NE(frames.find("TAG:timecode=01:00:00;03"), std::string::npos) << frames;
    }
  }
}

// The colour codes follow the picture size: a 525-line picture is NTSC in
// its transfer and its colorimetric code alike, not PAL primaries with an
// NTSC transfer, as FFmpeg and MediaInfo read them.
TEST(DpxWriter, ColourFieldsFollowThePictureSize) {
  fx::TempDir dir("dpxwriter");
  struct Case {
    int width, height;
    const char* ffmpeg;     // primaries and transfer as FFmpeg names them
    const char* mediainfo;  // the same as MediaInfo names them
  };
  const Case cases[] = {
      {720, 486, "smpte170m|smpte170m", "BT.601 NTSC|Composite NTSC"},
      {720, 480, "smpte170m|smpte170m", "BT.601 NTSC|Composite NTSC"},
      {720, 576, "bt470bg|bt470bg", "BT.601 PAL|Composite PAL"},
      {1920, 1080, "bt709|bt709", "BT.709|SMPTE 274M"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const fs::path folder = dir / (std::to_string(c.width) + "x" + std::to_string(c.height));
    TRVFilter* w = writerFor(folder, kPixelFormatRgb10Dpx, c.width, c.height, 30000, 1001);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(sendFrame(w, randomPicture(kPixelFormatRgb10Dpx, c.width, c.height, 3),
                        trv::rowBytes(c.width, kPixelFormatRgb10Dpx), 90000),
              kStatusOk);
    w->release();
    const fs::path file = folder / (folder.filename().string() + ".00090000.dpx");
    EXPECT_EQ(fx::ffprobe(file, {"-v", "error", "-show_entries", "stream=color_primaries,color_transfer", "-of",
                                 "compact=p=0:nk=1"}),
              std::string(c.ffmpeg) + "\n");
    if (!fs::exists("/usr/bin/mediainfo")) continue;
    const auto info = fx::runProgram("/usr/bin/mediainfo",
                                     {"--Inform=Image;%colour_primaries%|%transfer_characteristics%", file.string()});
    EXPECT_EQ(info.out, std::string(c.mediainfo) + "\n");
  }
}

// Our own reader gives back the rate, the time codes and the values; the
// same time code twice is refused rather than replacing a frame.
TEST(DpxWriter, OwnReaderReadsWhatItWrites) {
  fx::TempDir dir("dpxwriter");
  const int width = 101, height = 3;
  TRVFilter* w = writerFor(dir / "seq", kPixelFormatRgb10, width, height, 25, 1);
  ASSERT_NE(w, nullptr);
  std::vector<std::string> pictures;
  for (int f = 0; f < 2; ++f) {
    pictures.push_back(randomPicture(kPixelFormatRgb10, width, height, 5u + f));
    ASSERT_EQ(sendFrame(w, pictures.back(), trv::rowBytes(width, kPixelFormatRgb10), 90000 + f), kStatusOk);
  }
  EXPECT_EQ(sendFrame(w, pictures[0], trv::rowBytes(width, kPixelFormatRgb10), 90000), kStatusWriteError);
  EXPECT_EQ(w->endOfStream(0, 0), kStatusOk);
  w->release();
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "seq")) ++entries;
  EXPECT_EQ(entries, 2u);
  TRVFileInfo* info = nullptr;
  ASSERT_EQ(core()->createFileInfo(&info, (dir / "seq").wstring().c_str()), kStatusOk);
  EXPECT_EQ(info->getRateNumerator(), 25000);
  EXPECT_EQ(info->getTimecode(), 90000);
  EXPECT_EQ(info->getDuration(), 2);
  EXPECT_EQ(info->getColorSpace(), kPixelFormatRgb10Dpx);
  info->release();
  TRVReader* r = nullptr;
  ASSERT_EQ(makeReader(dir / "seq", &r), kStatusOk);
  TRVSample* s = nullptr;
  ASSERT_EQ(r->read(1, &s, 1), kStatusOk);
  EXPECT_EQ(s->getTimecode(), 90001);
  const auto* rows = static_cast<const uint8_t*>(s->getVideo()->getBuffer(0));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const Pixel a = pixelAt(rows + y * s->getVideo()->getStride(0), kPixelFormatRgb10Dpx, x);
      const Pixel b = pixelAt(reinterpret_cast<const uint8_t*>(pictures[1].data()) +
                                  y * trv::rowBytes(width, kPixelFormatRgb10),
                              kPixelFormatRgb10, x);
      ASSERT_EQ(std::make_tuple(a.r, a.g, a.b), std::make_tuple(b.r, b.g, b.b)) << x << "," << y;
    }
  s->release();
  r->release();
}

// Drop-frame time codes are marked in the file: FFmpeg reads each frame's
// time code as written, and our reader counts them back as drop frame.
TEST(DpxWriter, DropFrameTimecodes) {
  fx::TempDir dir("dpxwriter");
  struct Case {
    int32_t num, rate;
    int64_t first;
    const char* text;
  };
  for (const Case& c : {Case{30000, 30, 1798, "00:00:59;28"}, Case{60000, 60, 3596, "00:00:59;56"}}) {
    SCOPED_TRACE(c.rate);
    const fs::path folder = dir / std::to_string(c.rate);
    TRVFilter* w = writerFor(folder, kPixelFormatRgb10Dpx, 8, 2, c.num, 1001, 1);
    const std::string picture = randomPicture(kPixelFormatRgb10Dpx, 8, 2, 3);
    for (int f = 0; f < 6; ++f)
      ASSERT_EQ(sendFrame(w, picture, trv::rowBytes(8, kPixelFormatRgb10Dpx), int32_t(c.first + f)), kStatusOk);
    w->release();
    std::vector<std::string> expected;
    for (int f = 0; f < 6; ++f) expected.push_back(trv::timecodeText(trv::framesToTimecode(c.first + f, c.rate, true)));
    EXPECT_EQ(expected[0], c.text);
    for (int f = 0; f < 6; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "%08lld.dpx", static_cast<long long>(c.first + f));
      const std::string frames = fx::ffprobe(folder / (folder.filename().string() + "." + name), {"-show_frames"});
      const size_t at = frames.find("TAG:timecode=");
      ASSERT_NE(at, std::string::npos) << frames;
      EXPECT_EQ(frames.substr(at + 13, 11), expected[f]) << f;
    }
    TRVFileInfo* info = nullptr;
    ASSERT_EQ(core()->createFileInfo(&info, folder.wstring().c_str()), kStatusOk);
    EXPECT_EQ(info->getDropFlag(), 1);
    EXPECT_EQ(info->getTimecode(), c.first);
    info->release();
  }
}

// Hours count within a day in the header, as time code readers take them;
// the file name keeps the whole count.
TEST(DpxWriter, TimecodesPastADayWrapTheHours) {
  fx::TempDir dir("dpxwriter");
  struct Case {
    int32_t num, count;
    const char* text;
  };
  for (const Case& c : {Case{25, 25 * 90000, "01:00:00:00"}, Case{25, 100 * 90000 + 3, "04:00:00:03"},
                        Case{50, 100 * 180000 + 1, "04:00:00:01"}}) {
    SCOPED_TRACE(c.count);
    const fs::path folder = dir / std::to_string(c.count);
    TRVFilter* w = writerFor(folder, kPixelFormatRgb10Dpx, 8, 2, c.num, 1);
    ASSERT_NE(w, nullptr);
    const std::string picture = randomPicture(kPixelFormatRgb10Dpx, 8, 2, 3);
    ASSERT_EQ(sendFrame(w, picture, trv::rowBytes(8, kPixelFormatRgb10Dpx), c.count), kStatusOk);
    w->release();
    char name[32];
    std::snprintf(name, sizeof name, ".%08d.dpx", c.count);
    const std::string frames = fx::ffprobe(folder / (folder.filename().string() + name), {"-show_frames"});
    const size_t at = frames.find("TAG:timecode=");
    ASSERT_NE(at, std::string::npos) << frames;
    EXPECT_EQ(frames.substr(at + 13, 11), c.text);
  }
}

// A running time code that starts the day again after its last frame: the
// names go on counting, so our reader takes the frames back in the order
// they came, while each header holds the time code of the day. A time code
// that steps back anywhere else is still the same file again.
TEST(DpxWriter, NamesKeepCountingPastMidnight) {
  fx::TempDir dir("dpxwriter");
  struct Case {
    int32_t num, den, drop;
    const char* lastOfTheDay;
  };
  for (const Case& c : {Case{25, 1, 0, "23:59:59:24"}, Case{30000, 1001, 1, "23:59:59;29"}}) {
    const int32_t rate = (c.num + c.den / 2) / c.den;
    const int64_t day = trv::framesPerDay(rate, c.drop != 0);
    SCOPED_TRACE(day);
    const fs::path folder = dir / std::to_string(rate);
    TRVFilter* w = writerFor(folder, kPixelFormatRgb10Dpx, 8, 2, c.num, c.den, c.drop);
    ASSERT_NE(w, nullptr);
    const int32_t timecodes[] = {int32_t(day - 2), int32_t(day - 1), 0, 1};
    for (int f = 0; f < 4; ++f)
      ASSERT_EQ(sendFrame(w, randomPicture(kPixelFormatRgb10Dpx, 8, 2, 40u + f), trv::rowBytes(8, kPixelFormatRgb10Dpx),
                          timecodes[f]),
                kStatusOk);
    EXPECT_EQ(sendFrame(w, randomPicture(kPixelFormatRgb10Dpx, 8, 2, 40u), trv::rowBytes(8, kPixelFormatRgb10Dpx), 0),
              kStatusWriteError);
    w->release();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (int64_t f = 0; f < 4; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, ".%08lld.dpx", static_cast<long long>(day - 2 + f));
      expected.push_back(folder.filename().string() + name);
    }
    EXPECT_EQ(names, expected);
    const auto timecodeOf = [&](const std::string& name) {
      const std::string frames = fx::ffprobe(folder / name, {"-show_frames"});
      const size_t at = frames.find("TAG:timecode=");
      return at == std::string::npos ? frames : frames.substr(at + 13, 11);
    };
    EXPECT_EQ(timecodeOf(expected[1]), c.lastOfTheDay);
    EXPECT_EQ(timecodeOf(expected[2]), c.drop ? "00:00:00;00" : "00:00:00:00");
    TRVReader* r = nullptr;
    ASSERT_EQ(makeReader(folder, &r), kStatusOk);
    for (int32_t f = 0; f < 4; ++f) {
      TRVSample* s = nullptr;
      ASSERT_EQ(r->read(f, &s, 1), kStatusOk);
      EXPECT_EQ(s->getTimecode(), timecodes[f]) << f;
      const std::string picture = randomPicture(kPixelFormatRgb10Dpx, 8, 2, 40u + f);
      const auto* rows = static_cast<const uint8_t*>(s->getVideo()->getBuffer(0));
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x) {
          const Pixel a = pixelAt(rows + y * s->getVideo()->getStride(0), kPixelFormatRgb10Dpx, x);
          const Pixel b = pixelAt(reinterpret_cast<const uint8_t*>(picture.data()) +
                                      y * trv::rowBytes(8, kPixelFormatRgb10Dpx),
                                  kPixelFormatRgb10Dpx, x);
          ASSERT_EQ(std::make_tuple(a.r, a.g, a.b), std::make_tuple(b.r, b.g, b.b)) << f << ": " << x << "," << y;
        }
      s->release();
    }
    r->release();
  }
}

TEST(DpxWriter, RefusesFormatsItCannotDescribe) {
  fx::TempDir dir("dpxwriter");
  for (const int32_t format : {kPixelFormatYuv8, kPixelFormatYuv10, kPixelFormatBgra8}) {
    TRVFilter* w = writerFor(dir / "seq", format, 64, 2, 25, 1);
    EXPECT_EQ(sendFrame(w, std::string(4096, '\0'), 1024, 1), kStatusUnsupportedColorSpace);
    w->release();
  }
  EXPECT_TRUE(fs::is_empty(dir / "seq"));
}

TEST(DpxWriter, RefusesFramesItCannotName) {
  fx::TempDir dir("dpxwriter");
  TRVFilter* w = makeWriter(dir / "seq");
  ASSERT_NE(w, nullptr);
  setProperty(w, trv::makeProperty(trv::prop::PixelFormat{kPropPixelFormat, kPixelFormatRgb10Dpx}));
  setProperty(w, trv::makeProperty(trv::prop::FrameGeometry{kPropFrameGeometry, 16, 1, 0}));
  EXPECT_EQ(sendFrame(w, std::string(64, '\0'), 64, 1), kStatusWrongData);  // no frame rate yet
  setProperty(w, trv::makeProperty(trv::prop::FrameRate{kPropFrameRate, 30000, 1001}));
  EXPECT_EQ(sendFrame(w, std::string(64, '\0'), 64, 1), kStatusWriteError);  // the folder does not exist
  TRVSample* empty = nullptr;
  trv::createSample(&empty, nullptr, nullptr, nullptr, nullptr, 0, 0, 1, 0, 0);
  EXPECT_EQ(w->process(empty), kStatusWrongData);
  empty->release();
  w->release();
  TRVFilter* longName = writerFor(dir / std::string(200, 'n'), kPixelFormatRgb10Dpx, 16, 1, 25, 1);
  EXPECT_EQ(sendFrame(longName, std::string(64, '\0'), 64, 1), kStatusWriteError);
  longName->release();
}

// A file-size limit makes the write fail part-way, as a full disk does: the
// frame is an error and leaves neither a partial file nor a temporary one.
TEST(DpxWriter, AFailedWriteIsAnErrorAndLeavesNoFile) {
  fx::TempDir dir("dpxwriter");
  fs::create_directory(dir / "seq");
  TRVFilter* w = writerFor(dir / "seq", kPixelFormatRgb10Dpx, 256, 300, 25, 1);
  TRVStatus status = kStatusOk;
  {
    const fx::FileSizeLimit limit(100000);
    status = sendFrame(w, std::string(300 * 1024, 'x'), 1024, 5);
  }
  w->release();
  EXPECT_EQ(status, kStatusWriteError);
  EXPECT_TRUE(fs::is_empty(dir / "seq"));
}

// Frame files with names up to the file system's 255 bytes are written: the
// temporary name beside them is cut to fit, at a whole character.
TEST(DpxWriter, FramesWithLongNamesAreWritten) {
  fx::TempDir dir("dpxwriter");
  std::string japanese;
  for (int i = 0; i < 80; ++i) japanese += "\xe5\x90\x8d";  // 名: 240 bytes, 253 with ".00000001.dpx"
  for (const std::string& base : {std::string("seq"), std::string(100, 'a'), japanese}) {
    SCOPED_TRACE(base.size());
    const fs::path folder = dir / base;
    TRVFilter* w = writerFor(folder, kPixelFormatRgb10Dpx, 8, 2, 25, 1);
    ASSERT_NE(w, nullptr);
    const TRVStatus status = sendFrame(w, randomPicture(kPixelFormatRgb10Dpx, 8, 2, 3), trv::rowBytes(8, kPixelFormatRgb10Dpx), 1);
    w->release();
    ASSERT_EQ(status, kStatusOk);
    const fs::path file = folder / (base + ".00000001.dpx");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, 1u);
    EXPECT_EQ(fx::ffprobe(file, {"-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0"}), "dpx,8,2\n");
  }
}

TRVFilter* insertWriter(const fs::path& folder, int32_t position) {
  static auto create = pluginExport<TRVCreateWithPathFunction>("trvdpxinsert.so", "CreateWriter");
  TRVFilter* w = nullptr;
  if (create(&w, folder.wstring().c_str()) != kStatusOk) return nullptr;
  setProperty(w, trv::makeProperty(trv::prop::InsertPosition{kPropInsertPosition, position}));
  return w;
}

// Bytes of two files that differ, as `cmp -l` lists them: first and last.
std::pair<size_t, size_t> changedRange(const std::string& a, const std::string& b) {
  size_t first = std::string::npos, last = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (a[i] != b[i]) {
      if (first == std::string::npos) first = i;
      last = i;
    }
  return {first, last};
}

// A 101-wide FFmpeg sequence in a folder that also holds one of our files
// (picture offset 2048 against FFmpeg's 1664): each frame is repacked into
// its target's rows at its target's offset; only picture bytes change.
TEST(DpxInsertWriter, OverwritesPicturesAndKeepsHeaders) {
  const int width = 101, height = 7;
  const fs::path source = sequence("gbrp10be", width, height, 3);
  fx::TempDir dir("dpxinsert");
  for (const auto& e : fs::directory_iterator(source)) fs::copy_file(e.path(), dir / e.path().filename().string());
  {
    TRVFilter* w = writerFor(dir / "ours", kPixelFormatRgb10Dpx, width, height, 25, 1);
    ASSERT_EQ(sendFrame(w, randomPicture(kPixelFormatRgb10Dpx, width, height, 9),
                        trv::rowBytes(width, kPixelFormatRgb10Dpx), 4),
              kStatusOk);
    w->release();
    fs::rename(dir / "ours" / "ours.00000004.dpx", dir / "frame_00004.dpx");
  }
  std::vector<std::string> before;
  for (int f = 1; f <= 4; ++f) before.push_back(fx::readFile(dir / ("frame_0000" + std::to_string(f) + ".dpx")));
  const int32_t stride = trv::rowBytes(width, kPixelFormatRgb10Dpx);
  std::vector<std::string> pictures;
  for (int f = 0; f < 3; ++f) pictures.push_back(randomPicture(kPixelFormatRgb10Dpx, width, height, 40u + f));
  {
    // A frame a row short fills no picture: the insert fails, nothing written.
    TRVFilter* shortOne = insertWriter(dir.path(), 1);
    ASSERT_NE(shortOne, nullptr);
    EXPECT_EQ(sendFrame(shortOne, pictures[0].substr(0, pictures[0].size() - stride), stride, 0), kStatusWriteError);
    EXPECT_EQ(sendFrame(shortOne, pictures[0], stride, 0), kStatusWriteError);
    shortOne->release();
    EXPECT_TRUE(fx::readFile(dir / "frame_00002.dpx") == before[1]);
  }
  TRVFilter* w = insertWriter(dir.path(), 1);
  ASSERT_NE(w, nullptr);
  for (int f = 0; f < 3; ++f) ASSERT_EQ(sendFrame(w, pictures[f], stride, f), kStatusOk);
  EXPECT_EQ(sendFrame(w, pictures[0], stride, 3), kStatusAllBits);  // past the last file
  w->release();
  EXPECT_TRUE(fx::readFile(dir / "frame_00001.dpx") == before[0]);
  for (int f = 1; f < 4; ++f) {
    SCOPED_TRACE(f);
    const fs::path file = dir / ("frame_0000" + std::to_string(f + 1) + ".dpx");
    const std::string after = fx::readFile(file);
    ASSERT_EQ(after.size(), before[f].size());
    const size_t offset = be32(reinterpret_cast<const uint8_t*>(after.data()) + 4);
    EXPECT_EQ(offset, f < 3 ? 1664u : 2048u);
    const auto [first, last] = changedRange(before[f], after);
    EXPECT_GE(first, offset);
    EXPECT_LT(last, offset + size_t(width) * 4 * height);
    const std::string planes = ffmpegDecode(file, "gbrp10le");
    ASSERT_EQ(planes.size(), size_t(width) * height * 6);
    expectPicture(reinterpret_cast<const uint8_t*>(pictures[f - 1].data()), stride, kPixelFormatRgb10Dpx, width,
                  height, planes.data());
  }
}

// An overwrite that fails part-way (a file-size limit, as a failing disk)
// is a write error, not the end of the sequence.
TEST(DpxInsertWriter, AFailedOverwriteIsAWriteError) {
  const int width = 33, height = 3;
  const fs::path source = sequence("gbrp10be", width, height, 1);
  fx::TempDir dir("dpxinsert");
  fs::copy_file(source / "frame_00001.dpx", dir / "frame_00001.dpx");
  TRVFilter* w = insertWriter(dir.path(), 0);
  ASSERT_NE(w, nullptr);
  TRVStatus status = kStatusOk;
  {
    const fx::FileSizeLimit limit(1000);  // below the picture offset
    status = sendFrame(w, randomPicture(kPixelFormatRgb10Dpx, width, height, 5),
                       trv::rowBytes(width, kPixelFormatRgb10Dpx), 0);
  }
  w->release();
  EXPECT_EQ(status, kStatusWriteError);
}

// A disk that fills while a several-frame insert writes its last frame (a
// file-size limit inside that frame's picture, which lies further into its
// file than those of FFmpeg's frames before it): the frame is a write
// error, and the frames written before it go back too, so every frame file
// is as it was and no journal stays beside them.
TEST(DpxInsertWriter, AFrameThatFailsPutsBackTheFramesBeforeIt) {
  const int width = 33, height = 3;
  const int32_t stride = trv::rowBytes(width, kPixelFormatRgb10Dpx);
  const fs::path source = sequence("gbrp10be", width, height, 3);
  const struct {
    const char* name;
    size_t intoPicture;  // where the limit lies in the last frame's picture
  } cases[] = {{"in its first row", 20}, {"in its last row", 390}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir("dpxinsert");
    for (const auto& e : fs::directory_iterator(source)) fs::copy_file(e.path(), dir / e.path().filename().string());
    {
      TRVFilter* w = writerFor(dir / "ours", kPixelFormatRgb10Dpx, width, height, 25, 1);
      ASSERT_EQ(sendFrame(w, randomPicture(kPixelFormatRgb10Dpx, width, height, 9), stride, 4), kStatusOk);
      w->release();
      fs::rename(dir / "ours" / "ours.00000004.dpx", dir / "frame_00004.dpx");
      fs::remove(dir / "ours");
    }
    std::vector<std::string> before;
    for (int f = 1; f <= 4; ++f) before.push_back(fx::readFile(dir / ("frame_0000" + std::to_string(f) + ".dpx")));
    const size_t last = be32(reinterpret_cast<const uint8_t*>(before[3].data()) + 4);
    const size_t limit = last + c.intoPicture;
    for (int f = 0; f < 3; ++f) ASSERT_LE(before[f].size(), limit) << "frame " << f;
    ASSERT_GT(before[3].size(), limit);
    TRVFilter* w = insertWriter(dir.path(), 0);
    ASSERT_NE(w, nullptr);
    std::vector<TRVStatus> statuses;
    {
      const fx::FileSizeLimit cap(limit);
      for (int f = 0; f < 4; ++f)
        statuses.push_back(sendFrame(w, randomPicture(kPixelFormatRgb10Dpx, width, height, 60u + f), stride, f));
    }
    EXPECT_EQ(w->endOfStream(1, 0), kStatusOk);
    w->release();
    EXPECT_EQ(statuses, (std::vector<TRVStatus>{kStatusOk, kStatusOk, kStatusOk, kStatusWriteError}));
    for (int f = 0; f < 4; ++f)
      EXPECT_TRUE(fx::readFile(dir / ("frame_0000" + std::to_string(f + 1) + ".dpx")) == before[f]) << "frame " << f;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4);
  }
}

// A run that ends elsewhere with a failure (a source that fails after two
// frames) or a stop leaves every frame file as it was and no journal beside
// them, and the chain behind is told that status; a run that ends well
// keeps its frames.
TEST(DpxInsertWriter, ARunThatEndsInFailureOrAStopPutsBackItsFrames) {
  const int width = 33, height = 3;
  const int32_t stride = trv::rowBytes(width, kPixelFormatRgb10Dpx);
  const fs::path source = sequence("gbrp10be", width, height, 3);
  const struct {
    const char* name;
    int frames;
    int32_t endStatus;
    bool kept;
  } cases[] = {
      {"source_failing_after_two_frames", 2, int32_t(kStatusReadError), false},
      {"stopped_by_the_user", 3, int32_t(kStatusAbortedByUser), false},
      {"complete", 2, int32_t(kStatusOk), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir("dpxinsert");
    for (const auto& e : fs::directory_iterator(source)) fs::copy_file(e.path(), dir / e.path().filename().string());
    std::vector<std::string> before;
    for (int f = 1; f <= 3; ++f) before.push_back(fx::readFile(dir / ("frame_0000" + std::to_string(f) + ".dpx")));
    TRVFilter* w = insertWriter(dir.path(), 0);
    ASSERT_NE(w, nullptr);
    auto* behind = new vorlan::test::EndStatusFilter();
    ASSERT_EQ(w->append(behind), kStatusOk);
    for (int f = 0; f < c.frames; ++f)
      ASSERT_EQ(sendFrame(w, randomPicture(kPixelFormatRgb10Dpx, width, height, 80u + f), stride, f), kStatusOk);
    w->endOfStream(1, c.endStatus);
    w->release();
    EXPECT_EQ(behind->told, c.endStatus);
    behind->release();
    for (int f = 0; f < 3; ++f) {
      const bool same = fx::readFile(dir / ("frame_0000" + std::to_string(f + 1) + ".dpx")) == before[f];
      EXPECT_EQ(same, !(c.kept && f < c.frames)) << "frame " << f;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
  }
}

// A little-endian target takes the frame in its own byte order.
TEST(DpxInsertWriter, LittleEndianTargets) {
  const int width = 33, height = 3;
  const fs::path source = sequence("gbrp10le", width, height, 1);
  fx::TempDir dir("dpxinsert");
  fs::copy_file(source / "frame_00001.dpx", dir / "frame_00001.dpx");
  TRVFilter* w = insertWriter(dir.path(), 0);
  const std::string picture = randomPicture(kPixelFormatRgb10Le, width, height, 77);
  ASSERT_EQ(sendFrame(w, picture, trv::rowBytes(width, kPixelFormatRgb10Le), 0), kStatusOk);
  w->release();
  const std::string planes = ffmpegDecode(dir / "frame_00001.dpx", "gbrp10le");
  ASSERT_EQ(planes.size(), size_t(width) * height * 6);
  expectPicture(reinterpret_cast<const uint8_t*>(picture.data()), trv::rowBytes(width, kPixelFormatRgb10Le),
                kPixelFormatRgb10Le, width, height, planes.data());
}

// The frames of an insert come in the size and format of the sequence's
// first file. A later target of another byte order or another width cannot
// take them: that frame is a write error, and the frames before it go back,
// rather than its picture being rewritten from bytes of another layout.
TEST(DpxInsertWriter, TargetsUnlikeTheFirstFileAreRefused) {
  const int width = 33, height = 5;
  const int32_t stride = trv::rowBytes(width, kPixelFormatRgb10Dpx);
  const struct {
    const char* name;
    std::string pixFmt;
    int width;
  } cases[] = {{"little_endian", "gbrp10le", width}, {"narrower", "gbrp10be", width - 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir("dpxinsert");
    fs::copy_file(sequence("gbrp10be", width, height, 1) / "frame_00001.dpx", dir / "frame_00001.dpx");
    fs::copy_file(sequence(c.pixFmt, c.width, height, 1) / "frame_00001.dpx", dir / "frame_00002.dpx");
    const std::string before[] = {fx::readFile(dir / "frame_00001.dpx"), fx::readFile(dir / "frame_00002.dpx")};
    TRVFilter* w = insertWriter(dir.path(), 0);
    ASSERT_NE(w, nullptr);
    auto* lines = new vorlan::test::CapturingLogger();
    setProperty(w, trv::makeProperty(trv::prop::Logger{kPropLogger, lines}));
    EXPECT_EQ(sendFrame(w, randomPicture(kPixelFormatRgb10Dpx, width, height, 90), stride, 0), kStatusOk);
    EXPECT_EQ(sendFrame(w, randomPicture(kPixelFormatRgb10Dpx, width, height, 91), stride, 1), kStatusWriteError);
    w->endOfStream(1, 0);
    w->release();
    EXPECT_NE(lines->find("frame_00002.dpx"), nullptr);
    lines->release();
    EXPECT_TRUE(fx::readFile(dir / "frame_00001.dpx") == before[0]);
    EXPECT_TRUE(fx::readFile(dir / "frame_00002.dpx") == before[1]);
  }
}

// A target whose 16-bit rows end where their values end (as ImageMagick
// writes them) takes the frame in those rows and keeps its size.
TEST(DpxInsertWriter, RowsThatDoNotEndOnAWord) {
  const int width = 33, height = 5;
  const std::string bytes = fx::readFile(sequence("rgb48be", width, height, 1) / "frame_00001.dpx");
  const size_t offset = be32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4);
  const size_t row = size_t(width) * 6, paddedRow = (row + 3) / 4 * 4;
  std::string unpadded = bytes.substr(0, offset);
  for (int y = 0; y < height; ++y) unpadded += bytes.substr(offset + y * paddedRow, row);
  fx::TempDir dir("dpxinsert");
  fx::writeFile(dir / "frame_00001.dpx", unpadded);
  TRVFilter* w = insertWriter(dir.path(), 0);
  ASSERT_NE(w, nullptr);
  const std::string picture = randomPicture(kPixelFormatB64a, width, height, 78);
  ASSERT_EQ(sendFrame(w, picture, trv::rowBytes(width, kPixelFormatB64a), 0), kStatusOk);
  w->release();
  const std::string after = fx::readFile(dir / "frame_00001.dpx");
  ASSERT_EQ(after.size(), unpadded.size());
  EXPECT_EQ(after.substr(0, offset), unpadded.substr(0, offset));
  const std::string planes = ffmpegDecode(dir / "frame_00001.dpx", "gbrp16le");
  ASSERT_EQ(planes.size(), size_t(width) * height * 6);
  expectPicture(reinterpret_cast<const uint8_t*>(picture.data()), trv::rowBytes(width, kPixelFormatB64a),
                kPixelFormatB64a, width, height, planes.data());
}

// Picture offsets a header cannot mean: one inside the very fields that
// give the offset and the magic, and one past the end of the file. Such a
// frame file is neither read as a picture (the header's own bytes would be
// delivered as one) nor overwritten by an insert (which would write over
// its header); the frames before it go back.
TEST(DpxInsertWriter, PictureOffsetsInsideTheHeaderOrPastTheFileAreRefused) {
  const int width = 64, height = 8;
  const int32_t stride = trv::rowBytes(width, kPixelFormatRgb10Dpx);
  const fs::path source = sequence("gbrp10be", width, height, 2);
  const struct {
    const char* name;
    uint32_t offset;
  } cases[] = {{"at_the_magic", 0}, {"at_the_offset_field", 4}, {"past_the_file", 0x7FFFFFF0u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir("dpxoffsets");
    fs::copy_file(source / "frame_00001.dpx", dir / "frame_00001.dpx");
    std::string hostile = fx::readFile(source / "frame_00002.dpx");
    for (int b = 0; b < 4; ++b) hostile[4 + b] = static_cast<char>(c.offset >> (24 - 8 * b));
    fx::writeFile(dir / "frame_00002.dpx", hostile);
    const std::string before[] = {fx::readFile(dir / "frame_00001.dpx"), hostile};

    TRVReader* r = nullptr;
    ASSERT_EQ(makeReader(dir.path(), &r), kStatusOk);
    TRVSample* s = nullptr;
    EXPECT_EQ(r->read(1, &s, 1), kStatusAllBits);
    EXPECT_EQ(s, nullptr);
    if (s != nullptr) s->release();
    r->release();

    TRVFilter* w = insertWriter(dir.path(), 0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(sendFrame(w, randomPicture(kPixelFormatRgb10Dpx, width, height, 31), stride, 0), kStatusOk);
    EXPECT_EQ(sendFrame(w, randomPicture(kPixelFormatRgb10Dpx, width, height, 32), stride, 1), kStatusWriteError);
    w->endOfStream(1, 0);
    w->release();
    EXPECT_TRUE(fx::readFile(dir / "frame_00001.dpx") == before[0]);
    EXPECT_TRUE(fx::readFile(dir / "frame_00002.dpx") == before[1]);
  }
}

// Rows of 16-bit values are told apart by the header's file size as well as
// the file's own: FFmpeg's file (word-ended rows, its size in the header)
// that lost its last bytes is a failed read and a refused insert target,
// never its rows read or overwritten as unpadded ones; ImageMagick's rows
// (which end with their values, the header giving that size) followed by
// bytes past the picture still read as those rows.
TEST(DpxReader, RowsAreTakenAsTheHeadersFileSizeGivesThem) {
  const int w = 33, h = 5;
  const size_t row = size_t(w) * 3 * 2, paddedRow = (row + 3) / 4 * 4;
  struct Case {
    std::string pixFmt;
    int32_t format;
  };
  for (const Case& c : {Case{"rgb48be", kPixelFormatB64a}, Case{"rgb48le", kPixelFormatRgb16},
                        Case{"gbrp12be", kPixelFormatRgb12}, Case{"gbrp12le", kPixelFormatRgb12}}) {
    const fs::path source = sequence(c.pixFmt, w, h, 1);
    const std::string bytes = fx::readFile(source / "frame_00001.dpx");
    const bool big = bytes.substr(0, 4) == "SDPX";
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t offset = big ? be32(p + 4) : le32(p + 4);
    ASSERT_EQ(bytes.size(), offset + paddedRow * h);
    ASSERT_EQ(big ? be32(p + 16) : le32(p + 16), bytes.size());
    std::string unpadded = bytes.substr(0, offset);
    for (int y = 0; y < h; ++y) unpadded += bytes.substr(offset + y * paddedRow, row);
    const uint32_t size = static_cast<uint32_t>(unpadded.size());
    for (int b = 0; b < 4; ++b) unpadded[16 + b] = static_cast<char>(size >> (big ? 24 - 8 * b : 8 * b));
    unpadded += std::string(2 * h + 6, '\0');
    const struct {
      std::string name, file;
      bool reads;
    } cases[] = {{"cut_by_one_byte", bytes.substr(0, bytes.size() - 1), false},
                 {"cut_by_three_bytes", bytes.substr(0, bytes.size() - 3), false},
                 {"unpadded_with_bytes_after", unpadded, true}};
    for (const auto& k : cases) {
      SCOPED_TRACE(c.pixFmt + " " + k.name);
      fx::TempDir dir("dpxfilesize");
      fx::writeFile(dir / "frame_00001.dpx", k.file);
      TRVReader* r = nullptr;
      ASSERT_EQ(makeReader(dir.path(), &r), kStatusOk);
      TRVSample* s = nullptr;
      EXPECT_EQ(r->read(0, &s, 1), k.reads ? kStatusOk : kStatusAllBits);
      if (s != nullptr) {
        const std::string planes = ffmpegDecode(source / "frame_00001.dpx", planarFormat(c.format, false));
        expectPicture(static_cast<const uint8_t*>(s->getVideo()->getBuffer(0)), s->getVideo()->getStride(0),
                      c.format, w, h, planes.data());
        s->release();
      }
      r->release();
      if (k.reads) continue;
      TRVFilter* wr = insertWriter(dir.path(), 0);
      ASSERT_NE(wr, nullptr);
      EXPECT_EQ(sendFrame(wr, randomPicture(c.format, w, h, 7), trv::rowBytes(w, c.format), 0), kStatusWriteError);
      wr->endOfStream(1, 0);
      wr->release();
      EXPECT_TRUE(fx::readFile(dir / "frame_00001.dpx") == k.file);
    }
  }
}

}  // namespace
