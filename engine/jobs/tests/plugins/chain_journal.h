#pragma once
// The shared memory of the chain tests: what the test plug-ins and the
// test's own stand-in stages saw, in order, and the scenario they act out.
// It lives in one shared library that the plug-ins and the test link, so
// every object made by the engine's loader writes into the same journal.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "trv/sdk.h"
#include "trv/glue/ref_counted.h"

#define CHAIN_JOURNAL_API __attribute__((visibility("default")))

namespace chaintest {

// What the test file info reports and where objects fail.
struct Scenario {
  int32_t codec = kCodecProRes;
  int32_t colorSpace = 1;
  int32_t wrapper = kWrapperMov;
  int32_t audioCodec = 0;
  int32_t audioChannels = 8;
  int32_t audioBits = 24;
  int32_t audioTracks = 1;
  int32_t audioSampleRate = 48000;
  int32_t width = 16;
  int32_t height = 8;
  int32_t interlaced = 0;
  int32_t duration = 5;
  int32_t captions = 0;
  int32_t timecode = 90000;
  int32_t rateNumerator = 25;
  int32_t rateDenominator = 1;
  std::string vendor = "other";
  // What the file info reports for files whose name holds "other" (-1: as
  // every file).
  int32_t otherTimebase = -1, otherWidth = -1, otherHeight = -1;
  int32_t otherAudioRate = -1, otherAudioChannels = -1, otherAudioBits = -1;
  std::string tapeId = "TAPE";
  // Objects (by name) whose factory makes nothing.
  std::set<std::string> refused;
  // name -> {frame number, status}: process answers the status there.
  std::map<std::string, std::pair<int32_t, TRVStatus>> failProcess;
  // name -> status answered for every frame (12 for example).
  std::map<std::string, TRVStatus> answerProcess;
  int32_t readFailAt = -1;
  TRVStatus readFailStatus = kStatusReadError;
  // The frame a reader answers 0 for without a sample.
  int32_t readNullAt = -1;
  // The length of the readers' closed GOPs.
  int32_t gopLength = 4;
  // A reader that waits in read until released (stop tests), for frames
  // from holdFrom on.
  std::atomic<bool> holdReads{false};
  std::atomic<int32_t> holdFrom{0};
};

class CHAIN_JOURNAL_API Journal {
 public:
  static Journal& get();

  void reset();
  void add(const std::string& name, const std::string& event);
  void keepRecord(const std::string& name, const TRVProperty& record);
  std::vector<std::string> lines();
  // The events of one object ("set 7", "process 0", ...), in order.
  std::vector<std::string> eventsOf(const std::string& name);
  // The ids of the records an object received with setProperty, in order.
  std::vector<int32_t> idsAt(const std::string& name);
  // The last record of an id an object received (zeroed when none).
  TRVProperty lastRecord(const std::string& name, int32_t id);
  // The order in which objects first saw a "process" event.
  std::vector<std::string> processOrder();

  std::atomic<int32_t> live{0};
  Scenario scenario;

  // Reads held by holdReads wait here.
  void waitReadRelease();
  void releaseReads();

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::vector<std::pair<std::string, std::string>> lines_;
  std::map<std::pair<std::string, int32_t>, TRVProperty> records_;
};

// The recording filter every test stage is: it records what reaches it and
// passes records, samples and the end of the stream to its next filter.
class CHAIN_JOURNAL_API Node : public trv::RefCounted<TRVFilter> {
 public:
  explicit Node(std::string name);
  ~Node() override;
  const char* getName() override { return name_.c_str(); }
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus getProperty(TRVProperty* record) override;
  TRVStatus append(TRVFilter* next) override;
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

 protected:
  std::string name_;
  TRVFilter* next_ = nullptr;
};

// The parallel filter's stand-in: its workers are held, records go to
// every worker and then down the chain; each frame goes through the first
// worker and then down the chain.
class CHAIN_JOURNAL_API ParallelNode final : public Node {
 public:
  ParallelNode() : Node("parallel") {}
  ~ParallelNode() override;
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus process(TRVSample* sample) override;

 private:
  std::vector<TRVFilter*> workers_;
};

// A writer that adds one byte per frame to the file it was made for and
// closes it at the end of the stream.
class CHAIN_JOURNAL_API WriterNode final : public Node {
 public:
  explicit WriterNode(const wchar_t* path);
  ~WriterNode() override;
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

 private:
  FILE* file_ = nullptr;
};

// The tool's sink: records, and lets the test wait for the end.
class CHAIN_JOURNAL_API Sink final : public Node {
 public:
  Sink() : Node("sink") {}
  TRVStatus endOfStream(int32_t flag, int32_t status) override;
  // The final status once the end arrived.
  int32_t waitEnd();
  // The final status once count ends arrived.
  int32_t waitEnds(int32_t count);
  int32_t ends();

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  int32_t ends_ = 0;
  int32_t status_ = -1;
};

CHAIN_JOURNAL_API TRVStatus makeFileInfo(TRVFileInfo** out, const wchar_t* path = nullptr);
CHAIN_JOURNAL_API TRVStatus makeReader(TRVReader** out, const std::string& name);
CHAIN_JOURNAL_API TRVStatus makeGopReader(TRVReader** out);

}  // namespace chaintest
