// vorlan_cc_extractor on the engine of the runnable tree: an ffmpeg-made
// "c608" MOV's CC1 as an SCC file that FFmpeg reads with the source's
// texts, as an MCC file, as a caption project, and the exit codes of the
// tool's options and of what the engine refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "cc_extractor_fixtures.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/not_regular_files.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "vorlan/tools/tool_error_report.h"

namespace {

namespace fs = std::filesystem;
namespace vt = vorlan::test;

using ccfixtures::captionMov;
using ccfixtures::cues;

class CcExtractor : public ::testing::Test {
 protected:
  vt::RunResult run(const std::vector<std::string>& args) {
    return vt::runProgram(vt::distDir() / "plugins" / "vorlan_cc_extractor", args,
                          vt::RunOptions{.home = home_.path()});
  }
  std::string report(int code, const std::string& source, const std::string& message) {
    return vorlan::tools::toolErrorReport(std::to_string(code), source, message);
  }
  vt::TempDir home_, out_;
  fs::path mov_ = captionMov();
};

TEST_F(CcExtractor, AGeneratedNameGetsCc1AsAnSccFileFFmpegReadsWithTheSourcesTexts) {
  const vt::RunResult r = run({"--source=" + mov_.string(), "--targetDir=" + out_.path().string(),
                               "--filenamePattern=[filename]_[tapeName]", "--cc1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find(report(0, mov_.string(), "OK")), std::string::npos) << r.err;
  const fs::path scc = out_ / "cc_extractor_c608_prores_[tapeName].scc";
  ASSERT_TRUE(fs::exists(scc));
  const std::vector<std::string> source = cues(mov_, {"-map", "0:s"});
  ASSERT_FALSE(source.empty());
  EXPECT_EQ(cues(scc), source);
  EXPECT_EQ(cues(scc), (std::vector<std::string>{"HELLO THERE", "WORLD"}));
}

TEST_F(CcExtractor, TargetsByExtension) {
  const fs::path mcc = out_ / "all.MCC";
  vt::RunResult r = run({"--source=" + mov_.string(), "--target=" + mcc.string(), "--cc1", "--cc3", "--service2"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(cues(mcc), (std::vector<std::string>{"HELLO THERE", "WORLD"}));
  const fs::path project = out_ / "work.cce";
  r = run({"--source=" + mov_.string(), "--target=" + project.string(), "--cc1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fs::file_size(project), 1053u + 2 * 8131u);
  // The project opens on its media.
  r = run({"--source=" + project.string(), "--target=" + (out_ / "again.scc").string(), "--cc1"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(cues(out_ / "again.scc"), (std::vector<std::string>{"HELLO THERE", "WORLD"}));
}

TEST_F(CcExtractor, ExitCodes) {
  const std::string dir = "--targetDir=" + out_.path().string();
  const std::string source = "--source=" + mov_.string();
  const fs::path wav = vt::fixture({"cc_extractor.wav", {"-f", "lavfi", "-i", "sine=duration=0.2"}});
  const std::string notUtf8 = "--target=" + (out_ / "bad\xff.scc").string();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
    std::string filename;  // "-" for no report
  };
  const Case cases[] = {
      {"help", {"--help"}, 1, "-"},
      {"no options", {}, 22, ""},
      {"a folder without a pattern", {source, dir}, 22, mov_.string()},
      {"no caption option", {source, dir, "--filenamePattern=x"}, 5023, mov_.string()},
      {"two channels", {source, dir, "--filenamePattern=x", "--cc1", "--cc2"}, 5023, mov_.string()},
      {"a channel and a service", {source, dir, "--filenamePattern=x", "--cc1", "--service1"}, 5023, mov_.string()},
      {"no extension", {source, "--target=" + (out_ / "noext").string(), "--cc1"}, 5003, mov_.string()},
      {"another extension", {source, "--target=" + (out_ / "x.srt").string(), "--cc1"}, 5003, mov_.string()},
      {"a missing source", {"--source=/no/such.mov", dir, "--filenamePattern=x", "--cc1"}, 5003, "/no/such.mov"},
      {"a WAV source", {"--source=" + wav.string(), dir, "--filenamePattern=x", "--cc1"}, 5003, wav.string()},
      {"a path that is not UTF-8", {source, notUtf8, "--cc1"}, 70, "-"},
      {"an unknown option", {source, dir, "--colour"}, 78, "-"},
      {"an option twice", {source, source, dir}, 78, "-"},
      {"a pattern leading out of the folder", {source, dir, "--filenamePattern=../x", "--cc1"}, 22, mov_.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const vt::RunResult r = run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.filename != "-") {
      std::string start = report(c.code, c.filename, "");
      start = start.substr(0, start.find(",\"message\""));
      EXPECT_EQ(r.err.find(start), 0u) << r.err;
    }
    if (c.code == 1) EXPECT_TRUE(r.err.empty()) << r.err;
  }
  // 5023 passes through Linux's 8-bit exit status as 223.
  const vt::RunResult r = run({source, dir, "--filenamePattern=x"});
  EXPECT_EQ(r.rawStatus, 223) << r.err;
  EXPECT_NE(run({}).err.find(report(22, "", "Wrong params")), std::string::npos);
  // Without the engine beside it: 7 and no report.
  vt::TempDir alone;
  fs::copy_file(vt::distDir() / "plugins" / "vorlan_cc_extractor", alone / "vorlan_cc_extractor");
  const vt::RunResult noEngine = vt::runProgram(alone / "vorlan_cc_extractor", {source, dir, "--filenamePattern=x"},
                                                vt::RunOptions{.home = home_.path()});
  EXPECT_EQ(noEngine.code, 7);
  EXPECT_TRUE(noEngine.err.empty()) << noEngine.err;
}

// A source whose movie box comes first, cut short inside its captions:
// the export fails and writes nothing, where the whole file exports.
TEST_F(CcExtractor, ASourceCutShortInsideItsCaptionsFailsAndWritesNothing) {
  const fs::path whole = vt::fixture(
      {"cc_extractor_c608_faststart.mov", {"-i", mov_.string(), "-map", "0", "-c", "copy", "-movflags", "+faststart"}});
  std::istringstream positions(vt::ffprobe(whole, {"-v", "error", "-select_streams", "s:0", "-show_entries",
                                                   "packet=pos", "-of", "csv=p=0"}));
  std::vector<long> pos;
  for (long p = 0; positions >> p;) pos.push_back(p);
  ASSERT_GE(pos.size(), 3u);
  vt::TempDir dir;
  const fs::path cut = dir / "cut.mov";
  fs::copy_file(whole, cut);
  fs::resize_file(cut, uintmax_t(pos[1]) + 1);

  EXPECT_EQ(run({"--source=" + whole.string(), "--target=" + (out_ / "whole.scc").string(), "--cc1"}).code, 0);
  const vt::RunResult r = run({"--source=" + cut.string(), "--target=" + (out_ / "cut.scc").string(), "--cc1"});
  EXPECT_EQ(r.code, 5005) << r.err;
  EXPECT_EQ(r.err, report(5005, cut.string(), "media file processing error: wrong data"));
  EXPECT_FALSE(fs::exists(out_ / "cut.scc"));
}

// A pipe, a device or a socket is no caption project and no media file: an
// unsupported source at once, never a wait for a writer.
TEST_F(CcExtractor, SourcesThatAreNoRegularFilesAreUnsupportedAtOnce) {
  vt::TempDir sources;
  for (const vt::NotRegularFile& source : vt::makeNotRegularFiles(sources.path())) {
    SCOPED_TRACE(source.what);
    const vt::RunResult r = vt::runProgram(
        vt::distDir() / "plugins" / "vorlan_cc_extractor",
        {"--source=" + source.path.string(), "--target=" + (out_ / "captions.scc").string(), "--cc1"},
        vt::RunOptions{.home = home_.path(), .timeout = std::chrono::seconds(20)});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.code, 5003) << r.err;
    EXPECT_EQ(r.err, report(5003, source.path.string(), "media file processing error: unsupported file"));
  }
  EXPECT_FALSE(fs::exists(out_ / "captions.scc"));
}

}  // namespace
