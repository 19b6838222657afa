/*
 * Answers what the captions show at a frame, either from a decoder chain run over a range of
 * frames or from two other renderers joined together. In the first case a pool thread reads the
 * frames in order and pushes them through the chain, whose consumers are members of the renderer;
 * the XML is then built from what they gathered, for frames the thread has already passed. A frame
 * counter, a stop flag and a done flag tie that thread to the callers. In the second case a
 * request goes straight to one of the two renderers, with the frame number shifted inside the
 * insert window.
 */
#include "vorlan/cceditor/captions_renderers.h"

#include <new>
#include <vector>

#include "trv/identifiers.h"
#include "trv/sample.h"
#include "trv/property_payloads.h"
#include "vorlan/enginecaptions/caption_xml.h"

namespace vorlan::cceditor {

TRVStatus RealTimeRenderer::create(TRVCaptionsRenderer** out, TRVThreadPool* pool, TRVFilter* chain,
                                   TRVReader* reader, uint32_t firstFrame, uint32_t endFrame) {
  if (out == nullptr || pool == nullptr || chain == nullptr || reader == nullptr) return kStatusWrongPointer;
  auto* renderer = new (std::nothrow) RealTimeRenderer(chain, reader, firstFrame, endFrame);
  if (renderer == nullptr || enginecaptions::createXDSContainer(&renderer->xdsContainer_) != kStatusOk) {
    if (renderer != nullptr) renderer->release();
    *out = nullptr;
    return kStatusOutOfMemory;
  }
  // The consumers are registered before the thread starts, so that the first decoded frame already
  // reaches them.
  renderer->registerConsumers();
  TRVThread* thread = pool->acquire();
  if (thread == nullptr) {
    // No loop will run to set done_, so finish is called here; without it the release below would
    // wait forever.
    renderer->finish(kStatusOutOfMemory);
    renderer->release();
    *out = nullptr;
    return kStatusOutOfMemory;
  }
  // The thread gets a bare pointer and no reference of its own. The object stays alive for it
  // because the last release waits for the loop's end.
  thread->run(renderer, [](void* self) { static_cast<RealTimeRenderer*>(self)->decodeLoop(); });
  *out = renderer;
  return kStatusOk;
}

RealTimeRenderer::RealTimeRenderer(TRVFilter* chain, TRVReader* reader, uint32_t firstFrame, uint32_t endFrame)
    : reader_(reader), chain_(chain), firstFrame_(firstFrame), nextFrame_(firstFrame), endFrame_(endFrame) {
  // Both are held for the renderer's whole life, since the pool thread goes on using them after
  // create has returned.
  reader_->addRef();
  chain_->addRef();
}

RealTimeRenderer::~RealTimeRenderer() {
  if (xdsContainer_ != nullptr) xdsContainer_->release();
  chain_->release();
  reader_->release();
}

// fetch_sub gives the count before the decrement, so 1 marks the last reference. That call blocks
// until the loop has finished its current frame and told its end. It must not come from the
// decoding thread, which would then wait for itself.
int32_t RealTimeRenderer::release() {
  const int32_t before = refCount_.fetch_sub(1, std::memory_order_acq_rel);
  if (before != 1) return before - 1;
  stop_.store(true);
  {
    std::unique_lock<std::mutex> hold(doneLock_);
    doneChanged_.wait(hold, [this] { return done_; });
  }
  delete this;
  return 0;
}

void RealTimeRenderer::registerConsumers() {
  const auto send = [this](TRVProperty record) { chain_->setProperty(&record); };
  send(trv::makeProperty(trv::prop::CaptionConsumer{.value = static_cast<TRVXDSConsumer*>(xdsContainer_)}));
  send(trv::makeProperty(trv::prop::XdsConsumer{.value = static_cast<TRVVChipConsumer*>(&segments_)}));
  send(trv::makeProperty(trv::prop::XdsXmlConsumer{.value = static_cast<TRVCCTextConsumer*>(&xdsText_)}));
  // Kind 0 takes the four channels and kind 1 the eight services. The index is the slot in the
  // matching array, which getFrameXml reads back by the same number.
  for (int32_t i = 0; i < 4; ++i)
    send(trv::makeProperty(trv::prop::CaptionXmlConsumer{
        .kind = 0, .index = i, .object = static_cast<TRVCCTextConsumer*>(&channelTexts_[static_cast<size_t>(i)])}));
  for (int32_t i = 0; i < 8; ++i)
    send(trv::makeProperty(trv::prop::CaptionXmlConsumer{
        .kind = 1, .index = i, .object = static_cast<TRVCCTextConsumer*>(&serviceTexts_[static_cast<size_t>(i)])}));
}

void RealTimeRenderer::finish(TRVStatus status) {
  // The end is told before done_ is set. Afterwards the last release may destroy the renderer and
  // give up its reference to the chain.
  chain_->endOfStream(1, status);
  // Notified under the lock: the last release frees the renderer as soon
  // as it may take the lock.
  std::lock_guard<std::mutex> hold(doneLock_);
  done_ = true;
  doneChanged_.notify_all();
}

// A read or processing error ends the pass with that status, and the frames before it can still be
// asked for. A requested stop ends with kStatusOk, just like reaching endFrame_, and so does an
// empty range.
void RealTimeRenderer::decodeLoop() {
  // Only the ancillary data of each frame is read; a stop is seen before
  // the next frame.
  while (!stop_.load() && nextFrame_.load() < endFrame_) {
    TRVSample* sample = nullptr;
    const TRVStatus read = reader_->read(static_cast<int32_t>(nextFrame_.load()), &sample, kReadData);
    if (read != kStatusOk || sample == nullptr) {
      if (sample != nullptr) sample->release();
      // A read that reports success but brings no sample counts as a read error.
      return finish(read != kStatusOk ? read : kStatusReadError);
    }
    const TRVStatus processed = chain_->process(sample);
    sample->release();
    if (processed != kStatusOk) return finish(processed);
    // Raised only once the chain has taken the frame, so a frame below nextFrame_ has been through
    // the consumers.
    nextFrame_.fetch_add(1);
  }
  finish(kStatusOk);
}

const wchar_t* RealTimeRenderer::getFrameXml(uint32_t frame) {
  // Null means out of range or not decoded yet. With first frame 100, end 200 and the loop at 150,
  // frames 100 to 149 get an answer, and 150 may get one later.
  if (frame < firstFrame_ || frame >= endFrame_ || frame >= nextFrame_.load()) return nullptr;
  const auto at = static_cast<int32_t>(frame);
  std::wstring xds;
  xdsText_.appendTo(xds, at);
  std::vector<enginecaptions::CaptionXmlSection> channels, services;
  for (int32_t k = 0; k < 4; ++k) {
    std::wstring text;
    channelTexts_[static_cast<size_t>(k)].appendTo(text, at);
    // Sections without text are left out. Channels are numbered from 1 in the XML, so slot 0
    // becomes channel 1.
    if (!text.empty()) channels.push_back({k + 1, std::move(text)});
  }
  // Services keep their slot number, so slot 1 becomes service 1; slot 0 is not shown.
  for (int32_t i = 1; i < 8; ++i) {
    std::wstring text;
    serviceTexts_[static_cast<size_t>(i)].appendTo(text, at);
    if (!text.empty()) services.push_back({i, std::move(text)});
  }
  std::lock_guard<std::mutex> hold(xmlLock_);
  // The returned pointer reaches into lastXml_ and holds only until the next call replaces the
  // text, so the caller has to copy what it wants to keep.
  lastXml_ = enginecaptions::captionFrameXml(xds, channels, services);
  return lastXml_.c_str();
}

TRVStatus RealTimeRenderer::getXDSContainer(TRVXDSContainer** out) {
  if (out == nullptr) return kStatusWrongPointer;
  // The reference added here belongs to the caller, who has to release it; the renderer keeps its
  // own.
  xdsContainer_->addRef();
  *out = xdsContainer_;
  return kStatusOk;
}

TRVStatus RealTimeRenderer::getRDD6Info(TRVRDD6Info** out) {
  if (out == nullptr) return kStatusWrongPointer;
  TRVProperty record = trv::makeProperty(trv::prop::Rdd6Info{});
  const TRVStatus status = chain_->getProperty(&record);
  TRVRDD6Info* info = record.get<trv::prop::Rdd6Info>().value;
  // The pointer decides, not the status. Without one, the chain's error is passed on, or
  // kStatusNoData if the chain reported none.
  if (info == nullptr) return status != kStatusOk ? status : kStatusNoData;
  info->addRef();
  *out = info;
  return kStatusOk;
}

// Asks the chain at each call and keeps nothing; -1 means that the chain gave no answer.
int32_t RealTimeRenderer::getCaptionLine() {
  TRVProperty record = trv::makeProperty(trv::prop::CaptionChannel{});
  if (chain_->getProperty(&record) != kStatusOk) return -1;
  return static_cast<int32_t>(record.value64());
}

TRVStatus InsertPreviewRenderer::create(TRVCaptionsRenderer** out, TRVCaptionsRenderer* insertRenderer,
                                        TRVCaptionsRenderer* baseRenderer, int32_t insertSourceStart,
                                        int32_t insertPosition, int32_t insertSpan) {
  if (out == nullptr || insertRenderer == nullptr || baseRenderer == nullptr) return kStatusWrongPointer;
  *out = new (std::nothrow)
      InsertPreviewRenderer(insertRenderer, baseRenderer, static_cast<uint32_t>(insertSourceStart),
                            static_cast<uint32_t>(insertPosition), static_cast<uint32_t>(insertSpan));
  // The nothrow new leaves null in out when memory runs out, so out is written in both cases.
  return *out == nullptr ? kStatusOutOfMemory : kStatusOk;
}

InsertPreviewRenderer::InsertPreviewRenderer(TRVCaptionsRenderer* insertRenderer, TRVCaptionsRenderer* baseRenderer,
                                             uint32_t sourceStart, uint32_t position, uint32_t span)
    : insert_(insertRenderer), base_(baseRenderer), sourceStart_(sourceStart), position_(position), span_(span) {
  // Each source gets a reference of its own, so the caller may release both renderers right after
  // create.
  insert_->addRef();
  base_->addRef();
}

InsertPreviewRenderer::~InsertPreviewRenderer() {
  base_->release();
  insert_->release();
}

// There is no thread to wait for here, so the last release deletes at once.
int32_t InsertPreviewRenderer::release() {
  const int32_t before = refCount_.fetch_sub(1, std::memory_order_acq_rel);
  if (before != 1) return before - 1;
  delete this;
  return 0;
}

const wchar_t* InsertPreviewRenderer::getFrameXml(uint32_t frame) {
  // Inside the window the frame is turned into one of the insert's source. With position 100 and
  // source start 20, frame 130 asks for 20 + 130 - 100 = 50. The base renderer gets its frames
  // unshifted, also those behind the window.
  if (frame >= position_ && frame <= position_ + span_) return insert_->getFrameXml(sourceStart_ + frame - position_);
  return base_->getFrameXml(frame);
}

}  // namespace vorlan::cceditor
