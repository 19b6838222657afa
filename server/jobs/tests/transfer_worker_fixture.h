#pragma once
// Tests of the transfer workers: the media workers' fixture with a home
// folder of its own, so that the server settings they read come from a
// "service.conf" the test writes.
#include <cstdlib>
#include <optional>

#include "media_worker_fixture.h"

namespace vorlan::server::test {

class TransferWorkerTest : public MediaWorkerTest {
 protected:
  TransferWorkerTest() {
    if (const char* home = std::getenv("HOME")) previousHome_ = home;
    setenv("HOME", dir_.path().c_str(), 1);
  }
  ~TransferWorkerTest() override {
    if (previousHome_) setenv("HOME", previousHome_->c_str(), 1);
    else unsetenv("HOME");
  }

  void writeSettings(const std::string& json) {
    std::filesystem::create_directories(dir_.path() / "Documents" / "Vorlan");
    vorlan::test::writeFile(dir_.path() / "Documents" / "Vorlan" / "service.conf", json);
  }

 private:
  std::optional<std::string> previousHome_;
};

}  // namespace vorlan::server::test
