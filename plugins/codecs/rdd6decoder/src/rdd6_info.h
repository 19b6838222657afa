// The info object of one audio metadata frame: made by the decoder when it
// has settled, or read from the system's XML form. It never changes the
// frame it holds.
#pragma once

#include <memory>

#include "trv/filter.h"
#include "trv/glue/ref_counted.h"
#include "vorlan/rdd6/rdd6_frame.h"

namespace vorlan::rdd6plugin {

class RDD6Info final : public trv::RefCounted<TRVRDD6Info> {
 public:
  explicit RDD6Info(std::shared_ptr<const rdd6::Frame> frame = nullptr) : frame_(std::move(frame)) {}

  const char* getName() override { return "marloway rdd6 info"; }
  // 82: the frame (null without one) at offset 4.
  TRVStatus getProperty(TRVProperty* record) override;
  TRVStatus setProperty(TRVProperty*) override { return kStatusOk; }
  bool isValid() override { return frame_ != nullptr && frame_->complete(); }
  TRVStatus saveXml(const wchar_t* path) override;

  // Reads the XML file at path; a file that cannot be read or parsed leaves
  // the object without a frame.
  void load(const wchar_t* path);

 private:
  std::shared_ptr<const rdd6::Frame> frame_;
};

}  // namespace vorlan::rdd6plugin
