#include "op1a_writer.h"

#include <cstring>
#include <system_error>

#include "default_dpp_info.h"
#include "labels.h"
#include "track_format.h"
#include "trv/file_info.h"
#include "trv/glue/field_order.h"
#include "trv/glue/rows.h"
#include "trv/glue/timecode.h"
#include "trv/identifiers.h"
#include "trv/property_payloads.h"
#include "trv/sample.h"
#include "trv/status.h"
#include "vorlan/common/file_name_limit.h"
#include "vorlan/common/partial_target_name.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mxf/error.h"

namespace vorlan::op1a {
namespace {

const char* const kInit = "Op1aWriter::init";
const char* const kProcess = "Op1aWriter::process";

// Start of the UK DPP line-up, 09:59:30:00 at 25 frames per second: a
// count of frames at that rate only.
constexpr int32_t kDppStartTimecode = 899250;
constexpr int32_t kDppLayoutRate = 25;

// Audio of one declaration in one frame fits 2002 samples of 256 bytes.
constexpr size_t kScratchBytes = 2002 * 256;

int32_t proresBitDepth(int32_t pixelFormat) {
  switch (pixelFormat) {
    case 0: return 8;
    case 1: case 4: return 12;
    case 2: case 3: return 10;
    case 5: case 6: case 7: return 16;
    default: return 10;
  }
}

// The element a declaration's sound is wrapped in: D-10 with IMX pictures,
// else by its wrapping kind.
TrackFormat soundFormat(const AudioTrackDeclaration& d, int32_t codec, int32_t writerKind) {
  if (codec == kCodecImx) return kFormatD10Aes3;
  switch (d.wrapping) {
    case 0: return kFormatPcmAes3;
    case 1: return kFormatPcmBwf;
    case 2: return kFormatD10Aes3;
    default: return writerKind == kWrapperMxfOp1aDpp ? kFormatPcmBwf : kFormatPcmAes3;
  }
}

// An AES3 subframe carries sample words of 16 to 24 bits.
bool aes3Carries(int32_t bitsPerSample) { return bitsPerSample >= 16 && bitsPerSample <= 24; }

}  // namespace

Op1aWriter::Op1aWriter()
    : ChainFilter({.missingRecord = kStatusOk,
                   .setPropertyAnswersNext = true,
                   .appendAnswersNext = true,
                   .endOfStreamAnswersNext = true}),
      scratch_(kScratchBytes, 0) {}

Op1aWriter::~Op1aWriter() {
  try {
    if (context_) discard();
  } catch (...) {
  }
  if (dpp_ != nullptr) dpp_->release();
  if (logger_ != nullptr) logger_->release();
}

void Op1aWriter::setTarget(const wchar_t* path) {
  target_ = std::filesystem::path(pathToUtf8(path));
  // A long name is cut so that the partial file fits where the target does.
  temporary_ = target_.parent_path() / nameAround(".", target_.filename().string(), ".partial");
}

void Op1aWriter::log(const char* function, const std::string& text, std::source_location where) {
  if (logger_ != nullptr) logger_->log(kLogError, text.c_str(), this, function, static_cast<int32_t>(where.line()));
}

void Op1aWriter::takeProperty(const TRVProperty& record) {
  namespace p = trv::prop;
  switch (record.id()) {
    case kPropPixelFormat: pixelFormat_ = record.value32(); break;
    case kPropFrameGeometry: {
      const auto g = record.get<p::FrameGeometry>();
      width_ = g.width;
      height_ = g.height;
      interlaced_ = g.interlaced;
      break;
    }
    case kPropVideoCodec: codec_ = record.value32(); break;
    case kPropCodecQuality: {
      const auto q = record.get<p::CodecQuality>();
      quality_ = q.quality;
      constantBitRate_ = q.constantBitRate;
      break;
    }
    case kPropFileInfo:
      if (TRVFileInfo* info = record.get<p::FileInfo>().value) {
        if (dpp_ != nullptr) dpp_->release();
        dpp_ = nullptr;
        if (info->getDPPInfo(&dpp_) != kStatusOk) dpp_ = nullptr;
      }
      break;
    case kPropTimecode: {
      const auto t = record.get<p::Timecode>();
      timecodeRate_ = t.timecodeRate;
      startTimecode_ = t.startFrames;
      dropFlag_ = t.dropFlag;
      break;
    }
    case kPropFrameRate: {
      const auto r = record.get<p::FrameRate>();
      rateNumerator_ = r.numerator;
      rateDenominator_ = r.denominator;
      break;
    }
    case kPropDataTrack: dataTrack_ = record.value32(); break;
    case kPropAudioTrack: {
      const auto a = record.get<p::AudioTrack>();
      AudioTrackDeclaration d;
      d.bitsPerSample = a.bitsPerSample;
      d.channels = a.channels;
      std::memcpy(d.labels.data(), a.map, sizeof(a.map));
      d.wrapping = a.trackKind;
      d.coded = a.compressed != 0;
      bytesPerSample_ = a.bitsPerSample / 8;
      totalChannels_ += a.channels;
      declarations_.push_back(std::move(d));
      break;
    }
    case kPropFrameCount: frameCount_ = record.value32(); break;
    case kPropColorDescription: {
      const auto c = record.get<p::ColorDescription>();
      primaries_ = colourPrimariesUL(c.primaries);
      transfer_ = transferCharacteristicUL(c.transfer);
      coding_ = codingEquationsUL(c.matrix);
      break;
    }
    case kPropWriterKind: writerKind_ = record.value32(); break;
    case kPropLogger: trv::holdReference(logger_, record.get<p::Logger>().value); break;
    case kPropAudioTrackName: {
      const auto n = record.get<p::AudioTrackName>();
      if (n.track >= 0 && static_cast<size_t>(n.track) < declarations_.size() && n.name != nullptr)
        declarations_[static_cast<size_t>(n.track)].name = n.name;
      break;
    }
    case kPropAfd: afd_ = record.value32(); break;
    case kPropAspectRatio: {
      const auto a = record.get<p::AspectRatio>();
      aspectNumerator_ = a.numerator;
      aspectDenominator_ = a.denominator;
      break;
    }
    case kPropAudioLanguage: {
      const auto l = record.get<p::AudioLanguage>();
      if (l.track >= 0 && static_cast<size_t>(l.track) < declarations_.size() && l.language != nullptr)
        declarations_[static_cast<size_t>(l.track)].language = l.language;
      break;
    }
    case kPropOp1aTrackOption:
      separateIndex_ = record.read<uint8_t>(kPropertyPayloadOffset);
      separateIndexReceived_ = true;
      break;
    default: break;
  }
}

TRVStatus Op1aWriter::initialise(TRVSample& sample) {
  TRVDataSample* video = sample.getVideo();
  if (video == nullptr || video->getSize(0) <= 0) {
    log(kInit, "sample has no video data, frame number - " + std::to_string(sample.getFrameNumber()));
    return kStatusWrongData;
  }
  // A rate of 0 cannot count frames into time codes or audio cadences.
  if (rateNumerator_ <= 0 || rateDenominator_ <= 0) {
    log(kInit, "failed to create video track");
    return kStatusWrongData;
  }
  // The sound is packed by its rate's cadence of samples per frame: at a
  // rate the cadence does not give 48 kHz for (15 or 12.5 frames a second),
  // the file would play its sound at another speed.
  if (!declarations_.empty() && trv::hasBytesOrPieces(sample.getAudio())) {
    const std::vector<int32_t> cadence = samplesPerFrameCadence({rateNumerator_, rateDenominator_});
    int64_t samples = 0;
    for (int32_t n : cadence) samples += n;
    if (samples * rateNumerator_ != int64_t{48000} * rateDenominator_ * static_cast<int64_t>(cadence.size())) {
      log(kInit, "failed to create audio track number 0: no sound cadence at the rate " + std::to_string(rateNumerator_) +
                     "/" + std::to_string(rateDenominator_));
      return kStatusWrongData;
    }
  }
  // The sound tracks are PCM: coded sound would be written as noise.
  for (size_t i = 0; i < declarations_.size(); ++i)
    if (declarations_[i].coded) {
      log(kInit, "failed to create audio track number " + std::to_string(i) + ": coded sound is not written as PCM");
      return kStatusWrongData;
    }
  if (!declarations_.empty() && trv::hasBytesOrPieces(sample.getAudio()))
    for (size_t i = 0; i < declarations_.size(); ++i) {
      const AudioTrackDeclaration& d = declarations_[i];
      if (soundFormat(d, codec_, writerKind_) == kFormatPcmBwf || aes3Carries(d.bitsPerSample)) continue;
      log(kInit, "failed to create audio track number " + std::to_string(i) + ": AES3 sound of " +
                     std::to_string(d.bitsPerSample) + " bits per sample; it carries 16 to 24");
      return kStatusNotSupportedByWrapping;
    }
  try {
    file_ = std::make_unique<mxf::File>(temporary_, mxf::File::Mode::Create);
  } catch (const mxf::Error& e) {
    log(kInit, "failed to open file " + target_.string() + " with message: " + e.what());
    return kStatusNotEnoughSpace;
  }
  context_ = std::make_unique<WriterContext>(*file_, rateNumerator_, rateDenominator_, dpp_ != nullptr);
  if (separateIndexReceived_) context_->setSeparateIndexPartitions(separateIndex_ != 0);

  TrackRequest request;
  request.format = selectTrackFormat(codec_, quality_, interlaced_ ? height_ >> 1 : height_, pixelFormat_,
                                     rateNumerator_, rateDenominator_);
  request.variableBitRate = constantBitRate_ == 0 ? 1 : 0;
  request.width = width_;
  request.height = height_;
  request.interlaced = interlaced_;
  // The descriptor names the field order the pictures hold where their own
  // headers tell it, the upper field first otherwise.
  if (trv::codedFieldOrder(codec_, video) == trv::FieldOrder::kBottomFirst) request.fieldDominance = 2;
  request.bitDepth = codec_ == kCodecProRes ? proresBitDepth(pixelFormat_) : 0;
  request.transfer = transfer_;
  request.primaries = primaries_;
  request.coding = coding_;
  request.aspectNumerator = aspectNumerator_;
  request.aspectDenominator = aspectDenominator_;
  video_ = request.format == kFormatNone ? nullptr : context_->addTrack(request);
  if (video_ == nullptr) {
    discard();
    // Name the parameters: an unknown quality reaches the writer as -1.
    log(kInit, "failed to create video track, codec - " + std::to_string(codec_) + ", quality - " +
                   std::to_string(quality_) + ", height - " + std::to_string(height_) + ", rate - " +
                   std::to_string(rateNumerator_) + "/" + std::to_string(rateDenominator_));
    return kStatusWrongData;
  }
  video_->setAfd(afd_);
  video_->setColour(primaries_, coding_, transfer_);
  // A job writes under a partial name until the file is whole; the package
  // carries the name the file will have.
  context_->setMaterialPackageName(vorlan::finishedTargetName(target_.filename().string()));

  TRVDataSample* audio = sample.getAudio();
  if (trv::hasBytesOrPieces(audio) && !declarations_.empty()) {
    auto labelsOf = [](const AudioTrackDeclaration& d, std::vector<mxf::UL>& out) {
      for (int32_t ch = 0; ch < d.channels && ch < 32; ++ch) out.push_back(channelLabelUL(d.labels[static_cast<size_t>(ch)]));
    };
    if (codec_ == kCodecImx) {
      TrackRequest a;
      a.format = kFormatD10Aes3;
      for (const auto& d : declarations_) labelsOf(d, a.channelLabels);
      a.bitsPerSample = declarations_.front().bitsPerSample;
      a.channels = totalChannels_;
      a.sampleRate = 48000;
      if (Track* t = context_->addTrack(a)) audio_.push_back(t);
    } else {
      for (const auto& d : declarations_) {
        TrackRequest a;
        a.format = soundFormat(d, codec_, writerKind_);
        a.bitsPerSample = d.bitsPerSample;
        a.channels = d.channels;
        a.sampleRate = 48000;
        labelsOf(d, a.channelLabels);
        a.language = d.language;
        Track* t = context_->addTrack(a);
        if (t == nullptr) continue;
        t->setName(d.name);
        audio_.push_back(t);
      }
    }
  }
  TRVDataSample* data = sample.getData();
  if (dataTrack_ != 0 && data != nullptr && data->getBuffer(0) != nullptr) {
    TrackRequest c;
    c.format = kFormatCaptions;
    captions_ = context_->addTrack(c);
  }

  StartTimeRecord start;
  start.dropFlag = fileDropFlag();
  framesToTimecode(startTimecode_, start, rateNumerator_, rateDenominator_);
  try {
    if (dpp_ == nullptr) {
      context_->setStartTime(start);
      context_->writeHeader(nullptr);
    } else {
      start.year = dpp_->getCompletionYear();
      start.month = dpp_->getCompletionMonth();
      start.day = dpp_->getCompletionDay();
      context_->setStartTime(start);
      const DppValues values = readDppValues(*dpp_, rateNumerator_, rateDenominator_);
      context_->writeHeader(&values);
    }
  } catch (const mxf::Error& e) {
    log(kInit, std::string("failed to write the header: ") + e.what());
    discard();
    return kStatusWriteError;
  }
  // Every audio track starts with two sample frames of silence.
  for (size_t i = 0; i < audio_.size(); ++i) {
    const AudioTrackDeclaration& d = declarations_[codec_ == kCodecImx ? 0 : i];
    const int32_t channels = codec_ == kCodecImx ? totalChannels_ : d.channels;
    const std::vector<uint8_t> silence(static_cast<size_t>(d.bitsPerSample) * channels * 2 / 8, 0);
    audio_[i]->writeSample(silence.data(), silence.size(), 0, 0, 0x80);
  }
  return kStatusOk;
}

int32_t Op1aWriter::fileDropFlag() const {
  return dropFlag_ != 0 && trv::rateHasDropFrame(nominalRate(rateNumerator_, rateDenominator_)) ? 1 : 0;
}

Track::RangeWrite Op1aWriter::writeAudioRuns(TRVDataSample& audio) {
  trv::SourceRange file;
  if (codec_ == kCodecImx || audio_.size() != 1 || declarations_.size() != 1 ||
      declarations_[0].channels != totalChannels_ || declarations_[0].bitsPerSample / 8 != bytesPerSample_ ||
      !trv::sourcePiecesOf(&audio, &file, &audioPieces_)) {
    return Track::RangeWrite::NotTaken;
  }
  const auto frameBytes = static_cast<uint64_t>(std::max(totalChannels_ * bytesPerSample_, 0));
  uint64_t total = 0;
  for (const trv::SourcePiece& piece : audioPieces_) total += piece.length;
  const int32_t size = audio.getSize(0);
  if (frameBytes == 0 || size <= 0 || total != uint64_t(size) || total % frameBytes != 0)
    return Track::RangeWrite::NotTaken;
  // The file the frame's picture was just copied from needs no second look.
  std::shared_ptr<const void> keep;
  const int descriptor = sources_.descriptorChecked(file, &keep);
  if (descriptor < 0) return Track::RangeWrite::NotTaken;
  audioRuns_.clear();
  for (const trv::SourcePiece& piece : audioPieces_) {
    FileRange run;
    run.descriptor = descriptor;
    run.offset = piece.offset;
    run.size = static_cast<size_t>(piece.length);
    run.keep = keep;
    run.identity = {file.device, file.inode};
    audioRuns_.push_back(std::move(run));
  }
  return audio_.front()->writeRuns(audioRuns_);
}

bool Op1aWriter::writeAudio(TRVDataSample& audio, int32_t frameNumber) {
  const auto* in = static_cast<const uint8_t*>(audio.getBuffer(0));
  const size_t size = static_cast<size_t>(std::max(audio.getSize(0), 0));
  if (codec_ == kCodecImx) {
    if (audio_.empty()) return true;
    if (!audio_.front()->writeSample(in, size, 0, 0, 0x80)) {
      log(kProcess, "failed to write audio, sample source number - " + std::to_string(frameNumber));
      return false;
    }
    return true;
  }
  const size_t frameBytes = static_cast<size_t>(std::max(totalChannels_ * bytesPerSample_, 1));
  const size_t frames = size / frameBytes;
  size_t offset = 0;
  for (size_t i = 0; i < audio_.size() && i < declarations_.size(); ++i) {
    const size_t group = static_cast<size_t>(declarations_[i].channels) * static_cast<size_t>(bytesPerSample_);
    // The frame's samples of one declaration must fit the scratch buffer and
    // lie inside the input.
    if (group * frames > scratch_.size() || offset + group > frameBytes) {
      log(kProcess, "failed to write audio track number " + std::to_string(i) + " from " +
                        std::to_string(declarations_.size()));
      return false;
    }
    // A declaration of every channel takes the frame's samples as they are.
    const uint8_t* samples = in + offset;
    if (group != frameBytes) {
      trv::copyStridedRows(in + offset, scratch_.data(), static_cast<uint32_t>(frameBytes), static_cast<uint32_t>(group),
                           static_cast<uint32_t>(frames), static_cast<uint32_t>(group));
      samples = scratch_.data();
    }
    if (!audio_[i]->writeSample(samples, group * frames, 0, 0, 0x80)) {
      log(kProcess, "failed to write audio track number " + std::to_string(i) + " from " +
                        std::to_string(declarations_.size()));
      return false;
    }
    offset += static_cast<size_t>(declarations_[i].channels * declarations_[i].bitsPerSample / 8);
  }
  return true;
}

TRVStatus Op1aWriter::writeFrame(TRVSample& sample) {
  if (writerKind_ == kWrapperMxfOp1aDpp) {
    // The line-up's frame count names its time code at 25 frames per second
    // alone; at any other rate (29.97 drop frame counted as 25 would start
    // the file at 08:20:05;00) the file keeps the start its source gave.
    const bool layout = nominalRate(rateNumerator_, rateDenominator_) == kDppLayoutRate;
    if (dpp_ == nullptr) dpp_ = new DefaultDppInfo(frameCount_, layout);
    if (layout) startTimecode_ = kDppStartTimecode;
  }
  if (!context_) {
    const TRVStatus status = initialise(sample);
    if (status != kStatusOk) return status;
  }
  StartTimeRecord tc;
  tc.dropFlag = fileDropFlag();
  // The frame count stays at the picture rate: the system item takes pairs of
  // frames above 30 per second itself (the pair's count and its field mark).
  framesToTimecode(sample.getTimecode(), tc, rateNumerator_, rateDenominator_);
  context_->setFrameTimecode(tc);

  bool ok = true;
  TRVDataSample* video = sample.getVideo();
  if (video != nullptr && video_ != nullptr) {
    uint8_t flags = codec_ == kCodecXdcam || codec_ == kCodecH264 ? 0 : 0x80;
    int8_t temporalOffset = 0, keyFrameOffset = 0;
    int32_t length = 0;
    if (const auto* info = static_cast<const trv::CodedFrameInfo*>(video->getMetadata(kMetaCodedFrame));
        info != nullptr && (length = video->getMetadataSize(kMetaCodedFrame)) >= static_cast<int32_t>(sizeof(trv::CodedFrameInfo))) {
      switch (info->pictureKind) {
        case 2: flags |= 0xC0; break;
        case 3: flags |= 0x40; break;
        case 4: flags |= 0x02; break;
        case 5: flags |= 0x03; break;
        default: break;
      }
      if (info->pictureClass & 1) flags |= 0x20;
      if (info->pictureClass & 2) flags |= 0x10;
      temporalOffset = static_cast<int8_t>(info->value16);
      keyFrameOffset = static_cast<int8_t>(info->value20);
    }
    // A picture still a range of its source file (nobody changed it) is
    // copied from file to file: the same bytes.
    Track::RangeWrite copied = Track::RangeWrite::NotTaken;
    trv::SourceRange source;
    if (trv::sourceRangeOf(video, &source) && video->getSize(0) > 0 && uint64_t(video->getSize(0)) <= source.length) {
      FileRange range;
      range.offset = source.offset;
      range.size = static_cast<size_t>(video->getSize(0));
      range.descriptor = sources_.descriptorFor(source, &range.keep);
      range.identity = {source.device, source.inode};
      if (range.descriptor >= 0) copied = video_->writeRange(std::move(range), temporalOffset, keyFrameOffset, flags);
    }
    if (copied == Track::RangeWrite::NotTaken) {
      const auto* bytes = static_cast<const uint8_t*>(video->getBuffer(0));
      const size_t size = bytes != nullptr ? static_cast<size_t>(std::max(video->getSize(0), 0)) : 0;
      if (!video_->writeSample(bytes, size, temporalOffset, keyFrameOffset, flags)) copied = Track::RangeWrite::Failed;
    }
    if (copied == Track::RangeWrite::Failed) {
      log(kProcess, "failed to write video, source frame number - " + std::to_string(sample.getFrameNumber()));
      ok = false;
    }
  }
  TRVDataSample* audio = sample.getAudio();
  if (audio != nullptr && (ok || codec_ == kCodecImx)) {
    // One track of every channel whose sound is still in its source file is
    // copied from file to file, as the pictures are.
    const Track::RangeWrite copied = writeAudioRuns(*audio);
    if (copied == Track::RangeWrite::Failed) {
      log(kProcess, "failed to write audio track number 0 from 1");
      ok = false;
    } else if (copied == Track::RangeWrite::NotTaken && audio->getBuffer(0) != nullptr &&
               !writeAudio(*audio, sample.getFrameNumber())) {
      ok = false;
    }
  }
  sources_.forgetCheck();
  TRVDataSample* data = sample.getData();
  if (dataTrack_ != 0 && captions_ != nullptr) {
    // A frame without caption packets still takes its element, empty: every
    // package holds one, so the frames after it are not held back.
    const bool packets = data != nullptr && data->getBuffer(0) != nullptr;
    if (!captions_->writeSample(packets ? static_cast<const uint8_t*>(data->getBuffer(0)) : nullptr,
                                packets ? static_cast<size_t>(std::max(data->getSize(0), 0)) : 0, 0, 0, 0x80)) {
      log(kProcess, "failed to write captions, sample source number - " + std::to_string(sample.getFrameNumber()));
      ok = false;
    }
  }
  // The picture was taken without a copy: what is not written yet is kept
  // before the sample goes back.
  context_->packages().keepBorrowed();
  // A failed write is an error: the file will not be completed.
  if (!ok) {
    failed_ = true;
    return kStatusWriteError;
  }
  return next() != nullptr ? next()->process(&sample) : kStatusOk;
}

TRVStatus Op1aWriter::process(TRVSample* sample) {
  if (sample == nullptr) return kStatusWrongPointer;
  try {
    return writeFrame(*sample);
  } catch (const std::bad_alloc&) {
    failed_ = true;
    if (context_) context_->packages().dropBorrowed();
    return kStatusOutOfMemory;
  } catch (const std::exception& e) {
    log(kProcess, e.what());
    failed_ = true;
    if (context_) context_->packages().dropBorrowed();
    return kStatusWriteError;
  }
}

void Op1aWriter::discard() {
  context_.reset();
  video_ = captions_ = nullptr;
  audio_.clear();
  file_.reset();
  std::error_code ec;
  std::filesystem::remove(temporary_, ec);
}

bool Op1aWriter::finish() {
  bool ok = !failed_;
  try {
    ok = ok && context_->close();
    if (ok) file_->close();
  } catch (const std::exception& e) {
    log(kProcess, std::string("failed to finish the file: ") + e.what());
    ok = false;
  }
  if (!ok) {
    discard();
    return false;
  }
  context_.reset();
  file_.reset();
  video_ = captions_ = nullptr;
  audio_.clear();
  std::error_code ec;
  std::filesystem::rename(temporary_, target_, ec);
  if (ec) {
    log(kProcess, "failed to put the file in place: " + ec.message());
    std::filesystem::remove(temporary_, ec);
    return false;
  }
  return true;
}

TRVStatus Op1aWriter::endOfStream(int32_t flag, int32_t status) {
  // A run that failed before the writer, or was stopped, delivered only part
  // of its frames: that part never takes the target's name.
  if (!trv::isSuccessStatus(static_cast<TRVStatus>(status))) {
    if (context_) {
      log(kProcess, "the run ended with status " + std::to_string(status) + ", " + target_.string() + " not written");
      discard();
    }
    failed_ = false;
    return passEndOfStream(flag, status);
  }
  bool ok = true;
  if (context_) ok = finish();
  failed_ = false;
  const TRVStatus passed = passEndOfStreamAfter(flag, status, ok ? kStatusOk : kStatusWriteError);
  return ok ? passed : kStatusWriteError;
}

}  // namespace vorlan::op1a
