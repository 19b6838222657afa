// In-place edits of a DNxHD OP1a file beside FFmpeg's only way to the same
// result, a stream copy of the whole file: a metadata edit (the header
// metadata alone), a restripe (4 bytes a frame) and an insert of a few
// frames, which costs the same in a file four times as long.
// VORLAN_BENCH_FULL=1 edits a file of about 2 GB; by default one of 30 MB.
#include <cstring>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <string>

#include "op1a_file_info.h"
#include "op1a_insert_writer.h"
#include "op1a_metadata_editor.h"
#include "op1a_restriper.h"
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
  const int frames = full ? 3300 : 50;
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

  // An insert of 5 frames into this file and into one four times as long.
  const std::vector<uint8_t> picture = firstPicture(file, dir.path());
  const fs::path longer = dir / "longer.mxf";
  fs::copy_file(dnxhd(frames * 4), longer);
  const double small = fx::bestSeconds(3, [&] { ok = insert(file, picture, 10, 5) && ok; });
  const double large = fx::bestSeconds(3, [&] { ok = insert(longer, picture, 10, 5) && ok; });
  fx::printFigure("insert of 5 frames into a file 4x as long (s)", large, small, "s", "the shorter file",
                  large / small, "ratio < 2 (O(frames), not O(file))");
  if (!ok) {
    std::fprintf(stderr, "an edit failed\n");
    return 1;
  }
  return 0;
}
