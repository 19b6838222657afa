// Opening: the decoding pass over the media (or a second source) that
// turns every frame's caption packet into the block lists, keeps one
// sample per frame for the write pass and, for the media, the XDS stream.
#include <algorithm>
#include <memory>
#include <new>

#include "trv/glue/captions.h"
#include "trv/glue/ref_counted.h"
#include "trv/glue/sample.h"
#include "trv/identifiers.h"
#include "trv/property_payloads.h"
#include "vorlan/captions/cea608_cdp_pairs.h"
#include "vorlan/captions/xds_parser.h"
#include "vorlan/cceditor/caption_project.h"
#include "vorlan/cceditor/cc_editor.h"
#include "vorlan/enginecaptions/cea608_blocks_generator.h"
#include "vorlan/enginecaptions/cea708_services.h"

namespace vorlan::cceditor {

using enginecaptions::CEA608BlocksGenerator;

// Starts the pass over the media itself. The work flag is claimed before the reader and filter are
// stored, because a running pass reads both and claim refuses while one decodes. The call only
// starts decodingPass on a pool thread: its outcome reaches the caller through the result filter's
// endOfStream, while the returned status tells just whether the pass began.
TRVStatus CCEditor::open(TRVFilter* resultFilter) {
  if (primaryReader_ == nullptr || fileInfo_ == nullptr) return kStatusNotInitialized;
  if (!claim(kFlagDecoding)) return kStatusFileIsBusy;
  secondSourceMismatch_.store(false);
  trv::holdReference(resultFilter_, resultFilter);
  trv::holdReference(currentReader_, primaryReader_);
  return startPass(kFlagDecoding, &CCEditor::decodingPass);
}

TRVStatus CCEditor::openSecondSource(TRVFilter* resultFilter, const wchar_t* path) {
  if (busy()) return kStatusFileIsBusy;
  if (path == nullptr || loader_ == nullptr) return kStatusWrongPointer;
  // Claimed before the readers change: a pass started meanwhile keeps the
  // reader it began with.
  if (!claim(kFlagDecoding)) return kStatusFileIsBusy;
  secondSourceMismatch_.store(false);
  TRVReader* reader = nullptr;
  loader_->createReader(&reader, path);
  trv::safeRelease(&currentReader_);
  currentReader_ = reader;
  const auto refuse = [this, resultFilter](TRVStatus status, TRVStatus told) {
    finishPass(kFlagDecoding, nullptr, status);
    if (resultFilter != nullptr) resultFilter->endOfStream(1, told);
    return status;
  };
  if (reader == nullptr) return refuse(kStatusReadError, kStatusReadError);
  TRVProperty info = trv::makeProperty(trv::prop::FileInfo{.value = fileInfo_});
  const TRVStatus s = reader->setProperty(&info);
  if (s != kStatusOk) {
    if (s != 10 && s != 14) return refuse(s, kStatusReadError);
    TRVProperty timecode = trv::makeProperty(trv::prop::Timecode{});
    const TRVStatus t = reader->getProperty(&timecode);
    if (t != kStatusUnsupportedProperty) {
      std::lock_guard<std::mutex> hold(lock_);
      uint8_t* r = errorReport_.bytes().data();
      storeField<uint32_t>(r, 0, 16);
      storeField<uint32_t>(r, 4, static_cast<uint32_t>(timecode.get<trv::prop::Timecode>().timecodeRate));
      r[8] = s == 10 ? 1 : 0;
      r[9] = t == kStatusWrongData ? 1 : 0;
      secondSourceMismatch_.store(true);
    }
  }
  trv::holdReference(secondReader_, reader);
  trv::holdReference(resultFilter_, resultFilter);
  return startPass(kFlagDecoding, &CCEditor::decodingPass);
}

// Decodes the second source again from another start. The flag is claimed before the reader's
// timecode property is set, so no running pass sees its reader change. The pass itself still
// counts from frame 0: startFrame is known to the reader alone. The mismatch flag is not reset
// here.
TRVStatus CCEditor::reopenSecondSource(TRVFilter* resultFilter, uint32_t startFrame) {
  if (secondReader_ == nullptr) return kStatusNoData;
  if (!claim(kFlagDecoding)) return kStatusFileIsBusy;
  TRVProperty timecode = trv::makeProperty(trv::prop::Timecode{.startFrames = static_cast<int32_t>(startFrame)});
  secondReader_->setProperty(&timecode);
  trv::holdReference(currentReader_, secondReader_);
  trv::holdReference(resultFilter_, resultFilter);
  return startPass(kFlagDecoding, &CCEditor::decodingPass);
}

namespace {

// The decoders of one pass: four CEA-608 channels on the two fields, the
// CEA-708 services through the DTVCC assembler, and for the media the XDS
// parser with its V-chip decoder, rating text and container.
struct PassDecoders {
  // The member order matters: assembler is built on the address of services, so services must be
  // declared before it and is destroyed after it. Indexing cea608 creates the lists of all four
  // channels, even for a source without captions. Channels 0 and 1 belong to field 1, channels 2
  // and 3 to field 2.
  PassDecoders(ChannelLists& cea608, ChannelLists& cea708, float aspect)
      : services(cea708, aspect), assembler(&services) {
    for (uint8_t ch = 0; ch < 4; ++ch) {
      generators.push_back(std::make_unique<CEA608BlocksGenerator>(cea608[ch]));
      generators.back()->setChannel(ch);
    }
    field1.setChannels(generators[0].get(), generators[1].get());
    field2.setChannels(generators[2].get(), generators[3].get());
  }
  std::vector<std::unique_ptr<CEA608BlocksGenerator>> generators;
  captions::cea608::CEA608PairDecoder field1, field2;
  enginecaptions::CEA708Services services;
  captions::cea708::DtvccPacketAssembler assembler;
  captions::cea608::XDSParser xds;
  captions::cea608::VChipDecoder vchip;
  captions::cea608::VChipXMLGenerator vchipXml;
};

}  // namespace

void CCEditor::decodingPass() {
  const bool primary = currentReader_ == primaryReader_;
  const uint32_t frames = frameCount();
  ChannelLists cea608, cea708;
  FrameTable table;
  TRVStatus status = kStatusOk;
  bool stopped = false, readFailed = false;
  const float aspect = fileInfo_->getHeight() > 0
                           ? static_cast<float>(fileInfo_->getWidth()) / static_cast<float>(fileInfo_->getHeight())
                           : 1.0f;
  std::unique_ptr<PassDecoders> d(new (std::nothrow) PassDecoders(cea608, cea708, aspect));
  enginecaptions::XDSContainerImpl* container = nullptr;
  // The frame count comes from the file: a table past any real programme
  // (some 52 days at 29.97) is refused as one that cannot be allocated.
  // Below that the table grows with the frames read; only the room of the
  // first hours is asked for at once, so a count the file cannot back up
  // costs nothing.
  constexpr uint32_t kMaxFrames = 1u << 27, kReservedFrames = 1u << 20;
  try {
    if (frames > kMaxFrames) throw std::bad_alloc();
    if (primary) {
      const size_t reserved = std::min(frames, kReservedFrames);
      table.records.reserve(reserved);
      // The usual packet's bytes for each of those frames.
      table.bytes.reserve(reserved * 96);
      table.frames = frames;
    }
  } catch (const std::bad_alloc&) {
    status = kStatusOutOfMemory;
  }
  if (d == nullptr) status = kStatusOutOfMemory;
  if (status == kStatusOk && primary) {
    if (enginecaptions::createXDSContainer(&container) != kStatusOk) status = kStatusOutOfMemory;
    xdsText_.clear();
  }
  if (status == kStatusOk && primary) {
    d->field2.setXDSProcessor(&d->xds);
    d->xds.addConsumer(&d->vchip);
    d->xds.addConsumer(container);
    d->vchip.addConsumer(&d->vchipXml);
    d->vchipXml.addTextConsumer(&xdsText_);
  }
  // The frames gone through: a caption still shown after the last of them
  // ends where they end.
  uint32_t f = 0;
  // The DTVCC room of the last caption packet, handed to the encodings
  // under lock_ with the lists (an encoding may run beside the pass).
  int32_t budget = -1;
  for (; status == kStatusOk && f < frames; ++f) {
    TRVSample* sample = nullptr;
    const TRVStatus read = currentReader_->read(static_cast<int32_t>(f), &sample, kReadData);
    if (read != kStatusOk || sample == nullptr) {
      status = read != kStatusOk ? read : kStatusReadError;
      readFailed = true;
      if (sample != nullptr) sample->release();
      break;
    }
    for (auto& g : d->generators) g->setFrame(static_cast<int32_t>(f));
    d->services.setFrame(static_cast<int32_t>(f));
    d->xds.startFrame(f);
    bool found = false;
    if (TRVDataSample* data = sample->getData(); data != nullptr && data->getBuffer(0) != nullptr) {
      const auto* buffer = static_cast<const uint8_t*>(data->getBuffer(0));
      int32_t offset = 0, size = 0, line = -1;
      found = trv::findCaptionAncPacket(buffer, data->getSize(0), &offset, &size, &line) == 1;
      if (primary && line >= 0) captionLine_.store(line);
      if (found) {
        const uint8_t* cdp = buffer + offset;
        int32_t tripletOffset = 0, count = 0;
        // What the packet leaves to DTVCC data after its CEA-608 triplets;
        // a packet with no triplets at all leaves nothing.
        if (primary && trv::findCdpCcData(cdp, size, &tripletOffset, &count))
          budget = std::max(0, count > 12 ? 2 * count - 4 : 2 * count - 2);
        captions::cea608::decodeCaptionPacket(cdp, size, &d->field1, &d->field2, &d->assembler);
        d->services.advanceDelay(0);
        for (auto& g : d->generators) g->endOfFrame();
      }
    }
    if (primary) {
      TRVDataSample* data = sample->getData();
      try {
        if (found) {
          table.keep(f, sample, static_cast<const uint8_t*>(data->getBuffer(0)),
                     static_cast<uint32_t>(data->getSize(0)));
        } else {
          // A frame without captions gets a padding packet of the media's rate.
          TRVDataSample* padding = nullptr;
          if (trv::createPaddingCDPSample(&padding, nullptr, static_cast<int32_t>(cdpFrameRate_),
                                          static_cast<uint16_t>(sample->getFrameNumber())) == kStatusOk) {
            const std::unique_ptr<TRVDataSample, void (*)(TRVDataSample*)> held(
                padding, [](TRVDataSample* p) { p->release(); });
            table.keep(f, sample, static_cast<const uint8_t*>(padding->getBuffer(0)),
                       static_cast<uint32_t>(padding->getSize(0)));
          } else {
            status = kStatusOutOfMemory;
          }
        }
      } catch (const std::bad_alloc&) {
        status = kStatusOutOfMemory;
      }
    }
    d->xds.endOfFrame();
    if (resultFilter_ != nullptr && sample->getFrameNumber() % 100 == 0) resultFilter_->process(sample);
    sample->release();
    if (stopRequested()) {
      stopped = true;
      break;
    }
  }
  if (stopped) {
    // A stopped pass keeps no lists and no samples.
    cea608.clear();
    cea708.clear();
    table.clear();
    status = kStatusStopped;
  } else if (d != nullptr) {
    for (auto& g : d->generators) g->setFrame(static_cast<int32_t>(f));
    d->services.setFrame(static_cast<int32_t>(f));
    if (!readFailed) {
      d->assembler.finish();
      d->services.flushAll();
    }
    for (auto& g : d->generators) g->closeBlock(true);
  }
  d.reset();
  // After a read failure the services are dropped; the channels keep what
  // came before the failing frame.
  if (readFailed) cea708.clear();
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (budget >= 0) dtvccBudget_ = static_cast<uint8_t>(budget);
    if (primary) {
      cea608Blocks_.swap(cea608);
      cea708Blocks_.swap(cea708);
      cea608Committed_ = cea608Blocks_;
      cea708Committed_ = cea708Blocks_;
      std::swap(frameTable_, table);
      std::swap(xdsContainer_, container);
      // The project the editor was made from is merged by the first pass
      // that reads the whole media; one that ends early leaves it for the
      // next open, so the captions saved in it are not lost.
      if (!stopped && status == kStatusOk) {
        if (!pendingProjectPath_.empty()) mergeProject(cea608Blocks_, cea708Blocks_);
        pendingProjectPath_.clear();
      }
    } else {
      importCea608Blocks_.swap(cea608);
      importCea708Blocks_.swap(cea708);
    }
  }
  trv::safeRelease(&container);
  if (!stopped && secondSourceMismatch_.load()) status = 10;
  TRVFilter* filter = resultFilter_;
  if (filter != nullptr) filter->addRef();
  finishPass(kFlagDecoding, filter, status);
}

void CCEditor::mergeProject(ChannelLists& cea608, ChannelLists& cea708) {
  CaptionProjectReader project;
  if (!project.open(pendingProjectPath_) || !project.readBlocks()) return;
  for (uint8_t ch = 0; ch < 4; ++ch)
    if (project.hasChannel(enginecaptions::kCea608, ch)) cea608.erase(ch);
  for (uint8_t service = 1; service < 64; ++service)
    if (project.hasChannel(enginecaptions::kCea708, service)) cea708.erase(service);
  for (uint8_t ch = 0; ch < 4; ++ch)
    if (project.hasChannel(enginecaptions::kCea608, ch)) cea608[ch];
  for (uint8_t service = 1; service < 64; ++service)
    if (project.hasChannel(enginecaptions::kCea708, service)) cea708[service];
  for (size_t k = 0; k < project.recordCount(); ++k) {
    const CaptionBlock& block = project.block(k);
    // A block of a channel or service no caption stream has would make a
    // list that no edit reaches and whose number no encoding can carry.
    if (!validChannel(block.standard(), block.channel())) continue;
    if (block.standard() == enginecaptions::kCea608)
      cea608[block.channel()].push_back(block);
    else if (block.standard() == enginecaptions::kCea708)
      cea708[block.channel()].push_back(block);
  }
}

}  // namespace vorlan::cceditor
