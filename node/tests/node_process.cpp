#include "node_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/StreamSocket.h>

#include <stdexcept>
#include <thread>

#include "server_process.h"
#include "vorlan/testsupport/run_program.h"

namespace fs = std::filesystem;

namespace vorlan::test {
NodeProcess::NodeProcess() : port_(freePort()) {}

NodeProcess::~NodeProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    if (!waitExit(std::chrono::seconds(5))) {
      ::kill(pid_, SIGKILL);
      waitExit(std::chrono::seconds(5));
    }
  }
}

void NodeProcess::writeConfig(const std::string& toml) {
  writeRawConfig("port = " + std::to_string(port_) + "\n" + toml);
}

void NodeProcess::writeRawConfig(const std::string& toml) {
  fs::create_directories(work_.path() / "config");
  writeFile(work_.path() / "config/vnodeConfig.toml", toml);
}

void NodeProcess::start(bool listening) {
  const std::string program = (distDir() / "vnode").string();
  const std::string out = (home_.path() / "vnode.out").string();
  const std::string err = (home_.path() / "vnode.err").string();
  const std::string work = work_.str();
  // Everything the child needs is made before the fork: the test's other
  // threads may hold the allocator's lock at that moment, and a child that
  // allocates would then wait for ever.
  std::vector<std::string> command = launcher_;
  command.push_back(program);
  std::vector<char*> argv;
  for (std::string& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = environmentWith({{"HOME", home_.str()}});
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    if (::chdir(work.c_str()) != 0) _exit(127);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (!listening) return;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    try {
      Poco::Net::StreamSocket probe(Poco::Net::SocketAddress("127.0.0.1", port_));
      return;
    } catch (const Poco::Exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  throw std::runtime_error("vnode did not listen: " + stderrText());
}

std::optional<int> NodeProcess::waitExit(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (done < 0 || std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string NodeProcess::log() const {
  std::string text;
  const fs::path folder = home_.path() / "Documents/Vorlan/logs/vnode";
  if (!fs::exists(folder)) return text;
  for (const auto& e : fs::directory_iterator(folder)) text += readFile(e.path());
  return text;
}

namespace {

// Whether read() comes to hold text within limit, read again every 20 ms.
template <typename Read>
bool waitForText(Read read, const std::string& text, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (read().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

bool NodeProcess::waitLog(const std::string& text, std::chrono::milliseconds limit) const {
  return waitForText([this] { return log(); }, text, limit);
}

std::string NodeProcess::stdoutText() const { return readFile(home_.path() / "vnode.out"); }

bool NodeProcess::waitStdout(const std::string& text, std::chrono::milliseconds limit) const {
  return waitForText([this] { return stdoutText(); }, text, limit);
}
std::string NodeProcess::stderrText() const { return readFile(home_.path() / "vnode.err"); }

NodeReply NodeProcess::request(const std::string& method, const std::string& target, const std::string& body,
                               const std::vector<std::pair<std::string, std::string>>& headers) const {
  Poco::Net::HTTPClientSession session("127.0.0.1", port_);
  session.setTimeout(Poco::Timespan(30, 0));
  Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
  for (const auto& [n, v] : headers) request.add(n, v);
  if (!body.empty() || method == "POST") request.setContentLength(static_cast<std::streamsize>(body.size()));
  session.sendRequest(request) << body;
  Poco::Net::HTTPResponse response;
  std::istream& in = session.receiveResponse(response);
  NodeReply reply;
  reply.status = static_cast<int>(response.getStatus());
  for (const auto& [n, v] : response) reply.headers.emplace_back(n, v);
  if (method != "HEAD") reply.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return reply;
}

}  // namespace vorlan::test
