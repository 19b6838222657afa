// Turns CEA-608 byte pairs of one field into calls of the processor of
// their data channel, or of the XDS processor: parity stripped, control
// codes, special and extended characters and XDS framing recognised, the
// redundant repeat of a control code dropped. It keeps no screen.
#pragma once

#include <cstdint>

#include "vorlan/captions/cea608_processor.h"

namespace vorlan::captions::cea608 {

class CEA608PairDecoder {
 public:
  enum State : int32_t { kIdle = 0, kCaption = 1, kText = 2, kXds = 3 };

  // The processors of data channels 1 and 2 of the field (not owned, may be
  // null); the character and control targets are forgotten.
  void setChannels(CEA608Processor* first, CEA608Processor* second);
  // Null detaches it.
  void setXDSProcessor(XDSProcessor* xds) { xds_ = xds; }
  // One pair as received, parity bits included.
  void decode(uint8_t first, uint8_t second);

  State state() const { return state_; }

 private:
  // A caption control code (channel bit cleared in b): true when it was
  // recognised and acted on.
  bool controlCode(uint8_t b, uint8_t d);
  bool miscellaneousCode(uint8_t d);
  bool preambleAddress(uint8_t b, uint8_t d);
  // Characters for the caption target, informational bytes for XDS, or
  // nothing (pairs below 0x20 that are no known code).
  void printablePair(uint8_t c, uint8_t d);

  State state_ = kIdle;
  CEA608Processor* channels_[2] = {nullptr, nullptr};
  CEA608Processor* characterTarget_ = nullptr;
  CEA608Processor* controlTarget_ = nullptr;
  XDSProcessor* xds_ = nullptr;
  uint8_t lastFirst_ = 0, lastSecond_ = 0;
};

}  // namespace vorlan::captions::cea608
