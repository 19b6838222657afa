#include "vorlan/tools/orn_cmd_app.h"

#include <Poco/AutoPtr.h>
#include <Poco/ConsoleChannel.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/Util/AbstractConfiguration.h>
#include <Poco/Util/Application.h>
#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionSet.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <limits>
#include <set>

#include "vorlan/common/app_data_folder.h"
#include "vorlan/common/exit_status.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/common/tool_option_env.h"

namespace vorlan::tools {

namespace {
constexpr const char* kHelpUsage = "OPTIONS";
constexpr const char* kHelpHeader =
    "A sample application that demonstrates some of the features of the Poco::Util::Application class.";
constexpr const char* kValueName = "name=value";
constexpr const char* kEngineLogName = "123.txt";

// Numbers and booleans as the configuration reads them, on the raw text. A
// hexadecimal number past the int's range is refused, as a decimal one is,
// instead of wrapping to a negative value (0xFFFFFFFF is no -1).
int parseInteger(const std::string& text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    const unsigned value = Poco::NumberParser::parseHex(text.substr(2));
    if (value > static_cast<unsigned>(std::numeric_limits<int>::max()))
      throw Poco::SyntaxException("Not a valid integer", text);
    return static_cast<int>(value);
  }
  return Poco::NumberParser::parse(text);
}

// An option error names the argument it met, "password=hunter2" for one:
// the library ends its text with that argument, after the ": " that follows
// the error's name. The library takes ':' as well as '=' between an option
// and its value ("password:hunter2"), so everything after the argument's
// first '=' or ':' is masked, blanks and line ends included (a value may
// hold them), so that no secret reaches the log.
std::string withoutOptionValues(const std::string& text) {
  const size_t named = text.find(": ");
  const size_t argument = named == std::string::npos ? 0 : named + 2;
  const size_t separator = text.find_first_of("=:", argument);
  if (separator == std::string::npos || separator + 1 == text.size()) return text;
  return text.substr(0, separator + 1) + "********";
}

bool parseBoolean(const std::string& text) {
  int number = 0;
  if (Poco::NumberParser::tryParse(text, number)) return number != 0;
  for (const char* yes : {"true", "yes", "on"})
    if (Poco::icompare(text, yes) == 0) return true;
  for (const char* no : {"false", "no", "off"})
    if (Poco::icompare(text, no) == 0) return false;
  throw Poco::SyntaxException("Cannot convert to boolean", text);
}
}  // namespace

// The POCO application that does the parsing, the configuration and the
// logging on behalf of its tool.
class OrnCmdApp::Host final : public Poco::Util::Application {
 public:
  Host(OrnCmdApp& tool, std::span<const OptionRow> rows) : tool_(tool), rows_(rows) {
    setUnixOptions(true);
  }

  bool helpRequested() const { return help_; }
  bool flagGiven(const std::string& name) const { return flags_.count(name) != 0; }

  // The library's run: initialize, main, uninitialize; the result stays 78
  // when initialize fails and becomes 70 when main throws.
  ToolExitCode runTool() {
    try {
      return Poco::Util::Application::run();
    } catch (const Poco::Exception& e) {
      logger().log(e);
    } catch (const std::exception& e) {
      logger().error(e.what());
    } catch (...) {
      logger().fatal("system exception");
    }
    return kExitConfig;
  }

  void printHelp() const {
    Poco::Util::HelpFormatter formatter(options());
    formatter.setCommand(commandName());
    formatter.setUsage(kHelpUsage);
    formatter.setHeader(kHelpHeader);
    formatter.format(std::cout);
    std::cout.flush();
  }

 protected:
  void initialize(Poco::Util::Application& self) override {
    takeOptionsFromEnvironment();
    loadOwnConfiguration();
    Poco::Util::Application::initialize(self);
  }

  void uninitialize() override { Poco::Util::Application::uninitialize(); }
  void reinitialize(Poco::Util::Application& self) override { Poco::Util::Application::reinitialize(self); }

  void defineOptions(Poco::Util::OptionSet& options) override {
    Poco::Util::Application::defineOptions(options);
    for (const OptionRow& row : rows_) {
      Poco::Util::Option option(row.fullName, row.shortName, row.description);
      // A required value may come from the environment instead.
      option.required(row.required && !(row.kind == OptionKind::Value && environmentValue(row.fullName)))
          .repeatable(row.repeatable);
      if (row.kind == OptionKind::Value) option.argument(kValueName, true);
      options.addOption(option);
    }
  }

  void handleOption(const std::string& name, const std::string& value) override {
    Poco::Util::Application::handleOption(name, value);
    const auto row = std::find_if(rows_.begin(), rows_.end(),
                                  [&](const OptionRow& r) { return name == r.fullName; });
    if (row == rows_.end()) return;
    switch (row->kind) {
      case OptionKind::Value:
        given_.insert(name);
        tool_.storeOption(name, value);
        tool_.optionProcessed(name);
        endIfAsked(tool_.optionOccurred(name, value));
        break;
      case OptionKind::Flag:
        flags_.insert(name);
        tool_.optionProcessed(name);
        break;
      case OptionKind::Help:
        help_ = true;
        printHelp();
        stopOptionsProcessing();
        break;
    }
  }

  int main(const ArgVec& args) override {
    if (ended_) return *ended_;
    return help_ ? tool_.afterHelp(args) : tool_.main(args);
  }

 private:
  // The default configuration files of the tool, <tool>.properties, .ini,
  // .json and .xml, read only from the folder the tool lies in (the
  // library's own search also walks every folder above it, where anybody
  // may plant a file that sets option values).
  void loadOwnConfiguration() {
    const std::string folder = config().getString("application.dir");
    const std::string base = config().getString("application.baseName");
    for (const char* extension : {"properties", "ini", "json", "xml"}) {
      const std::string file = folder + base + "." + extension;
      if (Poco::File(file).exists()) loadConfiguration(file);
    }
  }

  static const char* environmentValue(const char* fullName) {
    return std::getenv(toolOptionVariable(fullName).c_str());
  }

  // Secrets come in the environment, never on the command line: a value
  // option that the command line does not give is read from its variable,
  // which is then cleared so that nothing the tool starts inherits it.
  void takeOptionsFromEnvironment() {
    if (help_) return;
    for (const OptionRow& row : rows_) {
      if (row.kind != OptionKind::Value || given_.count(row.fullName)) continue;
      const char* value = environmentValue(row.fullName);
      if (!value) continue;
      tool_.storeOption(row.fullName, value);
      ::unsetenv(toolOptionVariable(row.fullName).c_str());
      tool_.optionProcessed(row.fullName);
      if (ended_) continue;
      endIfAsked(tool_.optionOccurred(row.fullName, value));
    }
  }

  // An option hook that asked to end the run: nothing further is parsed.
  void endIfAsked(std::optional<ToolExitCode> code) {
    if (!code || ended_) return;
    ended_ = code;
    stopOptionsProcessing();
  }

  OrnCmdApp& tool_;
  std::span<const OptionRow> rows_;
  std::set<std::string> flags_;
  std::set<std::string> given_;  // value options given on the command line
  bool help_ = false;
  std::optional<ToolExitCode> ended_;  // the code an option hook ended the run with
};

OrnCmdApp::OrnCmdApp(std::span<const OptionRow> options) : host_(std::make_unique<Host>(*this, options)) {}

OrnCmdApp::~OrnCmdApp() = default;

int OrnCmdApp::run(int argc, char** argv) {
  // Messages of the application's logger go to standard error as bare text.
  Poco::Logger::root().setChannel(Poco::AutoPtr<Poco::Channel>(new Poco::ConsoleChannel(std::cerr)));
  try {
    host_->init(argc, argv);
  } catch (const Poco::Exception& e) {
    host_->logger().error(withoutOptionValues(e.displayText()));
    return encodeExitStatus(kExitConfig);
  } catch (const std::exception& e) {
    host_->logger().error(e.what());
    return encodeExitStatus(kExitConfig);
  }
  return encodeExitStatus(host_->runTool());
}

void OrnCmdApp::optionProcessed(const std::string&) {}

std::optional<ToolExitCode> OrnCmdApp::optionOccurred(const std::string&, const std::string&) {
  return std::nullopt;
}

ToolExitCode OrnCmdApp::afterHelp(const std::vector<std::string>&) { return kExitHelpRequested; }

void OrnCmdApp::logInformation(const std::string& text) const { host_->logger().information(text); }
void OrnCmdApp::logError(const std::string& text) const { host_->logger().error(text); }
void OrnCmdApp::logCritical(const std::string& text) const { host_->logger().critical(text); }

void OrnCmdApp::displayHelp() const { host_->printHelp(); }

bool OrnCmdApp::helpRequested() const { return host_->helpRequested(); }

bool OrnCmdApp::flagGiven(const std::string& fullName) const { return host_->flagGiven(fullName); }

bool OrnCmdApp::has(const std::string& key) const { return host_->config().hasProperty(key); }

std::string OrnCmdApp::text(const std::string& key) const { return host_->config().getRawString(key); }

std::string OrnCmdApp::text(const std::string& key, const std::string& fallback) const {
  return host_->config().getRawString(key, fallback);
}

int OrnCmdApp::integer(const std::string& key) const {
  return parseInteger(host_->config().getRawString(key));
}

int OrnCmdApp::integer(const std::string& key, int fallback) const {
  const auto& config = host_->config();
  return config.hasProperty(key) ? parseInteger(config.getRawString(key)) : fallback;
}

bool OrnCmdApp::boolean(const std::string& key, bool fallback) const {
  const auto& config = host_->config();
  return config.hasProperty(key) ? parseBoolean(config.getRawString(key)) : fallback;
}

void OrnCmdApp::storeOption(const std::string& fullName, const std::string& value) {
  host_->config().setString(fullName, value);
}

std::string OrnCmdApp::commandName() const { return host_->commandName(); }

std::wstring OrnCmdApp::logsPath() { return fromUtf8(appDataFolder() + "/logs/"); }

std::wstring OrnCmdApp::engineLogFile() { return logsPath() + fromUtf8(kEngineLogName); }

}  // namespace vorlan::tools
