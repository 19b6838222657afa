// Scenarios shared by a node among real workflow servers, each with its own
// home, working folder and port, all running the runnable tree's tools: the
// real scanner lists a folder, and each file it finds is hashed by the real
// hash tool as a contract of its own on whichever server is free. Every file
// must be hashed exactly once, and the owner must hear one end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "node_process.h"
#include "server_process.h"
#include "vorlan/testsupport/http_recorder.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace fs = std::filesystem;

namespace vorlan::test {
namespace {

using namespace std::chrono_literals;

template <class Pred>
bool waitUntil(Pred pred, std::chrono::seconds limit = 90s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// A workflow server whose plug-in folder is the runnable tree's.
std::unique_ptr<ServerProcess> realServer() {
  auto server = std::make_unique<ServerProcess>();
  fs::remove(server->tools().plugins() / "vorlan_core_loader");
  for (const auto& entry : fs::directory_iterator(distDir() / "plugins"))
    fs::create_symlink(entry.path(), server->tools().plugins() / entry.path().filename());
  server->start();
  return server;
}

std::string device(const std::string& name, uint16_t port) {
  return "{\"name\":\"" + name + "\",\"address\":\"127.0.0.1\",\"port\":" + std::to_string(port) + "}";
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A folder of files, each with content of its own.
struct MediaFolder {
  explicit MediaFolder(int files) {
    for (int i = 0; i < files; ++i) add("clip_" + std::to_string(10 + i) + ".dat");
  }
  explicit MediaFolder(const std::vector<std::string>& given) {
    for (const std::string& name : given) add(name);
  }
  void add(const std::string& name) {
    writeFile(folder / name, "take " + std::to_string(names.size()) + std::string(1000 + names.size(), 'x'));
    names.push_back(name);
  }
  TempDir folder{"multinode-media"};
  std::vector<std::string> names;
};

class MultinodeRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    node.writeConfig("address = \"127.0.0.1\"\nmultinode = true\n");
    node.start();
  }

  std::string scenario(int id, const MediaFolder& media, const std::string& devices) const {
    const std::string folder = media.folder.str();
    return "{\"contractId\": " + std::to_string(id) + ", \"contractName\": \"Shared\", \"firstJobId\": 1, \"jobs\": ["
           "{\"id\": \"1\", \"type\": \"scan\", \"directory\": \"" + folder + "\", \"next\": [2]},"
           "{\"id\": \"2\", \"type\": \"hash_sum\", \"directory\": \"" + folder + "\"}],"
           "\"multinodeDevices\": [" + devices + "], \"owner\": {\"ip\": \"127.0.0.1\", \"port\": " +
           std::to_string(owner.port()) + ", \"http\": \"http\", \"UUID\": \"client\"}}";
  }
  void post(int id, const MediaFolder& media, const std::string& devices) {
    ASSERT_EQ(node.request("POST", "/add_contract", scenario(id, media, devices)).status, 200);
    ASSERT_EQ(node.request("POST", "/start", "{\"contractId\": " + std::to_string(id) + "}").status, 200);
  }

  // The bodies the owner received on one path for one scenario.
  std::vector<std::string> heard(const std::string& path, int id) const {
    std::vector<std::string> bodies;
    const std::regex ofScenario("^\\{\"contractId\": ?" + std::to_string(id) + ",");
    for (const RecordedRequest& r : owner.requests())
      if (r.target == path && std::regex_search(r.body, ofScenario)) bodies.push_back(r.body);
    return bodies;
  }
  bool waitFinished(int id) const {
    return waitUntil([&] { return !heard("/finished", id).empty(); });
  }
  // The node's own progress posts, one for each file that ended (the
  // servers' relayed ones carry text).
  size_t fileEnds(int id) const {
    size_t count = 0;
    const std::regex nodeOwn("^\\{\"contractId\": " + std::to_string(id) + ", \"result\": -?[0-9]+\\}$");
    for (const std::string& body : heard("/progress", id)) count += std::regex_match(body, nodeOwn);
    return count;
  }

  // How often the servers started the hash tool for the file.
  static size_t hashRuns(const std::vector<const ServerProcess*>& servers, const fs::path& file) {
    size_t runs = 0;
    for (const ServerProcess* server : servers)
      runs += occurrences(server->log(), "command: hash_sum args: --source=" + file.string() + " ");
    return runs;
  }
  static void expectHashed(const fs::path& file) {
    const auto md5 = runProgram("/usr/bin/md5sum", {file.string()}, {});
    ASSERT_GE(md5.out.size(), 32u);
    EXPECT_EQ(readFile(file.parent_path() / (file.stem().string() + ".md5")), md5.out.substr(0, 32)) << file;
  }

  HttpRecorder owner;
  NodeProcess node;
};

const std::string kDone = "\"result\": \"{\\\"message\\\":\\\"DONE\\\"}\"}";

// Two running servers and a listed one that is down share the folder: every
// file is hashed once, by one of the running two, and the owner hears each
// file scanned, each file's end and one DONE.
TEST_F(MultinodeRoad, EveryFileRunsOnceOnTheServersThatAreUp) {
  MediaFolder media(8);
  auto first = realServer();
  auto second = realServer();
  post(7, media,
       device("a", first->port()) + "," + device("down", freePort()) + "," + device("b", second->port()));
  ASSERT_TRUE(waitFinished(7)) << node.log();
  ASSERT_EQ(heard("/finished", 7).size(), 1u);
  EXPECT_NE(heard("/finished", 7)[0].find(kDone), std::string::npos);
  EXPECT_TRUE(waitUntil([&] { return fileEnds(7) == media.names.size(); }));
  for (const std::string& name : media.names) {
    SCOPED_TRACE(name);
    expectHashed(media.folder / name);
    EXPECT_EQ(hashRuns({first.get(), second.get()}, media.folder / name), 1u);
    const auto logs = heard("/log", 7);
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [&](const std::string& b) {
                              return b.find("file scanned " + (media.folder / name).string() + "\"") !=
                                     std::string::npos;
                            }),
              1);
  }
  // Both servers took files.
  EXPECT_GT(occurrences(first->log(), "command: hash_sum"), 0u);
  EXPECT_GT(occurrences(second->log(), "command: hash_sum"), 0u);
}

// Names are bytes: a Latin-1 name among UTF-8 ones goes from the scanning
// server to the node and on to the server that hashes it under its very
// bytes, each file once; the owner hears every file and one DONE in
// messages that Python's strict reader takes (the Latin-1 name shown by
// its character).
TEST_F(MultinodeRoad, ANameThatIsNoUtf8RunsUnderItsOwnBytes) {
  MediaFolder media(std::vector<std::string>{"lat\xe9.dat", "caf\xc3\xa9.dat", "cafe\xcc\x81.dat",
                                             "\xf0\x9f\x98\x80 a b.dat", "plain.dat"});
  auto first = realServer();
  auto second = realServer();
  post(7, media, device("a", first->port()) + "," + device("b", second->port()));
  ASSERT_TRUE(waitFinished(7)) << node.log();
  ASSERT_EQ(heard("/finished", 7).size(), 1u);
  EXPECT_NE(heard("/finished", 7)[0].find(kDone), std::string::npos);
  EXPECT_TRUE(waitUntil([&] { return fileEnds(7) == media.names.size(); })) << node.log();
  for (const std::string& name : media.names) {
    SCOPED_TRACE(name);
    expectHashed(media.folder / name);
    EXPECT_EQ(hashRuns({first.get(), second.get()}, media.folder / name), 1u);
  }
  const std::string shown = (media.folder / "lat").string() + "\\u00e9.dat\"";
  const auto logs = heard("/log", 7);
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                          [&](const std::string& b) { return b.find("file scanned " + shown) != std::string::npos; }),
            1);
  EXPECT_EQ(strictJsonComplaint(owner), "");
}

// A server killed while it runs a file: the file it had may be lost with it
// (its contract can no longer be asked about), but no later file goes to
// it; every other file is hashed once by the server still running.
TEST_F(MultinodeRoad, AServerKilledMidRunLosesNoOtherFile) {
  MediaFolder media(10);
  auto staying = realServer();
  auto killed = realServer();
  post(7, media, device("staying", staying->port()) + "," + device("killed", killed->port()));
  ASSERT_TRUE(waitUntil([&] { return killed->log().find("command: hash_sum") != std::string::npos; }))
      << node.log();
  const std::string killedLog = killed->log();
  killed->stop(SIGKILL);
  ASSERT_TRUE(waitFinished(7)) << node.log();
  EXPECT_NE(heard("/finished", 7)[0].find(kDone), std::string::npos);
  EXPECT_TRUE(waitUntil([&] { return fileEnds(7) == media.names.size(); })) << node.log();
  size_t lost = 0;
  for (const std::string& name : media.names) {
    SCOPED_TRACE(name);
    const fs::path file = media.folder / name;
    const size_t onKilled = occurrences(killedLog, "--source=" + file.string() + " ");
    lost += onKilled;
    EXPECT_EQ(onKilled + hashRuns({staying.get()}, file), 1u);
    if (onKilled == 0) expectHashed(file);
  }
  EXPECT_LE(lost, 1u);
}

// The only server, killed while it runs a file and started again on its
// port: the files reported meanwhile wait for it instead of being lost to
// it, and run there once it is back.
TEST_F(MultinodeRoad, TheFilesWaitForARestartedServer) {
  MediaFolder media(5);
  auto server = realServer();
  post(7, media, device("only", server->port()));
  ASSERT_TRUE(waitUntil([&] { return occurrences(node.log(), "file pushed") == media.names.size(); })) << node.log();
  ASSERT_TRUE(waitUntil([&] { return server->log().find("command: hash_sum") != std::string::npos; }));
  const std::string before = server->log();
  server->stop(SIGKILL);
  ASSERT_TRUE(node.waitLog("can not reach server", std::chrono::seconds(30))) << node.log();
  server->start();
  ASSERT_TRUE(waitFinished(7)) << node.log();
  EXPECT_NE(heard("/finished", 7)[0].find(kDone), std::string::npos);
  EXPECT_TRUE(waitUntil([&] { return fileEnds(7) == media.names.size(); }));
  const std::string after = server->log().substr(before.size());
  size_t lost = 0;
  for (const std::string& name : media.names) {
    SCOPED_TRACE(name);
    const fs::path file = media.folder / name;
    const std::string run = "command: hash_sum args: --source=" + file.string() + " ";
    const size_t beforeKill = occurrences(before, run);
    lost += beforeKill;
    EXPECT_EQ(beforeKill + occurrences(after, run), 1u);
    if (beforeKill == 0) expectHashed(file);
  }
  EXPECT_EQ(lost, 1u);
}

// Two scenarios of different ids at once on the same two servers, each with
// its own folder: each file is hashed once, and each owner message names
// its own scenario.
TEST_F(MultinodeRoad, TwoScenariosAtOnceKeepTheirFilesApart) {
  MediaFolder one(5), two(5);
  auto first = realServer();
  auto second = realServer();
  const std::string devices = device("a", first->port()) + "," + device("b", second->port());
  post(7, one, devices);
  post(8, two, devices);
  ASSERT_TRUE(waitFinished(7)) << node.log();
  ASSERT_TRUE(waitFinished(8)) << node.log();
  EXPECT_EQ(heard("/finished", 7).size(), 1u);
  EXPECT_EQ(heard("/finished", 8).size(), 1u);
  EXPECT_TRUE(waitUntil([&] { return fileEnds(7) == 5 && fileEnds(8) == 5; }));
  for (const MediaFolder* media : {&one, &two}) {
    for (const std::string& name : media->names) {
      SCOPED_TRACE(name);
      expectHashed(media->folder / name);
      EXPECT_EQ(hashRuns({first.get(), second.get()}, media->folder / name), 1u);
    }
  }
  for (const std::string& body : heard("/log", 7)) EXPECT_EQ(body.find(two.folder.str()), std::string::npos) << body;
  for (const std::string& body : heard("/log", 8)) EXPECT_EQ(body.find(one.folder.str()), std::string::npos) << body;
}

// A cancel while files run: the owner hears CANCELED once and nothing ends
// as DONE; files already on a server run to their end and are reported, and
// the rest of the folder is left.
TEST_F(MultinodeRoad, ACancelWhileFilesRunStopsTheRest) {
  MediaFolder media(10);
  auto first = realServer();
  auto second = realServer();
  post(7, media, device("a", first->port()) + "," + device("b", second->port()));
  ASSERT_TRUE(waitUntil([&] { return fileEnds(7) >= 1; })) << node.log();
  ASSERT_EQ(node.request("POST", "/cancel", "{\"contractId\": 7}").status, 200);
  ASSERT_TRUE(waitFinished(7));
  EXPECT_NE(heard("/finished", 7)[0].find("CANCELED"), std::string::npos);
  // Once the file loop has ended no file is sent; those sent run to their end.
  ASSERT_TRUE(waitUntil([&] {
    const std::string log = node.log();
    return (log.find("exit called") != std::string::npos || log.find("file loop ended") != std::string::npos) &&
           occurrences(log, "callAndWait is done") == occurrences(log, "call and wait is called");
  })) << node.log();
  const size_t runs = occurrences(first->log(), "command: hash_sum") + occurrences(second->log(), "command: hash_sum");
  EXPECT_TRUE(waitUntil([&] { return fileEnds(7) >= runs; })) << runs << node.log();
  EXPECT_LT(runs, media.names.size());
  EXPECT_EQ(heard("/finished", 7).size(), 1u);
}

}  // namespace
}  // namespace vorlan::test
