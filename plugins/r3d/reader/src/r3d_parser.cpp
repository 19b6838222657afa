#include "r3d_parser.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "trv/glue/sample.h"
#include "trv/identifiers.h"
#include "trv/pixel_format.h"
#include "trv/property_payloads.h"

namespace vorlan::r3dreader {

namespace {
// What the reader accepts of the layer's concurrency count.
constexpr int32_t kMaxWindow = 64;
// The largest picture side the reader takes from a clip; the whole picture
// of 8-byte pixels must also fit the sample's signed 32-bit sizes.
constexpr int32_t kMaxSide = 16384;
constexpr int32_t kGpuPixelBytes = 6;
constexpr int32_t kOutPixelBytes = 8;
constexpr uint16_t kOpaque = 0xFFFF;
}  // namespace

struct R3DParser::Job {
  VorlanR3dJob sdk{};
  std::atomic<int32_t> status{0};
  TRVDataSample* cpu = nullptr;
  std::atomic<bool> done{false};
  std::shared_ptr<Shared> shared;
  bool abandoned = false;
  bool accepted = false;

  ~Job() {
    if (cpu != nullptr) cpu->release();
  }
};

R3DParser::R3DParser(const VorlanR3dApi& api) : api_(api) {
  window_ = std::clamp(api_.concurrency(), 1, kMaxWindow);
  clip_ = api_.clip_create();
  decoder_ = api_.decoder_create();
  gpu_ = api_.gpu_create();
}

R3DParser::~R3DParser() {
  // Every decode the layer accepted calls back into its job: the jobs are
  // freed only after that.
  for (auto& [frame, job] : pending_)
    while (job->accepted && !job->done.load()) shared_->done.wait(1000);
  pending_.clear();
  if (decoder_ != nullptr) api_.decoder_destroy(decoder_);
  freeDeviceBuffers();
  if (gpu_ != nullptr) api_.gpu_destroy(gpu_);
  if (stream_ != nullptr) api_.stream_destroy(stream_);
  if (look_ != nullptr) api_.look_destroy(look_);
  if (clip_ != nullptr) api_.clip_destroy(clip_);
  if (fileInfo_ != nullptr) fileInfo_->release();
}

uint32_t R3DParser::mode() const { return divisor_ == 2 ? VORLAN_R3D_MODE_HALF : VORLAN_R3D_MODE_FULL; }

TRVStatus R3DParser::getProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  if (fileInfo_ != nullptr && record->id() == kPropVideoCodec)
    record->write<int64_t>(4, fileInfo_->getCodec());
  else if (fileInfo_ != nullptr && record->id() == kPropTimebase)
    record->write<int64_t>(4, fileInfo_->getTimebase());
  return kStatusOk;
}

TRVStatus R3DParser::setProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  if (record->id() == kPropGopInfo) {
    auto gop = record->get<trv::prop::GopInfo>();
    gop.decodeStart = gop.keyFrame = gop.nextKeyFrame = gop.frame;
    record->put(gop);
  } else if (record->id() == kPropDecodeResolution) {
    const int64_t divisor = record->get<trv::prop::DecodeResolution>().value;
    if (divisor != 1 && divisor != 2) return kStatusUnsupportedResolution;
    // A resolution whose buffers could not be made is built again when asked again.
    const bool built = !opened_ || deviceInput_ != nullptr;
    if (divisor == divisor_ && built) return kStatusOk;
    divisor_ = static_cast<int32_t>(divisor);
    if (opened_ && !buildGpuJob()) return kStatusOutOfMemory;
  }
  return kStatusOk;
}

void R3DParser::freeDeviceBuffers() {
  if (deviceInput_ != nullptr) api_.device_free(deviceInput_);
  if (deviceOutput_ != nullptr) api_.device_free(deviceOutput_);
  deviceInput_ = deviceOutput_ = nullptr;
  inputSize_ = outputSize_ = 0;
  picture_.reset();
}

bool R3DParser::buildGpuJob() {
  freeDeviceBuffers();
  const size_t input = api_.gpu_input_size(clip_, mode());
  const size_t output = size_t(width_ / divisor_) * size_t(height_ / divisor_) * kGpuPixelBytes;
  if (input == 0 || output == 0) return false;
  // Device allocations can fail; a reader without its buffers fails its reads.
  deviceInput_ = api_.device_alloc(input);
  deviceOutput_ = api_.device_alloc(output);
  picture_.reset(new (std::nothrow) uint8_t[output]);
  if (deviceInput_ == nullptr || deviceOutput_ == nullptr || !picture_) {
    freeDeviceBuffers();
    return false;
  }
  inputSize_ = input;
  outputSize_ = output;
  return true;
}

TRVStatus R3DParser::open(const wchar_t* path) {
  auto* info = new (std::nothrow) R3DFileInfo(api_);
  if (info == nullptr) return kStatusOutOfMemory;
  if (!info->open(path)) {
    info->release();
    return kStatusUnsupportedFile;
  }
  trv::holdReference(fileInfo_, static_cast<R3DFileInfo*>(info));
  info->release();
  const std::string converted = layerPath(path);
  if (converted.empty() || clip_ == nullptr || api_.clip_load(clip_, converted.c_str()) != 0) return kStatusReadError;
  width_ = api_.clip_width(clip_);
  height_ = api_.clip_height(clip_);
  look_ = api_.look_defaults(clip_);
  if (decoder_ == nullptr || api_.decoder_open(decoder_, window_, 1) != 0) return kStatusUnsupportedFile;
  int32_t devices = 0;
  if (api_.device_count(&devices) != 0 || devices <= 0) return kStatusUnsupportedFile;
  if (api_.device_select(0) != 0) return kStatusUnsupportedFile;
  stream_ = api_.stream_create();
  if (stream_ == nullptr || gpu_ == nullptr || api_.gpu_open(gpu_, 0, stream_) != 0) return kStatusUnsupportedFile;
  if (width_ <= 0 || height_ <= 0 || width_ > kMaxSide || height_ > kMaxSide ||
      int64_t{trv::rowBytes(width_, kPixelFormatRgb16)} * height_ > INT32_MAX || !buildGpuJob())
    return kStatusUnsupportedFile;
  opened_ = true;
  return kStatusOk;
}

void R3DParser::onDecodeDone(void* context, int32_t status) {
  auto* job = static_cast<Job*>(context);
  // The reader may free the job once done is set: what is needed after
  // that is held here.
  std::shared_ptr<Shared> shared = job->shared;
  job->status.store(status);
  shared->inFlight.fetch_sub(1);
  job->done.exchange(true);
  shared->done.set();
}

std::unique_ptr<R3DParser::Job> R3DParser::initDecodeJob(int32_t frame) {
  auto job = std::make_unique<Job>();
  job->sdk.clip = clip_;
  job->sdk.frame = static_cast<uint32_t>(frame);
  job->sdk.mode = mode();
  job->sdk.done = &R3DParser::onDecodeDone;
  job->sdk.context = job.get();
  job->shared = shared_;
  const size_t size = api_.decoder_output_size(&job->sdk);
  if (size == 0 || size > UINT32_MAX) return nullptr;
  const uint32_t bytes = static_cast<uint32_t>(size);
  const uint32_t stride = 1;
  // A sample whose buffer could not be had is no place for the decode.
  if (trv::createWritableDataSample(&job->cpu, nullptr, &bytes, &stride, 1, nullptr, nullptr) != kStatusOk)
    return nullptr;
  job->sdk.output = job->cpu->getBuffer(0);
  job->sdk.output_size = size;
  return job;
}

bool R3DParser::submit(int32_t frame) {
  std::unique_ptr<Job> job = initDecodeJob(frame);
  if (!job) return false;
  Job& held = *job;
  pending_[frame] = std::move(job);
  // Counted before the layer can finish it on its own thread.
  shared_->inFlight.fetch_add(1);
  held.accepted = true;
  if (api_.decoder_submit(decoder_, &held.sdk) != 0) {
    shared_->inFlight.fetch_sub(1);
    pending_.erase(frame);
    return false;
  }
  return true;
}

void R3DParser::prefetchFrames(int32_t frame) {
  const int32_t room = window_ - shared_->inFlight.load();
  if (room <= 0) return;
  const int64_t duration = fileInfo_->getDuration();
  for (int64_t i = int64_t{frame} + 1; i <= int64_t{frame} + room; ++i) {
    if (i >= duration) break;
    if (pending_.count(static_cast<int32_t>(i)) != 0) continue;
    submit(static_cast<int32_t>(i));
  }
}

TRVStatus R3DParser::waitFor(int32_t frame, int32_t& status, TRVDataSample*& cpu) {
  // Abandoned jobs are freed as they finish, also once the wanted one is done.
  const auto dropFinished = [this] {
    for (auto it = pending_.begin(); it != pending_.end();)
      it = it->second->abandoned && it->second->done.load() ? pending_.erase(it) : std::next(it);
  };
  auto found = pending_.find(frame);
  // Wanted again after a jump away from it: it must not be freed as abandoned.
  found->second->abandoned = false;
  while (!found->second->done.load()) {
    dropFinished();
    shared_->done.wait(1000);
  }
  dropFinished();
  status = found->second->status.load();
  cpu = found->second->cpu;
  found->second->cpu = nullptr;
  pending_.erase(found);
  return kStatusOk;
}

TRVStatus R3DParser::decodePicture(TRVDataSample* cpu, TRVDataSample** picture) {
  if (deviceInput_ == nullptr || deviceOutput_ == nullptr) return kStatusReadError;
  const size_t input = std::min(inputSize_, static_cast<size_t>(cpu->getSize(0)));
  if (api_.copy_to_device(deviceInput_, cpu->getBuffer(0), input, stream_) != 0 ||
      api_.device_clear(deviceOutput_, outputSize_, stream_) != 0 ||
      api_.gpu_decode(gpu_, 0, stream_, look_, mode(), VORLAN_R3D_PIXEL_RGB16I, deviceInput_, inputSize_,
                      deviceOutput_, outputSize_) != 0 ||
      api_.copy_to_host(picture_.get(), deviceOutput_, outputSize_, stream_) != 0)
    return kStatusReadError;
  const int32_t w = width_ / divisor_;
  const int32_t h = height_ / divisor_;
  const uint32_t stride = static_cast<uint32_t>(trv::rowBytes(w, kPixelFormatRgb16));
  const uint32_t size = stride * static_cast<uint32_t>(h);
  const TRVStatus made = trv::createWritableDataSample(picture, nullptr, &size, &stride, 1, nullptr, nullptr);
  if (made != kStatusOk) return made;
  auto* out = static_cast<uint8_t*>((*picture)->getBuffer(0));
  std::memset(out, 0, size);
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* from = picture_.get() + size_t(r) * size_t(w) * kGpuPixelBytes;
    uint8_t* to = out + size_t(r) * stride;
    for (int32_t c = 0; c < w; ++c, from += kGpuPixelBytes, to += kOutPixelBytes) {
      // The clip has no alpha: every pixel is opaque.
      to[0] = static_cast<uint8_t>(kOpaque);
      to[1] = static_cast<uint8_t>(kOpaque >> 8);
      std::memcpy(to + 2, from, kGpuPixelBytes);
    }
  }
  return kStatusOk;
}

TRVStatus R3DParser::read(int32_t frame, TRVSample** out, int32_t mask) {
  if (out == nullptr) return kStatusWrongPointer;
  *out = nullptr;
  if (fileInfo_ == nullptr) return kStatusReadError;
  TRVDataSample* picture = nullptr;
  try {
    if ((mask & 1) != 0) {
      // A frame the clip does not hold is never handed to the decoder.
      if (frame < 0 || frame >= fileInfo_->getDuration()) return kStatusReadError;
      // Decodes made before a change of resolution cannot feed the GPU stage
      // of the new one: they are abandoned, and the wanted frame's is waited
      // out and decoded again.
      for (auto& [pendingFrame, job] : pending_)
        if ((frame != 0 && (pendingFrame < frame || int64_t{pendingFrame} >= int64_t{frame} + window_)) ||
            job->sdk.mode != mode())
          job->abandoned = true;
      if (auto stale = pending_.find(frame); stale != pending_.end() && stale->second->sdk.mode != mode()) {
        int32_t ignored = 0;
        TRVDataSample* data = nullptr;
        waitFor(frame, ignored, data);
        if (data != nullptr) data->release();
      }
      if (pending_.count(frame) == 0 && !submit(frame)) return kStatusReadError;
      prefetchFrames(frame);
      int32_t status = 0;
      TRVDataSample* cpu = nullptr;
      waitFor(frame, status, cpu);
      TRVStatus decoded = status == 0 ? decodePicture(cpu, &picture) : kStatusReadError;
      if (cpu != nullptr) cpu->release();
      if (decoded != kStatusOk) {
        if (picture != nullptr) picture->release();
        return decoded == kStatusOutOfMemory ? decoded : kStatusReadError;
      }
    }
    // The time code counts on from the clip's start, modulo 2^32 like the
    // sample's 32-bit count.
    const auto timecode =
        static_cast<int32_t>(static_cast<uint32_t>(frame) + static_cast<uint32_t>(fileInfo_->getTimecode()));
    const TRVStatus made = trv::createSample(out, picture, nullptr, nullptr, nullptr, 0, 0, fileInfo_->getTimebase(),
                                             frame, timecode);
    if (picture != nullptr) picture->release();
    return made;
  } catch (...) {
    if (picture != nullptr) picture->release();
    return kStatusOutOfMemory;
  }
}

}  // namespace vorlan::r3dreader
