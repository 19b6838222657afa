// A mail with a 10,000-line report into aiosmtpd over implicit TLS with
// LOGIN: vorlan_mail_report against swaks doing the same (both verifying
// the server against the test authority), best of three each, same run.
#include <cstdlib>
#include <string>

#include "vorlan/testsupport/background_program.h"
#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "vorlan/testsupport/test_authority.h"

namespace fs = std::filesystem;
namespace fx = vorlan::test;

int main() {
  const int lines = fx::fullBenchmark() ? 100000 : 10000;
  fx::TempDir dir;
  const fs::path& certs = fx::standardTestAuthority();
  fx::BackgroundProgram server({"/usr/bin/python3", MAIL_TEST_SERVER, (certs / "good.pem").string(),
                                (certs / "good.key").string(), (dir / "record.json").string(), "accept"});
  const std::string port = server.firstLine();
  std::string report;
  for (int i = 0; i < lines; ++i) report += "/media/project/clip_" + std::to_string(i) + ".mov 0123456789abcdef\n";
  fx::writeFile(dir / "body.txt", report);

  fx::RunOptions options;
  options.home = dir.path();
  options.env = {{"SSL_CERT_FILE", (certs / "ca.pem").string()}};
  options.stdinData = report + "%^&RTYzxc";
  const auto check = [](const fx::RunResult& r, const char* who) {
    if (r.code != 0) {
      std::fprintf(stderr, "%s failed: %s\n", who, r.err.substr(0, 2000).c_str());
      std::exit(1);
    }
  };
  const double ours = fx::bestSeconds(3, [&] {
    check(fx::runProgram(fx::distDir() / "plugins" / "vorlan_mail_report",
                         {"--mail=reports@example.test", "--password=s\xc3\xa9" "cret 1", "--to=boss@example.test",
                          "--port=" + port, "--host=127.0.0.1", "--title=Report", "--contractName=Nightly",
                          "--startDate=01/02/2026", "--endDate=02/02/2026"},
                         options),
          "vorlan_mail_report");
  });
  const double peer = fx::bestSeconds(3, [&] {
    check(fx::runProgram("/usr/bin/swaks",
                         {"--server", "127.0.0.1", "--port", port, "--tls-on-connect", "--tls-verify", "--tls-ca-path",
                          (certs / "ca.pem").string(), "--auth", "LOGIN", "--auth-user", "reports@example.test",
                          "--auth-password", "s\xc3\xa9" "cret 1", "--from", "reports@example.test", "--to",
                          "boss@example.test", "--h-Subject", "Report", "--body", "@" + (dir / "body.txt").string(),
                          "--silent", "2"},
                         options),
          "swaks");
  });
  fx::printFigure("mail with a " + std::to_string(lines) + "-line report, implicit TLS and LOGIN", ours, peer, "s",
                  "swaks", ours / peer, "<= 1.0");
  return 0;
}
