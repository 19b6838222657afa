#include "vorlan/testsupport/test_authority.h"

#include <stdexcept>

#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::test {
namespace {

void openssl(const std::vector<std::string>& args) {
  const RunResult result = runProgram("/usr/bin/openssl", args);
  if (result.rawStatus != 0) throw std::runtime_error("openssl failed: " + result.err);
}

}  // namespace

void makeTestAuthority(const std::filesystem::path& folder, const std::vector<TestCertificate>& certificates) {
  const std::string d = folder.string();
  openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Test CA", "-keyout",
           d + "/ca.key", "-out", d + "/ca.pem"});
  for (const auto& c : certificates) {
    const std::string base = d + "/" + c.name;
    if (c.selfSigned) {
      openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + c.name, "-addext",
               "subjectAltName=" + c.subjectAltName, "-keyout", base + ".key", "-out", base + ".pem"});
      continue;
    }
    writeFile(base + ".ext", "subjectAltName=" + c.subjectAltName + "\n");
    openssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + c.name, "-keyout", base + ".key", "-out",
             base + ".csr"});
    openssl({"x509", "-req", "-in", base + ".csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key", "-CAcreateserial",
             "-days", "2", "-extfile", base + ".ext", "-out", base + ".pem"});
  }
}

const std::filesystem::path& standardTestAuthority() {
  static const TempDir folder("vorlan-test-ca");
  static const bool made = [] {
    makeTestAuthority(folder.path(), {{"good", "IP:127.0.0.1"}, {"wrong", "DNS:other.test"}, {"self", "IP:127.0.0.1", true}});
    return true;
  }();
  (void)made;
  return folder.path();
}

}  // namespace vorlan::test
