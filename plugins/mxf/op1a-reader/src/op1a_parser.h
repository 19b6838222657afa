#pragma once
// The reader of MXF OP1a files: one sample per frame with the coded
// picture and its index record, the frame's sound (interleaved PCM, AES3
// unpacked to PCM, or coded audio per track) and its ancillary packets.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "trv/filter.h"
#include "trv/logger.h"
#include "trv/sample.h"
#include "trv/glue/ref_counted.h"

namespace vorlan::op1a {

class Op1aReader;
class Op1aFileInfo;

class Op1aParser final : public trv::RefCounted<TRVReader> {
 public:
  Op1aParser();

  const char* getName() override { return "op1a reader"; }
  TRVStatus getProperty(TRVProperty* record) override;
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus open(const wchar_t* path) override;
  TRVStatus seek(uint32_t* frame) override;
  TRVStatus read(int32_t frame, TRVSample** out, int32_t mask) override;

 private:
  ~Op1aParser() override;

  bool readPicture(uint32_t frame);
  // Long-GOP AVC of variable size: frame 0's first 512 bytes lead every
  // picture; taken at the first picture read.
  void takePictureHeader();
  bool readSound(uint32_t frame, TRVDataSample** out);
  bool readPcm(uint32_t frame, TRVDataSample** out);
  bool readAes3(uint32_t frame, TRVDataSample** out);
  bool readCodedAudio(uint32_t frame, TRVDataSample** out);
  bool readAncillary(uint32_t frame);
  void answerGop(TRVProperty* record);
  void log(const std::string& text, const char* function);

  std::unique_ptr<Op1aReader> core_;
  Op1aFileInfo* fileInfo_ = nullptr;
  TRVDataSample* pictureSample_ = nullptr;
  TRVDataSample* dataSample_ = nullptr;
  std::vector<uint8_t> soundElement_;
  std::vector<uint8_t> pictureHeader_;
  bool pictureHeaderKnown_ = false;
  TRVLogger* logger_ = nullptr;
};

// SMPTE 331 AES3 element to little-endian PCM of bitsPerSample bits per
// channel (valid channels only). Empty for a damaged element; the sample
// count of the header is held to what the element holds.
std::vector<uint8_t> unpackAes3Element(const uint8_t* element, size_t length, int32_t bitsPerSample);

// SMPTE 436 ANC element to the engine's ancillary packet run (DID, SDID,
// line, DC, payload); packets whose counts leave the element end the run.
std::vector<uint8_t> ancPacketsOf436(const uint8_t* element, size_t length);

}  // namespace vorlan::op1a
