/*
 * Builds samples, records what reaches the end of a chain and wraps single values in property
 * records, so that tests can drive a filter directly. The recorder copies the ancillary bytes as
 * each sample arrives, because it keeps only bare pointers to the samples. Its settable answer
 * shows whether a filter hands the next one's status back.
 */
#include "rdd6_chain_testing.h"

#include <cstring>

#include "trv/glue/sample.h"
#include "trv/property.h"

namespace rdd6test {

TRVSample* makeSample(const Bytes* anc, int32_t frameNumber, bool video) {
  TRVDataSample* data = nullptr;
  // Null gives a sample without a data part, while empty bytes give a data part of size 0.
  if (anc != nullptr) {
    const uint32_t size = static_cast<uint32_t>(anc->size());
    trv::createDataSample(&data, nullptr, &size, &size, 1, nullptr, nullptr);
    if (size > 0) std::memcpy(data->getBuffer(0), anc->data(), size);
  }
  TRVDataSample* picture = nullptr;
  if (video) {
    const uint32_t size = 64;
    trv::createDataSample(&picture, nullptr, &size, &size, 1, nullptr, nullptr);
    std::memset(picture->getBuffer(0), 0x5A, size);
  }
  TRVSample* sample = nullptr;
  trv::createSample(&sample, picture, nullptr, data, nullptr, 1, 0, 1, frameNumber, frameNumber);
  trv::safeRelease(&data);
  trv::safeRelease(&picture);
  return sample;
}

Bytes ancOf(TRVSample* sample) {
  TRVDataSample* data = sample != nullptr ? sample->getData() : nullptr;
  if (data == nullptr || data->getBuffer(0) == nullptr) return {};
  const auto* b = static_cast<const uint8_t*>(data->getBuffer(0));
  return Bytes(b, b + data->getSize(0));
}

TRVStatus Recorder::setProperty(TRVProperty* record) {
  // A null record is noted as -1, so the call still shows.
  properties.push_back(record != nullptr ? record->id() : -1);
  return answer;
}

TRVStatus Recorder::process(TRVSample* sample) {
  samples.push_back(sample);
  anc.push_back(ancOf(sample));
  frameNumbers.push_back(sample != nullptr ? sample->getFrameNumber() : -1);
  return answer;
}

TRVStatus Recorder::endOfStream(int32_t, int32_t) {
  ++ends;
  return answer;
}

int Recorder::count(int32_t id) const {
  int n = 0;
  for (int32_t p : properties) n += p == id;
  return n;
}

void Warnings::log(int32_t level, const char* text, const void*, const char* function, int32_t) {
  // One line reads "level function: text", and the decoder test matches that prefix, so the format
  // must stay.
  lines.push_back(std::to_string(level) + " " + (function ? function : "") + ": " + (text ? text : ""));
}

bool Warnings::has(const std::string& part) const {
  for (const auto& l : lines) {
    if (l.find(part) != std::string::npos) return true;
  }
  return false;
}

TRVStatus sendPointer(TRVFilter* filter, int32_t id, const void* pointer) {
  TRVProperty record = trv::makeProperty(id);
  record.write<const void*>(kPropertyPayloadOffset, pointer);
  return filter->setProperty(&record);
}

TRVStatus sendByte(TRVFilter* filter, int32_t id, uint8_t value) {
  TRVProperty record = trv::makeProperty(id);
  record.write<uint8_t>(kPropertyPayloadOffset, value);
  return filter->setProperty(&record);
}

TRVStatus ask(TRVFilter* filter, int32_t id, void** pointer) {
  TRVProperty record = trv::makeProperty(id);
  const TRVStatus status = filter->getProperty(&record);
  // Read whatever the status was, so callers should use the pointer only after an answer of 0.
  if (pointer != nullptr) *pointer = record.read<void*>(kPropertyPayloadOffset);
  return status;
}

}  // namespace rdd6test
