#include "server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "vorlan/testsupport/run_program.h"

namespace fs = std::filesystem;

namespace vorlan::test {
namespace {

int connectLoopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{60, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

RawReply parseReply(std::string raw) {
  RawReply reply;
  reply.raw = std::move(raw);
  const auto headEnd = reply.raw.find("\r\n\r\n");
  const std::string head = reply.raw.substr(0, headEnd);
  reply.body = headEnd == std::string::npos ? "" : reply.raw.substr(headEnd + 4);
  size_t pos = head.find("\r\n");
  reply.statusLine = head.substr(0, pos);
  if (reply.statusLine.size() > 12) reply.status = std::stoi(reply.statusLine.substr(9, 3));
  while (pos != std::string::npos) {
    const size_t start = pos + 2;
    pos = head.find("\r\n", start);
    const std::string line = head.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers.emplace_back(line.substr(0, colon), value);
  }
  return reply;
}

}  // namespace

std::string RawReply::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (lower(n) == lower(name)) return v;
  return "";
}

bool RawReply::hasHeader(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (lower(n) == lower(name)) return true;
  return false;
}

// A port below the ephemeral range, so that no client socket or recorder of
// a test running beside this one can take it between the check and the
// server's bind.
uint16_t freePort() {
  static std::mt19937 random(std::random_device{}());
  for (;;) {
    const auto port = static_cast<uint16_t>(std::uniform_int_distribution<int>(20000, 32000)(random));
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (free) return port;
  }
}

ServerProcess::ServerProcess() : tools_(work_.path()), port_(freePort()) {
  tools_.install("vorlan_core_loader", "exit 0\n");
}

ServerProcess::~ServerProcess() {
  // A clean stop first, so that the tools of running contracts go too.
  if (pid_ > 0 && !waitExit(std::chrono::milliseconds(0))) {
    ::kill(pid_, SIGTERM);
    if (!waitExit(std::chrono::seconds(10))) {
      ::kill(pid_, SIGKILL);
      waitExit(std::chrono::seconds(10));
    }
  }
}

void ServerProcess::writeConfig(const std::string& json) {
  fs::create_directories(productFolder());
  writeFile(configPath(), json);
}

void ServerProcess::start(bool listening, bool withConfig) {
  const bool ownConfig = withConfig && !fs::exists(configPath());
  for (int attempt = 0;; ++attempt) {
    if (ownConfig) writeConfig("{\"port\": " + std::to_string(port_) + ", \"bindAddress\": \"127.0.0.1\"}");
    launch();
    if (!listening) return;
    if (waitListening() && !waitExit(std::chrono::milliseconds(0))) return;
    // Another test took the port first: the server has ended; try another.
    if (!ownConfig || attempt == 3 || waitExit(std::chrono::seconds(10)) != 0)
      throw std::runtime_error("server did not listen: " + stderrText());
    port_ = freePort();
  }
}

void ServerProcess::launch() {
  const std::string program = (distDir() / "vorlan_server").string();
  const std::string out = (home_.path() / "server.out").string();
  const std::string err = (home_.path() / "server.err").string();
  pid_ = ::fork();
  if (pid_ == 0) {
    setenv("HOME", home_.str().c_str(), 1);
    if (::chdir(work_.str().c_str()) != 0) _exit(127);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::dup2(e, 2);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<char*> argv;
    for (const std::string& a : launcher_) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args_) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
}

bool ServerProcess::waitListening(std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const int fd = connectLoopback(port_);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::optional<int> ServerProcess::waitExit(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (done < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int ServerProcess::stop(int signal) {
  ::kill(pid_, signal);
  return waitExit(std::chrono::seconds(30)).value_or(-1);
}

std::string ServerProcess::log() const {
  std::string text;
  const fs::path folder = productFolder() / "logs/service";
  if (!fs::exists(folder)) return text;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files)
    if (f.extension() == ".log") text += readFile(f);
  return text;
}

std::string ServerProcess::stderrText() const {
  const fs::path err = home_.path() / "server.err";
  return fs::exists(err) ? readFile(err) : "";
}

bool ServerProcess::waitLog(const std::string& text, std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

RawReply sendRaw(uint16_t port, const std::string& rawRequest, bool endSending) {
  const int fd = connectLoopback(port);
  if (fd < 0) throw std::runtime_error("cannot connect");
  size_t sent = 0;
  while (sent < rawRequest.size()) {
    const ssize_t n = ::send(fd, rawRequest.data() + sent, rawRequest.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  if (endSending) ::shutdown(fd, SHUT_WR);
  std::string raw;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    raw.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return parseReply(std::move(raw));
}

RawReply ServerProcess::send(const std::string& rawRequest, bool endSending) const {
  return sendRaw(port_, rawRequest, endSending);
}

RawReply ServerProcess::request(const std::string& method, const std::string& target, const std::string& body,
                                const std::vector<std::string>& headers) const {
  std::string raw = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  for (const std::string& h : headers) raw += h + "\r\n";
  if (!body.empty()) raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  raw += "\r\n" + body;
  return send(raw);
}

std::string ServerProcess::contractState(int id) const {
  const std::string body = request("GET", "/status/" + std::to_string(id)).body;
  return Poco::JSON::Parser().parse(body).extract<Poco::JSON::Object::Ptr>()->getValue<std::string>("status");
}

std::string ServerProcess::waitContractEnd(int id, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string state = contractState(id);
  while (state != "done" && state != "error" && state != "canceled" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state = contractState(id);
  }
  return state;
}

void ServerProcess::useRealTools(const std::filesystem::path& pluginFolder) {
  for (const auto& entry : std::filesystem::directory_iterator(pluginFolder)) {
    const std::filesystem::path link = tools_.plugins() / entry.path().filename();
    std::filesystem::remove(link);
    std::filesystem::create_symlink(entry.path(), link);
  }
}

}  // namespace vorlan::test
