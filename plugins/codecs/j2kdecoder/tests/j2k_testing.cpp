/*
 * Runs coded frames through a fresh decoder into a sink: settings go in as property records, then
 * the frames numbered from 0, then the end of the stream, with every status kept for failures() to
 * filter.
 */
#include "j2k_testing.h"

#include <trv/identifiers.h>
#include <trv/sample.h>

#include "j2k_decoder.h"

namespace trv::codecs::test {

std::vector<std::string> openJpeg(const std::string& pixFmt) { return {"-c:v", "libopenjpeg", "-pix_fmt", pixFmt}; }

TRVProperty intRecord(int32_t id, std::vector<int32_t> values) {
  TRVProperty record;
  record.setId(id);
  // Values sit four bytes apart from offset 4: {176, 144, 0} lands at 4, 8 and 12.
  for (size_t i = 0; i < values.size(); ++i) record.write<int32_t>(4 + 4 * i, values[i]);
  return record;
}

std::vector<TRVStatus> Decoded::failures() const {
  std::vector<TRVStatus> out;
  for (TRVStatus s : statuses)
    if (s != kStatusOk) out.push_back(s);
  if (end != kStatusOk) out.push_back(end);
  return out;
}

Decoded decode(const std::vector<Bytes>& frames, int32_t width, int32_t height, int32_t interlaced,
               int32_t format, TRVLogger* logger) {
  auto* decoder = new J2KDecoder;
  // The caller must release this sink after reading its pictures.
  Decoded run{{}, kStatusOk, new Sink};
  decoder->append(run.sink);
  if (logger != nullptr) {
    TRVProperty record;
    record.setId(kPropLogger);
    record.write<TRVLogger*>(4, logger);
    decoder->setProperty(&record);
  }
  TRVProperty pixel = intRecord(kPropPixelFormat, {format});
  TRVProperty geometry = intRecord(kPropFrameGeometry, {width, height, interlaced});
  decoder->setProperty(&pixel);
  decoder->setProperty(&geometry);
  for (size_t i = 0; i < frames.size(); ++i) {
    TRVSample* sample = makeSample(&frames[i], kSampleFrame, int32_t(i));
    run.statuses.push_back(decoder->process(sample));
    sample->release();
  }
  // Must precede the release, which passes on no frames still in flight; their failures can
  // surface in this status.
  run.end = decoder->endOfStream(0, 0);
  decoder->release();
  return run;
}

}  // namespace trv::codecs::test
