#pragma once
// The end of a chain that writes the field-1 CEA-608 pairs of its caption
// packets into an SCC file: each run of pairs in consecutive frames is one
// data line stamped with the time code of the run's first frame.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vorlan/captions/caption_file_writer.h"
#include "vorlan/captions/triplet_layout.h"

namespace vorlan::sccwriter {

class SccWriter final : public captions::CaptionFileWriter {
 public:
  SccWriter();
  const char* getName() override { return "scc writer"; }
  // Every frame of an open file straight to writeSample.
  TRVStatus process(TRVSample* sample) override;

 private:
  bool startFile() override;
  bool writeSample(TRVSample* sample) override;
  // writeSample's work, inlined both there and in process, the per-frame
  // path.
  __attribute__((always_inline)) inline bool writeFrame(TRVSample* sample);
  bool finishFile() override;
  // Writes the field-1 pairs of a frame's triplets; false when the frame
  // had none but null pairs (it only ends the line).
  bool writePairs(TRVSample* sample, const uint8_t* triplet, const uint8_t* end);
  // The pairs of a data part laid out as the silent one: its field-1
  // triplets lie where the silent one's do. False when writing failed.
  __attribute__((noinline)) bool writeSilentPlaces(TRVSample* sample, const uint8_t* buffer);
  // The pairs of a data part laid out otherwise, found by its triplet
  // layout; false when writing failed.
  __attribute__((noinline)) bool writeOther(TRVSample* sample, const uint8_t* buffer, int32_t size);
  // One field-1 triplet's pair at out: a null pair ends the line, any other
  // is written (written set); the end.
  char* writePair(char* out, TRVSample* sample, const uint8_t* triplet, bool* written);
  // Keeps a data part (size bytes, its triplets' bytes from triplets on)
  // that wrote nothing as the silent one; none when it is longer than
  // kSilentRoom or shorter than 16.
  void keepSilent(const uint8_t* buffer, int32_t size, const uint8_t* triplets, size_t bytes);

  // Writes the collected text to the file.
  bool flush();

  static constexpr size_t kOutputSize = 64 * 1024;
  // The most one frame adds: 31 pairs, each of which may start a line (two
  // line ends, time code, tab) where null pairs stand between them.
  static constexpr size_t kFrameRoom = 31 * (4 + kMaxTimecodeText + 1 + 4);

  // The file's text not yet written.
  char text_[kOutputSize + kFrameRoom];
  size_t used_ = 0;
  bool failed_ = false;
  // The next pair starts a data line.
  bool newLine_ = true;
  // Where the packets' triplets lie.
  captions::TripletLayout layout_;
  // The data part of the last frame that wrote nothing (silentSize_ bytes,
  // -1 for none), and where its field-1 triplets lie: the mask keeps the
  // bytes up to its triplets' end but for the CDP's sequence counter and
  // those triplets' pairs, and the bytes are kept masked.
  static constexpr int32_t kSilentRoom = 512;
  alignas(16) uint8_t silent_[kSilentRoom] = {};
  alignas(16) uint8_t silentMask_[kSilentRoom] = {};
  int32_t silentSize_ = -1;
  uint16_t fieldOneAt_[31] = {};
  size_t fieldOnes_ = 0;
};

}  // namespace vorlan::sccwriter
