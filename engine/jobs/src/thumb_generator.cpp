// The thumbnail generator: decodes one frame, converts and scales it and
// hands the picture back, on the caller's thread. The null renderer at the
// end of its conversion chain keeps the last picture.
#include <cstdint>
#include <new>

#include "trv/glue/ref_counted.h"
#include "trv/glue/sample.h"
#include "vorlan/jobs/job_parts.h"
#include "vorlan/jobs/jobs.h"

namespace vorlan::jobs {
namespace {

class ThumbGenerator;

class TRVNullRenderer final : public trv::RefCounted<TRVFilter> {
 public:
  explicit TRVNullRenderer(ThumbGenerator* generator) : generator_(generator) {}
  const char* getName() override { return "marloway null renderer"; }
  TRVStatus setProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus append(TRVFilter*) override { return kStatusOk; }
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t, int32_t) override { return kStatusOk; }

 private:
  ThumbGenerator* generator_;  // not counted: the generator owns the chain
};

class ThumbGenerator final : public trv::RefCounted<TRVThumbGenerator> {
 public:
  ThumbGenerator(TRVReader* source, TRVFilter* conversion) {
    trv::holdReference(source_, source);
    trv::holdReference(conversion_, conversion);
  }
  ~ThumbGenerator() override {
    trv::safeRelease(&last_);
    trv::safeRelease(&conversion_);
    trv::safeRelease(&source_);
  }

  TRVStatus bindRenderer() {
    TRVNullRenderer* renderer = new (std::nothrow) TRVNullRenderer(this);
    if (!renderer) return kStatusOutOfMemory;
    const TRVStatus status = conversion_->append(renderer);
    renderer->release();
    return status;
  }

  const char* getName() override { return "marloway thumb generator"; }

  TRVStatus generate(TRVDataSample** out, uint32_t frame, int32_t width, int32_t height,
                     int32_t pixelFormat) override {
    if (!out || width == 0 || height == 0) return kStatusWrongData;
    // Readers number frames in int32, and a movie's reader gives the
    // pictures before its edit for negative numbers: a frame past the last
    // int32 number is refused, never read as one of those.
    if (frame > uint32_t{INT32_MAX}) return kStatusWrongData;
    Record size(kPropOutputSize);
    conversion_->setProperty(size.at(4, width).at(8, height).at(12, 0));
    Record format(kPropOutputPixelFormat);
    conversion_->setProperty(format.value64(pixelFormat));
    Held<TRVSample> read;
    const TRVStatus readStatus = source_->read(static_cast<int32_t>(frame), read.out(), 1);
    if (readStatus != kStatusOk) return readStatus;
    if (!read) return kStatusOk;
    const TRVStatus status = conversion_->process(read.get());
    if (last_) {
      last_->addRef();
      *out = last_;
      return status;
    }
    return trv::createVideoDataSample(out, nullptr, width, height, pixelFormat);
  }

  void keep(TRVDataSample* picture) { trv::holdReference(last_, picture); }

 private:
  TRVReader* source_ = nullptr;
  TRVFilter* conversion_ = nullptr;
  TRVDataSample* last_ = nullptr;
};

TRVStatus TRVNullRenderer::process(TRVSample* sample) {
  if (!sample) return kStatusWrongPointer;
  // A frame without a picture keeps nothing: the last picture stays.
  if (sample->getVideo()) generator_->keep(sample->getVideo());
  return kStatusOk;
}

}  // namespace

TRVStatus createThumbGenerator(TRVThumbGenerator** out, TRVReader* source, TRVFilter* conversion) {
  if (!out || !source || !conversion) return kStatusWrongPointer;
  ThumbGenerator* generator = new (std::nothrow) ThumbGenerator(source, conversion);
  *out = generator;
  if (!generator) return kStatusOutOfMemory;
  if (generator->bindRenderer() == kStatusOutOfMemory) {
    generator->release();
    *out = nullptr;
    return kStatusOutOfMemory;
  }
  return kStatusOk;
}

}  // namespace vorlan::jobs
