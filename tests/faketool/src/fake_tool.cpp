// A stand-in for any of the server's tools. Installed (as a link) as
// plugins/<tool>, it reads the script <own path>.script, appends one JSON
// line describing its call to <own path>.calls (with the tool option
// variables VORLAN_OPT_* of its environment), and plays the script:
//
//   out <text>            write text to standard output
//   err <text>            write text to standard error
//   out-repeat <n> <text> / err-repeat <n> <text>   the text n times
//   err-arg <prefix>      write the value of the first argument that starts
//                         with <prefix> to standard error
//   read-stdin            read standard input to its end (recorded)
//   sleep <ms>
//   helper <ms>           start a helper process that shares the streams and
//                         sleeps (its pid is recorded), then go on at once
//   signal <n>            raise signal n
//   exit <code>           end with the result code (encoded as tools do)
//
// Texts take the escapes \n \r \t \\ and \xHH. Lines starting with '#' and
// empty lines are ignored. Without "exit" the program ends with 0.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vorlan/common/exit_status.h"

extern char** environ;

namespace {

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    if (c == 'n') out += '\n';
    else if (c == 'r') out += '\r';
    else if (c == 't') out += '\t';
    else if (c == 'x' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void appendLine(const std::string& file, const std::string& line) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string data = line + "\n";
  (void)!::write(fd, data.data(), data.size());  // one write: lines of parallel calls never mix
  ::close(fd);
}

void writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string currentFolder() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::string self = argv[0];
  std::vector<std::string> args(argv + 1, argv + argc);

  std::string record = "{\"pid\":" + std::to_string(::getpid()) + ",\"cwd\":" + jsonString(currentFolder()) +
                       ",\"args\":[";
  for (size_t i = 0; i < args.size(); ++i) record += (i ? "," : "") + jsonString(args[i]);
  record += "],\"env\":{";
  bool first = true;
  for (char** entry = environ; *entry; ++entry) {
    const std::string variable = *entry;
    const size_t eq = variable.find('=');
    if (variable.rfind("VORLAN_OPT_", 0) != 0 || eq == std::string::npos) continue;
    record += (first ? "" : ",") + jsonString(variable.substr(0, eq)) + ":" + jsonString(variable.substr(eq + 1));
    first = false;
  }
  appendLine(self + ".calls", record + "}}");

  std::ifstream script(self + ".script");
  std::string line;
  while (std::getline(script, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::string rest;
    std::getline(words >> std::ws, rest);
    if (command == "out" || command == "err") {
      writeAll(command == "out" ? 1 : 2, unescape(rest));
    } else if (command == "out-repeat" || command == "err-repeat") {
      std::istringstream parts(rest);
      long count = 0;
      parts >> count;
      std::string text;
      std::getline(parts >> std::ws, text);
      std::string block;
      for (long i = 0; i < count; ++i) block += unescape(text);
      writeAll(command == "out-repeat" ? 1 : 2, block);
    } else if (command == "err-arg") {
      for (const auto& arg : args)
        if (arg.rfind(rest, 0) == 0) {
          writeAll(2, arg.substr(rest.size()));
          break;
        }
    } else if (command == "read-stdin") {
      std::string input;
      char buffer[65536];
      ssize_t n;
      while ((n = ::read(0, buffer, sizeof buffer)) > 0) input.append(buffer, static_cast<size_t>(n));
      appendLine(self + ".calls",
                 "{\"pid\":" + std::to_string(::getpid()) + ",\"stdin\":" + jsonString(input) + "}");
    } else if (command == "helper") {
      const pid_t helper = ::fork();
      if (helper == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(rest.c_str())));
        std::_Exit(0);
      }
      appendLine(self + ".calls",
                 "{\"pid\":" + std::to_string(::getpid()) + ",\"helper\":" + std::to_string(helper) + "}");
    } else if (command == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(rest.c_str())));
    } else if (command == "signal") {
      std::signal(std::atoi(rest.c_str()), SIG_DFL);
      std::raise(std::atoi(rest.c_str()));
    } else if (command == "exit") {
      return vorlan::encodeExitStatus(std::atoi(rest.c_str()));
    }
  }
  return 0;
}
