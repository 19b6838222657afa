// The caption editor: the closed captions of one media file as editable
// block lists, one per CEA-608 channel and CEA-708 service, decoded from
// the file's ancillary data on a pool thread, searched, edited and
// re-encoded on the caller's threads, written back into the media through
// its insert writer, exported to caption files or kept in a caption
// project, which an autosave thread writes beside the media after changes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "trv/captions.h"
#include "trv/filter.h"
#include "trv/file_info.h"
#include "trv/lib.h"
#include "trv/threads.h"
#include "vorlan/captions/xds_packet_store.h"
#include "vorlan/enginecaptions/caption_block.h"
#include "vorlan/enginecaptions/caption_error_report.h"
#include "vorlan/enginecaptions/cdp_rewriter.h"
#include "vorlan/enginecaptions/cea608_encoder.h"
#include "vorlan/enginecaptions/cea708_encoder.h"
#include "vorlan/enginecaptions/dtvcc_schedule.h"
#include "vorlan/enginecaptions/xds_records.h"

namespace vorlan::cceditor {

using enginecaptions::CaptionBlock;
using enginecaptions::CaptionBlockList;
using enginecaptions::storeField;
using ChannelLists = std::map<uint8_t, CaptionBlockList>;

// Work flag bits.
inline constexpr uint32_t kFlagWriting = 1, kFlagDecoding = 2, kFlagSaving = 4, kFlagStop = 8;
inline constexpr TRVStatus kStatusStopped = 24;

// The ancillary data of every frame of the media, as the write pass hands
// it on: the bytes of each frame's data part, one after the other, and per
// frame where they lie and the values its sample carried. Some 110 bytes a
// frame, where whole samples would cost about a kilobyte.
struct FrameRecord {
  uint64_t offset = 0;
  uint32_t size = 0;
  bool present = false;
  int32_t type = 0, value = 0, rateDenominator = 0, frameNumber = 0, timecode = 0;
};
struct FrameTable {
  // One record per frame kept so far: the table grows with the frames a
  // pass reads, never ahead of them with the count the file claims.
  std::vector<FrameRecord> records;
  std::vector<uint8_t> bytes;
  // The frames of the pass that made the table.
  uint32_t frames = 0;
  size_t size() const { return frames; }
  // Every one of frames has its record.
  bool complete(uint32_t frames) const;
  void clear() {
    records.clear();
    bytes.clear();
    frames = 0;
  }
  // Throws std::bad_alloc when the record or the bytes find no room.
  void keep(uint32_t frame, TRVSample* sample, const uint8_t* data, uint32_t size);
  // A new sample (one reference) of the frame's record, or null.
  TRVSample* sample(uint32_t frame) const;
};

struct EditorTiming {
  // The least time between construction or an automatic save and the next.
  std::chrono::milliseconds autosaveInterval{60000};
};

class CCEditor final : public TRVCCEditor {
 public:
  CCEditor(TRVThreadPool* pool, const wchar_t* path, EditorTiming timing = {});
  CCEditor(const CCEditor&) = delete;
  CCEditor& operator=(const CCEditor&) = delete;

  // What the core hands a new editor (each keeps a reference).
  void setPrimaryReader(TRVReader* reader);
  void setInsertWriter(TRVFilter* writer);
  void setFileInfo(TRVFileInfo* info);
  void setLibLoader(TRVLibLoader* loader);
  // The editor's autosave thread could not be started.
  bool started() const { return autosaveStarted_; }

  void addRef() override { refCount_.fetch_add(1, std::memory_order_relaxed); }
  int32_t release() override;
  const char* getName() override { return "marloway closed captions editor"; }
  const wchar_t* getFrameXml(uint32_t frame) override;
  uint32_t getVChipSegmentCount(int32_t) override { return 0; }
  int32_t getVChipSegmentStart(uint32_t, int32_t) override { return 0; }
  int32_t getVChipSegmentEnd(uint32_t, int32_t) override { return 0; }
  int32_t getVChipSegmentSystem(uint32_t, int32_t) override { return 0; }
  int32_t getVChipSegmentRating(uint32_t, int32_t) override { return 0; }
  int32_t getVChipSegmentFlags(uint32_t, int32_t) override { return 0; }
  TRVStatus getXDSContainer(TRVXDSContainer**) override { return kStatusNoData; }
  TRVStatus getRDD6Info(TRVRDD6Info**) override { return kStatusNoData; }
  int32_t getCaptionLine() override { return captionLine_.load(); }
  TRVStatus stop() override;
  const wchar_t* getMediaPath() override { return mediaPath_.c_str(); }
  TRVStatus getBlockCount(int32_t standard, int32_t channel, int32_t* count) override;
  TRVStatus getBlock(int32_t standard, int32_t channel, uint32_t index, void* block) override;
  TRVStatus findBlockNear(int32_t standard, int32_t channel, uint32_t frame, int32_t* index) override;
  TRVStatus findText(int32_t standard, int32_t channel, const wchar_t* text, uint32_t startIndex, int32_t backward,
                     int32_t matchCase, int32_t wholeWord, int32_t* index) override;
  TRVStatus addBlock(int32_t* index, const void* block) override;
  TRVStatus setHorizontal(int32_t kind, int32_t number, uint32_t count, const uint32_t* blocks,
                          uint8_t value) override;
  TRVStatus setVertical(int32_t kind, int32_t number, uint32_t count, const uint32_t* blocks, uint8_t value) override;
  TRVStatus setAnchor(int32_t kind, int32_t number, uint32_t count, const uint32_t* blocks, uint8_t anchor) override;
  TRVStatus setJustify(int32_t kind, int32_t number, uint32_t count, const uint32_t* blocks,
                       uint8_t justify) override;
  TRVStatus setMode(int32_t kind, int32_t number, uint32_t count, const uint32_t* blocks, uint8_t mode) override;
  TRVStatus setDuration(int32_t kind, int32_t number, uint32_t count, const uint32_t* blocks, uint32_t duration,
                        int32_t durationMode) override;
  TRVStatus setText(int32_t kind, int32_t number, uint32_t count, const uint32_t* blocks, int32_t rowCount,
                    const int32_t* rowLengths, const wchar_t* const* texts, const uint8_t* const* underline,
                    const uint8_t* const* italic, const uint32_t* const* foreground,
                    const uint32_t* const* background) override;
  TRVStatus setUnderline(int32_t kind, int32_t number, uint32_t count, const uint32_t* blocks,
                         uint8_t value) override;
  TRVStatus setItalic(int32_t kind, int32_t number, uint32_t count, const uint32_t* blocks, uint8_t value) override;
  TRVStatus setForeground(int32_t kind, int32_t number, uint32_t count, const uint32_t* blocks,
                          uint32_t argb) override;
  TRVStatus setBackground(int32_t kind, int32_t number, uint32_t count, const uint32_t* blocks,
                          uint32_t argb) override;
  TRVStatus moveBlocks(int32_t kind, int32_t number, uint32_t count, const uint32_t* blocks, int32_t* newIndices,
                       int32_t frameOffset) override;
  TRVStatus deleteBlocks(int32_t kind, int32_t number, uint32_t count, const uint32_t* blocks) override;
  TRVStatus clearChannel(int32_t standard, int32_t channel) override;
  TRVStatus open(TRVFilter* resultFilter) override;
  TRVStatus writeCaptions(TRVFilter* resultFilter) override;
  TRVStatus openSecondSource(TRVFilter* resultFilter, const wchar_t* path) override;
  TRVStatus secondSourceHasChannel(int32_t standard, int32_t channel, int32_t* present) override;
  int32_t getSecondSourceStartFrame() override;
  TRVStatus reopenSecondSource(TRVFilter* resultFilter, uint32_t startFrame) override;
  TRVStatus selectForExport(int32_t kind, int32_t number, int32_t flag) override;
  TRVStatus exportCaptions(TRVFilter* resultFilter, const wchar_t* path) override;
  TRVStatus copyChannel(int32_t sourceStandard, int32_t sourceChannel, int32_t destinationStandard,
                        int32_t destinationChannel, int32_t fromSecondSource) override;
  TRVStatus getErrorReport(void* report) override;
  TRVStatus revert() override;
  TRVStatus encodeAll() override;

  // For tests: the work flags now, and how many automatic saves were written.
  uint32_t workFlags() const { return workFlags_.load(); }
  uint32_t autosaveCount() const { return autosaves_.load(); }

 private:
  ~CCEditor();
  using Pass = void (CCEditor::*)();

  // --- threads (cc_editor.cpp)
  // Sets work flag bit (all flags must be 0, or only those in allowed) and
  // marks the pass running on the caller's thread; false when busy.
  bool claim(uint32_t bit, uint32_t allowed = 0);
  // Runs the pass of bit on a pool thread; on no thread the claim is undone
  // and 1 returned.
  TRVStatus startPass(uint32_t bit, Pass pass);
  // Ends a pass: clears its work flag, then tells filter (may be null) the
  // end, then lets stop and destruction go on.
  void finishPass(uint32_t bit, TRVFilter* filter, TRVStatus status);
  void waitForPasses();
  void autosaveLoop();
  void saveBesideMedia();
  void markModified();
  bool busy() const { return workFlags_.load() != 0; }
  bool stopRequested() const { return (workFlags_.load() & kFlagStop) != 0; }

  // --- decoding (cc_editor_decode.cpp)
  void decodingPass();
  void mergeProject(ChannelLists& cea608, ChannelLists& cea708);

  // --- lists (cc_editor_queries.cpp)
  static bool validChannel(int32_t standard, int32_t channel);
  ChannelLists* mapFor(int32_t standard);
  CaptionBlockList* findList(int32_t standard, int32_t channel);
  CaptionBlockList& listFor(int32_t standard, int32_t channel);

  // --- encoding (cc_editor_edits.cpp)
  template <typename Change>
  TRVStatus edit(int32_t kind, int32_t number, uint32_t count, const uint32_t* blocks, Change change);
  bool commitList(int32_t kind, int32_t number);
  bool encodeList(int32_t kind, int32_t number);
  bool encodeServices();
  bool encodeChannel(uint8_t channel, enginecaptions::FieldCommands& commands);
  TRVStatus encodeAllLocked();
  uint32_t frameCount() const;
  void setReportCode(uint32_t code);

  // --- export (cc_editor_export.cpp)
  void writePass();
  // Whether every frame's caption packet can carry the DTVCC bytes the
  // pass's schedule gives it.
  bool dtvccFits(uint32_t frames) const;
  void keepForWrite();
  void projectSave();
  TRVStatus startWrite(TRVFilter* resultFilter);

  std::atomic<int32_t> refCount_{1};
  TRVThreadPool* pool_;
  EditorTiming timing_;
  TRVReader* primaryReader_ = nullptr;
  TRVReader* secondReader_ = nullptr;
  TRVReader* currentReader_ = nullptr;
  TRVFilter* insertWriter_ = nullptr;
  TRVFilter* writeTarget_ = nullptr;
  TRVFileInfo* fileInfo_ = nullptr;
  TRVFilter* resultFilter_ = nullptr;
  TRVLibLoader* loader_ = nullptr;
  TRVFilter* saveFilter_ = nullptr;
  std::wstring savePath_;

  std::atomic<uint32_t> workFlags_{0};
  std::atomic<bool> modified_{false};
  std::atomic<int32_t> captionLine_{-1};
  std::atomic<bool> secondSourceMismatch_{false};
  std::atomic<uint32_t> autosaves_{0};

  // Guards the block maps, the encoding results, the frame XML cache, the
  // second source's maps and the error report.
  mutable std::mutex lock_;
  ChannelLists cea608Blocks_, cea608Committed_, cea708Blocks_, cea708Committed_;
  ChannelLists importCea608Blocks_, importCea708Blocks_;
  enginecaptions::CEA608Encoder cea608Encoder_;
  enginecaptions::CaptionErrorReport cea708Report_;
  enginecaptions::CaptionPlan cea708Commands_;
  enginecaptions::FieldCommands field1Commands_, field2Commands_;
  enginecaptions::DtvccSchedule dtvccSchedule_;
  std::unique_ptr<captions::cea608::XDSPacketStore> xdsPackets_;
  // What the write pass writes: the encoding its start found, copied under
  // lock_, so an encoding asked for while it runs leaves the pass alone.
  enginecaptions::FieldCommands writeField1_, writeField2_;
  enginecaptions::DtvccSchedule writeDtvcc_;
  enginecaptions::XDSContainerImpl* xdsContainer_ = nullptr;
  enginecaptions::TextHolder xdsText_{L"<xds></xds>"};
  uint8_t dtvccBudget_ = 0;
  uint32_t cdpFrameRate_ = 1;
  FrameTable frameTable_;
  std::set<uint8_t> exportChannels_, exportServices_;
  std::unordered_map<uint32_t, std::wstring> frameXmlCache_;
  enginecaptions::CaptionErrorReport errorReport_;
  std::mutex selectionLock_;

  std::wstring mediaPath_;
  std::wstring pendingProjectPath_;

  // Passes that have been started and have not yet returned (a pass that
  // has cleared its flag may still be telling its end while the next one
  // of its kind starts); stop and destruction wait for none. The autosave thread waits
  // on the same condition for its interval, a change or the end.
  std::mutex passLock_;
  std::condition_variable passChanged_;
  uint32_t running_ = 0;
  bool ending_ = false;
  bool autosaveStarted_ = false;
  bool autosaveDone_ = false;
};

}  // namespace vorlan::cceditor
