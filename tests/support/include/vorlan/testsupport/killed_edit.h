#pragma once
// For tests of edits in place killed part way: the tool runs as a real
// process in a process group of its own, as the server starts it, freely
// until its undo journal shows the edit under way; then its group is
// stopped at once and killed with SIGKILL, as the server stops a job, and
// the journal's reaper (a session of its own, which the kill spares) is
// waited for while it writes the target back.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vorlan/testsupport/process_state.h"
#include "vorlan/testsupport/run_program.h"

namespace vorlan::test {

// The undo journal an edit in place made in folder, once it has begun.
inline std::optional<std::filesystem::path> undoJournalIn(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator e(folder, ec), end; !ec && e != end; e.increment(ec))
    if (e->path().filename().string().find(".undo-") != std::string::npos) return e->path();
  return std::nullopt;
}

// The process whose command line names file (the journal's reaper), or 0.
inline pid_t processNaming(const std::filesystem::path& file) {
  std::error_code ec;
  for (std::filesystem::directory_iterator e("/proc", ec), end; !ec && e != end; e.increment(ec)) {
    const std::string name = e->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e->path() / "cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(in)), {});
    if (line.find(file.string()) != std::string::npos) return pid_t(std::stoi(name));
  }
  return 0;
}

// Whether every thread of the process has stopped (or the process is gone):
// a stop signal is only on its way when kill() returns, and a thread still
// running may yet complete the edit.
inline bool processStopped(pid_t pid) {
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (std::filesystem::directory_iterator e(tasks, ec), end; !ec && e != end; e.increment(ec)) {
    const char state = processState(int(std::stoi(e->path().filename().string())));
    if (state != 0 && state != 'T' && state != 't' && state != 'Z' && state != 'X') return false;
  }
  return true;
}

struct KilledEdit {
  bool started = false;
  bool endedFirst = false;    // the program ended before its edit was seen under way
  bool timedOut = false;      // the journal never held the bytes asked for
  bool seenUnderWay = false;  // the journal held them once the group had stopped: the edit was not complete
  bool killed = false;        // the program died of the SIGKILL
  pid_t reaper = 0;           // the journal's reaper, found while the group stood stopped
  bool journalLeft = true;    // the journal was still there when the watch gave up
  bool reaperLeft = true;     // the reaper still ran then
};

// Runs program with args (HOME set to home, in workingDir, its output to
// /dev/null) and watches folder until the undo journal there holds
// journalBytes (each range is there before the write that replaces it),
// the program ends, or two minutes pass; stops the program's group at
// once and, once every thread of it stands still, looks again whether the
// edit is under way; then kills the group with SIGKILL and waits up to
// 30 s for the journal and its reaper (when one was found) to go.
inline KilledEdit killWhenJournalHolds(const std::filesystem::path& program, const std::vector<std::string>& args,
                                       const std::filesystem::path& home, const std::filesystem::path& workingDir,
                                       const std::filesystem::path& folder, uintmax_t journalBytes) {
  using namespace std::chrono_literals;
  KilledEdit result;
  const pid_t pid = startInOwnGroup(program, args, {"HOME=" + home.string()}, workingDir);
  result.started = pid > 0;
  if (!result.started) return result;
  const auto kept = [&]() -> uintmax_t {
    std::error_code ec;
    const auto journal = undoJournalIn(folder);
    const uintmax_t size = journal ? std::filesystem::file_size(*journal, ec) : 0;
    return ec ? 0 : size;
  };
  const auto limit = std::chrono::steady_clock::now() + 120s;
  int status = 0;
  bool reaped = false, reached = false;
  while (std::chrono::steady_clock::now() < limit) {
    if ((reached = kept() >= journalBytes)) break;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      reaped = result.endedFirst = true;
      break;
    }
    std::this_thread::yield();
  }
  result.timedOut = !reaped && !reached;
  if (!reaped) {
    ::kill(-pid, SIGSTOP);
    while (!processStopped(pid)) std::this_thread::yield();
  }
  // Looked at only once nothing of the program runs: a journal still there
  // is an edit not yet complete (its removal completes it).
  const std::optional<std::filesystem::path> journal = undoJournalIn(folder);
  result.seenUnderWay = !reaped && kept() >= journalBytes;
  result.reaper = journal ? processNaming(*journal) : 0;
  if (!reaped) {
    ::kill(-pid, SIGKILL);
    if (::waitpid(pid, &status, 0) != pid) return result;
    result.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  const auto journalThere = [&] { return journal && std::filesystem::exists(*journal); };
  const auto reaperThere = [&] { return result.reaper > 0 && processAlive(result.reaper); };
  // Without a reaper nothing takes the journal away.
  while (result.reaper > 0 && (journalThere() || reaperThere()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  result.journalLeft = journalThere();
  result.reaperLeft = reaperThere();
  return result;
}

// What a test of an insert killed part way asks of the watch: the insert
// was seen under way and killed there, and the journal's reaper put the
// target back and ended. A fatal failure ends only this call: call it
// under ASSERT_NO_FATAL_FAILURE.
inline void expectInsertKilledAndPutBack(const KilledEdit& k) {
  ASSERT_TRUE(k.started);
  ASSERT_FALSE(k.endedFirst) << "the insert ended before it was seen under way";
  ASSERT_TRUE(k.seenUnderWay);
  ASSERT_TRUE(k.killed);
  ASSERT_GT(k.reaper, 0);
  EXPECT_FALSE(k.journalLeft);
  EXPECT_FALSE(k.reaperLeft);
}

}  // namespace vorlan::test
