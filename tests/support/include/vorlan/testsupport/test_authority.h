#pragma once
// A certificate authority for TLS tests, made with the openssl CLI, and
// server certificates it signs (or that sign themselves).
#include <filesystem>
#include <string>
#include <vector>

namespace vorlan::test {

struct TestCertificate {
  std::string name;            // files <name>.pem and <name>.key
  std::string subjectAltName;  // "IP:127.0.0.1", "DNS:other.test"
  bool selfSigned = false;     // not signed by the authority
};

// Writes ca.pem and ca.key and each certificate into the folder; throws when
// openssl fails.
void makeTestAuthority(const std::filesystem::path& folder, const std::vector<TestCertificate>& certificates);

// One authority for the whole test program, made on first use in a folder
// that goes when the program ends, with three server certificates: "good"
// (for 127.0.0.1), "wrong" (for another name) and "self" (self-signed, for
// 127.0.0.1).
const std::filesystem::path& standardTestAuthority();

}  // namespace vorlan::test
