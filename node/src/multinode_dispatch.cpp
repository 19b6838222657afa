#include "multinode_dispatch.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "http_client.h"
#include "json_text.h"
#include "node_log.h"

namespace vorlan::node {
namespace {

constexpr auto kFinderWait = std::chrono::seconds(4);
constexpr auto kStatusPollInterval = std::chrono::seconds(1);
// Consecutive failed status polls before a file's contract counts as ended.
constexpr int kStatusPollAttempts = 5;
// How long a server that could not be reached stays out of the pool.
constexpr auto kUnreachableRest = kStatusPollInterval * kStatusPollAttempts;
// How often a file goes back for a server that could not be reached before
// it counts as failed: half a minute of rests with one server.
constexpr int kUnreachableTries = 6;
// Servers of one scenario's pool.
constexpr size_t kPoolCapacity = 100;

std::string serverUrl(const MultinodeDevice& server, const std::string& path) {
  return "http://" + server.address + ":" + std::to_string(server.port) + path;
}

std::string formEscape(const std::string& text) {
  std::string out;
  // Unsigned, because isalnum requires a non-negative value; the first byte of a UTF-8 é becomes
  // %C3.
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

// The hold that tests may set (MultinodeDispatch::setHoldBeforeFileSend).
std::mutex holdMutex;
MultinodeDispatch::FileHold holdBeforeFileSend;

void holdBeforeSend(const std::string& file) {
  MultinodeDispatch::FileHold hold;
  {
    std::lock_guard lock(holdMutex);
    hold = holdBeforeFileSend;
  }
  if (hold) hold(file);
}

// One send of a scenario's contracts, begun only while its pool is open.
class PoolSend {
 public:
  explicit PoolSend(DevicePool& pool) : pool_(pool), begun_(pool.beginSend()) {}
  ~PoolSend() {
    if (begun_) pool_.endSend();
  }
  PoolSend(const PoolSend&) = delete;
  PoolSend& operator=(const PoolSend&) = delete;
  explicit operator bool() const { return begun_; }

 private:
  DevicePool& pool_;
  const bool begun_;
};

// Signals the end of the finder to a waiter that may already have gone.
struct DoneSignal {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

}  // namespace

void MultinodeDispatch::setHoldBeforeFileSend(FileHold hold) {
  std::lock_guard lock(holdMutex);
  holdBeforeFileSend = std::move(hold);
}

std::vector<std::string> MultinodeDispatch::foldersToCheck(const Scenario& scenario) {
  std::vector<std::string> folders;
  // Added even when empty, unlike the folders found below.
  if (const Job* first = scenario.findJob(scenario.firstJobId)) folders.push_back(first->param("directory"));
  if (!scenario.jobs) return folders;
  for (const auto& job : *scenario.jobs) {
    if (!job) continue;
    // The order decides: a job with targetDirectory /out and directory /in contributes /out alone.
    for (const char* key : {"sourceDirectory", "targetDirectory", "directory", "source"}) {
      if (!job->param(key).empty()) {
        folders.push_back(job->param(key));
        break;
      }
    }
  }
  return folders;
}

// Folders "/a b" and "/c" give path=%2Fa+b&path=%2Fc; the key repeats for each folder, and an
// empty list gives an empty query.
std::string MultinodeDispatch::accessQuery(const std::vector<std::string>& folders) {
  std::string query;
  for (const std::string& folder : folders) query += (query.empty() ? "path=" : "&path=") + formEscape(folder);
  return query;
}

void MultinodeDispatch::process(const std::shared_ptr<ScenarioDescriptor>& descriptor) {
  const int64_t contractId = descriptor->scenario.contractId;
  const Job* firstJob = descriptor->scenario.findJob(descriptor->scenario.firstJobId);
  if (!firstJob) {
    NODE_LOG("can not find first job", descriptor->scenario.firstJobId);
    return;
  }
  findServicesAndWait(descriptor, foldersToCheck(descriptor->scenario));
  const std::string contract = scanningContract(*descriptor, *firstJob);
  std::thread([this, contractId, descriptor] { waitForFiles(contractId, descriptor); }).detach();
  const auto server = descriptor->multinode.take();
  if (!server) return;
  try {
    processScenario(contract, *server);
  } catch (const std::exception& e) {
    NODE_LOG("can not process scenario", e.what());
  }
  descriptor->multinode.giveBack(*server);
}

void MultinodeDispatch::findServicesAndWait(const std::shared_ptr<ScenarioDescriptor>& descriptor,
                                            const std::vector<std::string>& folders) {
  // Held by both sides, because with up to 100 servers at one second each the finder can run far
  // past the four seconds waited here.
  auto signal = std::make_shared<DoneSignal>();
  std::thread([descriptor, folders, signal] {
    findServiceToProcess(descriptor, folders);
    std::lock_guard lock(signal->mutex);
    signal->done = true;
    signal->cv.notify_all();
  }).detach();
  std::unique_lock lock(signal->mutex);
  if (signal->cv.wait_for(lock, kFinderWait, [&] { return signal->done; })) NODE_LOG("done is called");
  else NODE_LOG("timeout is called");
}

void MultinodeDispatch::findServiceToProcess(const std::shared_ptr<ScenarioDescriptor>& descriptor,
                                             const std::vector<std::string>& folders) {
  const auto& devices = descriptor->scenario.multinodeDevices;
  size_t considered = 0;
  // A server listed twice would stand twice in the pool and run two files
  // of the scenario at once: only its first entry is asked.
  std::set<std::pair<std::string, int64_t>> listed;
  if (devices) {
    for (const auto& entry : *devices) {
      if (!entry) continue;
      if (!listed.emplace(entry->address, entry->port).second) {
        NODE_LOG("server listed twice, left out of the pool", entry->address, entry->port);
        continue;
      }
      // The port test comes first, so an entry with a bad port uses up none of the 100 places, and
      // the cast below loses nothing. Places count servers asked, with access or not; the 101st
      // valid entry is left out.
      if (entry->port < 0 || entry->port > 65535 || ++considered > kPoolCapacity) {
        NODE_LOG("server left out of the pool", entry->address, entry->port);
        continue;
      }
      const MultinodeDevice device{entry->address, static_cast<uint16_t>(entry->port), entry->name};
      const std::string url = serverUrl(device, "/have_access") + "?" + accessQuery(folders);
      NODE_LOG("check file", url);
      HttpReply reply;
      try {
        reply = httpRequest("GET", url, "", kAccessQueryTimeout);
      } catch (const std::exception& e) {
        NODE_LOG("can not send request", e.what());
        continue;
      }
      // Stays false when the reply has no such member, which then counts as no access.
      bool fileFound = false;
      try {
        readBool(*asObject(parseFirstValue(reply.body), "reply"), "fileFound", fileFound);
      } catch (const std::exception& e) {
        NODE_LOG("can not parse response", e.what());
        continue;
      }
      NODE_LOG("file found:", fileFound ? "true" : "false", "code", reply.status);
      if (reply.status == 200 && fileFound) descriptor->multinode.addWithAccess(device);
    }
  }
  NODE_LOG("devices with access for id:", descriptor->scenario.contractId);
  descriptor->multinode.releaseFound();
}

// Builds a contract of two jobs: a copy of the first job, whose next list is replaced by a new
// endpoint job that posts to this node's /processFile with the descriptor's id. The original next
// jobs are left out here; call sends those for each file.
std::string MultinodeDispatch::scanningContract(const ScenarioDescriptor& descriptor, const Job& firstJob) const {
  static std::mutex randomMutex;
  static std::mt19937 random(std::random_device{}());
  int endpointId = 0;
  {
    // The generator is shared by all threads that build a contract, and mt19937 does no locking of
    // its own.
    std::lock_guard lock(randomMutex);
    // The endpoint job must not take the scanning job's id.
    do endpointId = std::uniform_int_distribution<int>(0, 32766)(random);
    while (firstJob.number() == endpointId);
  }
  const Config& conf = processor_.conf();
  Job scan = firstJob;
  scan.param("ip") = conf.address;
  scan.param("port") = std::to_string(conf.port);
  scan.next = std::vector<int32_t>{endpointId};
  const std::string endpoint = "{\"type\":\"call_endpoint\",\"id\":" + std::to_string(endpointId) +
                               ",\"url\":" + jsonQuote(conf.address) + ",\"path\":\"/processFile\",\"port\":" +
                               jsonQuote(std::to_string(conf.port)) +
                               ",\"method\":\"POST\",\"protocol\":\"http\",\"UUID\":" + jsonQuote(descriptor.id) + "}";
  return "{\"contractName\":\"tmpScan\",\"firstJobId\":" + std::to_string(descriptor.scenario.firstJobId) +
         ",\"jobs\":[" + encodeJob(scan) + "," + endpoint + "],\"ip\":\"\",\"port\":0,\"contractId\":" +
         std::to_string(descriptor.scenario.contractId) + "}";
}

void MultinodeDispatch::waitForFiles(int64_t contractId, std::shared_ptr<ScenarioDescriptor> descriptor) {
  for (;;) {
    bool exitSignal = false;
    const auto file = descriptor->inbox.takeFileOrExit(exitSignal);
    if (exitSignal) {
      NODE_LOG("exit called");
      processor_.moveToDone(*descriptor);
      return;
    }
    if (!file) {
      // The inbox closes when the scenario ends or a later add replaces it;
      // a replaced scenario's start comes off the list here.
      NODE_LOG("file loop ended");
      processor_.moveToDone(*descriptor);
      return;
    }
    // The scenario may have gone while the loop waited for this file.
    if (!processor_.getProcess(contractId)) return;
    // The server is taken before the file's thread is started, so further files stay in the inbox
    // while the servers are busy instead of each holding a waiting thread.
    const auto server = descriptor->multinode.take();
    if (!server) {
      // The pool closes when the scenario ends. A cancel that came while
      // every server ran a file ends the loop here rather than at its exit
      // signal, and the scenario goes all the same.
      NODE_LOG("file loop ended while waiting for a server", *file);
      processor_.moveToDone(*descriptor);
      return;
    }
    NODE_LOG("get ip address", server->address);
    std::thread([this, contractId, f = *file, s = *server, descriptor] {
      callAndWait(contractId, f, s, descriptor);
      NODE_LOG("callAndWait is done", s.address);
    }).detach();
  }
}

void MultinodeDispatch::callAndWait(int64_t contractId, const std::string& file, const MultinodeDevice& server,
                                    const std::shared_ptr<ScenarioDescriptor>& descriptor) {
  NODE_LOG("call and wait is called", contractId, descriptor->id);
  holdBeforeSend(file);
  // A file whose contract could not be added has ended as one whose
  // contract failed: it still counts, and takes its own progress value, or
  // the scenario would never end and each later file report the value of
  // the one before.
  std::string status;
  bool unreachable = false;
  try {
    // A cancel, the scenario's end or a later add of its id may have come
    // since the file was taken: it is then no file of a running scenario,
    // and neither it nor any word of it goes out.
    const auto serverContractId = call(*descriptor, file, server);
    if (!serverContractId) {
      NODE_LOG("scenario is over, the file is not sent", file);
      descriptor->multinode.giveBack(server);
      return;
    }
    status = wait(*serverContractId, server);
  } catch (const PeerUnreachable& e) {
    // Nothing of the file reached the server (stopped, restarting): the
    // file goes to the next free server, and this one rests first, or a
    // server that has gone would take every file that comes meanwhile.
    // A file no server could be reached for in all its tries (every
    // server of the pool gone) ends as a failed one, or the scenario would
    // never end.
    if (descriptor->inbox.putBack(file, kUnreachableTries)) {
      NODE_LOG("can not reach server, the file goes again", file, e.what());
      descriptor->multinode.giveBackAfter(server, kUnreachableRest);
      return;
    }
    NODE_LOG("can not reach a server for the file, it has failed", file, e.what());
    unreachable = true;
  } catch (const std::exception& e) {
    NODE_LOG("can not call", file, e.what());
  }
  const int64_t progress = descriptor->inbox.takeProgress().value_or(0);
  if (status != "canceled") {
    try {
      sendPost(ScenarioProcessor::ownerUrl(descriptor->scenario, "progress"),
               "{\"contractId\": " + std::to_string(descriptor->scenario.contractId) +
                   ", \"result\": " + std::to_string(progress) + "}");
    } catch (const std::exception&) {
    }
  }
  processor_.incrementProcessedFiles(*descriptor);
  processor_.finishIfDone(*descriptor);
  if (unreachable) descriptor->multinode.giveBackAfter(server, kUnreachableRest);
  else descriptor->multinode.giveBack(server);
}

std::optional<int64_t> MultinodeDispatch::call(ScenarioDescriptor& descriptor, const std::string& file,
                                               const MultinodeDevice& server) {
  NODE_LOG("call is called", descriptor.scenario.contractId);
  // The pool closes when the scenario ends, is canceled or is replaced, and
  // a cancel awaits this send: the file's contracts go whole before the
  // owner hears of the cancel, or none goes.
  const PoolSend send(descriptor.multinode);
  if (!send) return std::nullopt;
  Scenario copy = descriptor.scenario;  // files in flight never share a job
  const Job* first = copy.findJob(copy.firstJobId);
  if (!first || !first->next) return copy.contractId;
  const std::vector<int32_t> nextIds = *first->next;
  const Config& conf = processor_.conf();
  int64_t result = copy.contractId;
  bool sent = false;
  for (const int32_t n : nextIds) {
    const int64_t previous = copy.firstJobId;
    copy.firstJobId = n;
    Job* job = copy.findJob(n);
    if (!job) continue;
    job->param("filename") = file;
    const Job* before = copy.findJob(previous);
    job->param("rootDirectory") = before ? before->param("directory") : "";
    copy.logPrefix = "[" + server.name + "]";
    copy.contractId = 0;
    copy.owner.ip = conf.address;
    copy.owner.port = conf.port;
    copy.owner.uuid = descriptor.id;
    try {
      result = processScenario(encodeScenario(copy), server);
      sent = true;
    } catch (const PeerUnreachable& e) {
      // Once one of the file's contracts is on the server, the file is its.
      if (sent) throw std::runtime_error(e.what());
      throw;
    }
  }
  return result;
}

std::string MultinodeDispatch::wait(int64_t serverContractId, const MultinodeDevice& server) {
  const std::string url = serverUrl(server, "/status/" + std::to_string(serverContractId));
  int failures = 0;
  for (;;) {
    std::this_thread::sleep_for(kStatusPollInterval);
    std::string status;
    try {
      const HttpReply reply = httpRequest("GET", url, "", kPeerTimeout);
      readString(*asObject(parseFirstValue(reply.body), "reply"), "status", status);
    } catch (const std::exception& e) {
      NODE_LOG("can not send request", e.what());
      if (++failures >= kStatusPollAttempts) return "";
      continue;
    }
    if (status == "not found") return status;
    if (status == "done" || status == "error" || status == "canceled") {
      NODE_LOG("scenario " + std::to_string(serverContractId) + " wait done. status " + status);
      return status;
    }
    // Only a contract's state keeps it polled: an answer with none (an
    // error page, a word no state has) would otherwise be polled for ever.
    if (status == "idle" || status == "pending" || status == "processing") {
      failures = 0;
      continue;
    }
    NODE_LOG("can not parse response", "no contract state in the answer", status);
    if (++failures >= kStatusPollAttempts) return "";
  }
}

int64_t MultinodeDispatch::processScenario(const std::string& contract, const MultinodeDevice& server) {
  NODE_LOG("addScenario is called", server.address + ":" + std::to_string(server.port));
  std::string reply;
  try {
    reply = sendPost(serverUrl(server, "/add_contract"), contract);
  } catch (const std::exception& e) {
    NODE_LOG("can not add scenario", e.what());
    throw;
  }
  int64_t id = 0;
  try {
    const auto object = asObject(parseFirstValue(reply), "reply");
    const Poco::Dynamic::Var data = object->get("data");
    if (!data.isEmpty()) readInteger(*asObject(data, "\"data\""), "contractId", id);
  } catch (const std::exception& e) {
    NODE_LOG("can not add scenario", e.what());
    throw;
  }
  try {
    sendPost(serverUrl(server, "/start"), "{\"contractId\":" + std::to_string(id) + "}");
  } catch (const std::exception& e) {
    NODE_LOG("can not start scenario", e.what());
    // The contract was added: the server has it, reached or not now.
    throw std::runtime_error(e.what());
  }
  return id;
}

}  // namespace vorlan::node
