// What the JPEG 2000 decoder's tests share: FFmpeg-made fixtures, the
// decoder run over coded frames into a capturing sink, and a logger that
// keeps its lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <trv/glue/ref_counted.h>
#include <trv/logger.h>
#include <trv/property.h>
#include <trv/status.h>

#include "../../shared/ffvideodecoder/tests/decoder_harness.h"
#include "vorlan/testsupport/capturing_logger.h"
#include "vorlan/testsupport/fixtures.h"

namespace trv::codecs::test {

using vorlan::test::recipes::testPattern;
std::vector<std::string> openJpeg(const std::string& pixFmt);

TRVProperty intRecord(int32_t id, std::vector<int32_t> values);

using vorlan::test::CapturingLogger;

// A decoder run: what each process call and the end of the stream answered
// (a frame's status comes back from the call that passes it on), and what
// reached the sink.
struct Decoded {
  std::vector<TRVStatus> statuses;
  TRVStatus end = kStatusOk;
  Sink* sink;
  // The answers that were not 0, in the order they came.
  std::vector<TRVStatus> failures() const;
};

// Decodes each coded frame (frame numbers 0, 1, ...) into a picture of that
// geometry and format, then ends the stream.
Decoded decode(const std::vector<Bytes>& frames, int32_t width, int32_t height, int32_t interlaced,
               int32_t format, TRVLogger* logger = nullptr);

}  // namespace trv::codecs::test
