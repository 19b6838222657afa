#pragma once
// The end of a chain that writes the caption packet of every frame that has
// one into an MCC file, one line per packet with the frame's time code.
#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "trv/glue/file_writer.h"
#include "vorlan/captions/caption_file_writer.h"
#include "vorlan/captions/mcc_codes.h"

namespace vorlan::mccwriter {

// The header lines up to the UUID line, each without its line end.
const std::vector<std::string>& mccHeaderLines();
// "UUID=..." with a new random version-4 UUID in capitals.
std::string uuidLine();
// "Creation Date=Monday, March 4, 2024" and "Creation Time=9:5:7" (no leading
// zeros) of a local time.
std::string creationDateLine(const std::tm& local);
std::string creationTimeLine(const std::tm& local);
// Writes the packet text of a body line, one ANC packet (DID, SDID, DC and
// payload; the checksum is added), and the line end at out, which holds
// 2 x (4 + count) + 2 characters; the end.
char* writePacketLine(char* out, uint8_t did, uint8_t sdid, const uint8_t* payload, uint8_t count);

class MccWriter final : public captions::CaptionFileWriter {
 public:
  MccWriter();
  const char* getName() override { return "mcc writer"; }
  // Every frame of an open file straight to writeSample.
  TRVStatus process(TRVSample* sample) override;

 private:
  bool takeRecord(const TRVProperty& record) override;
  bool startFile() override;
  bool writeSample(TRVSample* sample) override;
  bool finishFile() override;
  // Writes the first kOutputSize bytes of the collected text to the file
  // and keeps the rest.
  bool writeBlock();

  // The file's block size, so that whole blocks go out.
  static constexpr size_t kOutputSize = trv::FileWriter::kBufferSize;
  // The longest body line: time code, tab, packet text, line end.
  static constexpr size_t kLineRoom = kMaxTimecodeText + 1 + 2 * (4 + 255) + 2;

  // The integer rate of the header's rate line.
  int32_t rate_ = 30;
  // The file's text collected for one write of a block, with room for
  // the line that fills it.
  std::unique_ptr<char[]> out_;
  size_t used_ = 0;
  // The text of the last packet, patched for the next.
  captions::MccPacketText packetText_;
};

}  // namespace vorlan::mccwriter
