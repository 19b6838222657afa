// The OP1a insert writer: overwrites the pictures, the routed sound
// channels and the ancillary data of a run of frames of an existing frame-wrapped OP1a file in
// place, element by element at the places the file's index gives. The file
// never changes size: a picture takes its element's place exactly, or a
// shorter one leaves the rest to a fill item. Sound is written one frame
// late, through a ring per track that re-times it to the target's samples,
// with cross-fades at the insert's edges. Until the insert completes, the
// old bytes are kept beside the target, and any failure puts them back.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "op1a_reader.h"
#include "trv/file_info.h"
#include "trv/glue/audio.h"
#include "trv/glue/chain_filter.h"
#include "trv/logger.h"
#include "trv/sample.h"
#include "vorlan/mxf/undo_journal.h"
#include "vorlan/mxf/file.h"
#include "vorlan/mxf/klv.h"

namespace vorlan::op1ainsert {

class Op1aInsertWriter final : public trv::ChainFilter {
 public:
  static constexpr int32_t kMaxChannels = 64;
  static constexpr uint32_t kMaxSamplesPerFrame = 2002;

  Op1aInsertWriter();
  const char* getName() override { return "op1a insert writer"; }
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus getProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

  // Opens the target for reading (its index) and for update; false when it
  // is no OP1a file this writer can change.
  bool open(const wchar_t* path);

 protected:
  ~Op1aInsertWriter() override;
  void takeProperty(const TRVProperty& record) override;

 private:
  // process for every frame but a counted one inside the target.
  __attribute__((noinline)) TRVStatus writeOrCheck(TRVSample* sample);
  TRVStatus writeFrame(TRVSample& sample);
  // Before the first frame of a sound insert, nothing written yet: refuses
  // a routed track whose samples are not of the file info's width.
  TRVStatus checkSoundWidths();
  TRVStatus writePicture(TRVDataSample& video, uint32_t frame);
  // The SMPTE 436 element of the frame's packets, at the element's own
  // length (targets whose KAG is smaller than the packets), or laid out anew
  // with the fill behind it.
  TRVStatus writeAncillary(TRVDataSample& data, uint32_t frame);
  // Writes the held frame's sound into the target frame it came with.
  TRVStatus writeHeldSound(bool start);
  TRVStatus writeTrack(int32_t track, uint32_t firstChannel, uint32_t channels, const uint8_t* frameSound,
                       uint32_t samples, uint32_t fade, bool start, uint32_t frame);
  // The sound of a target element as PCM of its ch channels of b bytes into
  // oldSound_ (AES3 elements unpacked, their bytes kept in element_).
  TRVStatus readElementSound(const mxf::KlvHeader& klv, uint32_t ch, uint32_t b, uint32_t samples, int32_t track);
  // The offset of an element the reader found for frame, or -1 when it
  // lies in a later frame's content package (the frame has none of its own).
  int64_t ownElement(int64_t at, uint32_t frame);
  // Overwrites n bytes at offset, keeping the old ones first.
  void overwrite(uint64_t offset, const uint8_t* bytes, uint64_t n);
  TRVStatus fail(TRVStatus status, const std::string& text);
  void log(int32_t level, const std::string& text, const char* function = "OP1AInsertWriter::process");

  std::filesystem::path path_;
  op1a::Op1aReader core_;
  std::unique_ptr<mxf::File> file_;
  std::unique_ptr<mxf::UndoJournal> journal_;
  TRVFileInfo* info_ = nullptr;
  // The target's frames, asked of the file info at the first frame.
  int64_t duration_ = -1;
  TRVLogger* logger_ = nullptr;
  TRVSample* held_ = nullptr;
  std::array<int32_t, kMaxChannels> routes_;
  std::array<int32_t, kMaxChannels> fades_{};
  std::vector<std::unique_ptr<trv::CircularBuffer>> rings_;
  std::vector<uint8_t> newSound_, oldSound_, element_;
  float crossFade_ = 1.0f;  // milliseconds until the first sound, frames after it
  bool crossFadeInFrames_ = false;
  bool edge_ = true;
  bool failed_ = false;
  bool soundWidthsChecked_ = false;
  int32_t insertType_ = 0;
  int64_t target_ = -1;  // the target frame the next frame overwrites
};

}  // namespace vorlan::op1ainsert
