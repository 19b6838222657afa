// The caption editor's object: construction from a media or project path,
// its pass threads and their work flags, stop, the autosave thread and the
// save at destruction.
#include <cstring>
#include <filesystem>
#include <new>

#include "trv/glue/captions.h"
#include "trv/glue/ref_counted.h"
#include "trv/glue/sample.h"
#include "vorlan/cceditor/caption_project.h"
#include "vorlan/cceditor/cc_editor.h"
#include "vorlan/common/text_encoding.h"

namespace vorlan::cceditor {

CCEditor::CCEditor(TRVThreadPool* pool, const wchar_t* path, EditorTiming timing)
    : pool_(pool), timing_(timing), mediaPath_(path != nullptr ? path : L"") {
  CaptionProjectReader project;
  if (project.open(mediaPath_)) {
    pendingProjectPath_ = mediaPath_;
    mediaPath_ = project.mediaPath();
  }
  TRVThread* thread = pool_ != nullptr ? pool_->acquire() : nullptr;
  if (thread != nullptr) {
    autosaveStarted_ = true;
    thread->run(this, [](void* self) { static_cast<CCEditor*>(self)->autosaveLoop(); });
  }
}

CCEditor::~CCEditor() {
  {
    std::lock_guard<std::mutex> hold(passLock_);
    ending_ = true;
  }
  passChanged_.notify_all();
  {
    std::unique_lock<std::mutex> hold(passLock_);
    passChanged_.wait(hold, [this] { return !autosaveStarted_ || autosaveDone_; });
  }
  stop();
  if (modified_.load()) saveBesideMedia();
  trv::safeRelease(&xdsContainer_);
  for (auto* slot : {&saveFilter_, &resultFilter_, &writeTarget_, &insertWriter_}) trv::safeRelease(slot);
  trv::safeRelease(&loader_);
  trv::safeRelease(&fileInfo_);
  for (auto* slot : {&currentReader_, &secondReader_, &primaryReader_}) trv::safeRelease(slot);
}

bool FrameTable::complete(uint32_t frames) const {
  if (records.size() < frames) return false;
  for (uint32_t f = 0; f < frames; ++f)
    if (!records[f].present) return false;
  return true;
}

void FrameTable::keep(uint32_t frame, TRVSample* sample, const uint8_t* data, uint32_t size) {
  // Both grow before the record is written: a failing one leaves the
  // frame without a record.
  if (frame >= records.size()) records.resize(size_t{frame} + 1);
  const uint64_t offset = bytes.size();
  bytes.insert(bytes.end(), data, data + size);
  records[frame] = {offset, size, true, sample->getType(), sample->getValue(), sample->getRateDenominator(),
                    sample->getFrameNumber(), sample->getTimecode()};
}

TRVSample* FrameTable::sample(uint32_t frame) const {
  if (frame >= records.size() || !records[frame].present) return nullptr;
  const FrameRecord& r = records[frame];
  TRVDataSample* data = nullptr;
  const uint32_t stride = 0;
  if (trv::createDataSample(&data, nullptr, &r.size, &stride, 1, nullptr, nullptr) != kStatusOk) return nullptr;
  std::memcpy(data->getBuffer(0), bytes.data() + r.offset, r.size);
  TRVSample* made = nullptr;
  trv::createSample(&made, nullptr, nullptr, data, nullptr, r.type, r.value, r.rateDenominator, r.frameNumber,
                    r.timecode);
  data->release();
  return made;
}

int32_t CCEditor::release() {
  const int32_t before = refCount_.fetch_sub(1, std::memory_order_acq_rel);
  if (before == 1) {
    delete this;
    return 0;
  }
  return before - 1;
}

void CCEditor::setPrimaryReader(TRVReader* reader) { trv::holdReference(primaryReader_, reader); }
void CCEditor::setInsertWriter(TRVFilter* writer) { trv::holdReference(insertWriter_, writer); }
void CCEditor::setLibLoader(TRVLibLoader* loader) { trv::holdReference(loader_, loader); }

void CCEditor::setFileInfo(TRVFileInfo* info) {
  trv::holdReference(fileInfo_, info);
  if (info == nullptr || info->getRateDenominator() == 0) return;
  const float rate = static_cast<float>(info->getRateNumerator()) / static_cast<float>(info->getRateDenominator());
  cdpFrameRate_ = trv::cdpFrameRateCode(rate);
  // Twice the cc_data triplets of the rate's packet, less its CEA-608 ones.
  static constexpr uint8_t kBudgets[] = {0, 46, 46, 44, 36, 36, 22, 18, 18};
  if (cdpFrameRate_ >= 1 && cdpFrameRate_ <= 8) dtvccBudget_ = kBudgets[cdpFrameRate_];
}

uint32_t CCEditor::frameCount() const {
  const int32_t duration = fileInfo_ != nullptr ? fileInfo_->getDuration() : 0;
  return duration > 0 ? static_cast<uint32_t>(duration) : 0;
}

bool CCEditor::claim(uint32_t bit, uint32_t allowed) {
  uint32_t flags = workFlags_.load();
  do {
    if ((flags & ~allowed) != 0 || (flags & bit) != 0) return false;
  } while (!workFlags_.compare_exchange_weak(flags, flags | bit));
  std::lock_guard<std::mutex> hold(passLock_);
  ++running_;
  return true;
}

TRVStatus CCEditor::startPass(uint32_t bit, Pass pass) {
  struct Start {
    CCEditor* editor;
    Pass pass;
  };
  TRVThread* thread = pool_ != nullptr ? pool_->acquire() : nullptr;
  auto* start = thread != nullptr ? new (std::nothrow) Start{this, pass} : nullptr;
  if (start == nullptr) {
    workFlags_.fetch_and(~bit);
    {
      std::lock_guard<std::mutex> hold(passLock_);
      --running_;
    }
    passChanged_.notify_all();
    if (thread != nullptr) pool_->giveBack(thread);
    return kStatusOutOfMemory;
  }
  thread->run(start, [](void* context) {
    const Start s = *static_cast<Start*>(context);
    delete static_cast<Start*>(context);
    (s.editor->*s.pass)();
  });
  return kStatusOk;
}

void CCEditor::finishPass(uint32_t bit, TRVFilter* filter, TRVStatus status) {
  // The editor is idle again before its caller hears of the end, so the
  // caller may start the next pass from the end callback's signal.
  workFlags_.fetch_and(~bit);
  if (filter != nullptr) {
    filter->endOfStream(1, status);
    filter->release();
  }
  // Notified under the lock: a waiting destruction may free the editor as
  // soon as the lock is let go.
  std::lock_guard<std::mutex> hold(passLock_);
  --running_;
  passChanged_.notify_all();
}

void CCEditor::waitForPasses() {
  std::unique_lock<std::mutex> hold(passLock_);
  passChanged_.wait(hold, [this] { return running_ == 0; });
}

TRVStatus CCEditor::stop() {
  if (!busy()) {
    waitForPasses();
    return kStatusOk;
  }
  workFlags_.fetch_or(kFlagStop);
  waitForPasses();
  workFlags_.store(0);
  return kStatusOk;
}

void CCEditor::markModified() {
  {
    std::lock_guard<std::mutex> hold(passLock_);
    modified_.store(true);
  }
  passChanged_.notify_all();
}

void CCEditor::autosaveLoop() {
  using Clock = std::chrono::steady_clock;
  auto due = Clock::now() + timing_.autosaveInterval;
  std::unique_lock<std::mutex> hold(passLock_);
  for (;;) {
    // Sleeps until the interval has run out and there is a change (or the
    // editor ends): an idle editor costs no wake-ups.
    passChanged_.wait_until(hold, due, [this] { return ending_; });
    if (ending_) break;
    passChanged_.wait(hold, [this] { return ending_ || modified_.load(); });
    if (ending_) break;
    hold.unlock();
    saveBesideMedia();
    hold.lock();
    due = Clock::now() + timing_.autosaveInterval;
  }
  autosaveDone_ = true;
  passChanged_.notify_all();
}

void CCEditor::saveBesideMedia() {
  // Cleared before the copy: a change made while the file is written is
  // saved by the next interval. A failed save keeps the flag for a retry.
  modified_.store(false);
  const std::wstring target = mediaPath_ + L".cce";
  CaptionProjectWriter project;
  project.setMediaPath(mediaPath_);
  // The project the editor was made from, when it is still to be merged
  // and this save goes over its file.
  std::wstring replaced;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& [channel, list] : cea608Blocks_) project.addChannel(enginecaptions::kCea608, channel, list);
    for (const auto& [service, list] : cea708Blocks_) project.addChannel(enginecaptions::kCea708, service, list);
    std::error_code failed;
    if (!pendingProjectPath_.empty() &&
        std::filesystem::equivalent(pathToUtf8(pendingProjectPath_.c_str()), pathToUtf8(target.c_str()), failed))
      replaced = pendingProjectPath_;
  }
  if (!project.write(target, nullptr)) {
    modified_.store(true);
    return;
  }
  if (!replaced.empty()) {
    // The file holds the editor's lists now (after an open that ended
    // early, what that open read), not the captions it was made with:
    // nothing of it is left to merge.
    std::lock_guard<std::mutex> hold(lock_);
    if (pendingProjectPath_ == replaced) pendingProjectPath_.clear();
  }
  autosaves_.fetch_add(1);
}

}  // namespace vorlan::cceditor
