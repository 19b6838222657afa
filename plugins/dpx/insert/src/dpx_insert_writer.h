#pragma once
// Overwrites the pictures of an existing DPX sequence in place, one file a
// frame from the insert position on, each in its own file's layout and at
// its own picture offset; headers stay as they are. The pictures replaced
// are kept in an undo journal beside the first frame file until the insert
// ends: a frame that fails puts back every frame file the insert wrote,
// and nothing more is written.
#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <vector>

#include "trv/filter.h"
#include "trv/glue/chain_filter.h"
#include "trv/logger.h"
#include "vorlan/common/undo_journal.h"
#include "vorlan/dpx/dpx_header.h"

namespace vorlan::dpxinsert {

class DpxInsertWriter final : public trv::ChainFilter {
 public:
  DpxInsertWriter();
  bool open(const wchar_t* folder);
  const char* getName() override { return "dpx insert writer"; }
  TRVStatus process(TRVSample* sample) override;
  // The insert is complete: its journal goes.
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

 private:
  ~DpxInsertWriter() override;
  void takeProperty(const TRVProperty& record) override;

  TRVStatus overwrite(TRVSample* sample);
  // Ends the insert with a write error: every frame file written goes back
  // as it was.
  TRVStatus fail(const std::string& text);
  // Logs with the caller's source line.
  void log(const char* function, const std::string& text,
           std::source_location where = std::source_location::current());

  std::wstring folder_;
  std::vector<std::wstring> files_;
  // The size and engine format of the first file's picture: those of every
  // frame the insert brings.
  dpx::PictureSize firstSize_;
  int32_t firstFormat_ = -1;
  std::vector<uint8_t> rows_;  // a frame at the target file's row length
  std::vector<std::unique_ptr<vorlan::UndoJournal::PlainFile>> touched_;  // the frame files written
  std::unique_ptr<vorlan::UndoJournal> journal_;
  bool failed_ = false;  // a frame failed: the insert writes nothing more
  int32_t position_ = 0;
  TRVLogger* logger_ = nullptr;
};

}  // namespace vorlan::dpxinsert
