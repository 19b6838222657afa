// Caption interfaces: decoded caption blocks (TRVCCBlock), per-frame caption
// renderers (TRVCaptionsRenderer) and the XDS packet container (TRVXDSContainer).
#pragma once

#include "trv/base.h"

class TRVRDD6Info;

// One block of decoded caption text: a header of eight integers and rows.
// Row operations give 0 or null for an index out of range. Header values:
// mode is the style (0 pop-on, 1 paint-on, 2-4 roll-up rows; a CEA-708
// window's row count for a scrolled window), window the CEA-708 window id
// (-1 for a screen, 0 for a CEA-608 roll-up line), column and row the
// position (CEA-708: the anchor's fractions times 42 and 15). Row
// attributes are arrays of the row's length of 32-bit values: underline and
// italic flags (0 or 1), foreground and background ARGB colours (background
// 0 when transparent).
class TRVCCBlock : public TRVBase {
 public:
  virtual int32_t getMode() = 0;                             // slot 3
  virtual int32_t getWindow() = 0;                           // slot 4
  virtual int32_t getStyle() = 0;                            // slot 5: the anchor point 0-8
  virtual int32_t getColumn() = 0;                           // slot 6
  virtual int32_t getRow() = 0;                              // slot 7
  virtual int32_t getStartFrame() = 0;                       // slot 8
  virtual int32_t getDuration() = 0;                         // slot 9: -1 while shown
  virtual int32_t getAnchor() = 0;                           // slot 10: the justify 0-3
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

// The callbacks of the caption decoding chain that cross between the engine
// and the caption plug-ins: XDS packets, V-chip ratings and caption text.

// A program rating of an XDS content-advisory packet. system: 0 MPA, 1 U.S.
// TV parental guidelines, 2 Canadian English, 3 Canadian French, 4 and 5
// reserved; rating 0-7, meaning per system; flags: 1 FV, 2 V, 4 S, 8 L, 16 D.
struct TRVVChipRating {
  int32_t system;
  int32_t rating;
  int32_t flags;
};

// Whole XDS packets (data without the start and end codes), one class and
// type each, between the frame brackets.
class TRVXDSConsumer {
 public:
  virtual void startFrame(uint32_t frame) = 0;  // slot 0
  virtual void packet(const uint8_t* data, uint32_t length, uint8_t xdsClass,
                      uint8_t xdsType) = 0;     // slot 1
  virtual void pairSeen() = 0;                  // slot 2
  virtual void endOfFrame() = 0;                // slot 3

 protected:
  ~TRVXDSConsumer() = default;
};

// Current (future 0) and future program ratings as they are decoded.
class TRVVChipConsumer {
 public:
  virtual void startFrame(uint32_t frame) = 0;                            // slot 0
  virtual void rating(const TRVVChipRating* rating, bool future) = 0;     // slot 1
  virtual void endOfFrame() = 0;                                          // slot 2

 protected:
  ~TRVVChipConsumer() = default;
};

// A text (the rating XML of a frame) for a frame index.
class TRVCCTextConsumer {
 public:
  virtual void text(const wchar_t* text, int32_t frame) = 0;  // slot 0

 protected:
  ~TRVCCTextConsumer() = default;
};

// Finished caption blocks as they are decoded; the block carries no
// reference for the consumer, which takes one to keep it.
class TRVCCBlockConsumer {
 public:
  virtual void onBlock(TRVCCBlock* block) = 0;  // slot 0
 protected:
  ~TRVCCBlockConsumer() = default;
};

// A list of caption blocks (the caption encoder's input); getBlock hands
// out one block with a reference. Slot 3 has no operation of its own.
class TRVCaptionBlockSource : public TRVBase {
 public:
  virtual int32_t reserved3() = 0;                                   // slot 3
  virtual int32_t getBlockCount() = 0;                               // slot 4
  virtual TRVStatus getBlock(TRVCCBlock** out, uint32_t index) = 0;  // slot 5
 protected:
  ~TRVCaptionBlockSource() = default;
};

class TRVFilter;

// Sizes of the caption editor's block record (getBlock, addBlock) and of its
// error report (getErrorReport); their layouts belong to the caption code.
inline constexpr int32_t kCaptionBlockBytes = 8115;
inline constexpr int32_t kCaptionErrorReportBytes = 57833;

// The closed-caption editor: the renderer's 13 operations, then 33 more.
// standard/kind 0 is CEA-608 (channel 0-3), 1 CEA-708 (service 1-63);
// "blocks" are a count and an array of that many block indices.
class TRVCCEditor : public TRVCaptionsRenderer {
 public:
  virtual TRVStatus stop() = 0;                // slot 13
  virtual const wchar_t* getMediaPath() = 0;   // slot 14
  virtual TRVStatus getBlockCount(int32_t standard, int32_t channel, int32_t* count) = 0;  // 15
  virtual TRVStatus getBlock(int32_t standard, int32_t channel, uint32_t index,
                             void* block) = 0;  // slot 16
  virtual TRVStatus findBlockNear(int32_t standard, int32_t channel, uint32_t frame,
                                  int32_t* index) = 0;  // slot 17
  virtual TRVStatus findText(int32_t standard, int32_t channel, const wchar_t* text,
                             uint32_t startIndex, int32_t backward, int32_t matchCase,
                             int32_t wholeWord, int32_t* index) = 0;  // slot 18
  virtual TRVStatus addBlock(int32_t* index, const void* block) = 0;  // slot 19
  virtual TRVStatus setHorizontal(int32_t kind, int32_t number, uint32_t count,
                                  const uint32_t* blocks, uint8_t value) = 0;  // slot 20
  virtual TRVStatus setVertical(int32_t kind, int32_t number, uint32_t count,
                                const uint32_t* blocks, uint8_t value) = 0;  // slot 21
  virtual TRVStatus setAnchor(int32_t kind, int32_t number, uint32_t count,
                              const uint32_t* blocks, uint8_t anchor) = 0;  // slot 22
  virtual TRVStatus setJustify(int32_t kind, int32_t number, uint32_t count,
                               const uint32_t* blocks, uint8_t justify) = 0;  // slot 23
  virtual TRVStatus setMode(int32_t kind, int32_t number, uint32_t count, const uint32_t* blocks,
                            uint8_t mode) = 0;  // slot 24
  virtual TRVStatus setDuration(int32_t kind, int32_t number, uint32_t count,
                                const uint32_t* blocks, uint32_t duration,
                                int32_t durationMode) = 0;  // slot 25
  virtual TRVStatus setText(int32_t kind, int32_t number, uint32_t count, const uint32_t* blocks,
                            int32_t rowCount, const int32_t* rowLengths,
                            const wchar_t* const* texts, const uint8_t* const* underline,
                            const uint8_t* const* italic, const uint32_t* const* foreground,
                            const uint32_t* const* background) = 0;  // slot 26
  virtual TRVStatus setUnderline(int32_t kind, int32_t number, uint32_t count,
                                 const uint32_t* blocks, uint8_t value) = 0;  // slot 27
  virtual TRVStatus setItalic(int32_t kind, int32_t number, uint32_t count,
                              const uint32_t* blocks, uint8_t value) = 0;  // slot 28
  virtual TRVStatus setForeground(int32_t kind, int32_t number, uint32_t count,
                                  const uint32_t* blocks, uint32_t argb) = 0;  // slot 29
  virtual TRVStatus setBackground(int32_t kind, int32_t number, uint32_t count,
                                  const uint32_t* blocks, uint32_t argb) = 0;  // slot 30
  virtual TRVStatus moveBlocks(int32_t kind, int32_t number, uint32_t count,
                               const uint32_t* blocks, int32_t* newIndices,
                               int32_t frameOffset) = 0;  // slot 31
  virtual TRVStatus deleteBlocks(int32_t kind, int32_t number, uint32_t count,
                                 const uint32_t* blocks) = 0;  // slot 32
  virtual TRVStatus clearChannel(int32_t standard, int32_t channel) = 0;  // slot 33
  virtual TRVStatus open(TRVFilter* resultFilter) = 0;                   // slot 34
  virtual TRVStatus writeCaptions(TRVFilter* resultFilter) = 0;          // slot 35
  virtual TRVStatus openSecondSource(TRVFilter* resultFilter, const wchar_t* path) = 0;  // 36
  virtual TRVStatus secondSourceHasChannel(int32_t standard, int32_t channel,
                                           int32_t* present) = 0;  // slot 37
  virtual int32_t getSecondSourceStartFrame() = 0;                 // slot 38
  virtual TRVStatus reopenSecondSource(TRVFilter* resultFilter, uint32_t startFrame) = 0;  // 39
  virtual TRVStatus selectForExport(int32_t kind, int32_t number, int32_t flag) = 0;  // 40
  virtual TRVStatus exportCaptions(TRVFilter* resultFilter, const wchar_t* path) = 0;  // 41
  virtual TRVStatus copyChannel(int32_t sourceStandard, int32_t sourceChannel,
                                int32_t destinationStandard, int32_t destinationChannel,
                                int32_t fromSecondSource) = 0;  // slot 42
  virtual TRVStatus getErrorReport(void* report) = 0;          // slot 43
  virtual TRVStatus revert() = 0;                              // slot 44
  virtual TRVStatus encodeAll() = 0;                           // slot 45

 protected:
  ~TRVCCEditor() = default;
};
