#include "xdcam_analyzer.h"

#include <cstring>

namespace trv::codecs {

namespace bs = vorlan::bitstream;

namespace {

constexpr int32_t kPictureI = 1;
constexpr int32_t kPictureP = 2;

// Picture kinds and prediction flags of the record.
constexpr int32_t kKindClosedI = 2, kKindOpenI = 3, kKindP = 4, kKindB = 5;
constexpr int32_t kPredictPast = 1, kPredictFuture = 2;

void writeRecord(TRVDataSample* video, const CodedFrameInfo& info) {
  if (video) video->setMetadata(kMetaCodedFrame, &info, sizeof(info));
}

bool keepsSending(TRVStatus status) { return status == kStatusOk || status == kStatusNeedMoreData; }

}  // namespace

XdcamAnalyzer::XdcamAnalyzer()
    : ChainFilter(ChainAnswers{.setPropertyAnswersNext = true, .appendAnswersNext = true}) {
  bs::mpeg2InitIndexState(&index_, 0);
}

XdcamAnalyzer::~XdcamAnalyzer() {
  for (Held& h : held_) h.sample->release();
}

TRVStatus XdcamAnalyzer::getProperty(TRVProperty*) { return kStatusOk; }

CodedFrameInfo XdcamAnalyzer::analyse(TRVDataSample* video) {
  CodedFrameInfo info;
  const int64_t position = index_.position;
  const auto* data = video ? static_cast<const uint8_t*>(video->getBuffer(0)) : nullptr;
  const int32_t size = video && data ? video->getSize(0) : 0;
  if (size > 0) bs::mpeg2AnalyzePicture(&index_, data, uint32_t(size));
  if (index_.position == position) {
    // No picture in the frame: it keeps its coded position, has no record
    // worth the name and leaves as soon as its turn comes.
    index_.position = position + 1;
    index_.temporalOffsetKnown = 1;
    index_.fixupPending = 0;
    return info;
  }
  info.keyFrame = index_.keyFrameOffset == 0 ? 1 : 0;
  info.temporalOffset = int32_t(index_.lastIPosition + index_.temporalReference - position);
  info.value16 = index_.temporalOffsetKnown ? index_.temporalOffset : 0;
  info.value20 = index_.keyFrameOffset;
  if (index_.pictureType == kPictureI) {
    info.pictureKind = index_.currentGopClosed ? kKindClosedI : kKindOpenI;
    info.pictureClass = 0;
    lastIClosed_ = index_.currentGopClosed != 0;
  } else if (index_.pictureType == kPictureP) {
    info.pictureKind = kKindP;
    info.pictureClass = kPredictPast;
    lastIClosed_ = false;
  } else {
    info.pictureKind = kKindB;
    info.pictureClass = lastIClosed_ ? kPredictFuture : kPredictPast | kPredictFuture;
  }
  return info;
}

// The picture just analysed (at codedPosition) is displayed at an earlier
// position whose index entry now knows its temporal offset.
void XdcamAnalyzer::resolveEarlier(int64_t codedPosition) {
  if (!index_.fixupPending) return;
  const int64_t at = codedPosition - index_.fixupValue - sent_;
  if (at < 0 || at >= int64_t(held_.size())) return;
  Held& h = held_[size_t(at)];
  if (TRVDataSample* video = h.sample->getVideo(); video && video->getMetadataSize(kMetaCodedFrame) == 24) {
    CodedFrameInfo info;
    std::memcpy(&info, video->getMetadata(kMetaCodedFrame), sizeof(info));
    info.value16 = index_.fixupValue;
    writeRecord(video, info);
  }
  h.ready = true;
}

TRVStatus XdcamAnalyzer::process(TRVSample* sample) {
  if (sample == nullptr) return kStatusWrongPointer;
  try {
    TRVDataSample* video = sample->getVideo();
    const int64_t position = index_.position;
    writeRecord(video, analyse(video));
    held_.push_back({sample, index_.temporalOffsetKnown != 0});
    sample->addRef();
    resolveEarlier(position);
    return sendHeld(false);
  } catch (...) {
    return kStatusOutOfMemory;
  }
}

TRVStatus XdcamAnalyzer::sendHeld(bool everything) {
  TRVStatus last = kStatusOk;
  while (!held_.empty() && (everything || held_.front().ready || held_.size() > kMaxHeld)) {
    TRVSample* sample = held_.front().sample;
    held_.pop_front();
    ++sent_;
    if (TRVFilter* n = next()) {
      try {
        last = n->process(sample);
      } catch (...) {
        last = kStatusOutOfMemory;
      }
    }
    sample->release();
    if (!keepsSending(last)) break;
  }
  return last;
}

TRVStatus XdcamAnalyzer::endOfStream(int32_t flag, int32_t status) {
  // A frame the filter behind refuses here leaves the frames after it
  // unsent: the stream did not end whole.
  const TRVStatus sent = sendHeld(true);
  const TRVStatus failure = keepsSending(sent) ? kStatusOk : sent;
  const TRVStatus passed = passEndOfStreamAfter(flag, status, failure);
  return failure != kStatusOk ? failure : passed;
}

}  // namespace trv::codecs
