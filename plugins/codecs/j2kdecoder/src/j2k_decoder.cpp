#include "j2k_decoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <trv/glue/sample.h>
#include <trv/identifiers.h>
#include <trv/property.h>
#include <trv/sample.h>

#include "codestream_walk.h"
#include "picture_packing.h"

extern "C" {
#include <openjpeg.h>
}

namespace trv::codecs {
namespace {

constexpr const char* kProcess = "TRVJ2KDecoder::process";
constexpr int kMaxThreads = 8;

// The codestream handed to OpenJPEG from memory, read in place.
struct MemorySource {
  const uint8_t* data;
  size_t size;
  size_t position = 0;
};

OPJ_SIZE_T readSource(void* buffer, OPJ_SIZE_T bytes, void* user) {
  auto* source = static_cast<MemorySource*>(user);
  const size_t count = std::min<size_t>(bytes, source->size - source->position);
  if (count == 0) return OPJ_SIZE_T(-1);
  std::memcpy(buffer, source->data + source->position, count);
  source->position += count;
  return count;
}

OPJ_OFF_T skipSource(OPJ_OFF_T bytes, void* user) {
  auto* source = static_cast<MemorySource*>(user);
  if (bytes < 0) {
    const size_t back = std::min<size_t>(size_t(-bytes), source->position);
    source->position -= back;
    return -OPJ_OFF_T(back);
  }
  const size_t forward = std::min<size_t>(size_t(bytes), source->size - source->position);
  source->position += forward;
  return OPJ_OFF_T(forward);
}

OPJ_BOOL seekSource(OPJ_OFF_T offset, void* user) {
  auto* source = static_cast<MemorySource*>(user);
  if (offset < 0 || size_t(offset) > source->size) return OPJ_FALSE;
  source->position = size_t(offset);
  return OPJ_TRUE;
}

struct LogTarget {
  TRVLogger* logger;
  const void* sender;
};

template <int32_t Level>
void forward(const char* text, void* user) {
  auto* target = static_cast<LogTarget*>(user);
  if (target->logger == nullptr || text == nullptr) return;
  std::string line(text);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  target->logger->log(Level, line.c_str(), target->sender, "OpenJPEG", 0);
}

struct CodecDeleter {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

int threadCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(int(cores), 1, kMaxThreads);
}

// Whether the decoded image is 4:2:2 (three full-size components for an
// RGB layout) of unsigned samples that fit a field of rows x width.
bool fitsLayout(const opj_image_t& image, int32_t width, int32_t rows, bool rgb) {
  if (image.numcomps != 3) return false;
  const opj_image_comp_t* c = image.comps;
  if (c[0].dx != 1 || c[0].dy != 1 || c[0].w == 0 || c[0].h == 0) return false;
  if (c[0].w > uint32_t(width) || c[0].h > uint32_t(rows)) return false;
  for (int i = 0; i < 3; ++i) {
    if (c[i].data == nullptr || c[i].sgnd != 0 || c[i].prec < 1 || c[i].prec > 16 || c[i].prec != c[0].prec)
      return false;
    const uint32_t dx = rgb ? 1 : 2;
    if (i > 0 && (c[i].dx != dx || c[i].dy != 1 || c[i].w != (c[0].w + dx - 1) / dx || c[i].h != c[0].h))
      return false;
  }
  return true;
}

}  // namespace

J2KDecoder::J2KDecoder()
    : ChainFilter({.missingRecord = kStatusWrongPointer, .setPropertyAnswersNext = true,
                   .caught = kStatusDecodeFailed}) {}

J2KDecoder::~J2KDecoder() { safeRelease(&logger_); }

void J2KDecoder::takeProperty(const TRVProperty& record) {
  if (record.id() == kPropPixelFormat) {
    pixelFormat_ = record.read<int32_t>(4);
  } else if (record.id() == kPropFrameGeometry) {
    width_ = record.read<int32_t>(4);
    height_ = record.read<int32_t>(8);
    interlaced_ = record.read<int32_t>(12);
  } else if (record.id() == kPropLogger) {
    holdReference(logger_, record.read<TRVLogger*>(4));
  }
}

void J2KDecoder::logError(const char* text) const {
  if (logger_ != nullptr) logger_->log(kLogError, text, this, kProcess, __LINE__);
}

TRVStatus J2KDecoder::process(TRVSample* sample) {
  if (sample == nullptr) return kStatusWrongPointer;
  try {
    const int32_t type = sample->getType();
    if (type != kSampleFrame && type != kSampleEndMarker) return kStatusOk;
    TRVDataSample* video = sample->getVideo();
    if (video == nullptr || video->getBuffer(0) == nullptr) {
      if (next() != nullptr) return next()->process(sample);
      logError(("sample has no video data, frame number - " + std::to_string(sample->getFrameNumber())).c_str());
      return kStatusWrongPointer;
    }
    return decodeFrame(sample);
  } catch (...) {
    return kStatusDecodeFailed;
  }
}

TRVStatus J2KDecoder::decodeFrame(TRVSample* sample) {
  const PackingRow* packing = packingFor(pixelFormat_);
  if (packing == nullptr || width_ <= 0 || height_ <= 0) {
    logError("Decode failed: the pixel format or frame size cannot be filled");
    return kStatusDecodeFailed;
  }
  TRVDataSample* picture = nullptr;
  const TRVStatus made = createVideoDataSample(&picture, nullptr, width_, height_, pixelFormat_);
  if (made != kStatusOk || picture == nullptr) return made != kStatusOk ? made : kStatusOutOfMemory;
  struct ReleaseData {
    TRVDataSample* d;
    ~ReleaseData() { d->release(); }
  } releasePicture{picture};
  auto* destination = static_cast<uint8_t*>(picture->getBuffer(0));
  const int32_t stride = picture->getStride(0);
  const size_t capacity = picture->getSize(0);
  if (destination == nullptr || stride <= 0 || size_t(stride) < packing->rowBytes(width_)) return kStatusOutOfMemory;

  TRVDataSample* video = sample->getVideo();
  const auto* data = static_cast<const uint8_t*>(video->getBuffer(0));
  size_t remaining = video->getSize(0);
  const int32_t fields = interlaced_ != 0 ? 2 : 1;
  for (int32_t field = 0; field < fields; ++field) {
    const CodedPicture coded = findCodedPicture(data, remaining);
    if (coded.length == 0 ||
        !decodeField(data + coded.start, coded.length, *packing, field, destination, stride, capacity)) {
      logError(("failed to decode line, frame number - " + std::to_string(sample->getFrameNumber()) +
                ", pitch - " + std::to_string(stride) + ", undecoded left data size - " + std::to_string(remaining) +
                ", interlaced - " + std::to_string(interlaced_) + ", depth - " + std::to_string(packing->bits))
                   .c_str());
      return kStatusDecodeFailed;
    }
    data += coded.consumed;
    remaining -= coded.consumed;
  }

  if (next() == nullptr) return kStatusOk;
  TRVSample* out = nullptr;
  const TRVStatus wrapped = createSample(&out, picture, sample->getAudio(), sample->getData(), sample->getExtra(),
                                         sample->getType(), sample->getValue(), sample->getRateDenominator(),
                                         sample->getFrameNumber(), sample->getTimecode());
  if (wrapped != kStatusOk || out == nullptr) return wrapped != kStatusOk ? wrapped : kStatusOutOfMemory;
  const TRVStatus status = next()->process(out);
  out->release();
  return status;
}

bool J2KDecoder::decodeField(const uint8_t* data, size_t size, const PackingRow& packing, int32_t field,
                             uint8_t* picture, int32_t stride, size_t capacity) {
  MemorySource source{data, size};
  LogTarget target{logger_, this};
  std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(OPJ_CODEC_J2K));
  std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(64 * 1024, OPJ_TRUE));
  if (!codec || !stream) return false;
  opj_set_error_handler(codec.get(), forward<kLogError>, &target);
  opj_set_warning_handler(codec.get(), forward<kLogWarning>, &target);
  opj_set_info_handler(codec.get(), forward<kLogDebug>, &target);
  opj_stream_set_user_data(stream.get(), &source, nullptr);
  opj_stream_set_user_data_length(stream.get(), size);
  opj_stream_set_read_function(stream.get(), readSource);
  opj_stream_set_skip_function(stream.get(), skipSource);
  opj_stream_set_seek_function(stream.get(), seekSource);

  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(codec.get(), &parameters)) return false;
  opj_codec_set_threads(codec.get(), threadCount());
  opj_image_t* header = nullptr;
  if (!opj_read_header(stream.get(), codec.get(), &header)) {
    opj_image_destroy(header);
    return false;
  }
  std::unique_ptr<opj_image_t, ImageDeleter> image(header);
  // A codestream wider or taller than the picture is refused before its
  // samples are decoded.
  const int32_t step = interlaced_ != 0 ? 2 : 1;
  const int32_t rows = (height_ - field + step - 1) / step;
  if (image->numcomps != 3) {
    logError("Decode failed: unsupported numbers of image components");
    return false;
  }
  if (image->x1 - image->x0 > uint32_t(width_) || image->y1 - image->y0 > uint32_t(rows)) return false;
  if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
    return false;
  if (!fitsLayout(*image, width_, rows, packing.rgb)) {
    logError("Decode failed: the codestream's components do not fit the picture's layout");
    return false;
  }
  const opj_image_comp_t* c = image->comps;
  const Planes planes{c[0].data, c[1].data, c[2].data, int32_t(c[0].w), int32_t(c[0].h), int32_t(c[0].prec)};
  const size_t rowBytes = packing.rowBytes(planes.width);
  for (int32_t y = 0; y < planes.height; ++y) {
    const size_t offset = size_t(field + y * step) * size_t(stride);
    if (offset + rowBytes > capacity) return false;
    packing.packRow(planes, y, picture + offset);
  }
  return true;
}

}  // namespace trv::codecs
