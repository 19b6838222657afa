// The application base as the server meets it: a real tool process, its
// exit status decoded, its standard output and error.
#include <gtest/gtest.h>

#include <filesystem>

#include "vorlan/common/text_encoding.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "vorlan/tools/orn_cmd_app.h"

namespace {

namespace fx = vorlan::test;

struct Case {
  const char* what;
  std::vector<std::string> args;
  int code;         // decoded result code
  int rawStatus;    // what the process really exits with
  const char* out;  // expected standard output; null: not checked
  bool errorLine;   // one line on standard error
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class OrnCmdAppRun : public testing::TestWithParam<Case> {};

TEST_P(OrnCmdAppRun, EndsWithTheResultCode) {
  const Case& c = GetParam();
  fx::TempDir home;
  const auto r = fx::runProgram(SAMPLE_TOOL, c.args, {.home = home.path()});
  EXPECT_EQ(r.code, c.code) << r.err;
  EXPECT_EQ(r.rawStatus, c.rawStatus);
  if (c.out) {
    EXPECT_EQ(r.out, c.out);
  }
  if (c.errorLine) {
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  } else {
    EXPECT_EQ(r.err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OrnCmdAppRun,
    testing::Values(
        Case{"long form", {"--source=a.mov"}, 0, 0, "source=a.mov;route=;debug=0;args=", false},
        Case{"short forms", {"-s", "a.mov", "-d", "-r7"}, 7, 7, "source=a.mov;route=;debug=1;args=", false},
        Case{"free arguments reach main", {"x", "--source=a", "y"}, 0, 0, "source=a;route=;debug=0;args=x,y,", false},
        Case{"repeatable keeps the later value", {"--source=a", "--route=1", "--route=2"}, 0, 0,
             "source=a;route=2;debug=0;args=", false},
        Case{"values are not expanded", {"--source=${system.env.HOME}"}, 0, 0,
             "source=${system.env.HOME};route=;debug=0;args=", false},
        Case{"main's code", {"--source=a", "--result=22"}, 22, 22, nullptr, false},
        Case{"engine code is encoded", {"--source=a", "--result=5012"}, 5012, 212, nullptr, false},
        Case{"negative answer is encoded", {"--source=a", "--result=1000"}, 1000, 100, nullptr, false},
        Case{"hexadecimal number", {"--source=a", "--result=0x16"}, 22, 22, nullptr, false},
        Case{"hexadecimal number past the signed 32 bits", {"--source=a", "--result=0x80000000"}, 70, 70, nullptr,
             true},
        Case{"hexadecimal number of all ones", {"--source=a", "--result=0xFFFFFFFF"}, 70, 70, nullptr, true},
        Case{"decimal number past 32 bits", {"--source=a", "--result=2147483648"}, 70, 70, nullptr, true},
        Case{"required option missing", {"--route=1"}, 78, 78, "", true},
        Case{"unknown option", {"--source=a", "--nosuch=1"}, 78, 78, "", true},
        Case{"non-repeatable twice", {"--source=a", "--source=b"}, 78, 78, "", true},
        Case{"value missing", {"--source"}, 78, 78, "", true},
        Case{"value given to a flag", {"--source=a", "--debug=1"}, 78, 78, "", true},
        Case{"library exception out of main", {"--source=a", "--throw=poco"}, 70, 70, "", true},
        Case{"standard exception out of main", {"--source=a", "--throw=std"}, 70, 70, "", true},
        Case{"anything else out of main", {"--source=a", "--throw=other"}, 70, 70, "", true},
        Case{"reading a key never given", {"--source=a", "--throw=missing"}, 70, 70, "", true},
        Case{"each occurrence in order", {"--mark=2", "--source=a", "--mark=1"}, 0, 0,
             "mark=2;mark=1;source=a;route=;debug=0;args=", false},
        Case{"an option hook ends the run before the rest is parsed", {"--mark=1", "--mark=stop", "--nosuch=1"}, 22,
             22, "mark=1;mark=stop;", false},
        Case{"help without the required option", {"--help", "--nosuch=1"}, 1, 1, nullptr, false},
        Case{"help after valid options", {"--source=a", "-h"}, 1, 1, nullptr, false}),
    [](const testing::TestParamInfo<Case>& info) {
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// The server hands secrets over in the environment: an option the command
// line lacks is read from VORLAN_OPT_<NAME>; the command line comes first.
TEST(OrnCmdApp, OptionsAbsentFromTheCommandLineComeFromTheEnvironment) {
  fx::TempDir home;
  const auto fromEnv = fx::runProgram(SAMPLE_TOOL, {"--route=1"},
                                      {.home = home.path(), .env = {{"VORLAN_OPT_SOURCE", "secret value"}}});
  EXPECT_EQ(fromEnv.code, 0) << fromEnv.err;
  EXPECT_EQ(fromEnv.out, "source=secret value;route=1;debug=0;args=");
  const auto both = fx::runProgram(SAMPLE_TOOL, {"--source=a"},
                                   {.home = home.path(), .env = {{"VORLAN_OPT_SOURCE", "b"}, {"VORLAN_OPT_ROUTE", "2"}}});
  EXPECT_EQ(both.code, 0) << both.err;
  EXPECT_EQ(both.out, "source=a;route=2;debug=0;args=");
}

TEST(OrnCmdApp, HelpListsTheOptionsOnStandardOutput) {
  fx::TempDir home;
  const auto r = fx::runProgram(SAMPLE_TOOL, {"--help"}, {.home = home.path()});
  ASSERT_EQ(r.code, 1);
  const std::string& out = r.out;
  EXPECT_EQ(out.rfind("usage: toolfw_sample_tool OPTIONS\n", 0), 0u) << out;
  // The header, wrapped at 78 columns.
  EXPECT_NE(out.find("A sample application that demonstrates some of the features of the"), std::string::npos);
  EXPECT_NE(out.find("Poco::Util::Application class."), std::string::npos);
  const size_t help = out.find("help");
  const size_t source = out.find("source=name=value");
  EXPECT_NE(out.find("display help information on command line"), std::string::npos);
  EXPECT_NE(out.find("log debug information"), std::string::npos);
  ASSERT_NE(help, std::string::npos);
  ASSERT_NE(source, std::string::npos);
  EXPECT_LT(help, source);  // the order of the table
}

TEST(OrnCmdApp, ABrokenDefaultConfigurationFileEndsBeforeMain) {
  fx::TempDir dir;
  const auto tool = dir / "toolfw_sample_tool";
  std::filesystem::copy_file(SAMPLE_TOOL, tool);
  fx::writeFile(dir / "toolfw_sample_tool.json", "{bad");
  const auto broken = fx::runProgram(tool, {"--source=a"}, {.home = dir.path()});
  EXPECT_EQ(broken.code, 78);
  EXPECT_EQ(broken.out, "");
  EXPECT_NE(broken.err, "");
  // A readable one is loaded below the option values.
  fx::writeFile(dir / "toolfw_sample_tool.json", R"({"source": "from file", "route": "7"})");
  const auto read = fx::runProgram(tool, {"--source=a"}, {.home = dir.path()});
  EXPECT_EQ(read.code, 0) << read.err;
  EXPECT_EQ(read.out, "source=a;route=7;debug=0;args=");
}

TEST(OrnCmdApp, OptionErrorsDoNotShowValues) {
  fx::TempDir home;
  // A value may hold blanks and line ends: none of it shows, and the error
  // stays one line.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--source=a", "--password=hunter2"},
                                               std::vector<std::string>{"--source=a", "--source=hunter2"},
                                               std::vector<std::string>{"--source=a", "--password=my hunter2"},
                                               std::vector<std::string>{"--source=a", "--password=x\nhunter2"},
                                               std::vector<std::string>{"--source=a", "--debug=on hunter2"},
                                               std::vector<std::string>{"--source=a", "--password:hunter2"},
                                               std::vector<std::string>{"--source=a", "--debug:on hunter2"}}) {
    const auto r = fx::runProgram(SAMPLE_TOOL, args, {.home = home.path()});
    EXPECT_EQ(r.code, 78);
    EXPECT_NE(r.err, "");
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

TEST(OrnCmdApp, OnlyTheConfigurationBesideTheToolIsRead) {
  fx::TempDir dir;
  std::filesystem::create_directories(dir / "plugins");
  const auto tool = dir / "plugins/toolfw_sample_tool";
  std::filesystem::copy_file(SAMPLE_TOOL, tool);
  // A file in a folder above the tool supplies nothing.
  fx::writeFile(dir / "toolfw_sample_tool.properties", "route = 9\nlogging.loggers.root.channel = c\n");
  const auto above = fx::runProgram(tool, {"--source=a"}, {.home = dir.path()});
  EXPECT_EQ(above.code, 0) << above.err;
  EXPECT_EQ(above.out, "source=a;route=;debug=0;args=");
  fx::writeFile(dir / "plugins/toolfw_sample_tool.properties", "route = 8\n");
  const auto beside = fx::runProgram(tool, {"--source=a"}, {.home = dir.path()});
  EXPECT_EQ(beside.out, "source=a;route=8;debug=0;args=");
}

TEST(OrnCmdApp, EngineLogLiesInTheProductFolder) {
  fx::TempDir home;
  const auto user = home.path() / "caf\xc3\xa9";  // widened as UTF-8, not byte by byte
  ::setenv("HOME", user.c_str(), 1);
  const std::wstring expected = vorlan::fromUtf8(user.string()) + L"/Documents/Vorlan//logs/";
  EXPECT_NE(expected.find(L'\u00e9'), std::wstring::npos);
  EXPECT_EQ(vorlan::tools::OrnCmdApp::logsPath(), expected);
  EXPECT_EQ(vorlan::tools::OrnCmdApp::engineLogFile(), expected + L"123.txt");
  // A HOME that is not valid UTF-8 (Latin-1 here) comes back byte for byte.
  const auto latin1 = home.path() / "caf\xe9";
  ::setenv("HOME", latin1.c_str(), 1);
  EXPECT_EQ(vorlan::toUtf8(vorlan::tools::OrnCmdApp::engineLogFile()), latin1.string() + "/Documents/Vorlan//logs/123.txt");
}

}  // namespace
