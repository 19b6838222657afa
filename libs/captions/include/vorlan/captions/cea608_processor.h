// The callbacks a CEA-608 pair decoder drives: one caption data channel
// (CEA608Processor) and the XDS stream of field 2 (XDSProcessor). Their slot
// order is fixed: engine and caption plug-ins call across it.
#pragma once

#include <cstdint>

namespace vorlan::captions::cea608 {

// Colour numbers of preamble, mid-row and background codes: 0 white,
// 1 green, 2 blue, 3 cyan, 4 red, 5 yellow, 6 magenta, 7 black,
// 8 transparent (background only).
inline constexpr int32_t kColourBlack = 7;
inline constexpr int32_t kColourTransparent = 8;

class CEA608Processor {
 public:
  virtual void reset() = 0;                                                                // slot 0
  virtual void preambleColor(int32_t row, bool underline, bool italic, int32_t colour) = 0;  // slot 1
  virtual void preambleIndent(int32_t row, bool underline, int32_t column) = 0;            // slot 2
  virtual void backgroundAttribute(int32_t colour, bool semiTransparent) = 0;              // slot 3
  virtual void midRowCode(bool italic, bool underline, int32_t colour) = 0;                // slot 4
  virtual void character(char16_t character) = 0;                                         // slot 5
  virtual void resumeCaptionLoading() = 0;                                                 // slot 6
  virtual void backspace() = 0;                                                            // slot 7
  virtual void alarmOff() = 0;                                                             // slot 8
  virtual void alarmOn() = 0;                                                              // slot 9
  virtual void deleteToEndOfRow() = 0;                                                     // slot 10
  virtual void rollUp(int32_t rows) = 0;                                                   // slot 11
  virtual void flashOn() = 0;                                                              // slot 12
  virtual void resumeDirectCaptioning() = 0;                                               // slot 13
  virtual void textRestart() = 0;                                                          // slot 14
  virtual void resumeTextDisplay() = 0;                                                    // slot 15
  virtual void eraseDisplayedMemory() = 0;                                                 // slot 16
  virtual void carriageReturn() = 0;                                                       // slot 17
  virtual void eraseNonDisplayedMemory() = 0;                                              // slot 18
  virtual void endOfCaption() = 0;                                                         // slot 19
  virtual void tabOffset(int32_t columns) = 0;                                             // slot 20
  virtual void setFrame(int32_t frame) = 0;                                                // slot 21
  virtual void endOfFrame() = 0;                                                           // slot 22
  virtual ~CEA608Processor() = default;                                                    // slot 23
};

class XDSProcessor {
 public:
  virtual void startFrame(uint32_t frame) = 0;                   // slot 0
  virtual void xdsControl(uint8_t xdsClass, uint8_t type) = 0;   // slot 1 (7-bit bytes)
  virtual void xdsData(uint8_t first, uint8_t second) = 0;       // slot 2 (7-bit bytes)
  virtual void xdsEnd(uint8_t end, uint8_t checksum) = 0;        // slot 3 (as received)
  virtual void reset() = 0;                                      // slot 4
  virtual void pairSeen(uint8_t first, uint8_t second) = 0;      // slot 5
  virtual void endOfFrame() = 0;                                 // slot 6

 protected:
  ~XDSProcessor() = default;
};

}  // namespace vorlan::captions::cea608
