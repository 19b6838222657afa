// The README's first example, line for line: run from the top of the
// checkout with a home folder of its own, it prints what the README says
// comes back.
#include <gtest/gtest.h>

#include <filesystem>

#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace fs = std::filesystem;
namespace fx = vorlan::test;

namespace {

// The first fenced block after `heading` that opens with `fence`.
std::string blockAfter(const std::string& text, const std::string& heading, const std::string& fence) {
  const size_t section = text.find(heading);
  if (section == std::string::npos) return "";
  const size_t start = text.find(fence + "\n", section);
  if (start == std::string::npos) return "";
  const size_t body = start + fence.size() + 1;
  return text.substr(body, text.find("```\n", body) - body);
}

TEST(ReadmeExample, AFirstContractPrintsWhatTheReadmeSays) {
  const std::string readme = fx::readFile(fs::path(VORLAN_SOURCE_DIR) / "README.md");
  const std::string example = blockAfter(readme, "## A first contract", "```sh");
  const std::string comesBack = blockAfter(readme, "What comes back:", "```");
  ASSERT_FALSE(example.empty());
  ASSERT_FALSE(comesBack.empty());
  fx::TempDir home;
  // The server of the example listens on loopback only here.
  fx::writeFile(home / "Documents/Vorlan/service.conf", R"({"port": 9231, "bindAddress": "127.0.0.1"})");
  fx::RunOptions options{.home = home.path(), .workingDir = fs::path(VORLAN_SOURCE_DIR)};
  options.env["VORLAN_BUILD"] = fx::distDir().parent_path().string();
  options.timeout = std::chrono::seconds(240);
  // A failing line ends the run, and the server goes with it.
  const auto r = fx::runProgram("/bin/bash", {"-e", "-c", "trap 'kill %1 2>/dev/null || true' EXIT\n" + example}, options);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, comesBack) << r.err;
}

}  // namespace
