/*
 * Lets a test follow a caption load or export without any real captions: the calls that matter
 * write a line through the log function, and the rest give fixed answers in silence. A load or an
 * export hands its result to the filter it was given, from inside the call, so the caller hears
 * the end before the call returns. The filter stays referenced until another one replaces it or
 * the editor goes. Status values are read from the environment at each call, so a test can change
 * them between calls.
 */
#pragma once
// The caption editor of the engine stand-in: its calls are logged by the
// given function; open ends at once with VORLAN_FAKE_LOAD_STATUS (default
// 0), exportCaptions answers VORLAN_FAKE_EXPORT_REFUSE when set, else ends
// at once with VORLAN_FAKE_END_STATUS (default 0).
#include <cstdlib>
#include <functional>
#include <string>

#include "trv/captions.h"
#include "trv/filter.h"
#include "vorlan/common/text_encoding.h"

namespace fakeengine {

class FakeCCEditor final : public TRVCCEditor {
 public:
  using Log = std::function<void(const std::string&)>;
  // The function must be callable, since release and open use it without a check. The count starts
  // at 1, which is the creator's reference.
  explicit FakeCCEditor(Log log) : log_(std::move(log)) {}
  void addRef() override { ++count_; }
  // The last release logs its line and gives the kept filter back before the object deletes
  // itself. The count is copied to a local first because no member may be read after the delete.
  int32_t release() override {
    const int32_t left = --count_;
    if (left == 0) {
      log_("release");
      if (held_ != nullptr) held_->release();
      delete this;
    }
    return left;
  }
  const char* getName() override { return "fake caption editor"; }
  const wchar_t* getFrameXml(uint32_t) override { return nullptr; }
  uint32_t getVChipSegmentCount(int32_t) override { return 0; }
  int32_t getVChipSegmentStart(uint32_t, int32_t) override { return 0; }
  int32_t getVChipSegmentEnd(uint32_t, int32_t) override { return 0; }
  int32_t getVChipSegmentSystem(uint32_t, int32_t) override { return 0; }
  int32_t getVChipSegmentRating(uint32_t, int32_t) override { return 0; }
  int32_t getVChipSegmentFlags(uint32_t, int32_t) override { return 0; }
  // Fails with 19 and leaves the out-pointer as the caller set it.
  TRVStatus getXDSContainer(TRVXDSContainer**) override { return 19; }
  TRVStatus getRDD6Info(TRVRDD6Info**) override { return 19; }
  int32_t getCaptionLine() override { return -1; }
  TRVStatus stop() override { return 0; }
  const wchar_t* getMediaPath() override { return L""; }
  // Answers 0 without writing the count, so the caller keeps the value it put there.
  TRVStatus getBlockCount(int32_t, int32_t, int32_t*) override { return 0; }
  TRVStatus getBlock(int32_t, int32_t, uint32_t, void*) override { return 0; }
  TRVStatus findBlockNear(int32_t, int32_t, uint32_t, int32_t*) override { return 0; }
  TRVStatus findText(int32_t, int32_t, const wchar_t*, uint32_t, int32_t, int32_t, int32_t, int32_t*) override {
    return 0;
  }
  TRVStatus addBlock(int32_t*, const void*) override { return 0; }
  TRVStatus setHorizontal(int32_t, int32_t, uint32_t, const uint32_t*, uint8_t) override { return 0; }
  TRVStatus setVertical(int32_t, int32_t, uint32_t, const uint32_t*, uint8_t) override { return 0; }
  TRVStatus setAnchor(int32_t, int32_t, uint32_t, const uint32_t*, uint8_t) override { return 0; }
  TRVStatus setJustify(int32_t, int32_t, uint32_t, const uint32_t*, uint8_t) override { return 0; }
  TRVStatus setMode(int32_t, int32_t, uint32_t, const uint32_t*, uint8_t) override { return 0; }
  TRVStatus setDuration(int32_t, int32_t, uint32_t, const uint32_t*, uint32_t, int32_t) override { return 0; }
  TRVStatus setText(int32_t, int32_t, uint32_t, const uint32_t*, int32_t, const int32_t*, const wchar_t* const*,
                    const uint8_t* const*, const uint8_t* const*, const uint32_t* const*,
                    const uint32_t* const*) override {
    return 0;
  }
  TRVStatus setUnderline(int32_t, int32_t, uint32_t, const uint32_t*, uint8_t) override { return 0; }
  TRVStatus setItalic(int32_t, int32_t, uint32_t, const uint32_t*, uint8_t) override { return 0; }
  TRVStatus setForeground(int32_t, int32_t, uint32_t, const uint32_t*, uint32_t) override { return 0; }
  TRVStatus setBackground(int32_t, int32_t, uint32_t, const uint32_t*, uint32_t) override { return 0; }
  TRVStatus moveBlocks(int32_t, int32_t, uint32_t, const uint32_t*, int32_t*, int32_t) override { return 0; }
  TRVStatus deleteBlocks(int32_t, int32_t, uint32_t, const uint32_t*) override { return 0; }
  TRVStatus clearChannel(int32_t, int32_t) override { return 0; }
  // The filter is held before it is told of the end, so it stays alive through its own callback. A
  // failed load shows only in the filter's status: with VORLAN_FAKE_LOAD_STATUS=5 the filter gets
  // 5 while open still returns 0.
  TRVStatus open(TRVFilter* filter) override {
    log_("open");
    hold(filter);
    if (filter != nullptr) filter->endOfStream(1, status("VORLAN_FAKE_LOAD_STATUS"));
    return 0;
  }
  TRVStatus writeCaptions(TRVFilter*) override { return 0; }
  TRVStatus openSecondSource(TRVFilter*, const wchar_t*) override { return 0; }
  TRVStatus secondSourceHasChannel(int32_t, int32_t, int32_t*) override { return 0; }
  int32_t getSecondSourceStartFrame() override { return 0; }
  TRVStatus reopenSecondSource(TRVFilter*, uint32_t) override { return 0; }
  // Kind 1, number 2 and flag 0 give the line "selectForExport 1 2 0".
  TRVStatus selectForExport(int32_t kind, int32_t number, int32_t flag) override {
    log_("selectForExport " + std::to_string(kind) + " " + std::to_string(number) + " " + std::to_string(flag));
    return 0;
  }
  TRVStatus exportCaptions(TRVFilter* filter, const wchar_t* path) override {
    log_("exportCaptions " + vorlan::pathToUtf8(path));
    // The request is already logged here, but a refusal returns before hold, so the filter kept
    // from open stays in place and no end is reported. A value of 0 counts as no refusal.
    if (const TRVStatus refused = status("VORLAN_FAKE_EXPORT_REFUSE")) return refused;
    hold(filter);
    if (filter != nullptr) filter->endOfStream(1, status("VORLAN_FAKE_END_STATUS"));
    return 0;
  }
  TRVStatus copyChannel(int32_t, int32_t, int32_t, int32_t, int32_t) override { return 0; }
  TRVStatus getErrorReport(void*) override { return 19; }
  TRVStatus revert() override { return 0; }
  TRVStatus encodeAll() override { return 0; }

 private:
  // Reads a decimal number; an unset variable or text that does not start with a number gives 0.
  static TRVStatus status(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? static_cast<TRVStatus>(std::atoi(value)) : 0;
  }
  // The editor keeps its result filter, as the engine's does.
  void hold(TRVFilter* filter) {
    // The new filter is referenced before the old one is released. When both are the same object,
    // as in an export after an open with one filter, the other order could destroy it in between.
    // A null filter just drops the old one.
    if (filter != nullptr) filter->addRef();
    if (held_ != nullptr) held_->release();
    held_ = filter;
  }
  Log log_;
  int32_t count_ = 1;
  TRVFilter* held_ = nullptr;
};

}  // namespace fakeengine
