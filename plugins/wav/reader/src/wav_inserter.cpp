#include "wav_inserter.h"

#include <algorithm>
#include <climits>
#include <new>

#include "trv/glue/audio.h"
#include "trv/glue/timecode.h"
#include "trv/property_payloads.h"
#include "trv/sample.h"
#include "vorlan/common/text_encoding.h"

namespace vorlan::wavreader {

WavInserter::WavInserter()
    : ChainFilter({.missingRecord = kStatusOk, .appendAnswersNext = true}) {}

WavInserter::~WavInserter() {
  if (logger_ != nullptr) logger_->release();
}

// An entry that cannot be kept is left out, as one that does not open.
void WavInserter::takeProperty(const TRVProperty& record) {
  namespace p = trv::prop;
  switch (record.id()) {
    case kPropTimecode:
      if (next() == nullptr) startTimecode_ = static_cast<uint32_t>(record.get<p::Timecode>().startFrames);
      break;
    case kPropFrameRate: {
      const auto rate = record.get<p::FrameRate>();
      rateNumerator_ = rate.numerator;
      rateDenominator_ = rate.denominator;
      break;
    }
    case kPropAudioTrack:
      targetBytes_ = record.read<int32_t>(20) / 8;
      targetChannels_ += record.read<int32_t>(8);
      break;
    case kPropWavInsertEntry:
      addEntry(record);
      break;
    case kPropLogger:
      trv::holdReference(logger_, record.get<p::Logger>().value);
      break;
    default:
      break;
  }
}

void WavInserter::log(const std::string& text, std::source_location where) {
  if (logger_ != nullptr)
    logger_->log(kLogError, text.c_str(), this, "WavInserter::process", static_cast<int32_t>(where.line()));
}

void WavInserter::addEntry(const TRVProperty& record) {
  const auto e = record.get<trv::prop::WavInsertEntry>();
  auto parser = std::make_unique<wav::WaveReader>();
  if (e.wavPath == nullptr || !parser->open(e.wavPath)) return;
  // A channel the WAV file does not have would read outside its frames.
  if (e.wavChannel < 0 || e.wavChannel >= parser->channels()) return;
  // Frames are placed by the 48 kHz cadence: another rate would be retimed,
  // so the insert fails instead.
  if (parser->sampleRate() != wav::kChainSampleRate) {
    log("unsupported sample rate " + std::to_string(parser->sampleRate()) + " Hz (the insert runs at 48000 Hz): " +
        pathToUtf8(e.wavPath));
    failure_ = kStatusUnsupportedFile;
    return;
  }
  entries_.push_back({static_cast<int64_t>(static_cast<uint32_t>(e.startFrame)),
                      static_cast<uint64_t>(static_cast<uint32_t>(e.length)), std::move(parser), e.wavChannel,
                      e.targetChannel});
}

bool WavInserter::insert(const Entry& entry, int32_t frame, uint8_t* audio, int64_t count) {
  const int64_t rel = frame - entry.startFrame;
  if (rel < 0 || rel > INT32_MAX || (entry.length != 0 && static_cast<uint64_t>(rel) >= entry.length)) return true;
  if (entry.targetChannel < 0 || entry.targetChannel >= targetChannels_) return true;
  // Where this frame begins in the WAV: the stream's samples between the
  // entry's first frame and this one. Counted from the entry's first frame
  // as if it were frame 0, the cadence of 29.97 and 59.94 (1602, 1601, ...)
  // would be out of step with the frames' own counts from any start frame
  // but every fifth, and a sample of the WAV would be left out or given
  // twice at frame boundaries.
  const int64_t before =
      entry.startFrame >= INT32_MIN
          ? trv::audioSamplesBeforeFrame(frame, rateNumerator_, rateDenominator_) -
                trv::audioSamplesBeforeFrame(static_cast<int32_t>(entry.startFrame), rateNumerator_, rateDenominator_)
          : trv::audioSamplesBeforeFrame(static_cast<int32_t>(rel), rateNumerator_, rateDenominator_);
  const int64_t remaining = static_cast<int64_t>(entry.parser->sampleFrameCount()) - before;
  if (remaining <= 0) return true;
  const int32_t n = static_cast<int32_t>(std::min(remaining, count));
  const size_t wanted = static_cast<size_t>(n) * entry.parser->blockAlignment();
  if (readBuffer_.size() < wanted) readBuffer_.resize(wanted);
  entry.parser->read(readBuffer_.data(), n, before);
  const int32_t wavBytes = entry.parser->bytesPerSample();
  if (trv::copyAudioSamples(readBuffer_.data() + static_cast<size_t>(wavBytes) * entry.sourceChannel,
                            audio + static_cast<size_t>(targetBytes_) * entry.targetChannel,
                            entry.parser->blockAlignment(), static_cast<uint32_t>(targetBytes_ * targetChannels_),
                            static_cast<uint32_t>(n), wavBytes, targetBytes_, false))
    return true;
  log("failed to insert frame " + std::to_string(frame) + ": " + std::to_string(wavBytes * 8) +
      "-bit WAV samples cannot be converted to " + std::to_string(targetBytes_ * 8) + "-bit");
  return false;
}

TRVStatus WavInserter::process(TRVSample* sample) {
  if (failure_ != kStatusOk) return failure_;
  if (!rebased_) {
    for (Entry& e : entries_) e.startFrame -= startTimecode_;
    rebased_ = true;
  }
  // Without a WAV to put in, the sound passes untouched: its buffer is not
  // asked for, so sound that is still a range of its file stays one.
  TRVDataSample* audio = sample != nullptr && !entries_.empty() ? sample->getAudio() : nullptr;
  auto* buffer = audio != nullptr ? static_cast<uint8_t*>(audio->getBuffer(0)) : nullptr;
  const int64_t frameBytes = static_cast<int64_t>(targetBytes_) * targetChannels_;
  if (buffer != nullptr && frameBytes > 0 && targetBytes_ > 0) {
    const int64_t count = std::max(audio->getSize(0), 0) / frameBytes;
    try {
      for (const Entry& e : entries_) {
        // Not 16, the WAV reader's end, which the tools count as success:
        // the stream would end here as if it were complete.
        if (!insert(e, sample->getFrameNumber(), buffer, count)) return kStatusNotAllowedConversion;
      }
    } catch (const std::bad_alloc&) {
      // No room for the read buffer: the frame would pass without its WAV.
      log("failed to insert frame " + std::to_string(sample->getFrameNumber()) + ": out of memory");
      return kStatusOutOfMemory;
    }
  }
  return next() != nullptr ? next()->process(sample) : kStatusOk;
}

}  // namespace vorlan::wavreader
