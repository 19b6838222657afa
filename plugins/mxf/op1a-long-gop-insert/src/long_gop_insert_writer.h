// The OP1a long-GOP insert writer: replaces whole GOPs of an existing MPEG-2
// long-GOP (XDCAM) OP1a file in place. The new coded frames arrive in coded
// order, one per target frame, and each is laid as it comes, one after the
// other in the bytes of the content packages they replace (each package
// keeping the target's system item, sound and data elements and KAG
// alignment). The target packages the new content reaches before their
// turn are read first and held, at most 70 of them, so memory does not grow
// with the insert. At the end a fill item closes the gap to the next
// untouched package; new frames larger than the old run on into the
// packages behind, which move back as they were, until the content ends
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
// bit_rate_value in their sequence headers. Every byte overwritten is kept
// beside the target until the insert is complete: new frames that do not
// fit the partition, or any failure, put the file back as it was.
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

#include <map>

#include "op1a_reader.h"
#include "trv/file_info.h"
#include "trv/glue/chain_filter.h"
#include "trv/logger.h"
#include "vorlan/mxf/undo_journal.h"
#include "vorlan/bitstream/mpeg2_picture_analysis.h"
#include "vorlan/mxf/file.h"
#include "vorlan/mxf/klv.h"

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
  // A target content package read before the new content reached it.
  struct Package {
    uint64_t start = 0;
    std::vector<uint8_t> bytes;
    int64_t picture = -1;  // the picture element's key, from the start
  };
  struct Entry {
    int8_t temporalOffset = 0, keyFrameOffset = 0;
    uint8_t flags = 0;
    bool known = false;
  };
  // The checks and the partition of the first frame.
  TRVStatus begin();
  // Lays the package of `row`, with the new picture when given (else the
  // target's, moved, its broken_link set when `link` is not -1).
  TRVStatus layPackage(uint32_t row, const std::vector<uint8_t>* picture, int64_t link);
  // Holds every target package not yet laid that begins before `offset`.
  TRVStatus holdUpTo(uint64_t offset);
  TRVStatus tooFarAhead();
  const Package* package(uint32_t row);
  uint64_t packageEnd(uint32_t row);
  // Writes at the cursor, the old bytes kept.
  void lay(const uint8_t* bytes, size_t n);
  void overwrite(uint64_t offset, const uint8_t* bytes, size_t n);
  // The end of the insert: the packages behind moved as far as needed, the
  // closing fill and the index.
  TRVStatus complete();
  TRVStatus fail(TRVStatus status, const std::string& text);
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
  std::unique_ptr<mxf::UndoJournal> journal_;
  TRVFileInfo* info_ = nullptr;
  TRVLogger* logger_ = nullptr;
  // The sound and data of each new picture, kept until the pictures are in.
  std::vector<TRVSample*> elements_;
  uint32_t targetBitRate_ = 0;
  int32_t insertType_ = 0;
  int64_t position_ = -1;
  TRVStatus failed_ = kStatusOk;
  bool written_ = false;  // bytes of the target changed and kept
  std::vector<TRVProperty> properties_;
  TRVFilter* elementWriter_ = nullptr;

  // The pictures laid so far.
  uint32_t count_ = 0;
  bitstream::Mpeg2IndexState state_{};
  std::vector<Entry> entries_;
  int64_t lastI_ = -1;
  uint64_t oldStart_ = 0, partitionStart_ = 0, partitionEnd_ = 0;
  uint64_t cursor_ = 0;   // where the next byte goes
  uint64_t closeAt_ = 0;  // the end of the last element laid
  std::vector<uint8_t> tail_;  // the last package's trailing fill, laid with the next one
  std::vector<uint64_t> newStart_;
  std::vector<std::map<uint64_t, uint64_t>> moved_;  // per row: old offset in package -> new
  std::map<uint32_t, Package> held_;
  uint32_t laidEnd_ = 0;  // rows first .. laidEnd_ - 1 are laid anew
  mxf::UL fillKey_ = mxf::kFillKey;
};

}  // namespace vorlan::op1axdcam
