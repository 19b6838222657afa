/*
 * Drives the encoder from outside and takes apart what leaves it. Sources and file infos go in as
 * property records with values at fixed byte offsets, frames as samples built around a CDP. A tap
 * appended to the encoder copies each frame's ANC bytes, which cdpOf and then tripletsOf cut down
 * to 3-byte triplets. Blocks are reference counted, and a source owns one reference to each of its
 * blocks, which lets it tell how many somebody else still holds.
 */
#include "encoder_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "trv/exports.h"
#include "trv/glue/captions.h"
#include "trv/glue/sample.h"
#include "trv/property_ids.h"
#include "vorlan/core/dynamic_library.h"
#include "vorlan/testsupport/run_program.h"

namespace encodertest {

TestBlock::TestBlock(int32_t mode, int32_t start, int32_t duration, std::vector<std::wstring> lines,
                     int32_t anchorPoint, int32_t column, int32_t row, int32_t window)
    : mode_(mode),
      start_(start),
      duration_(duration),
      anchorPoint_(anchorPoint),
      column_(column),
      row_(row),
      window_(window),
      lines_(std::move(lines)) {
  // Each attribute row gets one value per character, so its length matches getRowLength: opaque
  // white text on opaque black.
  for (const std::wstring& l : lines_) {
    zeros_.emplace_back(l.size(), 0);
    italics_.emplace_back(l.size(), 0);
    foregrounds_.emplace_back(l.size(), 0xFFFFFFFF);
    backgrounds_.emplace_back(l.size(), 0xFF000000);
  }
}

int32_t TestBlock::getMaxRowLength() {
  size_t longest = 0;
  for (const std::wstring& l : lines_) longest = std::max(longest, l.size());
  return static_cast<int32_t>(longest);
}

int32_t TestBlock::getRowLength(uint32_t i) {
  return i < lines_.size() ? static_cast<int32_t>(lines_[i].size()) : 0;
}

const wchar_t* TestBlock::getRowText(uint32_t i) {
  // With nullTexts set the text is null while getRowLength still reports the real length.
  return nullTexts || i >= lines_.size() ? nullptr : lines_[i].c_str();
}

// Points into the block's own storage, so it is good only while the block lives; a row past the
// end gives null.
const void* TestBlock::row(uint32_t i, const std::vector<std::vector<uint32_t>>& values) const {
  return i < values.size() ? values[i].data() : nullptr;
}

BlockSource::~BlockSource() {
  for (TestBlock* b : blocks_) b->release();
}

int32_t BlockSource::held() const {
  // One reference is the source's own, so any above it belongs to somebody else.
  const auto elsewhere = [](TestBlock* b) { return b->references() > 1; };
  return static_cast<int32_t>(std::count_if(blocks_.begin(), blocks_.end(), elsewhere));
}

TRVStatus BlockSource::getBlock(TRVCCBlock** out, uint32_t index) {
  if (out == nullptr || index >= blocks_.size()) return kStatusWrongPointer;
  // Counted before the new reference is added, so the block being asked for is not included on its
  // own account: a caller keeping all of four blocks brings this to 3.
  mostHeld = std::max(mostHeld, held());
  blocks_[index]->addRef();
  *out = blocks_[index];
  return kStatusOk;
}

TRVStatus Tap::setProperty(TRVProperty* record) {
  properties.push_back(record->id());
  return next_ != nullptr ? next_->setProperty(record) : 0;
}

TRVStatus Tap::process(TRVSample* sample) {
  // Each sample adds one entry to frames and one to anc, an empty one without a data part, so the
  // two stay in step.
  frames.push_back(sample->getFrameNumber());
  Bytes bytes;
  if (TRVDataSample* data = sample->getData()) {
    const auto* b = static_cast<const uint8_t*>(data->getBuffer(0));
    // Copied, because the caller releases the sample soon after.
    bytes.assign(b, b + data->getSize(0));
  }
  anc.push_back(std::move(bytes));
  return next_ != nullptr ? next_->process(sample) : 0;
}

TRVStatus Tap::endOfStream(int32_t flag, int32_t status) {
  return next_ != nullptr ? next_->endOfStream(flag, status) : 0;
}

namespace {

TRVFilter* made(const char* library, const char* factory) {
  vorlan::core::DynamicLibrary* lib = new vorlan::core::DynamicLibrary(
      (vorlan::test::distDir() / "plugins" / "plugin" / (std::string(library) + ".so")).string());
  auto create = lib->function<TRVCreateFilterFunction>(factory);
  TRVFilter* filter = nullptr;
  EXPECT_NE(create, nullptr) << library;
  if (create != nullptr) EXPECT_EQ(create(&filter), kStatusOk);
  return filter;  // the library stays loaded for the test's life
}

}  // namespace

TRVFilter* makeEncoder() { return made("trvccencoder", "CreateEncoder"); }

TRVStatus sendFileInfo(TRVFilter* filter, TRVFileInfo* info) {
  TRVProperty record = trv::makeProperty(kPropFileInfo);
  record.write<void*>(4, info);
  return filter->setProperty(&record);
}

TRVStatus sendInput(TRVFilter* filter, int32_t kind, int32_t index, TRVCaptionBlockSource* source) {
  TRVProperty record = trv::makeProperty(kPropCaptionInput);
  // The values are packed without gaps: two 4-byte numbers at 4 and 8, then the pointer at 12.
  record.write<int32_t>(4, kind);
  record.write<int32_t>(8, index);
  record.write<void*>(12, source);
  return filter->setProperty(&record);
}

Bytes cdpOf(const Bytes& anc) {
  int32_t offset = 0, size = 0;
  if (anc.empty() || trv::findCaptionAncPacket(anc.data(), static_cast<int32_t>(anc.size()), &offset, &size, nullptr) != 1)
    return {};
  return Bytes(anc.begin() + offset, anc.begin() + offset + size);
}

std::vector<Bytes> tripletsOf(const Bytes& cdp) {
  int32_t first = 0, count = 0;
  std::vector<Bytes> out;
  if (cdp.empty() || !trv::findCdpCcData(cdp.data(), static_cast<int32_t>(cdp.size()), &first, &count)) return out;
  // Triplet i starts 3 * i bytes after the first: for i = 1, bytes first + 3 up to first + 6.
  for (int32_t i = 0; i < count; ++i) out.emplace_back(cdp.begin() + first + 3 * i, cdp.begin() + first + 3 * i + 3);
  return out;
}

TRVSample* frameSample(int32_t frame, int32_t rateCode, const Bytes& pairs) {
  TRVDataSample* data = nullptr;
  if (!pairs.empty()) {
    // The last argument keeps the low 16 bits of the frame number, so frame 65536 would give 0.
    EXPECT_EQ(trv::createCaptionCDPSample(&data, nullptr, pairs.data(), rateCode, static_cast<uint16_t>(frame)),
              kStatusOk);
  }
  TRVSample* sample = nullptr;
  EXPECT_EQ(trv::createSample(&sample, nullptr, nullptr, data, nullptr, 0, 0, 1001, frame, frame), kStatusOk);
  // Drops the local reference; the data part goes on with the sample, which the caller releases.
  if (data != nullptr) data->release();
  return sample;
}

}  // namespace encodertest
