// The worker pool when the system gives no more threads: acquire() answers
// null and logs, nothing is thrown across the interface. Run in a child
// process whose address space leaves no room for another thread stack.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "vorlan/core/thread_pool.h"

namespace vorlan::core {
namespace {

size_t addressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Keeps its thread busy until released, so every acquire() needs a new thread.
struct Held {
  std::atomic<bool> released{false};
  std::atomic<int> finished{0};
};
void holdThread(void* context) {
  auto* held = static_cast<Held*>(context);
  while (!held->released.load()) usleep(200);
  held->finished.fetch_add(1);
}

TEST(ThreadPoolLimits, NoThreadFromTheSystemIsANullAnswer) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    try {
      // Room for a few 8 MiB thread stacks at most.
      const rlim_t limit = addressSpaceInUse() + (48u << 20);
      rlimit l{limit, limit};
      setrlimit(RLIMIT_AS, &l);
      Held held;
      {
        TRVThreadPoolImpl pool(2, 1000);
        // The held threads are let go however this block is left.
        struct Release {
          Held& h;
          ~Release() { h.released = true; }
        } release{held};
        int ran = 0;
        bool refused = false;
        for (int i = 0; i < 64 && !refused; ++i) {
          TRVThread* t = pool.acquire();
          if (t == nullptr) {
            refused = true;
          } else {
            t->run(&held, holdThread);
            ++ran;
          }
        }
        if (!refused) code = 2;
        held.released = true;
        while (held.finished.load() < ran) usleep(1000);
      }
    } catch (...) {
      code = 3;  // an exception crossed the pool's interface
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vorlan::core
