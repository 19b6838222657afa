#include "vorlan/core/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "vorlan/common/text_encoding.h"

namespace vorlan::core {
namespace {

TEST(Event, AutoResetWithTimeout) {
  Event* e = createEvent();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(waitEvent(e, 0), kWaitTimeout);
  EXPECT_TRUE(setEvent(e));
  EXPECT_EQ(waitEvent(e, 0), kWaitSignaled);
  EXPECT_EQ(waitEvent(e, 0), kWaitTimeout);  // the wait cleared it
  EXPECT_TRUE(setEvent(e));
  EXPECT_TRUE(resetEvent(e));
  EXPECT_EQ(waitEvent(e, 1), kWaitTimeout);
  EXPECT_TRUE(closeEvent(e));
  EXPECT_EQ(waitEvent(nullptr, 0), kWaitFailed);
  EXPECT_FALSE(closeEvent(nullptr));
}

TEST(Event, OneSignalWakesExactlyOneWaiter) {
  Event* e = createEvent();
  std::atomic<int> woken{0};
  std::atomic<int> waiting{0};
  auto waiter = [&] {
    ++waiting;
    if (waitEvent(e, 300) == kWaitSignaled) ++woken;
  };
  std::thread a(waiter), b(waiter);
  while (waiting < 2) std::this_thread::yield();
  setEvent(e);
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 1);
  closeEvent(e);
}

TEST(Event, WaitEndsWhenAnotherThreadSignals) {
  Event* e = createEvent();
  std::thread signaller([e] { setEvent(e); });
  EXPECT_EQ(waitEvent(e, kWaitForever), kWaitSignaled);
  signaller.join();
  closeEvent(e);
}

TEST(Lock, IsReentrant) {
  Lock* lock = createLock();
  enterLock(lock);
  {
    LockScope again(lock);
  }
  leaveLock(lock);
  destroyLock(lock);
}

TEST(Files, RenameReplacesAndDeleteRemoves) {
  const auto dir = std::filesystem::temp_directory_path() / ("vorlan-platform-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto a = dir / "a \u00e9.txt";
  const auto b = dir / "b.txt";
  std::ofstream(a) << "new";
  std::ofstream(b) << "old";
  const std::wstring wa = fromUtf8(a.string()), wb = fromUtf8(b.string());
  EXPECT_TRUE(renameReplacing(wa.c_str(), wb.c_str()));
  EXPECT_FALSE(std::filesystem::exists(a));
  std::ifstream in(b);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "new");
  EXPECT_TRUE(deleteFile(wb.c_str()));
  EXPECT_FALSE(deleteFile(wb.c_str()));
  EXPECT_FALSE(renameReplacing(nullptr, wb.c_str()));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorlan::core
