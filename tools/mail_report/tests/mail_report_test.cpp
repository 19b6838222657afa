// vorlan_mail_report against aiosmtpd on 127.0.0.1: TLS from the first byte
// with a certificate from a test authority (made trusted through
// SSL_CERT_FILE), the LOGIN authentication; the mail read back with
// Python's email package.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <Poco/Base64Decoder.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <sstream>

#include "vorlan/testsupport/background_program.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "vorlan/testsupport/test_authority.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

const fs::path kTool = fx::distDir() / "plugins" / "vorlan_mail_report";
constexpr const char* kUser = "reports@example.test";
constexpr const char* kPassword = "s\xc3\xa9" "cret 1";
// The mail job's input for two files (a.mov with a hash and the status text
// "ok", then b.mov with neither).
constexpr const char* kWorkerInput = "files:\n\n\nfiles:\nb.mov \nok\n\nfiles:\na.mov 0123abcd\n%^&RTYzxc";

// The test SMTP server, started in the given mode; gone with the object.
class SmtpServer {
 public:
  SmtpServer(const fs::path& certs, const std::string& certName, const fs::path& record, const std::string& mode)
      : program_({"/usr/bin/python3", MAIL_TEST_SERVER, (certs / (certName + ".pem")).string(),
                  (certs / (certName + ".key")).string(), record.string(), mode}) {}
  uint16_t port() const { return static_cast<uint16_t>(std::stoi(program_.firstLine())); }

 private:
  fx::BackgroundProgram program_;
};

// A socket on 127.0.0.1 that is bound and, when asked, listening, but never
// accepts: connections to it are refused, or hang before the handshake.
class SilentPort {
 public:
  explicit SilentPort(bool listening) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (listening) listen(fd_, 4);
    socklen_t size = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentPort() { close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

std::string decodeBase64(const std::string& text) {
  std::istringstream in(text);
  Poco::Base64Decoder decoder(in);
  return std::string(std::istreambuf_iterator<char>(decoder), std::istreambuf_iterator<char>());
}

class MailReportTool : public ::testing::Test {
 protected:

  static std::vector<std::string> options(uint16_t port, std::string to = "boss@example.test",
                                          std::string title = "Contract report", std::string mail = kUser) {
    return {"--mail=" + mail,       "--password=" + std::string(kPassword), "--to=" + to,
            "--port=" + std::to_string(port), "--host=127.0.0.1",            "--title=" + title,
            "--contractName=Nightly", "--startDate=01/02/2026 10:00:00",     "--endDate=01/02/2026 11:30:00"};
  }

  fx::RunResult mailTool(const std::vector<std::string>& args, const std::string& input,
                         std::map<std::string, std::string> env = {}) {
    fx::RunOptions run;
    run.home = work_.path();
    run.stdinData = input;
    run.env = std::move(env);
    run.env.emplace("SSL_CERT_FILE", (certs_ / "ca.pem").string());
    return fx::runProgram(kTool, args, run);
  }

  // The record of the mail the server accepted.
  Poco::JSON::Object::Ptr record() const {
    if (!fs::exists(recordPath())) return nullptr;
    return Poco::JSON::Parser().parse(fx::readFile(recordPath())).extract<Poco::JSON::Object::Ptr>();
  }
  fs::path recordPath() const { return work_ / "record.json"; }

  const fs::path& certs_ = fx::standardTestAuthority();
  fx::TempDir work_;
};

TEST_F(MailReportTool, TheWorkersInputArrivesAsAMultipartMailWithCrLfLines) {
  SmtpServer server(certs_, "good", recordPath(), "accept");
  const auto r = mailTool(options(server.port()), kWorkerInput);
  ASSERT_EQ(r.code, 0) << r.err;
  const auto mail = record();
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->getValue<std::string>("mailFrom"), kUser);
  EXPECT_EQ(mail->getArray("rcptTos")->getElement<std::string>(0), "boss@example.test");
  EXPECT_EQ(mail->getArray("rcptTos")->size(), 1u);
  EXPECT_EQ(mail->getValue<int>("ehlo"), 2);
  EXPECT_EQ(mail->getValue<std::string>("ehloName"), "localhost");
  ASSERT_EQ(mail->getArray("auth")->size(), 1u);
  EXPECT_EQ(mail->getArray("auth")->getElement<std::string>(0), "LOGIN");
  EXPECT_EQ(mail->getValue<std::string>("to"), "boss@example.test");
  EXPECT_EQ(mail->getValue<std::string>("from"), kUser);
  EXPECT_EQ(mail->getValue<std::string>("subject"), "Contract report");
  EXPECT_FALSE(mail->isNull("date"));
  EXPECT_EQ(mail->getValue<std::string>("contentType"), "multipart/mixed");
  EXPECT_EQ(mail->getValue<std::string>("boundary"), "sjq7tu8gj4kf9b0xk4jo");
  EXPECT_EQ(mail->getValue<int>("parts"), 1);
  EXPECT_EQ(mail->getValue<std::string>("textType"), "text/plain");
  EXPECT_EQ(mail->getValue<int>("defects"), 0);
  EXPECT_EQ(mail->getValue<std::string>("text"),
            "Report is generated for contract \"Nightly\" from 01/02/2026 10:00:00 to 01/02/2026 11:30:00\r\n\r\n"
            "files:\r\n\r\n\r\nfiles:\r\nb.mov \r\nok\r\n\r\nfiles:\r\na.mov 0123abcd\r\n");
  const std::string raw = decodeBase64(mail->getValue<std::string>("raw"));
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\n') {
      ASSERT_TRUE(i > 0 && raw[i - 1] == '\r') << "bare LF at " << i;
    }
    if (raw[i] == '\r') {
      ASSERT_TRUE(i + 1 < raw.size() && raw[i + 1] == '\n') << "bare CR at " << i;
    }
  }
  EXPECT_NE(raw.find("\r\n\r\n--sjq7tu8gj4kf9b0xk4jo--"), std::string::npos);
  // The log shows every option but the password.
  for (const char* line : {"mail: reports@example.test", "to: boss@example.test", "title: Contract report",
                           "host: 127.0.0.1", "contractName: Nightly", "startDate: 01/02/2026 10:00:00",
                           "endDate: 01/02/2026 11:30:00", "body: Report is generated"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line;
  EXPECT_NE(r.err.find("port: " + std::to_string(server.port())), std::string::npos);
  EXPECT_EQ(r.err.find("cret 1"), std::string::npos);
}

TEST_F(MailReportTool, TextLinesArriveUnchangedUpToTheExactMarker) {
  SmtpServer server(certs_, "good", recordPath(), "accept");
  const struct {
    const char* input;
    const char* text;  // after the first sentence and its two line ends
  } cases[] = {
      {"%^&RTYzxc\nnot sent", "\r\n"},  // no line: the empty body line
      {".\n.x\n..y\nlast", ".\r\n.x\r\n..y\r\nlast\r\n"},
      {"a\n%^&RTYzxc \nb\n%^&RTYzxc\nc", "a\r\n%^&RTYzxc \r\nb\r\n"},
      {"no marker\n", "no marker\r\n"},
      {"cr lf\r\nlone cr\rend", "cr lf\r\nlone cr\r\nend\r\n"},
      {"mentions sjq7tu8gj4kf9b0xk4jo", "mentions sjq7tu8gj4kf9b0xk4jo\r\n"},
      {"Gr\xc3\xbc\xc3\x9f" "e\n.", "Gr\xc3\xbc\xc3\x9f" "e\r\n."},  // Base64: no line end of its own
      // A name that is no UTF-8: its stray bytes as the Latin-1 characters.
      {"caf\xe9.mov \xc3\xa9t\xc3\xa9\xff", "caf\xc3\xa9.mov \xc3\xa9t\xc3\xa9\xc3\xbf"},
  };
  const std::string sentence =
      "Report is generated for contract \"Nightly\" from 01/02/2026 10:00:00 to 01/02/2026 11:30:00\r\n\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    fs::remove(recordPath());
    const auto r = mailTool(options(server.port()), c.input);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto mail = record();
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->getValue<std::string>("text"), sentence + c.text);
    EXPECT_EQ(mail->getValue<int>("defects"), 0);
  }
}

TEST_F(MailReportTool, NonAsciiTextAndSubjectAreDeclared) {
  SmtpServer server(certs_, "good", recordPath(), "accept");
  const std::string subject = "Bericht f\xc3\xbcr M\xc3\xa4rz \xe2\x80\x94 " + std::string(40, 'x') + " \xc3\xa9t\xc3\xa9";
  const auto r = mailTool(options(server.port(), "boss@example.test", subject), "Stra\xc3\x9f" "e\n%^&RTYzxc");
  ASSERT_EQ(r.code, 0) << r.err;
  const auto mail = record();
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->getValue<std::string>("subject"), subject);
  EXPECT_EQ(mail->getValue<std::string>("charset"), "utf-8");
  EXPECT_NE(mail->getValue<std::string>("text").find("Stra\xc3\x9f" "e"), std::string::npos);
  EXPECT_EQ(mail->getValue<int>("defects"), 0);
  // The mail itself stays 7-bit.
  const std::string raw = decodeBase64(mail->getValue<std::string>("raw"));
  EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  // The ASCII mail of the first test declares no character set.
  fs::remove(recordPath());
  ASSERT_EQ(mailTool(options(server.port()), "plain").code, 0);
  EXPECT_TRUE(record()->isNull("charset"));
}

TEST_F(MailReportTool, LongLinesKeepToTheLineLimitAndArriveWhole) {
  SmtpServer server(certs_, "good", recordPath(), "accept");
  // A deep path or a long subject must not give the mail a line of more than
  // 998 characters, which the server refuses; a line at the limit stays.
  const std::string path = "/media/" + std::string(1500, 'd') + "/clip.mov 0123abcd";
  const std::string status = "." + std::string(997, 's');
  const std::string longTitle = "Report " + std::string(1200, 't');
  const std::string wordyTitle = [] {
    std::string title;
    for (int i = 0; i < 200; ++i) title += "word" + std::to_string(i) + " ";
    return title + "end";
  }();
  const struct {
    const char* what;
    std::string title;
    std::string input;
    std::string text;  // after the first sentence and its two line ends
  } cases[] = {
      {"a long path", "Contract report", "files:\n" + path + "\n%^&RTYzxc", "files:\r\n" + path},
      {"a dotted line just within the limit", "Contract report", status + "\nok", status + "\r\nok\r\n"},
      {"a long subject", longTitle, "x", "x\r\n"},
      {"a long subject of words", wordyTitle, "x", "x\r\n"},
  };
  const std::string sentence =
      "Report is generated for contract \"Nightly\" from 01/02/2026 10:00:00 to 01/02/2026 11:30:00\r\n\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(recordPath());
    const auto r = mailTool(options(server.port(), "boss@example.test", c.title), c.input);
    EXPECT_EQ(r.code, 0);
    const auto mail = record();
    if (!mail) {
      ADD_FAILURE() << "no mail arrived";
      continue;
    }
    EXPECT_EQ(mail->getValue<std::string>("subject"), c.title);
    EXPECT_EQ(mail->getValue<std::string>("text"), sentence + c.text);
    EXPECT_EQ(mail->getValue<int>("defects"), 0);
    const std::string raw = decodeBase64(mail->getValue<std::string>("raw"));
    for (size_t start = 0; start < raw.size();) {
      const size_t end = std::min(raw.find("\r\n", start), raw.size());
      ASSERT_LE(end - start, 998u) << raw.substr(start, 80);
      start = end + 2;
    }
  }
}

TEST_F(MailReportTool, AnEndlessReplyIsReadInBoundedMemory) {
  // 200 MB of continuation lines before the EHLO reply's last line: the
  // reply is read and the mail goes out, without keeping what was read.
  SmtpServer server(certs_, "good", recordPath(), "flood");
  const auto r = mailTool(options(server.port()), "x", {{"VORLAN_MAIL_DIALOGUE_TIMEOUT_MS", "60000"}});
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(record());
  EXPECT_LT(usage.ru_maxrss, 100 * 1024) << "KiB at the peak";
}

TEST_F(MailReportTool, ThePasswordMayComeFromTheEnvironment) {
  SmtpServer server(certs_, "good", recordPath(), "accept");
  std::vector<std::string> args = options(server.port());
  args.erase(args.begin() + 1);
  const auto r = mailTool(args, "x", {{"VORLAN_OPT_PASSWORD", kPassword}});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(record());
}

TEST_F(MailReportTool, ExitsTellWhetherTheMailWentOut) {
  SilentPort refused(false), hanging(true);
  const struct {
    const char* what;
    const char* mode;       // the server's, or "" for a port without one
    const char* cert;
    const char* trust;      // SSL_CERT_FILE: the authority ("ca"), another file, or none ("")
    vorlan::ToolExitCode code;
  } cases[] = {
      {"login refused (535)", "badlogin", "good", "ca", 15},
      {"recipient refused (550)", "rcpt550", "good", "ca", 15},
      {"peer closes mid-dialogue", "close", "good", "ca", 15},
      {"peer stalls after the message", "stall", "good", "ca", 15},
      {"message refused (554)", "data554", "good", "ca", 15},
      {"message put off (451)", "data451", "good", "ca", 15},
      {"certificate from no trusted authority", "accept", "self", "ca", 16},
      {"authority not trusted", "accept", "good", "self", 16},
      {"only the system's authorities", "accept", "good", "", 16},
      {"certificate for another name", "accept", "wrong", "ca", 16},
      {"connection refused", "", "", "ca", 16},
      {"no handshake ever", "hang", "", "ca", 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(recordPath());
    std::optional<SmtpServer> server;
    uint16_t port = std::string(c.mode) == "hang" ? hanging.port() : refused.port();
    if (*c.cert) {
      server.emplace(certs_, c.cert, recordPath(), c.mode);
      port = server->port();
    }
    std::map<std::string, std::string> env = {{"VORLAN_MAIL_CONNECT_TIMEOUT_MS", "2000"},
                                              {"VORLAN_MAIL_DIALOGUE_TIMEOUT_MS", "1500"}};
    env["SSL_CERT_FILE"] = *c.trust ? (certs_ / (std::string(c.trust) + ".pem")).string() : "";
    fx::RunOptions run;
    run.home = work_.path();
    run.stdinData = kWorkerInput;
    run.env = env;
    const auto r = fx::runProgram(kTool, options(port), run);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_FALSE(fs::exists(recordPath()));
  }
}

TEST_F(MailReportTool, BadOptionsSendNothing) {
  SmtpServer server(certs_, "good", recordPath(), "accept");
  const uint16_t port = server.port();
  auto without = [&](const std::string& name) {
    auto args = options(port);
    std::erase_if(args, [&](const std::string& a) { return a.rfind("--" + name + "=", 0) == 0; });
    return args;
  };
  auto with = [&](std::vector<std::string> args) {
    auto all = options(port);
    all.insert(all.end(), args.begin(), args.end());
    return all;
  };
  auto portX = options(port);
  portX[3] = "--port=x";
  // The server's own port plus 65536: its low 16 bits would reach it.
  auto portPast16Bits = options(port), portZero = options(port);
  portPast16Bits[3] = "--port=" + std::to_string(port + 65536);
  portZero[3] = "--port=0";
  const struct {
    const char* what;
    std::vector<std::string> args;
    vorlan::ToolExitCode code;
  } cases[] = {
      {"help", {"--help"}, 1},
      {"help among the options", with({"-h"}), 1},
      {"port no number", portX, 70},
      {"port past 16 bits", portPast16Bits, 22},
      {"port 0", portZero, 22},
      {"missing to", without("to"), 78},
      {"missing endDate", without("endDate"), 78},
      {"LF in to", options(port, "boss@example.test\nRCPT TO:<other@example.test>"), 22},
      {"CR in title", options(port, "boss@example.test", "Report\rBcc: other@example.test"), 22},
      {"CR LF in mail", options(port, "boss@example.test", "Report", "a@example.test\r\nRSET"), 22},
      {"parameters after to", options(port, "boss@example.test> NOTIFY=SUCCESS ORCPT=rfc822;x@example.test"), 22},
      {"a second address in to", options(port, "boss@example.test>,<other@example.test"), 22},
      {"parameters after mail", options(port, "boss@example.test", "Report", "reports@example.test> BODY=8BITMIME"),
       22},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = mailTool(c.args, kWorkerInput);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.code == 1) {
      EXPECT_NE(r.out.find("--contractName"), std::string::npos) << r.out;
    }
    EXPECT_FALSE(fs::exists(recordPath()));
  }
}

}  // namespace
