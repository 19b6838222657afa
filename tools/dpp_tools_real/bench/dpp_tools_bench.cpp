// The DPP tools on our AS-11 files beside MediaInfo and md5sum, whole tool
// runs: an edit and a load touch only the header metadata, so a small and a
// large file take the same time; the extractor's checksum reads the file at
// md5sum's pace. By default the large file is ~90 MB; VORLAN_BENCH_FULL=1
// makes it ~2 GB.
#include <cstdio>
#include <functional>

#include "../tests/dpp_real_support.h"
#include "vorlan/testsupport/bench_figure.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;
using namespace vorlan::test::dpp;

// Fewer rounds for the checksum comparison, where each run reads the whole large file.
constexpr int kRounds = 5;
constexpr int kQuickRounds = 15;  // whole tool runs of a few milliseconds

// Owns the folders and builds the timed commands as callables. Those made by tool() keep a pointer
// to this object, so it must outlive them.
struct Bench {
  fx::TempDir home, work;

  // A long file: a short 1080p ProRes clip repeated without re-encoding.
  fs::path largeFile() const {
    const bool full = fx::fullBenchmark();
    const fs::path clip = fx::fixture({full ? "dpp_bench_hq_4s.mov" : "dpp_bench_proxy_4s.mov",
                                       {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i",
                                        "sine=frequency=440:sample_rate=48000", "-t", "4", "-c:v", "prores_ks",
                                        "-profile:v", full ? "3" : "0", "-c:a", "pcm_s24le", "-ac", "2"}});
    // The loop count is the number of repeats after the first pass. 59 gives 60 passes of 4 s, or
    // 240 s, and 8 gives 9 passes, or 36 s.
    const std::string loops = full ? "59" : "8";
    const fs::path looped = fx::fixture({std::string("dpp_bench_") + (full ? "full" : "small") + ".mov",
                                         {"-stream_loop", loops, "-i", clip.string(), "-map", "0:v", "-map", "0:a",
                                          "-c", "copy", "-timecode", "10:00:00:00"}});
    return rewrapInto(looped, "DPP op1A MXF", work.path(), "large.mxf", home.path());
  }

  std::function<void()> tool(const std::string& name, const std::vector<std::string>& args) const {
    // Name and arguments are captured by value because the callable runs after this method has
    // returned. A failed run is only printed and its time still counts, so check standard error
    // before trusting a figure.
    return [this, name, args] {
      const fx::RunResult r = runTool(name, args, home.path());
      if (r.code != 0) std::fprintf(stderr, "%s failed (%d): %s\n", name.c_str(), r.code, r.err.c_str());
    };
  }
  static std::function<void()> peer(const std::string& program, const fs::path& file) {
    return [program, file] { fx::runProgram(program, {file.string()}); };
  }
  std::function<void()> edit(const fs::path& file) const {
    // Without --makeCopy the target is the source itself, which exists, so --override is required.
    // Each run changes the same file: the placeholder takes the current title, which therefore
    // gains another " (HD)" every time.
    return tool("vorlan_dpp_metadata_editor",
                {"--source=" + file.string(), "--root=" + work.str(), "--targetDirectory=" + work.str(), "--override",
                 "--seriesTitle=[series_title] (HD)", "--genre=Drama"});
  }
  std::function<void()> load(const fs::path& file, const fs::path& xmlFolder) const {
    return tool("vorlan_dpp_xml_loader", {"--target=" + file.string(), "--xmlDirectory=" + xmlFolder.string()});
  }
  std::function<void()> extract(const fs::path& file, const fs::path& xmlFolder, bool md5) const {
    std::vector<std::string> args = {"--source=" + file.string(), "--targetDirectory=" + xmlFolder.string()};
    if (md5) args.push_back("-md5");
    return tool("vorlan_dpp_xml_extractor", args);
  }
};

// The shift divides by 1048576 and rounds down, so a file below that size is shown as 0 MB.
std::string mb(const fs::path& file) { return std::to_string(fs::file_size(file) >> 20) + " MB"; }

}  // namespace

int main() {
  Bench b;
  const fs::path small = makeDppFile(b.work.path(), "small.mxf", b.home.path());
  const fs::path large = b.largeFile();
  const fs::path xml = b.work / "xml";
  fs::create_directories(xml);
  const auto mediainfo = Bench::peer("/usr/bin/mediainfo", large);

  // The ratio divides the tool's time by the peer's, so below 1 means the tool was faster. The
  // limit is only text passed to the figure, and this program returns 0 whatever the ratios are.
  auto [edit, info] = fx::bestInTurns(kQuickRounds, b.edit(large), mediainfo);
  fx::printFigure("DPP edit in place, " + mb(large), edit, info, "s", "mediainfo", edit / info, "<= 1.0");
  // Compares the tool with itself on two file sizes. A ratio near 1 shows that the time does not
  // grow with the essence.
  auto [editLarge, editSmall] = fx::bestInTurns(kQuickRounds, b.edit(large), b.edit(small));
  fx::printFigure("DPP edit, " + mb(large) + " against " + mb(small), editLarge, editSmall, "s",
                  "the same edit on the small file", editLarge / editSmall, "<= 1.2");

  auto [extract, info2] = fx::bestInTurns(kQuickRounds, b.extract(large, xml, false), mediainfo);
  fx::printFigure("DPP extract without checksum, " + mb(large), extract, info2, "s", "mediainfo", extract / info2,
                  "<= 1.0");
  // The trailing parentheses run the command at once, untimed. The large file's sidecar is already
  // there from the extraction above, but the small file has none until now, and its load further
  // down needs one.
  b.extract(small, xml, false)();  // the sidecars the loads read
  auto [load, info3] = fx::bestInTurns(kQuickRounds, b.load(large, xml), mediainfo);
  fx::printFigure("DPP load in place, " + mb(large), load, info3, "s", "mediainfo", load / info3, "<= 1.0");
  auto [loadLarge, loadSmall] = fx::bestInTurns(kQuickRounds, b.load(large, xml), b.load(small, xml));
  fx::printFigure("DPP load, " + mb(large) + " against " + mb(small), loadLarge, loadSmall, "s",
                  "the same load on the small file", loadLarge / loadSmall, "<= 1.2");

  // The peer is md5sum here, because with the checksum switched on the extractor has to read the
  // whole file as well.
  auto [extractMd5, md5sum] = fx::bestInTurns(kRounds, b.extract(large, xml, true), Bench::peer("/usr/bin/md5sum", large));
  fx::printFigure("DPP extract with checksum, " + mb(large), extractMd5, md5sum, "s", "md5sum", extractMd5 / md5sum,
                  "<= 1.1");
  return 0;
}
