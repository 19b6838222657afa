#pragma once
// The real vorlan_server whose plugins/ holds the runnable tree's tools,
// engine and plug-ins, started for each test, and an HTTP recorder as the
// owner of the contracts it runs.
#include <gtest/gtest.h>

#include <filesystem>

#include "server_process.h"
#include "vorlan/testsupport/http_recorder.h"
#include "vorlan/testsupport/run_program.h"

namespace vorlan::test {

class RealTreeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    fs::remove(server.tools().plugins() / "vorlan_core_loader");
    for (const auto& entry : fs::directory_iterator(distDir() / "plugins"))
      fs::create_symlink(entry.path(), server.tools().plugins() / entry.path().filename());
    server.start();
  }

  HttpRecorder owner;
  ServerProcess server;
};

}  // namespace vorlan::test
