#pragma once
// What the adaptor and pass-through plug-in tests share: the plug-ins
// loaded by the engine's loader from a folder of their own, a recording
// sink at the end of a chain, samples made from bytes, and counts of live
// test objects and of the process's threads.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "trv/file_info.h"
#include "trv/filter.h"
#include "trv/glue/ref_counted.h"
#include "trv/lib.h"
#include "trv/property.h"
#include "trv/sample.h"

namespace vorlan::adaptortest {

using Bytes = std::vector<uint8_t>;

// A plug-in library of the test folder's CreateLibInfo: its (kind, sub
// type) entries; `status` gets the export's answer, and the answer for a
// null out pointer when asked.
struct LibEntries {
  TRVStatus status = kStatusNotInitialized;
  TRVStatus nullOutStatus = kStatusNotInitialized;
  std::vector<std::pair<int32_t, int32_t>> entries;
  std::string name;
};
LibEntries libEntries(const std::string& library);

// Test objects alive in the process, counted by every TestObject.
std::atomic<int32_t>& liveTestObjects();

template <typename Interface>
class TestObject : public trv::RefCounted<Interface> {
 public:
  TestObject() { liveTestObjects().fetch_add(1); }

 protected:
  ~TestObject() override { liveTestObjects().fetch_sub(1); }
};

// The ids of this process's threads (the entries of /proc/self/task). A
// joined thread may still be listed for a moment while the kernel reaps
// it, so tests follow threads by id rather than count them.
std::set<int32_t> threadIds();
// The threads listed now that `before` does not hold.
std::set<int32_t> threadsSince(const std::set<int32_t>& before);
// Waits until none of the threads is listed any more (true), at most 10 s.
bool waitForThreadsGone(const std::set<int32_t>& threads);

// The engine's loader over the folder of the plug-ins under test.
class Plugins {
 public:
  Plugins();
  ~Plugins();
  TRVLibLoader* loader() const { return loader_; }
  TRVReader* reader(int32_t fileKind, const wchar_t* path = nullptr) const;
  TRVFilter* filter(int32_t filterType) const;
  TRVFilter* decoder(int32_t codec) const;
  TRVFilter* encoder(int32_t codec) const;
  TRVFilter* codedEditor(int32_t codec) const;

 private:
  TRVLibLoader* loader_ = nullptr;
};

// The last filter of a chain: keeps what reaches it, from any thread.
class Sink final : public TestObject<TRVFilter> {
 public:
  struct Received {
    int32_t frameNumber;
    int32_t type;
    Bytes video;
  };
  const char* getName() override { return "test sink"; }
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus getProperty(TRVProperty*) override { return kStatusUnsupportedProperty; }
  TRVStatus append(TRVFilter*) override { return kStatusOk; }
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

  // What process answers for a frame number (0 otherwise).
  void failAt(int32_t frameNumber, TRVStatus status);

  std::vector<Received> received() const;
  std::vector<int32_t> frameNumbers() const;
  std::vector<int32_t> propertyIds() const;
  std::vector<std::pair<int32_t, int32_t>> ends() const;
  int32_t nullSamples() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  std::vector<int32_t> propertyIds_;
  std::vector<std::pair<int32_t, int32_t>> ends_;
  int32_t nullSamples_ = 0;
  int32_t failFrame_ = -1;
  TRVStatus failStatus_ = kStatusOk;
};

// A file info that tells a reader's codec, essence length and start offset;
// everything else answers nothing.
class ScriptedFileInfo final : public TestObject<TRVFileInfo> {
 public:
  int32_t codec = 0;
  int32_t essenceDuration = 0;
  int32_t startOffset = 0;
  const char* getName() override { return "scripted file info"; }
  bool open(const wchar_t*) override { return true; }
  int32_t getWidth() override { return 0; }
  int32_t getHeight() override { return 0; }
  int32_t getAspectRatioNumerator() override { return 0; }
  int32_t getAspectRatioDenominator() override { return 0; }
  int32_t getPixelAspectRatio() override { return 0; }
  int32_t getAfd() override { return 0; }
  int32_t getRateNumerator() override { return 0; }
  int32_t getRateDenominator() override { return 0; }
  int32_t getColorSpace() override { return 0; }
  int32_t getCodec() override { return codec; }
  int32_t getQuality() override { return 0; }
  int32_t getFourCC() override { return 0; }
  int32_t getCaptions() override { return 0; }
  int32_t getDuration() override { return essenceDuration - startOffset; }
  int32_t getEssenceDuration() override { return essenceDuration; }
  int32_t getStartOffset() override { return startOffset; }
  int32_t getWrapper() override { return 0; }
  int32_t getBitrate() override { return 0; }
  int32_t getTimecode() override { return 0; }
  int32_t getTimebase() override { return 0; }
  int32_t getDropFlag() override { return 0; }
  int32_t isInterlaced() override { return 0; }
  int32_t getFieldDominance() override { return 0; }
  int32_t getStreamId(int32_t, int32_t) override { return 0; }
  int32_t getStreamValue(int32_t, int32_t) override { return 0; }
  const char* getStreamName(int32_t, int32_t) override { return ""; }
  int32_t getColorPrimaries() override { return 0; }
  int32_t getTransferCharacteristics() override { return 0; }
  int32_t getMatrixCoefficients() override { return 0; }
  float getGamma() override { return 1.0f; }
  int32_t getLeftPadding() override { return 0; }
  int32_t getRightPadding() override { return 0; }
  int32_t getTopPadding() override { return 0; }
  int32_t getBottomPadding() override { return 0; }
  int32_t getColorRange() override { return 0; }
  bool getVideoTrackFlag() override { return true; }
  int32_t getAudioChannels() override { return 0; }
  int32_t getAudioTracks() override { return 0; }
  const char* getTrackName(int32_t) override { return ""; }
  int32_t getAudioCodec() override { return 0; }
  int32_t getTrackCodec(int32_t) override { return 0; }
  int32_t getAudioBitsPerSample() override { return 0; }
  int32_t getAudioSampleRate() override { return 0; }
  int32_t getEndianness() override { return 0; }
  int32_t getAudioType() override { return 0; }
  int32_t getChannelType(int32_t) override { return 0; }
  const char* getTapeId() override { return ""; }
  int32_t getChannelsInTrack(int32_t) override { return 0; }
  int32_t getTcTimebase() override { return 0; }
  const char* getVendor() override { return ""; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusUnsupportedProperty; }
  TRVStatus setProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus getDPPInfo(TRVDPPInfo**) override { return 3; }
};

// A sample whose video part holds bytes (no video part when empty).
TRVSample* makeSample(int32_t frameNumber, const Bytes& video = {}, int32_t type = 0);
// The bytes of a sample's first video buffer (its used size).
Bytes videoBytes(TRVSample* sample);

// The MD5 of bytes as lower-case hexadecimal.
std::string md5(const Bytes& bytes);

// ffprobe's packets of the first video stream in file order.
struct Packet {
  bool key;
  std::string md5;
};
std::vector<Packet> probePackets(const std::filesystem::path& file);

// Holds one reference on a sample for a scope.
struct SampleRef {
  TRVSample* sample = nullptr;
  SampleRef() = default;
  explicit SampleRef(TRVSample* s) : sample(s) {}
  SampleRef(const SampleRef&) = delete;
  SampleRef& operator=(const SampleRef&) = delete;
  ~SampleRef() { trv::safeRelease(&sample); }
  TRVSample** out() {
    trv::safeRelease(&sample);
    return &sample;
  }
  TRVSample* operator->() const { return sample; }
};

// A record holding a pointer payload at 4 (source reader, decoder chain, worker).
TRVProperty pointerProperty(int32_t id, const void* pointer);
TRVProperty valueProperty(int32_t id, int32_t value);

}  // namespace vorlan::adaptortest
