#include "rdd6_info.h"

#include "trv/property.h"
#include "trv/property_ids.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/rdd6/rdd6_xml.h"

namespace vorlan::rdd6plugin {

TRVStatus RDD6Info::getProperty(TRVProperty* record) {
  if (record == nullptr) return kStatusWrongPointer;
  if (record->id() == kPropRdd6Metadata) {
    record->write<const void*>(kPropertyPayloadOffset, frame_.get());
  }
  return kStatusOk;
}

TRVStatus RDD6Info::saveXml(const wchar_t* path) {
  if (!isValid()) return kStatusWrongData;
  if (path == nullptr) return kStatusWrongPointer;
  try {
    // Nothing here may write to the process's output: the reasons of a
    // failure stay with the status.
    return rdd6::saveFrameXml(*frame_, pathToUtf8(path), nullptr) ? kStatusOk : kStatusWriteError;
  } catch (...) {
    return kStatusWriteError;
  }
}

void RDD6Info::load(const wchar_t* path) {
  auto frame = std::make_shared<rdd6::Frame>();
  if (rdd6::loadFrameXml(pathToUtf8(path), *frame, nullptr)) frame_ = std::move(frame);
}

}  // namespace vorlan::rdd6plugin
