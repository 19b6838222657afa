#pragma once
// The end of a chain that writes the field-1 CEA-608 pairs of its caption
// packets into an SCC file: each run of pairs in consecutive frames is one
// data line stamped with the time code of the run's first frame.
#include <string>

#include "vorlan/captions/caption_file_writer.h"

namespace vorlan::sccwriter {

class SccWriter final : public captions::CaptionFileWriter {
 public:
  SccWriter();
  const char* getName() override { return "scc writer"; }

 private:
  bool startFile() override;
  bool writeSample(TRVSample* sample) override;
  bool finishFile() override;

  // The file's text, written whole at the end.
  std::string text_;
  // The next pair starts a data line.
  bool newLine_ = true;
};

}  // namespace vorlan::sccwriter
