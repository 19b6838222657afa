#pragma once
// The reader of Avid OP-Atom clips: one sample per frame with the picture
// as stored and the sound of every track interleaved in track order.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "trv/filter.h"
#include "trv/logger.h"
#include "trv/sample.h"
#include "trv/glue/ref_counted.h"

namespace vorlan::opatom {

class OpAtomReader;
class OpAtomFileInfo;

class OpAtomParser final : public trv::RefCounted<TRVReader> {
 public:
  OpAtomParser();

  const char* getName() override { return "op atom reader"; }
  TRVStatus getProperty(TRVProperty* record) override;
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus open(const wchar_t* path) override;
  TRVStatus seek(uint32_t* frame) override;
  TRVStatus read(int32_t frame, TRVSample** out, int32_t mask) override;

 private:
  ~OpAtomParser() override;

  TRVStatus openClip(const wchar_t* path);
  bool readSound(uint32_t frame, TRVDataSample** out);
  void log(const std::string& text, const char* function);

  std::shared_ptr<OpAtomReader> clip_;
  OpAtomFileInfo* fileInfo_ = nullptr;
  std::vector<uint8_t> soundScratch_;
  uint32_t pictureRowBytes_ = 1;
  TRVLogger* logger_ = nullptr;
};

}  // namespace vorlan::opatom
