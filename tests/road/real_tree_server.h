#pragma once
// The real vorlan_server whose plugins/ holds the runnable tree's tools,
// engine and plug-ins, started for each test, and an HTTP recorder as the
// owner of the contracts it runs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

  // The contract document around its jobs, posted and started.
  void post(int id, const std::string& name, const std::string& uuid, const std::string& jobs) {
    const std::string document = "{\"contractId\":" + std::to_string(id) + ",\"contractName\":\"" + name +
                                 R"(","firstJobId":1,"owner":{"ip":"127.0.0.1","port":)" +
                                 std::to_string(owner.port()) + R"(,"UUID":")" + uuid + R"("},"jobs":[)" + jobs + "]}";
    ASSERT_EQ(server.request("POST", "/add_contract", document).status, 200);
    ASSERT_EQ(server.request("POST", "/start", "{\"contractId\":" + std::to_string(id) + "}").body,
              R"({"status":"SUCCESS"})");
  }

  // The bodies the owner received on one path, in order of arrival.
  std::vector<std::string> bodies(const std::string& path) const {
    std::vector<std::string> out;
    for (const auto& r : owner.requests())
      if (r.target == path) out.push_back(r.body);
    return out;
  }

  // Waits for the one "finished" and the report that follow a contract's
  // end (a status of "error" can come while the contract still runs).
  bool waitEnd() const {
    for (int i = 0; i < 12000; ++i) {
      if (bodies("/finished").size() == 1 && bodies("/report").size() == 1) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  HttpRecorder owner;
  ServerProcess server;
};

}  // namespace vorlan::test
