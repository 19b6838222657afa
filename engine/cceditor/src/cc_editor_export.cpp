// Captions out of the editor: the write pass that hands every frame's
// sample, its caption packet rewritten from the edited lists, to the
// media's insert writer or an export writer, and the project save.
#include <algorithm>
#include <cwctype>

#include "trv/glue/captions.h"
#include "trv/glue/ref_counted.h"
#include "trv/identifiers.h"
#include "trv/property_payloads.h"
#include "vorlan/cceditor/caption_project.h"
#include "vorlan/cceditor/cc_editor.h"

namespace vorlan::cceditor {

// The two sets filled here decide what exportCaptions gives a caption writer and what projectSave
// puts into a project file, so they are set before either runs. Numbers go from 0 to 3 for CEA-608
// and from 1 to 63 for CEA-708. Any other kind or number changes nothing and still returns
// kStatusOk, so the status does not tell a caller that its selection was ignored.
TRVStatus CCEditor::selectForExport(int32_t kind, int32_t number, int32_t flag) {
  std::lock_guard<std::mutex> hold(selectionLock_);
  std::set<uint8_t>* set = nullptr;
  if (kind == enginecaptions::kCea608 && number >= 0 && number <= 3) set = &exportChannels_;
  if (kind == enginecaptions::kCea708 && number >= 1 && number <= 63) set = &exportServices_;
  if (set == nullptr) return kStatusOk;
  if (flag != 0)
    set->insert(static_cast<uint8_t>(number));
  else
    set->erase(static_cast<uint8_t>(number));
  return kStatusOk;
}

// Everything that can be refused early is checked and encoded here under lock_, so the insert
// writer has received nothing when a refusal comes back. After a successful start the writing
// claim stays held until writePass ends it through finishPass.
TRVStatus CCEditor::writeCaptions(TRVFilter* resultFilter) {
  if (insertWriter_ == nullptr) return kStatusNotInitialized;
  if (!claim(kFlagWriting, kFlagSaving)) return kStatusFileIsBusy;
  const auto refuse = [this](TRVStatus status) {
    workFlags_.fetch_and(~kFlagWriting);
    finishPass(kFlagWriting, nullptr, status);
    return status;
  };
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (fileInfo_->getCaptions() == 0) {
      setReportCode(8);
      return refuse(kStatusUnsupportedSymbol);
    }
    // A pass that ended on a read error left frames without a sample: the
    // write would rewrite the media up to the first of them and then fail.
    if (!frameTable_.complete(frameCount())) return refuse(kStatusWrongData);
    if (const TRVStatus encoded = encodeAllLocked(); encoded != kStatusOk) return refuse(encoded);
    keepForWrite();
  }
  // Position and insert type have to be set before the pass starts, because writePass itself only
  // feeds samples and ends the stream.
  TRVProperty position = trv::makeProperty(trv::prop::InsertPosition{.value = 0});
  insertWriter_->setProperty(&position);
  TRVProperty type = trv::makeProperty(trv::prop::InsertType{.value = kInsertData});
  insertWriter_->setProperty(&type);
  trv::holdReference(writeTarget_, insertWriter_);
  return startWrite(resultFilter);
}

// Both ways of writing meet here. writeTarget_ and the copies made by keepForWrite must be in
// place first, since writePass takes its input from those members.
TRVStatus CCEditor::startWrite(TRVFilter* resultFilter) {
  trv::holdReference(resultFilter_, resultFilter);
  return startPass(kFlagWriting, &CCEditor::writePass);
}

namespace {

// The last dot counts and ASCII capitals are lowered: "/m/Clip.MOV.CCE" gives "cce". A path
// without a dot, or one ending in a dot, gives an empty string.
std::wstring extensionOf(const std::wstring& path) {
  const size_t dot = path.rfind(L'.');
  if (dot == std::wstring::npos) return L"";
  // Every character whole: letters beyond ASCII whose low bytes are ASCII
  // letters ("ţţť") are no "cce".
  std::wstring ext;
  for (wchar_t c : path.substr(dot + 1)) ext.push_back(c >= L'A' && c <= L'Z' ? c + 32 : c);
  return ext;
}

}  // namespace

// The loader is asked for a writer for the path first. Only when it gives none does the extension
// matter, and "cce" then leads to projectSave instead of writePass.
TRVStatus CCEditor::exportCaptions(TRVFilter* resultFilter, const wchar_t* path) {
  if (path == nullptr) return kStatusWrongPointer;
  if (!claim(kFlagWriting)) return kStatusFileIsBusy;
  // Until the pass starts the claim is undone on every way out.
  const auto refuse = [this](TRVStatus status) {
    finishPass(kFlagWriting, nullptr, status);
    return status;
  };
  const uint32_t frames = frameCount();
  if (!frameTable_.complete(frames)) {
    if (resultFilter != nullptr) resultFilter->endOfStream(1, kStatusWrongData);
    return refuse(kStatusWrongData);
  }
  // The selection is copied so that selectionLock_ is released before lock_ is taken further down;
  // the two are not held together here.
  std::set<uint8_t> channels, services;
  {
    std::lock_guard<std::mutex> hold(selectionLock_);
    channels = exportChannels_;
    services = exportServices_;
  }
  trv::safeRelease(&writeTarget_);
  if (loader_ != nullptr) loader_->createWriter(&writeTarget_, path);
  if (writeTarget_ == nullptr) {
    if (extensionOf(path) != L"cce") {
      std::lock_guard<std::mutex> hold(lock_);
      setReportCode(14);
      return refuse(kStatusUnsupportedFile);
    }
    // A project: the save pass instead of the write pass.
    savePath_ = path;
    trv::holdReference(saveFilter_, resultFilter);
    // The writing claim is still held at this point, so it is named as the flag this claim may
    // coexist with. Taking the saving claim before giving up the writing one leaves no moment in
    // which neither is set.
    if (!claim(kFlagSaving, kFlagWriting)) return refuse(kStatusFileIsBusy);
    finishPass(kFlagWriting, nullptr, kStatusOk);
    return startPass(kFlagSaving, &CCEditor::projectSave);
  }
  // The value starts at -1 and the status of getProperty is not looked at, so a writer that leaves
  // the property alone keeps -1 as its kind.
  TRVProperty kind = trv::makeProperty(trv::prop::Int64<kPropWriterKind>{.value = -1});
  writeTarget_->getProperty(&kind);
  const int64_t writerKind = kind.value64();
  TRVProperty info = trv::makeProperty(trv::prop::FileInfo{.value = fileInfo_});
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (writerKind == kWriterScc) {
      // This format takes exactly one CEA-608 channel and no CEA-708 service. Channels {0, 2}, an
      // empty selection, or {0} together with service 1 are each refused with report code 12.
      if (channels.size() != 1 || !services.empty()) {
        setReportCode(12);
        return refuse(kStatusNotEnoughPaddings);
      }
      field1Commands_.clear();
      field2Commands_.clear();
      // The chosen channel goes out as CC1 in field 1.
      const CaptionBlockList empty;
      // A selected channel may have no entry in the map. An empty list is then encoded, so the
      // export goes on without captions instead of failing.
      const auto it = cea608Blocks_.find(*channels.begin());
      if (!cea608Encoder_.encodeBlocks(0, frames, it == cea608Blocks_.end() ? empty : it->second, field1Commands_)) {
        enginecaptions::copyReport(cea608Encoder_.report(), &errorReport_);
        return refuse(kStatusWrongData);
      }
      writeTarget_->setProperty(&info);
    } else if (writerKind == kWriterMcc) {
      // The command lists are cleared once, before the loop, because each selected service is
      // encoded into the same cea708Commands_. A clear inside the loop would lose the services
      // before it.
      cea708Commands_.clear();
      field1Commands_.clear();
      field2Commands_.clear();
      for (const auto& [service, list] : cea708Blocks_) {
        if (services.count(service) == 0) continue;
        if (!enginecaptions::CEA708Encoder::encode(cea708Report_, list, cea708Commands_)) {
          enginecaptions::copyReport(cea708Report_, &errorReport_);
          return refuse(kStatusWrongData);
        }
      }
      enginecaptions::DtvccScheduler scheduler(dtvccBudget_, frames);
      // The scheduler gets the block lists of the selected services only, to match the commands
      // that were just encoded for them.
      ChannelLists chosen;
      for (const auto& [service, list] : cea708Blocks_)
        if (services.count(service) != 0) chosen[service] = list;
      if (!scheduler.schedule(cea708Commands_, chosen, errorReport_)) return refuse(kStatusWrongData);
      dtvccSchedule_ = scheduler.result();
      const auto chosenNonEmpty = [&](uint8_t ch) {
        const auto it = cea608Blocks_.find(ch);
        return channels.count(ch) != 0 && it != cea608Blocks_.end() && !it->second.empty();
      };
      for (const auto& [first, second, commands] : {std::tuple{uint8_t{0}, uint8_t{1}, &field1Commands_},
                                                     std::tuple{uint8_t{2}, uint8_t{3}, &field2Commands_}}) {
        // Each field carries one channel, and the lower one wins if it is selected and has blocks.
        // With 0 and 1 both selected, 1 goes out only when 0 is empty; with neither usable, pick
        // is -1 and the field's list stays cleared.
        const int32_t pick = chosenNonEmpty(first) ? first : chosenNonEmpty(second) ? second : -1;
        if (pick >= 0 && !encodeChannel(static_cast<uint8_t>(pick), *commands)) return refuse(kStatusWrongData);
      }
      if (writeTarget_->setProperty(&info) != kStatusOk) {
        setReportCode(13);
        return refuse(kStatusOutOfMemory);
      }
    } else {
      setReportCode(0);
      return refuse(kStatusUnsupportedFile);
    }
    keepForWrite();
  }
  return startWrite(resultFilter);
}

// Both callers hold lock_ here. The pass reads these copies, so encoding the lists again while it
// runs does not change what it writes.
void CCEditor::keepForWrite() {
  writeField1_ = field1Commands_;
  writeField2_ = field2Commands_;
  writeDtvcc_ = dtvccSchedule_;
}

// Only DTVCC bytes are tried: both field lists are empty and no XDS store is given. Scheduled
// frames beyond the media, without a record or without a caption packet are skipped and do not
// fail the check.
bool CCEditor::dtvccFits(uint32_t frames) const {
  const enginecaptions::FieldCommands none;
  enginecaptions::CdpRewriter trial(none, none, writeDtvcc_, nullptr);
  uint8_t packet[256];
  for (const auto& [frame, services] : writeDtvcc_) {
    if (frame >= frames || frame >= frameTable_.records.size()) continue;
    const FrameRecord& r = frameTable_.records[frame];
    const uint8_t* data = frameTable_.bytes.data() + r.offset;
    int32_t offset = 0, size = 0;
    if (!r.present || trv::findCaptionAncPacket(data, static_cast<int32_t>(r.size), &offset, &size, nullptr) != 1)
      continue;
    // The length is capped at the local buffer's 256 bytes, so a longer packet cannot overrun it.
    // The frame table's own bytes are left unchanged.
    const auto length = static_cast<size_t>(std::min<int32_t>(size, sizeof packet));
    std::copy(data + offset, data + offset + length, packet);
    if (!trial.rewrite(packet, static_cast<int32_t>(length), frame)) return false;
  }
  return true;
}

void CCEditor::writePass() {
  const uint32_t frames = frameCount();
  TRVStatus status = kStatusOk;
  {
    // The source's program rating goes out again on the field-2 frames the
    // captions leave free.
    std::set<uint32_t> free;
    // With 5 frames and field-2 commands on frames 1 and 3, the free set becomes {0, 2, 4}.
    for (uint32_t f = 0; f < frames; ++f)
      if (writeField2_.count(f) == 0) free.insert(f);
    xdsPackets_ = std::make_unique<captions::cea608::XDSPacketStore>();
    xdsPackets_->assignSegments(free);
    if (xdsContainer_ != nullptr && xdsContainer_->getPacketCountOf(0x01, 0x05) != 0) {
      const auto index = static_cast<uint32_t>(xdsContainer_->getPacketIndexOf(0, 0x01, 0x05));
      xdsPackets_->addPacket(0x01, 0x05, 0, frames, static_cast<uint32_t>(xdsContainer_->getPacketSize(index)),
                             xdsContainer_->getPacketData(index));
      xdsPackets_->rebuildSchedule();
    }
  }
  // Every frame that gets DTVCC bytes is tried on a copy of its packet
  // before the first frame goes out: a packet with less room than the
  // schedule counted on fails the pass before the target holds any of it.
  if (!dtvccFits(frames)) status = kStatusWrongData;
  enginecaptions::CdpRewriter rewriter(writeField1_, writeField2_, writeDtvcc_, xdsPackets_.get());
  bool stopped = false;
  for (uint32_t f = 0; status == kStatusOk && f < frames; ++f) {
    if (stopRequested()) {
      stopped = true;
      break;
    }
    TRVSample* sample = frameTable_.sample(f);
    if (sample == nullptr) {
      status = kStatusOutOfMemory;
      break;
    }
    // A sample without data, without a buffer or without a caption packet is passed on as it is.
    // Otherwise the packet is rewritten in place, in the buffer the writer is about to receive.
    if (TRVDataSample* data = sample->getData(); data != nullptr && data->getBuffer(0) != nullptr) {
      auto* buffer = static_cast<uint8_t*>(data->getBuffer(0));
      int32_t offset = 0, size = 0;
      if (trv::findCaptionAncPacket(buffer, data->getSize(0), &offset, &size, nullptr) == 1 &&
          !rewriter.rewrite(buffer + offset, size, f)) {
        sample->release();
        status = kStatusWrongData;
        break;
      }
    }
    status = writeTarget_->process(sample);
    // The result filter sees only samples whose frame number divides by 100, such as 0, 100 and
    // 200, and its answer does not affect the pass. The sample is released after both have had it.
    if (resultFilter_ != nullptr && sample->getFrameNumber() % 100 == 0) resultFilter_->process(sample);
    sample->release();
    if (status != kStatusOk) break;
  }
  // A stopped pass is no success: the writer drops its unfinished file.
  if (stopped) status = kStatusStopped;
  const TRVStatus finished = writeTarget_->endOfStream(1, status);
  // An error from the loop takes precedence over the writer's closing status. A closing status
  // counts only after a clean loop, and kStatusAllBits is then accepted like kStatusOk.
  if (status == kStatusOk && finished != kStatusOk && finished != kStatusAllBits) status = finished;
  // The pass's copy goes with it; the editor's encoding stays.
  writeField1_.clear();
  writeField2_.clear();
  writeDtvcc_.clear();
  TRVFilter* filter = resultFilter_;
  // The filter passed to finishPass carries a reference added here, apart from the one
  // resultFilter_ holds.
  if (filter != nullptr) filter->addRef();
  finishPass(kFlagWriting, filter, status);
}

// The selection is read when this pass runs, not when exportCaptions was called, so a change made
// in between still reaches the project.
void CCEditor::projectSave() {
  CaptionProjectWriter project;
  project.setMediaPath(mediaPath_);
  std::set<uint8_t> channels, services;
  {
    std::lock_guard<std::mutex> hold(selectionLock_);
    channels = exportChannels_;
    services = exportServices_;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Indexing with [] adds an empty list for a selected channel that has none. This loop can
    // therefore change the map and needs lock_ even though it looks like a read.
    for (uint8_t ch : channels) project.addChannel(enginecaptions::kCea608, ch, cea608Blocks_[ch]);
    for (uint8_t service : services) project.addChannel(enginecaptions::kCea708, service, cea708Blocks_[service]);
  }
  TRVFilter* filter = saveFilter_;
  if (filter != nullptr) filter->addRef();
  // The file is written after both locks are released, so a slow disk does not block users of the
  // lists or the selection.
  const bool written = project.write(savePath_, nullptr);
  finishPass(kFlagSaving, filter, written ? kStatusOk : kStatusWriteError);
}

}  // namespace vorlan::cceditor
