#pragma once
// Test doubles that the loader's test plug-ins hand out. Each records the
// ids of the property records it receives; a query with kRecordedIdsQuery
// writes them back as text ("47,92"), and file infos add them to their
// vendor text ("name|47,92").
#include <cstring>
#include <string>
#include <vector>

#include "trv/sdk.h"
#include "trv/glue/ref_counted.h"

namespace trvtest {

inline constexpr int32_t kRecordedIdsQuery = 100000;

class Recorder {
 public:
  void record(const TRVProperty* p) {
    if (!ids_.empty()) ids_ += ',';
    ids_ += std::to_string(p->id());
    if (p->id() == kPropLogger) {
      TRVLogger* logger = p->get<trv::prop::Logger>().value;
      trv::holdReference(logger_, logger);
    }
    // Values that tests check ride along: pixel format and writer kind.
    if (p->id() == kPropPixelFormat || p->id() == kPropWriterKind) ids_ += "=" + std::to_string(p->value32());
  }
  bool answer(TRVProperty* p) const {
    if (p->id() != kRecordedIdsQuery) return false;
    std::memcpy(p->bytes + 4, ids_.c_str(), std::min(ids_.size() + 1, kPropertyRecordSize - 4));
    return true;
  }
  const std::string& ids() const { return ids_; }
  void dropLogger() {
    if (logger_) logger_->release();
    logger_ = nullptr;
  }
  TRVLogger* logger() const { return logger_; }

 private:
  std::string ids_;
  TRVLogger* logger_ = nullptr;
};

class TestLibInfo final : public trv::RefCounted<TRVLibInfo> {
 public:
  TestLibInfo(std::vector<int32_t> kinds, std::vector<int32_t> subTypes)
      : kinds_(std::move(kinds)), subTypes_(std::move(subTypes)) {}
  const char* getName() override { return "libinfo class"; }
  int32_t getCount() override { return static_cast<int32_t>(kinds_.size()); }
  int32_t getKind(uint32_t i) override { return kinds_[i]; }
  int32_t getSubType(uint32_t i) override { return subTypes_[i]; }

 private:
  std::vector<int32_t> kinds_, subTypes_;
};

class TestFileInfo final : public trv::RefCounted<TRVFileInfo> {
 public:
  TestFileInfo(const char* name, bool opens) : name_(name), opens_(opens) {}
  ~TestFileInfo() override { recorder_.dropLogger(); }
  const char* getName() override { return "test file info"; }
  bool open(const wchar_t* path) override {
    if (recorder_.logger()) recorder_.logger()->log(kLogInfo, ("open tried by " + name_).c_str(), this, "TestFileInfo::open", 1);
    return opens_ && path;
  }
  int32_t getWidth() override { return 0; }
  int32_t getHeight() override { return 0; }
  int32_t getAspectRatioNumerator() override { return 0; }
  int32_t getAspectRatioDenominator() override { return 0; }
  int32_t getPixelAspectRatio() override { return 0; }
  int32_t getAfd() override { return 0; }
  int32_t getRateNumerator() override { return 0; }
  int32_t getRateDenominator() override { return 0; }
  int32_t getColorSpace() override { return 0; }
  int32_t getCodec() override { return 0; }
  int32_t getQuality() override { return 0; }
  int32_t getFourCC() override { return 0; }
  int32_t getCaptions() override { return 0; }
  int32_t getDuration() override { return 0; }
  int32_t getEssenceDuration() override { return 0; }
  int32_t getStartOffset() override { return 0; }
  int32_t getWrapper() override { return 0; }
  int32_t getBitrate() override { return 0; }
  int32_t getTimecode() override { return 0; }
  int32_t getTimebase() override { return 0; }
  int32_t getDropFlag() override { return 0; }
  int32_t isInterlaced() override { return 0; }
  int32_t getFieldDominance() override { return 0; }
  int32_t getStreamId(int32_t, int32_t) override { return -1; }
  int32_t getStreamValue(int32_t, int32_t) override { return 0; }
  const char* getStreamName(int32_t, int32_t) override { return nullptr; }
  int32_t getColorPrimaries() override { return 0; }
  int32_t getTransferCharacteristics() override { return 0; }
  int32_t getMatrixCoefficients() override { return 0; }
  float getGamma() override { return 0; }
  int32_t getLeftPadding() override { return 0; }
  int32_t getRightPadding() override { return 0; }
  int32_t getTopPadding() override { return 0; }
  int32_t getBottomPadding() override { return 0; }
  int32_t getColorRange() override { return 0; }
  bool getVideoTrackFlag() override { return false; }
  int32_t getAudioChannels() override { return 0; }
  int32_t getAudioTracks() override { return 0; }
  const char* getTrackName(int32_t) override { return nullptr; }
  int32_t getAudioCodec() override { return 0; }
  int32_t getTrackCodec(int32_t) override { return 0; }
  int32_t getAudioBitsPerSample() override { return 0; }
  int32_t getAudioSampleRate() override { return 0; }
  int32_t getEndianness() override { return 0; }
  int32_t getAudioType() override { return 0; }
  int32_t getChannelType(int32_t) override { return -1; }
  const char* getTapeId() override { return ""; }
  int32_t getChannelsInTrack(int32_t) override { return 0; }
  int32_t getTcTimebase() override { return 0; }
  const char* getVendor() override {
    vendor_ = name_ + "|" + recorder_.ids();
    return vendor_.c_str();
  }
  TRVStatus getProperty(TRVProperty* p) override {
    return p && recorder_.answer(p) ? kStatusOk : kStatusUnsupportedProperty;
  }
  TRVStatus setProperty(TRVProperty* p) override {
    if (!p) return kStatusWrongPointer;
    recorder_.record(p);
    return kStatusOk;
  }
  TRVStatus getDPPInfo(TRVDPPInfo** out) override {
    if (out) *out = nullptr;
    return kStatusUnsupportedFile;
  }

 private:
  std::string name_;
  bool opens_;
  Recorder recorder_;
  std::string vendor_;
};

class TestNdiFinder final : public TRVNDIFinder {
 public:
  void addIp(const char*) override {}
  void removeIp(const char*) override {}
  void setIps(const char* const*, uint32_t) override {}
};

class TestReader final : public trv::RefCounted<TRVReader> {
 public:
  explicit TestReader(TRVNDIFinder* finder = nullptr) : finder_(finder) {}
  ~TestReader() override { recorder_.dropLogger(); }
  const char* getName() override { return "test reader"; }
  TRVStatus getProperty(TRVProperty* p) override {
    if (!p) return kStatusWrongPointer;
    if (recorder_.answer(p)) return kStatusOk;
    if (p->id() == kPropNdiFinder && finder_) {
      p->put(trv::prop::NdiFinder{.value = finder_});
      return kStatusOk;
    }
    return kStatusUnsupportedProperty;
  }
  TRVStatus setProperty(TRVProperty* p) override {
    if (!p) return kStatusWrongPointer;
    recorder_.record(p);
    return kStatusOk;
  }
  TRVStatus open(const wchar_t*) override { return kStatusOk; }
  TRVStatus seek(uint32_t* frame) override { return frame ? kStatusOk : kStatusWrongPointer; }
  TRVStatus read(int32_t, TRVSample** out, int32_t) override {
    if (!out) return kStatusWrongPointer;
    *out = nullptr;
    return kStatusReadError;
  }

 private:
  TRVNDIFinder* finder_;
  Recorder recorder_;
};

class TestMisc final : public trv::RefCounted<TRVMisc> {
 public:
  ~TestMisc() override { recorder_.dropLogger(); }
  const char* getName() override { return "test misc"; }
  TRVStatus getProperty(TRVProperty* p) override {
    return p && recorder_.answer(p) ? kStatusOk : kStatusUnsupportedProperty;
  }
  TRVStatus setProperty(TRVProperty* p) override {
    if (!p) return kStatusWrongPointer;
    recorder_.record(p);
    return kStatusOk;
  }

 private:
  Recorder recorder_;
};

class TestFilter final : public trv::RefCounted<TRVFilter> {
 public:
  ~TestFilter() override { recorder_.dropLogger(); }
  const char* getName() override { return "test filter"; }
  TRVStatus setProperty(TRVProperty* p) override {
    if (!p) return kStatusWrongPointer;
    recorder_.record(p);
    return kStatusOk;
  }
  TRVStatus getProperty(TRVProperty* p) override {
    return p && recorder_.answer(p) ? kStatusOk : kStatusUnsupportedProperty;
  }
  TRVStatus append(TRVFilter*) override { return kStatusOk; }
  TRVStatus process(TRVSample* s) override { return s ? kStatusOk : kStatusWrongPointer; }
  TRVStatus endOfStream(int32_t, int32_t) override { return kStatusOk; }

 private:
  Recorder recorder_;
};

// The factory body shared by every test export: 2 for a null out.
template <typename T, typename... Args>
TRVStatus make(T** out, Args&&... args) {
  if (!out) return kStatusWrongPointer;
  *out = new T(std::forward<Args>(args)...);
  return kStatusOk;
}

}  // namespace trvtest
