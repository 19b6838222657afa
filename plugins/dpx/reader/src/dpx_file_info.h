#pragma once
// The file info of a DPX sequence, from the header of its first file.
#include <cstdint>
#include <string>

#include "trv/glue/sequence_reader.h"
#include "trv/identifiers.h"

namespace vorlan::dpxreader {

class DPXFileInfo final : public trv::SequenceFileInfoBase {
 public:
  DPXFileInfo() : SequenceFileInfoBase(L".dpx") { v_.wrapper = kWriterDpxSequence; }

  const char* getName() override { return "trvdpxreader: file info class"; }

 private:
  ~DPXFileInfo() override = default;
  bool describeFirst(const std::wstring& path) override;
};

}  // namespace vorlan::dpxreader
