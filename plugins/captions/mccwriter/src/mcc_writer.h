#pragma once
// The end of a chain that writes the caption packet of every frame that has
// one into an MCC file, one line per packet with the frame's time code.
#include <ctime>
#include <string>
#include <vector>

#include "vorlan/captions/caption_file_writer.h"

namespace vorlan::mccwriter {

// The header lines up to the UUID line, each without its line end.
const std::vector<std::string>& mccHeaderLines();
// "UUID=..." with a new random version-4 UUID in capitals.
std::string uuidLine();
// "Creation Date=Monday, March 4, 2024" and "Creation Time=9:05:07" of a local time.
std::string creationDateLine(const std::tm& local);
std::string creationTimeLine(const std::tm& local);
// Appends the body line of one ANC packet (DID, SDID, DC and payload; the
// checksum is added) to line, with its line end.
void appendPacketLine(std::string& line, const std::string& timecode, uint8_t did, uint8_t sdid,
                      const uint8_t* payload, uint8_t count);

class MccWriter final : public captions::CaptionFileWriter {
 public:
  MccWriter();
  const char* getName() override { return "mcc writer"; }

 private:
  bool takeRecord(const TRVProperty& record) override;
  bool startFile() override;
  bool writeSample(TRVSample* sample) override;

  // The integer rate of the header's rate line.
  int32_t rate_ = 30;
  std::string line_;
};

}  // namespace vorlan::mccwriter
