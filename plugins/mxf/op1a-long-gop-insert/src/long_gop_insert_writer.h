// The OP1a long-GOP insert writer: replaces whole GOPs of an existing MPEG-2
// long-GOP (XDCAM) OP1a file in place. The new coded frames arrive in coded
// order, one per target frame, and are kept until the end of the stream;
// then they are packed one after the other into the bytes of the content
// packages they replace (each package keeping the target's system item,
// sound and data elements and KAG alignment, a fill item closing the gap to
// the next untouched package). New frames larger than the old run on into
// the packages behind, which move back as they were, until the content ends
// where a package begins or a fill item closes the gap: the fill left by
// earlier edits is taken, within the insert's partition. The index entries
// of the rewritten edit units come from the MPEG-2 picture analysis (moved
// ones keep theirs with their new offsets).
//
// The insert begins at a GOP of the target with a GOP of new frames and ends
// where a target GOP begins (or at the end). An open GOP on either side of
// the edit (the first new one, cut from its source, or the target's behind
// the insert) gets the broken_link flag in its GOP header, as its leading
// pictures lost their references. The new pictures take the target's
// bit_rate_value in their sequence headers. New frames that do not fit the
// partition, or any failure, leave the file as it was.
//
// Sound and ancillary data, alone or with the pictures, are rewritten in
// place by the insert writer of intra files, frame by frame (after the
// pictures, at the places the rewritten index gives); a failure there puts
// the pictures back too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "op1a_reader.h"
#include "trv/file_info.h"
#include "trv/glue/chain_filter.h"
#include "trv/logger.h"
#include "vorlan/mxf/file.h"

namespace vorlan::op1axdcam {

class LongGopInsertWriter final : public trv::ChainFilter {
 public:
  LongGopInsertWriter();
  const char* getName() override { return "op1a insert writer"; }
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus getProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

  bool open(const wchar_t* path);

 protected:
  ~LongGopInsertWriter() override;
  void takeProperty(const TRVProperty& record) override;

 private:
  // One byte range to overwrite, and what it held.
  struct Write {
    uint64_t offset;
    std::vector<uint8_t> bytes, old;
  };
  TRVStatus rewrite();
  void undo();
  // The writer of sound and data elements, given every property this writer
  // took: made at the first sample of an insert without pictures, or after
  // the pictures are written. `type` is the insert type it is told.
  TRVStatus openElementWriter(int32_t type, bool chained);
  // The held sound and data of an insert with pictures, into the target.
  TRVStatus writeElements(int32_t flag, int32_t status);
  void log(int32_t level, const std::string& text);

  std::filesystem::path path_;
  op1a::Op1aReader core_;
  std::unique_ptr<mxf::File> file_;
  TRVFileInfo* info_ = nullptr;
  TRVLogger* logger_ = nullptr;
  std::vector<std::vector<uint8_t>> frames_;
  // The sound and data of each new picture, kept until the pictures are in.
  std::vector<TRVSample*> elements_;
  std::vector<Write> written_;
  uint32_t targetBitRate_ = 0;
  int32_t insertType_ = 0;
  int64_t position_ = -1;
  bool failed_ = false;
  std::vector<TRVProperty> properties_;
  TRVFilter* elementWriter_ = nullptr;
};

}  // namespace vorlan::op1axdcam
