// In-place edits of a DNxHD OP1a file beside FFmpeg's only way to the same
// result, a stream copy of the whole file: a metadata edit (the header
// metadata alone), a restripe (4 bytes a frame) and an insert of a few
// frames, which costs the same in a file four times as long. A restripe of
// a long file beside the plain writes of the 4 bytes of each of its system
// items, where a restripe must write.
// VORLAN_BENCH_FULL=1 edits a file of about 2 GB and restripes one an hour
// long; by default a file of 120 MB and one a minute long.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <string>

#include "op1a_file_info.h"
#include "op1a_insert_writer.h"
#include "op1a_metadata_editor.h"
#include "op1a_restriper.h"
#include "vorlan/mxf/file.h"
#include "vorlan/mxf/klv.h"
#include "trv/glue/lib_info.h"
#include "trv/glue/sample.h"
#include "trv/identifiers.h"
#include "trv/property_payloads.h"
#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace fs = std::filesystem;
namespace fx = vorlan::test;

namespace {

fs::path dnxhd(int frames) {
  return fx::fixture({"edit_bench_" + std::to_string(frames) + ".mxf",
                      {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i",
                       "sine=sample_rate=48000", "-t", std::to_string(frames / 25) + "." + std::to_string(frames % 25 * 4),
                       "-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p", "-c:a", "pcm_s24le", "-ac", "2",
                       "-timecode", "10:00:00:00", "-f", "mxf"}});
}

template <typename P>
void send(TRVFilter& f, const P& payload) {
  TRVProperty r;
  r.put(payload);
  f.setProperty(&r);
}

TRVSample* emptySample(int32_t frame, int32_t timecode, TRVDataSample* video = nullptr) {
  TRVSample* s = nullptr;
  trv::createSample(&s, video, nullptr, nullptr, nullptr, 0, 0, 1000, frame, timecode);
  return s;
}

bool edit(const fs::path& file, int64_t afd) {
  TRVFilter* editor = nullptr;
  if (trv::createOpenedObject<vorlan::op1aedit::Op1aMetadataEditor>(
          &editor, file.wstring().c_str(), [](auto& e, const wchar_t* p) { return e.open(p); }) != 0)
    return false;
  auto* info = new vorlan::op1a::Op1aFileInfo();
  info->open(file.wstring().c_str());
  send(*editor, trv::prop::FileInfo{kPropFileInfo, info});
  send(*editor, trv::prop::Afd{kPropAfd, afd});
  TRVSample* s = emptySample(0, 0);
  const bool ok = editor->process(s) == 0;
  s->release();
  editor->endOfStream(1, 0);
  editor->release();
  info->release();
  return ok;
}

bool restripe(const fs::path& file, int32_t frames, int32_t start) {
  auto* r = new vorlan::op1ainsert::Op1aRestriper();
  r->setPath(file.wstring().c_str());
  send(*r, trv::prop::Timecode{kPropTimecode, 25, 0, 0, 0});
  bool ok = true;
  for (int32_t f = 0; f < frames && ok; ++f) {
    TRVSample* s = emptySample(f, start + f);
    ok = r->process(s) == 0;
    s->release();
  }
  ok = r->endOfStream(1, 0) == 0 && ok;
  r->release();
  return ok;
}

bool insert(const fs::path& file, const std::vector<uint8_t>& picture, int32_t at, int32_t count) {
  auto* info = new vorlan::op1a::Op1aFileInfo();
  info->open(file.wstring().c_str());
  TRVFilter* w = nullptr;
  if (trv::createOpenedObject<vorlan::op1ainsert::Op1aInsertWriter>(
          &w, file.wstring().c_str(), [](auto& x, const wchar_t* p) { return x.open(p); }) != 0)
    return false;
  send(*w, trv::prop::FileInfo{kPropFileInfo, info});
  send(*w, trv::prop::InsertPosition{kPropInsertPosition, at});
  send(*w, trv::prop::InsertType{kPropInsertType, kInsertVideo});
  bool ok = true;
  for (int32_t f = 0; f < count && ok; ++f) {
    TRVDataSample* v = nullptr;
    const uint32_t sizes[] = {uint32_t(picture.size())};
    trv::createDataSample(&v, nullptr, sizes, sizes, 1, nullptr, nullptr);
    std::memcpy(v->getBuffer(0), picture.data(), picture.size());
    TRVSample* s = emptySample(f, 0, v);
    v->release();
    ok = w->process(s) == 0;
    s->release();
  }
  ok = w->endOfStream(1, 0) == 0 && ok;
  w->release();
  info->release();
  return ok;
}

// Intra MPEG-2 of a small picture, `seconds` long: FFmpeg writes a system
// item in each content package.
fs::path longFile(int seconds) {
  return fx::fixture({"edit_bench_mpeg2_" + std::to_string(seconds) + "s.mxf",
                      {"-f", "lavfi", "-i", "color=c=gray:size=320x240:rate=25", "-t", std::to_string(seconds), "-c:v",
                       "mpeg2video", "-g", "1", "-b:v", "1M", "-timecode", "10:00:00:00", "-f", "mxf"}});
}

// The offsets of the time codes of every system metadata pack, with their
// bytes.
struct Packs {
  std::vector<uint64_t> at;
  std::vector<uint8_t> bytes;
};
Packs packTimecodes(const fs::path& file) {
  const vorlan::mxf::UL pack = vorlan::mxf::ul(
      {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x04, 0x01, 0x01, 0x00});
  Packs p;
  vorlan::mxf::File f(file, vorlan::mxf::File::Mode::Read);
  while (f.tell() < f.size()) {
    const vorlan::mxf::KlvHeader klv = vorlan::mxf::readKlvHeader(f);
    if (klv.key == pack && klv.length >= 45) {
      uint8_t tc[4];
      f.seek(klv.valueOffset() + 41);
      f.readExact(tc, 4);
      p.at.push_back(klv.valueOffset() + 41);
      p.bytes.insert(p.bytes.end(), tc, tc + 4);
    }
    f.seek(klv.endOffset());
  }
  return p;
}

// The plain writes a restripe must make: 4 bytes at each pack; with `sync`
// until they are on the disk.
bool writePacks(const fs::path& file, const Packs& p, bool sync) {
  const int fd = ::open(file.c_str(), O_WRONLY);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t i = 0; i < p.at.size(); ++i) ok = ::pwrite(fd, &p.bytes[4 * i], 4, off_t(p.at[i])) == 4 && ok;
  if (sync) ok = ::fdatasync(fd) == 0 && ok;
  return ::close(fd) == 0 && ok;
}

bool syncFile(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) return false;
  const bool ok = ::fdatasync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

std::vector<uint8_t> firstPicture(const fs::path& file, const fs::path& dir) {
  fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", file.string(), "-map", "0:v", "-frames:v", "1", "-c",
                                     "copy", "-f", "image2", (dir / "p.dnxhd").string()});
  std::ifstream in(dir / "p.dnxhd", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

int main() {
  const bool full = fx::fullBenchmark();
  // DNxHD 120 frames are about 0.6 MB: 3300 of them make 2 GB.
  const int frames = full ? 3300 : 200;
  fx::TempDir dir("op1aeditbench");
  const fs::path file = dir / "target.mxf";
  fs::copy_file(dnxhd(frames), file);
  const double mb = double(fs::file_size(file)) / 1e6;
  const fs::path copy = dir / "copy.mxf";
  auto rewrap = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"-v", "error", "-y", "-i", file.string(), "-map", "0", "-c", "copy"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-f", "mxf", copy.string()});
    fx::runProgram("/usr/bin/ffmpeg", args);
  };
  bool ok = true;

  int64_t afd = 10;
  const double edited = fx::bestSeconds(5, [&] {
    afd = afd == 10 ? 9 : 10;
    ok = edit(file, afd) && ok;
  });
  const double copied = fx::bestSeconds(2, [&] { rewrap({"-metadata", "title=x"}); });
  fx::printFigure("metadata edit of a " + std::to_string(int(mb)) + " MB OP1a file (s)", edited, copied, "s",
                  "ffmpeg -c copy", edited / copied, "ours < 0.1 s");

  int32_t start = 0;
  const double restriped = fx::bestSeconds(3, [&] {
    start += 25;
    ok = restripe(file, frames, start) && ok;
  });
  const double retimed = fx::bestSeconds(2, [&] { rewrap({"-timecode", "01:00:00:00"}); });
  fx::printFigure("restripe of " + std::to_string(frames) + " frames (s)", restriped, retimed, "s", "ffmpeg -c copy",
                  restriped / retimed, "ours <= peer");

  // A restripe of a long file against the writes it must make, in turns:
  // until the bytes are on the disk, and into the page cache alone.
  {
    const int seconds = full ? 3600 : 60;
    const fs::path longer = dir / "restripe.mxf";
    fs::copy_file(longFile(seconds), longer);
    const Packs packs = packTimecodes(longer);
    ok = packs.at.size() == size_t(seconds) * 25 && ok;
    syncFile(longer);
    for (bool sync : {true, false}) {
      const auto [ours, peer] = fx::bestInTurns(
          3,
          [&] {
            ok = restripe(longer, seconds * 25, start += 25) && ok;
            if (sync) ok = syncFile(longer) && ok;
          },
          [&] { ok = writePacks(longer, packs, sync) && ok; });
      fx::printFigure("restripe of a " + std::to_string(seconds) + " s OP1a file, speed of its 4-byte pack writes" +
                          (sync ? " to the disk" : " to the page cache") + " (s)",
                      ours, peer, "s", "pwrite of the same bytes", peer / ours, sync ? ">= 0.85" : "none (for the record)");
    }
  }

  // An insert of 5 frames into this file and into one a quarter as long.
  const std::vector<uint8_t> picture = firstPicture(file, dir.path());
  const fs::path shorter = dir / "shorter.mxf";
  fs::copy_file(dnxhd(frames / 4), shorter);
  const double large = fx::bestSeconds(3, [&] { ok = insert(file, picture, 10, 5) && ok; });
  const double small = fx::bestSeconds(3, [&] { ok = insert(shorter, picture, 10, 5) && ok; });
  fx::printFigure("insert of 5 frames into a file 4x as long (s)", large, small, "s", "the shorter file",
                  large / small, "ratio < 2 (O(frames), not O(file))");
  if (!ok) {
    std::fprintf(stderr, "an edit failed\n");
    return 1;
  }
  return 0;
}
