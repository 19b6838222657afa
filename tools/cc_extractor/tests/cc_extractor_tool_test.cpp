// vorlan_cc_extractor against the engine stand-in: the editor calls in
// their order (load, the ten selections, the export to the output path),
// the output path rules and the codes of what the engine answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../rewrap/tests/fake_engine_run.h"
#include "vorlan/tools/tool_error_report.h"

namespace {

namespace fx = vorlan::test;
using Calls = std::vector<std::string>;

Calls selections(std::vector<int> cc, std::vector<int> services) {
  Calls out;
  for (int i = 0; i < 4; ++i) out.push_back("selectForExport 0 " + std::to_string(i) + " " + std::to_string(cc[i]));
  for (int i = 0; i < 6; ++i)
    out.push_back("selectForExport 1 " + std::to_string(i + 1) + " " + std::to_string(services[i]));
  return out;
}

TEST(CcExtractorTool, CallsTheEditorInOrderAndReportsWhatTheEngineAnswers) {
  fx::FakeEngineTool tool("vorlan_cc_extractor");
  fx::TempDir out;
  const std::string source = "/in/dir/clip.mxf";
  // The generated name: the pattern's placeholders, ".scc", the folder.
  fx::FakeEngineRun r = tool.run({"--source=" + source, "--targetDir=" + out.path().string(),
                                  "--filenamePattern=[dirname]_[filename]_[tapeName]", "--cc3", "--service6"},
                                 "");
  ASSERT_EQ(r.result.code, 0) << r.result.err;
  Calls expected = {"getCCEditor " + source, "open"};
  for (const std::string& s : selections({0, 0, 1, 0}, {0, 0, 0, 0, 0, 1})) expected.push_back(s);
  expected.push_back("exportCaptions " + (out / "dir_clip_[tapeName].scc").string());
  expected.push_back("release");
  EXPECT_EQ(r.calls, expected);
  EXPECT_EQ(r.result.err, vorlan::tools::toolErrorReport("0", source, "OK"));

  // A given target wins over the folder and pattern.
  r = tool.run({"--source=" + source, "--target=/t/x.mcc", "--targetDir=/d", "--filenamePattern=p", "--cc1"}, "");
  ASSERT_EQ(r.result.code, 0);
  EXPECT_EQ(r.calls[12], "exportCaptions /t/x.mcc");

  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    int code;
    size_t calls;
  };
  const Case cases[] = {
      {"no editor", {{"VORLAN_FAKE_NO_JOB", "3"}}, 5003, 1},
      {"an export refused", {{"VORLAN_FAKE_EXPORT_REFUSE", "23"}}, 5023, 14},
      {"an export ending with 18", {{"VORLAN_FAKE_END_STATUS", "18"}}, 5018, 14},
      {"an export ending with -1", {{"VORLAN_FAKE_END_STATUS", "-1"}}, 0, 14},
      {"an export ending with 16", {{"VORLAN_FAKE_END_STATUS", "16"}}, 0, 14},
      {"a failed load is not looked at", {{"VORLAN_FAKE_LOAD_STATUS", "15"}}, 0, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    r = tool.run({"--source=" + source, "--target=/t/x.scc", "--cc1"}, "", c.env);
    EXPECT_EQ(r.result.code, c.code) << r.result.err;
    EXPECT_EQ(r.calls.size(), c.calls);
    EXPECT_EQ(r.calls.back(), c.calls == 1 ? "getCCEditor " + source : "release");
    EXPECT_NE(r.result.err.find("\"code\":\"" + std::to_string(c.code) + "\""), std::string::npos) << r.result.err;
  }
  // 22 before any editor is asked for.
  r = tool.run({"--source=" + source, "--targetDir=/d", "--cc1"}, "");
  EXPECT_EQ(r.result.code, 22);
  EXPECT_TRUE(r.calls.empty());
}

}  // namespace
