// File names as users have them, sent down the whole road with nothing
// faked: the real server scans a folder, hashes every file and copies it
// under its own name, or transcodes every file and hashes the results. No
// name may change meaning (an option, a shell word, a path out of its
// folder), lose a byte or break a message: the copies and sidecars are
// compared byte for byte, md5sum checks the digests, FFmpeg reads the
// transcoded files, and Python's strict JSON reader reads every message the
// owner received.
#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "real_tree_server.h"
#include "server_process.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/http_recorder.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace fs = std::filesystem;

namespace vorlan::test {
namespace {

using namespace std::chrono_literals;

struct UserName {
  const char* what;
  std::string name;
  std::string sidecar;  // the hash tool's sidecar beside it
};

const std::vector<UserName>& userNames() {
  static const std::vector<UserName> names = {
      {"blank", "a b.mov", "a b.md5"},
      {"quotes", "it's \"it\".mov", "it's \"it\".md5"},
      {"backslash", "back\\slash.mov", "back\\slash.md5"},
      {"shell words", "$HOME `id` a;b&c|d.mov", "$HOME `id` a;b&c|d.md5"},
      {"a help option", "-h", "-h.md5"},
      {"an option with a value", "--source=x", "--source=x.md5"},
      {"leading dot", ".hidden.mov", ".hidden.md5"},
      {"NFC", "caf\xc3\xa9.mov", "caf\xc3\xa9.md5"},
      {"NFD", "cafe\xcc\x81.mov", "cafe\xcc\x81.md5"},
      {"emoji", "\xf0\x9f\x98\x80.mov", "\xf0\x9f\x98\x80.md5"},
      {"Latin-1", "lat\xe9.mov", "lat\xe9.md5"},
      {"line feed", "new\nline.mov", "new\nline.md5"},
      {"carriage return", "cr\rname.mov", "cr\rname.md5"},
      {"tab", "tab\tname.mov", "tab\tname.md5"},
      {"255 bytes", std::string(251, 'x') + ".mov", std::string(251, 'x') + ".md5"},
      {"drive letter", "C:\\dir\\f.mov", "C:\\dir\\f.md5"},
      {"UNC", "\\\\server\\share\\f.mov", "\\\\server\\share\\f.md5"},
      {"upper case", "Case.mov", "Case.md5"},
      {"lower case", "case.mov", "case.md5"},
  };
  return names;
}

std::string md5Of(const std::string& bytes) {
  RunOptions options;
  options.stdinData = bytes;
  return runProgram("/usr/bin/md5sum", {}, options).out.substr(0, 32);
}

class UserNames : public RealTreeServerTest {
 protected:
  void post(int id, const std::string& jobs) { RealTreeServerTest::post(id, "Names", "u-names", jobs); }
};

TEST_F(UserNames, EveryNameTravelsTheRoadUnchanged) {
  TempDir in, out;
  for (const UserName& n : userNames()) writeFile(in / n.name, "the bytes of " + n.name);
  const std::string jobs =
      R"({"id":1,"type":"scan","directory":")" + in.str() +
      R"(","recursive":"false","processFile":"false","next":[2]},)"
      R"({"id":2,"type":"hash_sum","directory":")" + in.str() + R"(","next":[3]},)"
      R"({"id":3,"type":"copy","directory":")" + out.str() + R"(","namePattern":"[filename]","override":"true"})";
  post(71, jobs);
  ASSERT_EQ(server.waitContractEnd(71), "done") << server.log();
  ASSERT_TRUE(waitEnd()) << server.log();

  std::vector<std::string> expected;
  for (const UserName& n : userNames()) {
    SCOPED_TRACE(n.what);
    expected.push_back(n.name);
    const std::string bytes = "the bytes of " + n.name;
    EXPECT_EQ(readFile(out / n.name), bytes);
    ASSERT_TRUE(fs::exists(in / n.sidecar));
    EXPECT_EQ(readFile(in / n.sidecar), md5Of(bytes));
  }
  std::vector<std::string> copied;
  for (const auto& entry : fs::directory_iterator(out.path())) copied.push_back(entry.path().filename().string());
  std::sort(copied.begin(), copied.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(copied, expected);

  // Each message the owner heard reads as UTF-8 JSON.
  EXPECT_EQ(strictJsonComplaint(owner), "");

  // The report counts every file and names the one whose byte is no UTF-8
  // by its Latin-1 character.
  const std::string report = Poco::JSON::Parser()
                                 .parse(bodies("/report")[0])
                                 .extract<Poco::JSON::Object::Ptr>()
                                 ->getValue<std::string>("result");
  EXPECT_NE(report.find("copied " + std::to_string(userNames().size()) + " files to "), std::string::npos) << report;
  EXPECT_NE(report.find("lat\xc3\xa9, "), std::string::npos) << report;
}

// The transcoder names its result after the source and reports it in JSON,
// which the server reads back to the very bytes for the hash job.
TEST_F(UserNames, TranscodedFilesKeepTheirSourcesNames) {
  const fs::path source = fixture({"road_names_h264.mp4",
                                   {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-f", "lavfi", "-i",
                                    "sine=sample_rate=48000", "-frames:v", "5", "-c:v", "libx264", "-c:a", "aac",
                                    "-shortest"}});
  const std::vector<std::string> bases = {"lat\xe9", "cafe\xcc\x81", "-h", "q'\"\\ $x `id`", "new\nline"};
  TempDir in, out;
  for (const std::string& base : bases) fs::copy_file(source, in / (base + ".mp4"));
  post(72, R"({"id":1,"type":"scan","directory":")" + in.str() +
               R"(","recursive":"false","processFile":"false","next":[2]},)"
               R"({"id":2,"type":"transcode","targetDirectory":")" + out.str() +
               R"(","codec":"ProRes","quality":"LT","wrapper":"MOV","namePattern":"[filename]_t",)"
               R"("resolution":"as source","tapeName":"","profile":"","colorSpace":"","setupAudio":"","next":[3]},)"
               R"({"id":3,"type":"hash_sum","directory":")" + out.str() + R"("})");
  ASSERT_EQ(server.waitContractEnd(72), "done") << server.log();
  for (const std::string& base : bases) {
    SCOPED_TRACE(base);
    const fs::path written = out / (base + "_t.mov");
    EXPECT_EQ(ffprobe(written, {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                                "stream=codec_name,nb_read_frames", "-of", "default=nw=1"}),
              "codec_name=prores\nnb_read_frames=5\n");
    ASSERT_TRUE(fs::exists(out / (base + "_t.md5")));
    EXPECT_EQ(readFile(out / (base + "_t.md5")), md5Of(readFile(written)));
  }
}

}  // namespace
}  // namespace vorlan::test
