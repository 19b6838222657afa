// vorlan_mail_report: mails a contract's file report. The options name the
// account, the SMTP server, the recipient, the subject and the contract;
// standard input holds the report lines up to the marker line. Exits 0 when
// the server took the mail, 15 when the dialogue stopped before, 16 when no
// verified connection came about, 22 when the recipient, sender or subject
// holds a line break, or the recipient or sender an angle bracket (nothing
// is sent then), as when the port is not one of 1 to 65535.
//
// VORLAN_MAIL_CONNECT_TIMEOUT_MS and VORLAN_MAIL_DIALOGUE_TIMEOUT_MS
// shorten the limits (30 s to connect, 120 s for the dialogue) for tests.
#include <cstdlib>
#include <ctime>
#include <iostream>

#include <QCoreApplication>

#include "email_sender.h"
#include "mail_message.h"
#include "vorlan/tools/orn_cmd_app.h"

namespace {

using namespace vorlan;
using tools::OptionKind;

constexpr const char* kInputEnd = "%^&RTYzxc";

constexpr tools::OptionRow kOptions[] = {
    tools::kHelpOption,
    {OptionKind::Value, "mail", "mail", "mail", true},
    {OptionKind::Value, "password", "pass", "password", true},
    {OptionKind::Value, "host", "host", "url path", true},
    {OptionKind::Value, "port", "port", "port", true},
    {OptionKind::Value, "to", "t", "to", true},
    {OptionKind::Value, "title", "title", "title", true},
    {OptionKind::Value, "contractName", "contractName", "contractName", true},
    {OptionKind::Value, "startDate", "startDate", "startDate", true},
    {OptionKind::Value, "endDate", "endDate", "endDate", true},
};

std::chrono::milliseconds limitFromEnvironment(const char* name, std::chrono::milliseconds fallback) {
  const char* value = std::getenv(name);
  if (!value || !*value) return fallback;
  char* end = nullptr;
  const long long ms = std::strtoll(value, &end, 10);
  return *end == '\0' && ms > 0 ? std::chrono::milliseconds(ms) : fallback;
}

// The lines of standard input up to the marker line (not kept) or the end.
std::string reportLines() {
  std::string lines;
  bool first = true;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == kInputEnd) break;
    if (!first) lines += '\n';
    lines += line;
    first = false;
  }
  return lines;
}

class MailReport final : public tools::OrnCmdApp {
 public:
  MailReport() : OrnCmdApp(kOptions) {}

  ToolExitCode main(const std::vector<std::string>&) override {
    const std::string command = commandName();
    int argc = 1;
    char* argv[] = {const_cast<char*>(command.c_str()), nullptr};
    QCoreApplication application(argc, argv);

    const std::string mail = text("mail"), to = text("to"), title = text("title"), password = text("password"),
                      host = text("host");
    const int32_t portNumber = integer("port");
    // A number past 16 bits names no port: its low bits would send the
    // login to another one.
    if (portNumber < 1 || portNumber > 65535) {
      logError("port " + std::to_string(portNumber) + " names no port");
      return kExitWrongParams;
    }
    const auto port = static_cast<uint16_t>(portNumber);
    const std::string contractName = text("contractName"), startDate = text("startDate"), endDate = text("endDate");
    logInformation("mail: " + mail);
    logInformation("to: " + to);
    logInformation("title: " + title);
    logInformation("host: " + host);
    logInformation("port: " + std::to_string(port));
    logInformation("contractName: " + contractName);
    logInformation("startDate: " + startDate);
    logInformation("endDate: " + endDate);
    // These go into SMTP commands and headers: a line break would add one.
    for (const auto* value : {&mail, &to, &title})
      if (!mail::isSingleLine(*value)) {
        logError("a line break in the sender, recipient or subject");
        return kExitWrongParams;
      }
    // The addresses stand between the angle brackets of MAIL FROM and RCPT
    // TO: a bracket would end them there and let the rest follow as the
    // command's parameters.
    for (const auto* value : {&mail, &to})
      if (!mail::isEnvelopeAddress(*value)) {
        logError("an angle bracket in the sender or recipient");
        return kExitWrongParams;
      }

    const std::string body = mail::reportBody(contractName, startDate, endDate, reportLines());
    logInformation("body: " + body);

    mail::SmtpLimits limits;
    limits.connect = limitFromEnvironment("VORLAN_MAIL_CONNECT_TIMEOUT_MS", limits.connect);
    limits.dialogue = limitFromEnvironment("VORLAN_MAIL_DIALOGUE_TIMEOUT_MS", limits.dialogue);
    mail::EmailSender sender({mail, password, host, port}, limits);
    const std::string message = mail::composeMessage({to, mail, title, body, std::time(nullptr)});
    if (sender.sendMail(to, message) != 0) return kExitCannotConnect;
    return sender.runDialogue() == 0 ? kExitOk : kExitMailNotSent;
  }
};

}  // namespace

int main(int argc, char** argv) { return vorlan::tools::runTool<MailReport>(argc, argv); }
