#pragma once
// The engine core built over the chain test plug-ins, with the test's own
// recording stand-ins for the engine filters.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chain_journal.h"
#include "vorlan/core/core_impl.h"
#include "vorlan/testsupport/temp_dir.h"

namespace chaintest {

// Stand-in stages named by what they do ("csc1-2" converts 1 to 2).
vorlan::core::StageMakers recordingStages();

class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::wstring path(const std::string& name) const;
  // A file the kind probe takes for QuickTime.
  std::wstring movieFile(const std::string& name);
  // Destroys the core (the log file is complete afterwards).
  void destroyCore();
  std::string logText();
  // Objects of the chain tests alive now, beyond the sink.
  int32_t liveObjects() const { return Journal::get().live.load() - 1; }
  // Waits until every pool thread is back and idle.
  void expectPoolIdle();

  Journal& journal() { return Journal::get(); }
  Scenario& scenario() { return Journal::get().scenario; }

  vorlan::test::TempDir dir_{"vorlan-chain"};
  std::unique_ptr<vorlan::core::TRVCoreImpl> core_;
  Sink* sink_ = nullptr;
  std::wstring source_;
  std::wstring target_;
};

std::vector<int32_t> ids(std::initializer_list<int32_t> list);

}  // namespace chaintest
