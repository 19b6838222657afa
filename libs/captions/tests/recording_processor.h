// Processors that write every call they get as a line of text, for tests
// that compare a decoder's calls with a table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vorlan/captions/cea608_processor.h"

namespace vorlan::captions::test {

class CallLog {
 public:
  void add(const std::string& call) { calls_.push_back(call); }
  const std::vector<std::string>& calls() const { return calls_; }
  std::string joined() const;

 private:
  std::vector<std::string> calls_;
};

// Each call as "<name>:<operation>(<arguments>)", e.g. "cc1:char(0041)".
class RecordingProcessor final : public cea608::CEA608Processor {
 public:
  RecordingProcessor(std::string name, CallLog& log) : name_(std::move(name)), log_(log) {}

  void reset() override { add("reset"); }
  void preambleColor(int32_t row, bool underline, bool italic, int32_t colour) override;
  void preambleIndent(int32_t row, bool underline, int32_t column) override;
  void backgroundAttribute(int32_t colour, bool semiTransparent) override;
  void midRowCode(bool italic, bool underline, int32_t colour) override;
  void character(char16_t character) override;
  void resumeCaptionLoading() override { add("RCL"); }
  void backspace() override { add("BS"); }
  void alarmOff() override { add("AOF"); }
  void alarmOn() override { add("AON"); }
  void deleteToEndOfRow() override { add("DER"); }
  void rollUp(int32_t rows) override { add("RU" + std::to_string(rows)); }
  void flashOn() override { add("FON"); }
  void resumeDirectCaptioning() override { add("RDC"); }
  void textRestart() override { add("TR"); }
  void resumeTextDisplay() override { add("RTD"); }
  void eraseDisplayedMemory() override { add("EDM"); }
  void carriageReturn() override { add("CR"); }
  void eraseNonDisplayedMemory() override { add("ENM"); }
  void endOfCaption() override { add("EOC"); }
  void tabOffset(int32_t columns) override { add("TO" + std::to_string(columns)); }
  void setFrame(int32_t frame) override { add("frame(" + std::to_string(frame) + ")"); }
  void endOfFrame() override { add("endOfFrame"); }

 private:
  void add(const std::string& call) { log_.add(name_ + ":" + call); }

  std::string name_;
  CallLog& log_;
};

// XDS calls as "xds:<operation>(<bytes in hex>)".
class RecordingXds final : public cea608::XDSProcessor {
 public:
  explicit RecordingXds(CallLog& log) : log_(log) {}

  void startFrame(uint32_t frame) override { log_.add("xds:frame(" + std::to_string(frame) + ")"); }
  void xdsControl(uint8_t xdsClass, uint8_t type) override { add("control", xdsClass, type); }
  void xdsData(uint8_t first, uint8_t second) override { add("data", first, second); }
  void xdsEnd(uint8_t end, uint8_t checksum) override { add("end", end, checksum); }
  void reset() override { log_.add("xds:reset"); }
  void pairSeen(uint8_t first, uint8_t second) override { add("pair", first, second); }
  void endOfFrame() override { log_.add("xds:endOfFrame"); }

 private:
  void add(const char* operation, uint8_t a, uint8_t b);

  CallLog& log_;
};

}  // namespace vorlan::captions::test
