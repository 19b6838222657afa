// Caption interfaces: decoded caption blocks (TRVCCBlock), per-frame caption
// renderers (TRVCaptionsRenderer) and the XDS packet container (TRVXDSContainer).
#pragma once

#include "trv/base.h"

class TRVRDD6Info;

// One block of decoded caption text: a header of eight integers and rows.
// Row operations give 0 or null for an index out of range.
class TRVCCBlock : public TRVBase {
 public:
  virtual int32_t getMode() = 0;                             // slot 3
  virtual int32_t getWindow() = 0;                           // slot 4
  virtual int32_t getStyle() = 0;                            // slot 5
  virtual int32_t getColumn() = 0;                           // slot 6
  virtual int32_t getRow() = 0;                              // slot 7
  virtual int32_t getStartFrame() = 0;                       // slot 8
  virtual int32_t getDuration() = 0;                         // slot 9: -1 while shown
  virtual int32_t getAnchor() = 0;                           // slot 10
  virtual int32_t getRowCount() = 0;                         // slot 11
  virtual int32_t getMaxRowLength() = 0;                     // slot 12
  virtual int32_t getRowLength(uint32_t i) = 0;              // slot 13
  virtual const wchar_t* getRowText(uint32_t i) = 0;         // slot 14
  virtual const void* getRowAttributes1(uint32_t i) = 0;     // slot 15
  virtual const void* getRowAttributes2(uint32_t i) = 0;     // slot 16
  virtual const void* getRowAttributes3(uint32_t i) = 0;     // slot 17
  virtual const void* getRowAttributes4(uint32_t i) = 0;     // slot 18

 protected:
  ~TRVCCBlock() = default;
};

class TRVXDSContainer : public TRVBase {
 public:
  virtual int32_t getPacketCount() = 0;                                           // slot 3
  virtual int32_t getPacketClass(uint32_t index) = 0;                             // slot 4
  virtual int32_t getPacketType(uint32_t index) = 0;                              // slot 5
  virtual int32_t getPacketSize(uint32_t index) = 0;                              // slot 6
  virtual const uint8_t* getPacketData(uint32_t index) = 0;                       // slot 7
  virtual int32_t getPacketStart(uint32_t index) = 0;                             // slot 8
  virtual int32_t getPacketEnd(uint32_t index) = 0;                               // slot 9
  virtual int32_t getXdsFrameCount() = 0;                                         // slot 10
  virtual int32_t getXdsFrame(uint32_t index) = 0;                                // slot 11
  virtual int32_t getPacketCountOf(int32_t xdsClass, int32_t xdsType) = 0;        // slot 12
  virtual int32_t getPacketIndexOf(uint32_t n, int32_t xdsClass, int32_t xdsType) = 0;  // 13

 protected:
  ~TRVXDSContainer() = default;
};

class TRVCaptionsRenderer : public TRVBase {
 public:
  virtual const wchar_t* getFrameXml(uint32_t frame) = 0;                       // slot 3
  virtual uint32_t getVChipSegmentCount(int32_t future) = 0;                    // slot 4
  virtual int32_t getVChipSegmentStart(uint32_t index, int32_t future) = 0;     // slot 5
  virtual int32_t getVChipSegmentEnd(uint32_t index, int32_t future) = 0;       // slot 6
  virtual int32_t getVChipSegmentSystem(uint32_t index, int32_t future) = 0;    // slot 7
  virtual int32_t getVChipSegmentRating(uint32_t index, int32_t future) = 0;    // slot 8
  virtual int32_t getVChipSegmentFlags(uint32_t index, int32_t future) = 0;     // slot 9
  virtual TRVStatus getXDSContainer(TRVXDSContainer** out) = 0;                 // slot 10
  virtual TRVStatus getRDD6Info(TRVRDD6Info** out) = 0;                         // slot 11
  virtual int32_t getCaptionLine() = 0;                                         // slot 12

 protected:
  ~TRVCaptionsRenderer() = default;
};
