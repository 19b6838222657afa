// vorlan_odrin_runner with the real engine on ffmpeg's ProRes movies and a
// stand-in converter written by the test: a shell script that records its
// arguments and the two files it is handed, writes the export and exits as
// the test says.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "vorlan/testsupport/file_size_limit.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/killed_when_stopped.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

const fs::path kTool = fx::distDir() / "plugins" / "vorlan_odrin_runner";

constexpr const char* kFakeConverter = R"sh(#!/bin/sh
rec="$FAKE_ODRIN_RECORD"
printf '%s\n' "$0" "$@" > "$rec/argv"
cp "$2" "$rec/batch.txt"
spec=$(sed -n '2s/.*--format-spec "\(.*\)".*/\1/p' "$2")
cp "$spec" "$rec/spec.txt"
out=$(sed -n '7s/.*--export "\([^"]*\)".*/\1/p' "$2")
echo "$out" > "$rec/export"
# A converter talks: its output must have somewhere to go.
i=0; while [ $i -lt 2000 ]; do echo "converting frame $i"; echo "note $i" >&2; i=$((i+1)); done
[ -n "$FAKE_ODRIN_WRITE" ] && printf '%s' "$FAKE_ODRIN_WRITE" > "$out"
# The runner stopped with the export written, to be killed there.
[ -n "$FAKE_ODRIN_STOP" ] && kill -STOP $PPID
# Another writer that takes the target's name meanwhile.
[ -n "$FAKE_ODRIN_OTHER" ] && printf 'another job' > "$FAKE_ODRIN_OTHER"
exit ${FAKE_ODRIN_EXIT:-0}
)sh";

fs::path proresMov(const std::string& size, const std::string& rate, bool interlaced = false) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=" + rate, "-frames:v", "2",
                                   "-c:v", "prores_ks", "-timecode", "10:00:00:00"};
  if (interlaced) args.insert(args.end(), {"-flags", "+ildct+ilme", "-field_order", "tt"});
  std::string name = "odrin_" + size + "_" + rate + (interlaced ? "i" : "p") + ".mov";
  std::replace(name.begin(), name.end(), '/', '_');
  return fx::fixture({name, args});
}

class OdrinRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(record_.path());
    fs::create_directories(tmp_.path());
    fx::writeFile(converter(), kFakeConverter);
    fs::permissions(converter(), fs::perms::owner_all);
  }
  fs::path converter() const { return work_ / "odrin"; }

  std::vector<std::string> args(const fs::path& source, const std::string& pattern = "[filename]",
                                std::vector<std::string> extra = {}) const {
    std::vector<std::string> a = {"--source=" + source.string(), "--targetDirectory=" + out_.str() + "/",
                                  "--filenamePattern=" + pattern, "--dvo=DVO 7", "--exportFormat=XAVC",
                                  "--root=" + out_.str()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  std::map<std::string, std::string> environment(const std::map<std::string, std::string>& env) const {
    std::map<std::string, std::string> all = {{"VORLAN_ODRIN_CONVERTER", converter().string()},
                                              {"FAKE_ODRIN_RECORD", record_.str()},
                                              {"FAKE_ODRIN_WRITE", "converted"},
                                              {"TMPDIR", tmp_.str()}};
    for (auto& [k, v] : env) all[k] = v;
    return all;
  }

  fx::RunResult run(const std::vector<std::string>& a, std::map<std::string, std::string> env = {},
                    const fs::path& tool = kTool) const {
    fx::RunOptions options;
    options.home = work_.path();
    options.env = environment(env);
    return fx::runProgram(tool, a, options);
  }

  size_t temporaryFiles() const { return static_cast<size_t>(std::distance(fs::directory_iterator(tmp_.path()), {})); }
  std::vector<std::string> outFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out_.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fx::TempDir work_, record_, tmp_, out_;
};

TEST_F(OdrinRunner, HdProResGivesTheGoldenFilesAndTheConvertedTarget) {
  const fs::path source = proresMov("1920x1080", "25");
  const auto r = run(args(source));
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string target = out_.str() + "//" + source.stem().string() + ".mov";
  EXPECT_EQ(r.err, target);
  EXPECT_EQ(fx::readFile(target), "converted");
  EXPECT_EQ(outFiles(), std::vector<std::string>{source.stem().string() + ".mov"});

  // Standard output is the batch file's path and a line end.
  ASSERT_FALSE(r.out.empty());
  const std::string batchPath = r.out.substr(0, r.out.size() - 1);
  EXPECT_TRUE(std::regex_match(batchPath, std::regex(tmp_.str() + "/batch_[0-9a-f-]{36}\\.txt"))) << batchPath;
  const std::string batch = fx::readFile(record_ / "batch.txt");
  const std::string exported = fx::readFile(record_ / "export");
  const std::string exportPath = exported.substr(0, exported.size() - 1);
  // The converter writes beside the target under a name of its own run.
  EXPECT_TRUE(std::regex_match(exportPath, std::regex(std::regex_replace(out_.str(), std::regex("[.^$|()\\[\\]{}*+?\\\\]"),
                                                                        "\\$&") +
                                                      "//\\.odrin_1920x1080_25p\\.odrin-[0-9a-f-]{36}\\.mov")))
      << exportPath;
  const std::smatch spec = [&] {
    std::smatch m;
    std::regex_search(batch, m, std::regex("--format-spec \"([^\"]*)\""));
    return m;
  }();
  ASSERT_FALSE(spec.empty()) << batch;
  EXPECT_TRUE(std::regex_match(spec[1].str(), std::regex(".*/spec_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.txt")));
  EXPECT_EQ(batch, "--remove-project \"Temp\"\r\n"
                   "--project \"Temp\" --format-spec \"" + spec[1].str() + "\"\r\n"
                   "--project \"Temp\" --composition \"Temp\"\r\n"
                   "--record-in 900000\r\n"
                   "--set-note \"DVO 7\"\r\n"
                   "--splice \"" + source.string() + "\"\r\n"
                   "--export-mode single --export \"" + exportPath + "\" --export-format \"XAVC\"");
  EXPECT_EQ(fx::readFile(record_ / "spec.txt"),
            "colourScaling=smpte\r\n[output]\r\nwidth=1920\r\nheight=1080\r\naspectRatio=16/9\r\n"
            "convertMode=Center\r\nbitDepth=10\r\nfps=25");
  EXPECT_EQ(fx::readFile(record_ / "argv"), converter().string() + "\n--batch-file\n" + batchPath + "\n");
}

TEST_F(OdrinRunner, TheSpecFollowsTheSourcesPicture) {
  const struct {
    const char* size;
    const char* rate;
    bool interlaced;
    const char* lines;
  } cases[] = {
      {"1920x1080", "25", true, "width=1920\r\nheight=1080\r\naspectRatio=16/9\r\nconvertMode=Center\r\nbitDepth=10\r\nfps=50"},
      {"1280x720", "30000/1001", false, "width=1280\r\nheight=720\r\naspectRatio=16/9\r\nconvertMode=Center\r\nbitDepth=10\r\nfps=29.97"},
      {"720x576", "25", false, "width=720\r\nheight=576\r\naspectRatio=4/3\r\nconvertMode=Center\r\nbitDepth=10\r\nfps=25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const auto r = run(args(proresMov(c.size, c.rate, c.interlaced)));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(fx::readFile(record_ / "spec.txt"), std::string("colourScaling=smpte\r\n[output]\r\n") + c.lines);
  }
}

// Targets up to the file system's 255 bytes are written: the converter's
// export beside them cuts the target's name to fit, at a whole character,
// and a short name gives the export its full name.
TEST_F(OdrinRunner, TargetsWithLongNamesAreConverted) {
  const fs::path source = proresMov("1920x1080", "25");
  std::string japanese;
  for (int i = 0; i < 80; ++i) japanese += "\xe5\x90\x8d";  // 名: 240 bytes
  const struct {
    std::string base;
    std::string exportName;  // the export's name up to ".odrin-"
  } cases[] = {
      {"clip", ".clip"},
      {std::string(251, 'a'), "." + std::string(207, 'a')},
      {std::string(200, 'b'), "." + std::string(200, 'b')},
      {japanese, "." + japanese.substr(0, 207 / 3 * 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base.size());
    fs::remove_all(out_.path());
    fs::create_directories(out_.path());
    const auto r = run(args(source, c.base));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(fx::readFile(out_ / (c.base + ".mov")), "converted");
    EXPECT_EQ(outFiles(), std::vector<std::string>{c.base + ".mov"});
    const std::string exported = fx::readFile(record_ / "export");
    const std::string name = fs::path(exported.substr(0, exported.size() - 1)).filename().string();
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(std::regex_match(name, std::regex("(.*)\\.odrin-[0-9a-f-]{36}\\.mov"))) << name;
    EXPECT_EQ(name.substr(0, name.find(".odrin-")), c.exportName);
  }
}

TEST_F(OdrinRunner, AFailedConversionNeverCostsTheExistingTarget) {
  const fs::path source = proresMov("720x576", "25");
  const fs::path target = out_ / (source.stem().string() + ".mov");
  fx::writeFile(target, "the old target");

  auto r = run(args(source));
  EXPECT_EQ(r.code, 11);
  EXPECT_EQ(r.err, out_.str() + "//" + target.filename().string());
  EXPECT_EQ(temporaryFiles(), 0u);
  EXPECT_FALSE(fs::exists(record_ / "argv"));

  r = run(args(source, "[filename]", {"--override"}), {{"FAKE_ODRIN_EXIT", "3"}});
  EXPECT_EQ(r.code, 14);
  EXPECT_EQ(r.err, source.string());
  EXPECT_EQ(fx::readFile(target), "the old target");
  EXPECT_EQ(outFiles(), std::vector<std::string>{target.filename().string()});

  r = run(args(source, "[filename]", {"--override"}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(fx::readFile(target), "converted");
  EXPECT_EQ(outFiles(), std::vector<std::string>{target.filename().string()});
}

// The target is looked for before the conversion, which takes long: a file
// that takes its name meanwhile stays, unless the override was given.
TEST_F(OdrinRunner, ATargetThatAppearsDuringTheConversionIsReplacedOnlyWithOverride) {
  const fs::path source = proresMov("720x576", "25");
  const fs::path target = out_ / (source.stem().string() + ".mov");
  const struct {
    bool override;
    vorlan::ToolExitCode code;
    const char* content;
  } cases[] = {{false, 11, "another job"}, {true, 0, "converted"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.override);
    fs::remove(target);
    const auto r = run(args(source, "[filename]", c.override ? std::vector<std::string>{"--override"}
                                                               : std::vector<std::string>{}),
                       {{"FAKE_ODRIN_OTHER", target.string()}});
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.err, out_.str() + "//" + target.filename().string());
    EXPECT_EQ(fx::readFile(target), c.content);
    EXPECT_EQ(outFiles(), std::vector<std::string>{target.filename().string()});
  }
}

// A runner killed with the export written and not yet renamed (a stopped
// job): the hidden export goes with the process, so no cut-short file
// stays for a folder watch to take up; an old target stays as it was.
TEST_F(OdrinRunner, ARunnerKilledBeforeTheExportIsInPlaceLeavesNoHiddenExport) {
  const fs::path source = proresMov("720x576", "25");
  const std::string name = source.stem().string() + ".mov";
  const struct {
    const char* what;
    std::vector<std::string> extra;
    bool oldTarget;
  } cases[] = {{"new target", {}, false}, {"override", {"--override"}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_.path());
    fs::create_directories(out_.path());
    if (c.oldTarget) fx::writeFile(out_ / name, "old");
    auto env = environment({{"FAKE_ODRIN_STOP", "1"}, {"HOME", work_.str()}});
    ASSERT_TRUE(fx::killedOnceStopped(kTool, args(source, "[filename]", c.extra), env));
    ASSERT_TRUE(fs::exists(record_ / "export"));
    const auto expected = c.oldTarget ? std::vector<std::string>{name} : std::vector<std::string>{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (outFiles() != expected && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(outFiles(), expected);
    if (c.oldTarget) {
      EXPECT_EQ(fx::readFile(out_ / name), "old");
    }
    fs::remove(record_ / "export");
  }
}

TEST_F(OdrinRunner, ExitsAsTheTableSays) {
  const fs::path source = proresMov("720x576", "25");
  const fs::path text = work_ / "notes.txt";
  fx::writeFile(text, "not media\n");
  const fs::path lonely = work_ / "alone" / "vorlan_odrin_runner";
  fs::create_directories(lonely.parent_path());
  fs::copy_file(kTool, lonely);
  auto without = [&](const std::string& name) {
    auto a = args(source);
    std::erase_if(a, [&](const std::string& s) { return s.rfind("--" + name + "=", 0) == 0; });
    return a;
  };
  auto withDvo = [&](const std::string& dvo) {
    auto a = args(source);
    a[3] = "--dvo=" + dvo;
    return a;
  };
  auto withTargetDirectory = [&](const std::string& folder) {
    auto a = args(source);
    a[1] = "--targetDirectory=" + folder;
    return a;
  };
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    fs::path tool;
    vorlan::ToolExitCode code;
    std::string err;            // standard error exactly
    bool batchWritten = false;  // both converter files in the temporary folder
  } cases[] = {
      {"help first", {"--help", "--source=x"}, {}, kTool, 1, ""},
      {"missing source", without("source"), {}, kTool, 78, "?"},
      {"unknown option", args(source, "[filename]", {"--colour=red"}), {}, kTool, 78, "?"},
      {"no filenamePattern", without("filenamePattern"), {}, kTool, 70, "?"},
      {"no engine library", args(source), {}, lonely, 7, ""},
      {"source missing", args(work_ / "gone.mov"), {}, kTool, 5003, (work_ / "gone.mov").string()},
      {"text file", args(text), {}, kTool, 5003, text.string()},
      {"quote in dvo", withDvo("say \"hi\""), {}, kTool, 22, ""},
      {"line feed in dvo", withDvo("a\nb"), {}, kTool, 22, ""},
      {"name leaves its folder", args(source, "../[filename]"), {}, kTool, 22, ""},
      // Nothing may reach the file system's root: a converter that got that
      // far would write nothing and fail.
      {"empty target folder", withTargetDirectory(""), {{"FAKE_ODRIN_WRITE", ""}, {"FAKE_ODRIN_EXIT", "1"}}, kTool,
       22, ""},
      {"converter fails", args(source), {{"FAKE_ODRIN_EXIT", "1"}}, kTool, 14, source.string(), true},
      {"converter ends well but writes nothing", args(source), {{"FAKE_ODRIN_WRITE", ""}}, kTool, 14, source.string(), true},
      {"converter missing", args(source), {{"VORLAN_ODRIN_CONVERTER", (work_ / "none").string()}}, kTool, 70, "?", true},
      {"converter files cannot be written", args(source), {{"TMPDIR", "/proc"}}, kTool, 70, "?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(record_ / "argv");
    for (const auto& e : fs::directory_iterator(tmp_.path())) fs::remove(e.path());
    const auto r = run(c.args, c.env, c.tool);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.err != "?") {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(temporaryFiles(), c.batchWritten ? 2u : 0u);
    if (c.code != 14) {
      EXPECT_FALSE(fs::exists(record_ / "argv"));
    }
    EXPECT_TRUE(outFiles().empty());
  }
}

// Converter files that cannot be written whole (the disk is full) are not
// left behind cut short, where they would pass for whole ones.
TEST_F(OdrinRunner, ConverterFilesCutShortAreNotLeftBehind) {
  const fs::path source = proresMov("720x576", "25");
  for (const rlim_t room : {rlim_t{0}, rlim_t{40}, rlim_t{200}}) {
    SCOPED_TRACE(room);
    for (const auto& e : fs::directory_iterator(tmp_.path())) fs::remove(e.path());
    fx::RunResult r;
    {
      const fx::FileSizeLimit full(room);
      r = run(args(source));
    }
    EXPECT_EQ(r.code, 70) << r.err;
    // Only a format spec written whole may stay; the batch never does.
    for (const auto& e : fs::directory_iterator(tmp_.path())) {
      const std::string name = e.path().filename().string(), text = fx::readFile(e.path());
      EXPECT_EQ(name.rfind("spec_", 0), 0u) << name;
      EXPECT_TRUE(text.size() >= 6 && text.compare(text.size() - 6, 6, "fps=25") == 0) << name << ": " << text;
    }
    EXPECT_FALSE(fs::exists(record_ / "argv"));
    EXPECT_TRUE(outFiles().empty());
  }
}

}  // namespace
