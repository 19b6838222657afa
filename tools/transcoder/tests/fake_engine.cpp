// A stand-in for libtrvcore.so that the media tools load from their own
// folder in tests: the source's file info comes from VORLAN_FAKE_FILEINFO
// ("getWidth=1920 getHeight=1080 ..."), every call on a job (transcode,
// rewrap, trim, restripe, metadata edit) is appended as one line to VORLAN_FAKE_ENGINE_LOG,
// and a started job ends at once with status VORLAN_FAKE_END_STATUS
// (default 0). VORLAN_FAKE_NO_JOB=<status> makes the job request fail,
// VORLAN_FAKE_NO_START=<status> an extract job's start and
// VORLAN_FAKE_LUT_STATUS=<status> a transcode job's LUT path. The caption
// editor: fake_cc_editor.h.
// DPP records and the DPP editor: fake_dpp.h.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fake_cc_editor.h"
#include "fake_dpp.h"
#include "fake_metadata_records.h"
#include "trv/core.h"
#include "trv/file_info.h"
#include "trv/filter.h"
#include "trv/jobs.h"
#include "trv/logger.h"
#include "vorlan/common/text_encoding.h"

namespace {

// Returns a copy, so the result does not depend on the environment staying unchanged. The fallback
// applies only to an unset variable.
std::string env(const char* name, const char* fallback = "") {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

// Opens, appends and closes for each line, so the log is complete up to the last call at any
// moment and shares its order with the lines fake_dpp.cpp appends to the same file.
void record(const std::string& line) {
  std::ofstream(env("VORLAN_FAKE_ENGINE_LOG"), std::ios::app) << line << "\n";
}

// Writes the name and then each argument after a space: call("start", 0, 250) logs "start 0 250".
// A bool prints as 1 or 0. A uint8_t would print as a character, so callers turn it into an int
// first. A null char pointer must not be passed.
template <typename... Args>
void call(const char* name, Args... args) {
  std::ostringstream line;
  line << name;
  ((line << ' ' << args), ...);
  record(line.str());
}

template <typename T>
class Counted : public T {
 public:
  void addRef() override { ++count_; }
  int32_t release() override {
    // The count is kept in a local because the object may be gone by the time it is returned.
    const int32_t left = --count_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Counted() = default;
  int32_t count_ = 1;
};

// Most getters look up their own name among the "name=value" words read at construction. A name
// that was not given answers 0, or an empty text, so a test lists just the values it cares about.
class FakeFileInfo final : public Counted<TRVFileInfo> {
 public:
  // A path with "source" in its name takes VORLAN_FAKE_SOURCE_FILEINFO over
  // the common values.
  explicit FakeFileInfo(const std::string& path = "") {
    // The order gives the precedence: a word read later replaces an earlier one of the same name.
    // With getWidth=1920 in the common values and getWidth=1280 for the source, a "source" path
    // answers 1280 and keeps the other common values.
    read(env("VORLAN_FAKE_FILEINFO"));
    if (path.find("source") != std::string::npos) read(env("VORLAN_FAKE_SOURCE_FILEINFO"));
  }
  const char* getName() override { return "fake file info"; }
  // Succeeds without touching the path, since the values are already in place.
  bool open(const wchar_t*) override { return true; }
  int32_t getWidth() override { return value("getWidth"); }
  int32_t getHeight() override { return value("getHeight"); }
  int32_t getAspectRatioNumerator() override { return value("getAspectRatioNumerator"); }
  int32_t getAspectRatioDenominator() override { return value("getAspectRatioDenominator"); }
  int32_t getPixelAspectRatio() override { return value("getPixelAspectRatio"); }
  int32_t getAfd() override { return value("getAfd"); }
  int32_t getRateNumerator() override { return value("getRateNumerator"); }
  int32_t getRateDenominator() override { return value("getRateDenominator"); }
  int32_t getColorSpace() override { return value("getColorSpace"); }
  int32_t getCodec() override { return value("getCodec"); }
  int32_t getQuality() override { return value("getQuality"); }
  int32_t getFourCC() override { return value("getFourCC"); }
  int32_t getCaptions() override { return value("getCaptions"); }
  int32_t getDuration() override { return value("getDuration"); }
  int32_t getEssenceDuration() override { return value("getEssenceDuration"); }
  int32_t getStartOffset() override { return value("getStartOffset"); }
  int32_t getWrapper() override { return value("getWrapper"); }
  int32_t getBitrate() override { return value("getBitrate"); }
  int32_t getTimecode() override { return value("getTimecode"); }
  int32_t getTimebase() override { return value("getTimebase"); }
  int32_t getDropFlag() override { return value("getDropFlag"); }
  int32_t isInterlaced() override { return value("isInterlaced"); }
  int32_t getFieldDominance() override { return value("getFieldDominance"); }
  // Stream queries answer 0 for any index and do not consult the variables.
  int32_t getStreamId(int32_t, int32_t) override { return 0; }
  int32_t getStreamValue(int32_t, int32_t) override { return 0; }
  const char* getStreamName(int32_t, int32_t) override { return text("getStreamName"); }
  int32_t getColorPrimaries() override { return value("getColorPrimaries"); }
  int32_t getTransferCharacteristics() override { return value("getTransferCharacteristics"); }
  int32_t getMatrixCoefficients() override { return value("getMatrixCoefficients"); }
  // Fixed, unlike its neighbours: a getGamma word in the variables has no effect.
  float getGamma() override { return 2.2f; }
  int32_t getLeftPadding() override { return value("getLeftPadding"); }
  int32_t getRightPadding() override { return value("getRightPadding"); }
  int32_t getTopPadding() override { return value("getTopPadding"); }
  int32_t getBottomPadding() override { return value("getBottomPadding"); }
  int32_t getColorRange() override { return value("getColorRange"); }
  bool getVideoTrackFlag() override { return value("getVideoTrackFlag") != 0; }
  int32_t getAudioChannels() override { return value("getAudioChannels"); }
  int32_t getAudioTracks() override { return value("getAudioTracks"); }
  const char* getTrackName(int32_t) override { return text("getTrackName"); }
  int32_t getAudioCodec() override { return value("getAudioCodec"); }
  // The index becomes part of the key, so track 1 is set with "getTrackCodec1=...". The plain name
  // without an index is not looked up.
  int32_t getTrackCodec(int32_t i) override { return value("getTrackCodec" + std::to_string(i)); }
  int32_t getAudioBitsPerSample() override { return value("getAudioBitsPerSample"); }
  int32_t getAudioSampleRate() override { return value("getAudioSampleRate"); }
  int32_t getEndianness() override { return value("getEndianness"); }
  int32_t getAudioType() override { return value("getAudioType"); }
  int32_t getChannelType(int32_t i) override { return value("getChannelType" + std::to_string(i)); }
  const char* getTapeId() override { return text("getTapeId"); }
  int32_t getChannelsInTrack(int32_t i) override { return value("getChannelsInTrack" + std::to_string(i)); }
  int32_t getTcTimebase() override { return value("getTcTimebase"); }
  const char* getVendor() override { return text("getVendor"); }
  // Properties are not supported in either direction: both calls answer 8 and leave the argument
  // alone.
  TRVStatus getProperty(TRVProperty*) override { return 8; }
  TRVStatus setProperty(TRVProperty*) override { return 8; }
  // The DPP record has its own variable, so it is the same for each path, whether "source" is in
  // the name or not.
  TRVStatus getDPPInfo(TRVDPPInfo** out) override { return fake::makeDppInfo(out); }
 private:
  // Words are separated by white space, so a value cannot contain a space. A word without '=' is
  // ignored, and a value may itself contain '=' because the split is at the first one.
  void read(const std::string& text) {
    std::istringstream words(text);
    for (std::string word; words >> word;) {
      const size_t equals = word.find('=');
      if (equals != std::string::npos) values_[word.substr(0, equals)] = word.substr(equals + 1);
    }
  }
  // Values are read as decimal, so codes such as getFourCC have to be given as decimal numbers.
  int32_t value(const std::string& key) const {
    const auto it = values_.find(key);
    return it == values_.end() ? 0 : std::atoi(it->second.c_str());
  }
  // The pointer refers to the stored string and stays good while this object lives, as the map is
  // filled only during construction.
  const char* text(const std::string& key) const {
    const auto it = values_.find(key);
    return it == values_.end() ? "" : it->second.c_str();
  }
  std::map<std::string, std::string> values_;
};

// A transcode job that logs its settings and does no work. The settings are not kept or checked,
// so the log is the one place where a test can see them, in the order they were made.
class FakeTranscoder final : public Counted<TRVTranscoder> {
 public:
  // The job holds a reference to the sink until it is destroyed. A clip folder that is not empty
  // makes start write files; otherwise the job leaves the disk alone.
  FakeTranscoder(TRVFilter* sink, std::filesystem::path clipFolder) : sink_(sink), clipFolder_(std::move(clipFolder)) {
    sink_->addRef();
  }
  ~FakeTranscoder() override {
    // Written when the last reference goes, so a job that is still held somewhere shows up as a
    // missing "release" line.
    call("release");
    sink_->release();
  }
  const char* getName() override { return "fake transcoder"; }
  TRVStatus start(uint32_t firstFrame, uint32_t frameCount) override {
    call("start", firstFrame, frameCount);
    // An OP-Atom job writes its clip's files into a folder at the target path.
    if (!clipFolder_.empty()) {
      // An existing folder is fine here; one that cannot be made throws.
      std::filesystem::create_directories(clipFolder_);
      // Each file holds its own name as content. They are written before the end is reported, so
      // the sink can already find them.
      for (const char* name : {"clip_v1.mxf", "clip_a1.mxf"}) std::ofstream(clipFolder_ / name) << name;
    }
    // The end comes from inside start, before it returns, so the sink must be ready by then. Only
    // the leading number of the variable is read: "18,0" gives 18 for each transcode, and no entry
    // of endStatus's list is used up.
    sink_->endOfStream(0, std::atoi(env("VORLAN_FAKE_END_STATUS", "0").c_str()));
    return 0;
  }
  TRVStatus stop() override { return answer("stop"); }
  TRVStatus setAfd(int32_t code) override { return answer("setAfd", code); }
  TRVStatus setPixelAspectRatio(int32_t code) override { return answer("setPixelAspectRatio", code); }
  TRVStatus setAspectRatio(int32_t n, int32_t d) override { return answer("setAspectRatio", n, d); }
  TRVStatus setGopLength(int32_t length) override { return answer("setGopLength", length); }
  TRVStatus setCodec(int32_t q, int32_t c, int32_t f) override { return answer("setCodec", q, c, f); }
  TRVStatus setLongGopH264(int32_t p, int32_t l, int32_t b) override { return answer("setLongGopH264", p, l, b); }
  TRVStatus setColorDescription(int32_t p, int32_t t, int32_t m) override {
    return answer("setColorDescription", p, t, m);
  }
  // The values are left out of the log; just the fact of the call is recorded. The same holds for
  // the other setters here whose parameters have no names.
  TRVStatus setMasteringDisplay(int32_t, int32_t, int32_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t,
                                uint16_t, uint16_t) override {
    return answer("setMasteringDisplay");
  }
  TRVStatus setContentLightLevel(uint8_t, uint16_t, uint16_t) override { return answer("setContentLightLevel"); }
  // The map must hold at least as many entries as there are channels. They are joined by commas to
  // stay one word in the line: two channels mapped to 1 and 2 appear as "1,2".
  TRVStatus setAudioTrack(int32_t index, int32_t channels, const int32_t* map, int32_t byteOrder,
                          int32_t bitsPerSample, int32_t compressed, int32_t kbps) override {
    std::ostringstream codes;
    for (int32_t i = 0; i < channels; ++i) codes << (i ? "," : "") << map[i];
    return answer("setAudioTrack", index, channels, codes.str(), byteOrder, bitsPerSample, compressed, kbps);
  }
  TRVStatus setAudioLanguage(int32_t, const char*, uint8_t) override { return answer("setAudioLanguage"); }
  TRVStatus setAudioTrackName(int32_t, const char*) override { return answer("setAudioTrackName"); }
  TRVStatus setAudioRoute(int32_t output, int32_t source) override { return answer("setAudioRoute", output, source); }
  TRVStatus setTimecode(int32_t rate, uint32_t start, int32_t drop) override {
    return answer("setTimecode", rate, start, drop);
  }
  TRVStatus setFrameRate(int32_t n, int32_t d) override { return answer("setFrameRate", n, d); }
  TRVStatus setOutputSize(int32_t w, int32_t h, int32_t i) override { return answer("setOutputSize", w, h, i); }
  // The brackets make an empty name, or spaces at its ends, visible in the log. The name must not
  // be null.
  TRVStatus setTapeName(const char* name) override { return answer("setTapeName", std::string("[") + name + "]"); }
  TRVStatus setDataTrack(int32_t flag) override { return answer("setDataTrack", flag); }
  TRVStatus setRdd6Info(TRVRDD6Info*) override { return answer("setRdd6Info"); }
  // Logs like the other setters but can fail: the status comes from the variable instead of
  // answer's 0.
  TRVStatus setLutPath(const wchar_t* path) override {
    answer("setLutPath", vorlan::pathToUtf8(path));
    return std::atoi(env("VORLAN_FAKE_LUT_STATUS", "0").c_str());
  }
  TRVStatus addBurnInText(const char*, int32_t, int32_t, int32_t, uint32_t, uint32_t, const char*) override {
    return answer("addBurnInText");
  }
  TRVStatus addBurnInItem(TRVBurnInTextCallback callback, void* context, int32_t position, int32_t safeArea,
                          int32_t fontSize, uint32_t textColor, uint32_t background, const char* font) override {
    // Two colours of eight hex digits, the space between them and the final zero take 18 bytes, so
    // the buffer has room. Padding keeps the width fixed: 0xff prints as "000000ff".
    char colors[32];
    std::snprintf(colors, sizeof colors, "%08x %08x", textColor, background);
    // Callback and context are logged as 1 or 0 for present or null, since their addresses would
    // differ from run to run and could not be compared.
    return answer("addBurnInItem", callback != nullptr, context != nullptr, position, safeArea, fontSize, colors, font);
  }
  TRVStatus addBurnInImage(const void*, int32_t, int32_t, float, int32_t, int32_t, uint8_t, uint32_t) override {
    return answer("addBurnInImage");
  }
  TRVStatus setCacheLimit(uint32_t frames) override { return answer("setCacheLimit", frames); }

 private:
  // The usual reply of a setter: one line in the log and status 0.
  template <typename... Args>
  TRVStatus answer(const char* name, Args... args) {
    call(name, args...);
    return 0;
  }
  TRVFilter* sink_;
  std::filesystem::path clipFolder_;
};

// Joins the labels by commas and stops after 32, however many channels are given: 40 channels
// still read just the first 32 entries of the map.
std::string labelList(int32_t channels, const int32_t* map) {
  std::ostringstream codes;
  for (int32_t i = 0; i < channels && i < 32; ++i) codes << (i ? "," : "") << map[i];
  return codes.str();
}

// VORLAN_FAKE_END_STATUS, or of a list ("18,0") one entry a job in the
// order the jobs start, the last one for every job after.
int32_t endStatus() {
  // Static, so the count runs across jobs of different types for as long as the library stays
  // loaded. It advances only when a job takes its status here.
  static size_t started = 0;
  std::vector<int32_t> statuses;
  std::istringstream list(env("VORLAN_FAKE_END_STATUS", "0"));
  for (std::string entry; std::getline(list, entry, ',');) statuses.push_back(std::atoi(entry.c_str()));
  // Without this check the size minus one below would wrap round to a huge index.
  if (statuses.empty()) return 0;
  // With "18,0" the first job takes index 0 and gets 18, the second takes index 1 and gets 0, and
  // the third is held at index 1 and gets 0 again.
  return statuses[std::min(started++, statuses.size() - 1)];
}

// A job whose start ends it at once through its sink.
template <typename T>
class FakeJob : public Counted<T> {
 public:
  // The sink must not be null; the job keeps a reference so that it can report the end and
  // releases it in the destructor.
  explicit FakeJob(TRVFilter* sink) : sink_(sink) { sink_->addRef(); }
  ~FakeJob() override {
    call("release");
    sink_->release();
  }
  const char* getName() override { return "fake job"; }

 protected:
  // Reports the end from inside the caller's start, so the sink hears it before start returns.
  // Each call takes one entry of the status list. The 0 returned means that the job started; how
  // it ended is told to the sink alone.
  TRVStatus finish() {
    sink_->endOfStream(0, endStatus());
    return 0;
  }
  // Ends the job with a given status and leaves the list of endStatus untouched, so later jobs
  // still get the entries meant for them.
  void sinkEnd(int32_t status) { sink_->endOfStream(0, status); }
  template <typename... Args>
  TRVStatus answer(const char* name, Args... args) {
    call(name, args...);
    return 0;
  }

 private:
  // Private: derived jobs reach the sink through finish or sinkEnd.
  TRVFilter* sink_;
};

// The calls rewrap and trim jobs share (their interfaces name them alike).
template <typename T>
class FakeEditJob : public FakeJob<T> {
 public:
  using FakeJob<T>::FakeJob;
  TRVStatus start() override {
    call("start");
    // The base depends on the template parameter, so its members are found only through "this";
    // the same goes for the answer calls below.
    return this->finish();
  }
  TRVStatus stop() override { return this->answer("stop"); }
  TRVStatus setAudioTrack(int32_t index, int32_t channels, const int32_t* map, int32_t byteOrder, int32_t bits,
                          int32_t kind) override {
    // Goes through labelList, so at most 32 entries of the map are read and logged.
    return this->answer("setAudioTrack", index, channels, labelList(channels, map), byteOrder, bits, kind);
  }
  TRVStatus setAudioRoute(int32_t output, int32_t source) override {
    return this->answer("setAudioRoute", output, source);
  }
  TRVStatus setTimecode(int32_t rate, uint32_t start, int32_t drop, int32_t base) override {
    return this->answer("setTimecode", rate, start, drop, base);
  }
  TRVStatus addWavFile(const wchar_t*, int32_t, int32_t, int32_t) override { return this->answer("addWavFile"); }
  TRVStatus setRdd6Info(TRVRDD6Info*) override { return this->answer("setRdd6Info"); }
  // Turned into an int because a uint8_t would be written as a character, which for small values
  // is an unreadable control code.
  TRVStatus setOp1aTrackOption(uint8_t value) override { return this->answer("setOp1aTrackOption", int(value)); }
};

// Adds the one setter that trim jobs do not have. As this is not a template, answer can be called
// without "this".
class FakeRewrapper final : public FakeEditJob<TRVRewrapper> {
 public:
  using FakeEditJob::FakeEditJob;
  TRVStatus setFrameCount(uint32_t count) override { return answer("setFrameCount", count); }
};

// Each segment is one line, so the log keeps the order in which the segments were added. Nothing
// checks them for overlap or length.
class FakeTrimmer final : public FakeEditJob<TRVTrimmer> {
 public:
  using FakeEditJob::FakeEditJob;
  TRVStatus addSegment(int32_t start, int32_t length, int32_t a, int32_t b, int32_t type) override {
    return answer("addSegment", start, length, a, b, type);
  }
  TRVStatus setProperty(TRVProperty*) override { return answer("setProperty"); }
};

class FakeRestriper final : public FakeJob<TRVRestriper> {
 public:
  using FakeJob::FakeJob;
  // Unlike the edit jobs, this one takes its settings with the start, so they are logged on the
  // "start" line.
  TRVStatus start(uint32_t startFrames, int32_t drop, int32_t rate) override {
    call("start", startFrames, drop, rate);
    return finish();
  }
  TRVStatus addRestripeFile(const char*, int32_t) override { return answer("addRestripeFile"); }
  // Returns nothing in this interface, hence call and not answer.
  void stop() override { call("stop"); }
};

// Serves both insert requests of the core, from a media file and from a WAV file. The job itself
// logs the same lines for either; the line of the request tells them apart.
class FakeInserter final : public FakeJob<TRVInserter> {
 public:
  using FakeJob::FakeJob;
  TRVStatus start() override {
    call("start");
    return finish();
  }
  TRVStatus stop() override { return answer("stop"); }
  TRVStatus setSourceStart(uint32_t frame) override { return answer("setSourceStart", frame); }
  TRVStatus setTargetPosition(uint32_t frame) override { return answer("setTargetPosition", frame); }
  TRVStatus setLastOffset(uint32_t offset) override { return answer("setLastOffset", offset); }
  TRVStatus setInsertParameter(uint32_t value) override { return answer("setInsertParameter", value); }
  TRVStatus setAudioRoute(int32_t output, int32_t source, int32_t value) override {
    return answer("setAudioRoute", output, source, value);
  }
};

// The metadata editor job: every setter is one line with its arguments (texts
// as they are, labels as a comma list), followed by the lines of the records
// the engine's own job makes of the same call (fake_metadata_records.h);
// start ends the job.
class FakeMetadataEditor final : public FakeJob<TRVMetadataEditor> {
 public:
  // The base takes its reference to the sink first, then the recording editor is made from the
  // file info. The info is not stored here.
  FakeMetadataEditor(TRVFilter* sink, TRVFileInfo* info) : FakeJob(sink), records_(makeRecordingMetadataEditor(info)) {}
  ~FakeMetadataEditor() override {
    // Runs before the base destructor, so the recording editor is let go before the "release" line
    // is written and the sink released.
    if (records_) records_->release();
  }
  // The pattern of the forwarding setters: the call's own line comes first, then the same
  // arguments go on to the recording editor, whose status is returned instead of a fixed 0.
  // Swapping the two steps would put the lines in another order in the log.
  TRVStatus setAudioLabels(int32_t track, int32_t count, const int32_t* labels) override {
    std::ostringstream list;
    for (int32_t i = 0; i < count; ++i) list << (i ? "," : "") << labels[i];
    call("setAudioLabels", track, count, list.str());
    return records_->setAudioLabels(track, count, labels);
  }
  TRVStatus setTrackName(int32_t track, const char* name) override {
    call("setTrackName", track, name);
    return records_->setTrackName(track, name);
  }
  // The flag is turned into an int for the log only; the recording editor gets it unchanged.
  TRVStatus setColorDescription(uint8_t flag, int32_t primaries, int32_t transfer, int32_t matrix) override {
    call("setColorDescription", int(flag), primaries, transfer, matrix);
    return records_->setColorDescription(flag, primaries, transfer, matrix);
  }
  TRVStatus setFieldLayout(int32_t code) override {
    call("setFieldLayout", code);
    return records_->setFieldLayout(code);
  }
  TRVStatus setFrameRate(int32_t numerator, int32_t denominator) override {
    call("setFrameRate", numerator, denominator);
    return records_->setFrameRate(numerator, denominator);
  }
  TRVStatus setPixelAspectRatio(int32_t code) override {
    call("setPixelAspectRatio", code);
    return records_->setPixelAspectRatio(code);
  }
  TRVStatus setGamma(uint8_t flag, float gamma) override {
    // The stream's default format gives up to six significant digits, so a gamma of 2.2f is logged
    // as "2.2".
    call("setGamma", int(flag), gamma);
    return records_->setGamma(flag, gamma);
  }
  TRVStatus setScreenPadding(uint8_t flag, int32_t left, int32_t right, int32_t top, int32_t bottom) override {
    call("setScreenPadding", int(flag), left, right, top, bottom);
    return records_->setScreenPadding(flag, left, right, top, bottom);
  }
  TRVStatus setApertureDimensions(uint8_t flag, float a, float b, float c, float d, float e, float f) override {
    call("setApertureDimensions", int(flag), a, b, c, d, e, f);
    return records_->setApertureDimensions(flag, a, b, c, d, e, f);
  }
  TRVStatus setTrackOrder(int32_t track, int32_t value) override {
    call("setTrackOrder", track, value);
    return records_->setTrackOrder(track, value);
  }
  // Logged but not passed to the recording editor, so this call yields its one line and nothing
  // more. The last argument is ignored.
  void setContentAdvisory(int32_t system, int32_t rating, int32_t flags, TRVBase*) override {
    call("setContentAdvisory", system, rating, flags);
  }
  // Returns nothing, so a failure in the recording editor could not reach the caller through this
  // call.
  void setStartTimecode(int32_t frames, int32_t drop, int32_t rate) override {
    call("setStartTimecode", frames, drop, rate);
    records_->setStartTimecode(frames, drop, rate);
  }
  TRVStatus setCropRange(int32_t start, int32_t end) override {
    call("setCropRange", start, end);
    return records_->setCropRange(start, end);
  }
  void setRestripeEntry(const char* text, int32_t value) override {
    call("setRestripeEntry", text, value);
    records_->setRestripeEntry(text, value);
  }
  void setTapeName(const char* name) override {
    call("setTapeName", name);
    records_->setTapeName(name);
  }
  TRVStatus setAfd(int32_t code) override {
    call("setAfd", code);
    return records_->setAfd(code);
  }
  TRVStatus setAspectRatio(int32_t numerator, int32_t denominator) override {
    call("setAspectRatio", numerator, denominator);
    return records_->setAspectRatio(numerator, denominator);
  }
  void setColorRange(int32_t range) override {
    call("setColorRange", range);
    records_->setColorRange(range);
  }
  void setMasteringDisplay(int32_t preset, int32_t minLuminance, int32_t maxLuminance, uint16_t v0, uint16_t v1,
                           uint16_t v2, uint16_t v3, uint16_t v4, uint16_t v5, uint16_t v6, uint16_t v7) override {
    // All eleven values are in the line here, whereas the transcode job logs this setter by name
    // only.
    call("setMasteringDisplay", preset, minLuminance, maxLuminance, v0, v1, v2, v3, v4, v5, v6, v7);
    records_->setMasteringDisplay(preset, minLuminance, maxLuminance, v0, v1, v2, v3, v4, v5, v6, v7);
  }
  void setContentLightLevel(uint8_t flag, uint16_t maxCll, uint16_t maxFall) override {
    call("setContentLightLevel", int(flag), maxCll, maxFall);
    records_->setContentLightLevel(flag, maxCll, maxFall);
  }
  void setAudioLanguage(int32_t track, const char* language, uint8_t flag) override {
    // A null language is replaced by "(null)" for the log, as writing a null pointer to the stream
    // is not allowed. The recording editor still receives the null itself.
    call("setAudioLanguage", track, language ? language : "(null)", int(flag));
    records_->setAudioLanguage(track, language, flag);
  }
  // Logged by name only, with status 0; the recording editor is not called.
  TRVStatus setRdd6Info(TRVRDD6Info*) override { return answer("setRdd6Info"); }
  TRVStatus setTimecodeTrack(int32_t flag) override {
    call("setTimecodeTrack", flag);
    return records_->setTimecodeTrack(flag);
  }
  // Neither the item nor its data is logged or passed on, so a test can see how many such calls
  // were made but not what they carried.
  TRVStatus setMetadataItem(int32_t, int32_t, const char*, int32_t, const void*, int32_t) override {
    return answer("setMetadataItem");
  }
  TRVStatus setMetadataKey(int32_t, int32_t, const char*) override { return answer("setMetadataKey"); }
  TRVStatus setCaptionLine(int32_t line) override {
    call("setCaptionLine", line);
    return records_->setCaptionLine(line);
  }
  // Ends the job with the next entry of the status list. The recording editor is not told of the
  // start.
  TRVStatus start() override {
    call("start");
    return finish();
  }
  // Logs and answers 0 but does not report an end to the sink; start is what does that.
  TRVStatus applyNow() override { return answer("applyNow"); }
  TRVStatus stop() override { return answer("stop"); }

 private:
  TRVMetadataEditor* records_;
};

// The status of a job request: VORLAN_FAKE_NO_JOB when set, else 0.
TRVStatus jobRequestStatus(const char* variable) { return std::atoi(env(variable, "0").c_str()); }
// The common case, used by the core for its job requests. The form with a name lets an extract job
// read its start status in the same way.
TRVStatus jobRequestStatus() { return jobRequestStatus("VORLAN_FAKE_NO_JOB"); }

// The extract job of one output: it creates its output file at start (an
// empty file) and ends with -1, as the WAV writer does, when it cannot.
class FakeExtractor final : public FakeJob<TRVExtractor> {
 public:
  // The output path is only stored here; the file appears at start.
  FakeExtractor(TRVFilter* sink, std::filesystem::path output) : FakeJob(sink), output_(std::move(output)) {}
  TRVStatus start() override {
    call("start");
    // A refused start is answered by the return value alone: no file is created and the sink hears
    // nothing. The "start" line is in the log all the same.
    if (const TRVStatus status = jobRequestStatus("VORLAN_FAKE_NO_START")) return status;
    // The temporary stream creates the file, or empties an existing one, and closes it at the end
    // of the condition. The file is therefore in place before the sink learns of the end.
    if (!std::ofstream(output_)) {
      // The failure goes to the sink while start returns 0, so a caller has to look at the end
      // status too. It takes no entry from the status list.
      sinkEnd(-1);
      return 0;
    }
    return finish();
  }
  TRVStatus stop() override { return answer("stop"); }
  TRVStatus setStartFrame(uint32_t frame) override { return answer("setStartFrame", frame); }
  TRVStatus setFrameCount(uint32_t count) override { return answer("setFrameCount", count); }
  TRVStatus setBext(int32_t value) override { return answer("setBext", value); }
  TRVStatus setReadMask(int32_t mask) override { return answer("setReadMask", mask); }

 private:
  std::filesystem::path output_;
};


class FakeLogger final : public Counted<TRVLogger> {
 public:
  const char* getName() override { return "fake logger"; }
  // Messages are dropped, so the engine log holds calls and not log text.
  void log(int32_t, const char*, const void*, const char*, int32_t) override {}
  void setLevel(int32_t level) override { call("logger.setLevel", level); }
};

class FakeCore final : public TRVCore {
 public:
  TRVStatus createFileInfo(TRVFileInfo** out, const wchar_t* path) override {
    call("createFileInfo", vorlan::pathToUtf8(path));
    // The word is searched for in the whole path, so a folder with "unreadable" in its name makes
    // each file under it fail. The out-pointer is not written then.
    if (vorlan::pathToUtf8(path).find("unreadable") != std::string::npos) return 3;
    *out = new FakeFileInfo(vorlan::pathToUtf8(path));
    return 0;
  }
  // The thread count is logged as 1 or 0 for given or not, so the line does not vary with the
  // number chosen. With wrapper kind 4 the target path becomes the clip folder that start fills;
  // for other kinds the job gets an empty path and writes no files.
  TRVStatus createTranscoder(TRVTranscoder** out, TRVFilter* sink, int32_t wrapperKind, int32_t codec,
                             int32_t pixelFormat, int32_t audioBits, int32_t audioChannels, const wchar_t* source,
                             const wchar_t* target, int32_t threads, bool burnIn) override {
    call("createTranscoder", wrapperKind, codec, pixelFormat, audioBits, audioChannels, vorlan::pathToUtf8(source),
         vorlan::pathToUtf8(target), threads > 0, burnIn);
    // A refusal is always reported as 21 here, whatever number the variable holds; the other job
    // requests return the number itself.
    if (jobRequestStatus()) return 21;
    *out = new FakeTranscoder(sink, wrapperKind == 4 ? std::filesystem::path(vorlan::pathToUtf8(target)) : "");
    return 0;
  }
  // Each call makes a new logger with one reference for the caller, and is not logged itself.
  TRVStatus getLogger(TRVLogger** out) override {
    *out = new FakeLogger;
    return 0;
  }
  TRVStatus createPlayer(TRVPlayer**, TRVFilter*, const wchar_t*) override { return 11; }
  TRVStatus createCaptionsRenderer(TRVCaptionsRenderer**, const wchar_t*, TRVFilter*) override { return 11; }
  TRVStatus insert(TRVInserter** out, TRVFilter* sink, const wchar_t* source, const wchar_t* target, int32_t flags,
                   int32_t threads) override {
    call("insert", vorlan::pathToUtf8(source), vorlan::pathToUtf8(target), flags, threads);
    if (const TRVStatus status = jobRequestStatus()) return status;
    *out = new FakeInserter(sink);
    return 0;
  }
  TRVStatus getInserter(TRVInserter**, TRVFilter*, TRVFileInfo*, TRVReader*, const wchar_t*, int32_t, int32_t) override { return 11; }
  // The numbers follow the two paths in the order of the parameters. The job made is the same type
  // as for insert, so its later lines look alike.
  TRVStatus getWavInserter(TRVInserter** out, TRVFilter* sink, const wchar_t* wav, const wchar_t* target,
                           int32_t wavChannel, int32_t targetChannel, int32_t startFrame, int32_t route) override {
    call("getWavInserter", vorlan::pathToUtf8(wav), vorlan::pathToUtf8(target), wavChannel, targetChannel, startFrame,
         route);
    if (const TRVStatus status = jobRequestStatus()) return status;
    *out = new FakeInserter(sink);
    return 0;
  }
  TRVStatus getTapeCreator(TRVTapeCreator**, TRVFilter*, int32_t, int32_t, int32_t, const wchar_t*, bool) override { return 11; }
  TRVStatus getRewraper(TRVRewrapper** out, TRVFilter* sink, int32_t wrapperKind, int32_t cbr, const wchar_t* source,
                        const wchar_t* target, int32_t channels, int32_t bits, int32_t mode, const wchar_t* second,
                        const int32_t* start, bool flag) override {
    // The second path and the start list are optional; the log says 1 or 0 for given or null and
    // does not show their contents.
    call("getRewraper", wrapperKind, cbr, vorlan::pathToUtf8(source), vorlan::pathToUtf8(target), channels, bits,
         mode, second != nullptr, start != nullptr, flag);
    if (const TRVStatus status = jobRequestStatus()) return status;
    *out = new FakeRewrapper(sink);
    return 0;
  }
  TRVStatus getTrimmer(TRVTrimmer** out, TRVFilter* sink, int32_t bitrate, const wchar_t* source,
                       const wchar_t* target, const wchar_t* second, int32_t channels, int32_t bits, int32_t mode,
                       const wchar_t* reader, const int32_t* start, bool flag) override {
    // The second path, the reader and the start list are logged as 1 or 0 for given or null. The
    // source and the target are written in full.
    call("getTrimmer", bitrate, vorlan::pathToUtf8(source), vorlan::pathToUtf8(target), second != nullptr, channels,
         bits, mode, reader != nullptr, start != nullptr, flag);
    if (const TRVStatus status = jobRequestStatus()) return status;
    *out = new FakeTrimmer(sink);
    return 0;
  }
  TRVStatus getConcatenateInserter(TRVConcatenateInserter**, TRVFilter*, const wchar_t*, const wchar_t*, int32_t, int32_t, const int32_t*, const int32_t*, const wchar_t*const*, const int32_t*, const int32_t*, const int32_t*, const int32_t*, int32_t, int32_t, const wchar_t*, const int32_t*, int32_t) override { return 11; }
  TRVStatus createRestriper(TRVRestriper** out, TRVFilter* sink, const wchar_t* path) override {
    call("createRestriper", vorlan::pathToUtf8(path));
    if (const TRVStatus status = jobRequestStatus()) return status;
    *out = new FakeRestriper(sink);
    return 0;
  }
  // Does not look at the status for job requests; the DPP editor has a refusal variable of its
  // own.
  TRVStatus getDPPEditor(TRVDPPInfoEditor** out, TRVBase* client, const wchar_t* path, int32_t start) override {
    return fake::makeDppEditor(out, client, path, start);
  }
  // Only the first output is logged and created, though the count that was passed is in the line.
  // The arrays for paths, channels, bits, routes and kinds therefore need at least one entry.
  TRVStatus createExtractor(TRVExtractor** out, TRVFilter* sink, const wchar_t* source, int32_t outputs,
                            const wchar_t* const* paths, const int32_t* channels, const int32_t* bits,
                            const int32_t* const* routes, const int32_t* kinds, bool flag) override {
    std::ostringstream routeList;
    // The route table of the first output is read over its full 32 entries, whatever its channel
    // count, and becomes one comma-separated word.
    for (int32_t i = 0; i < 32; ++i) routeList << (i ? "," : "") << routes[0][i];
    call("createExtractor", vorlan::pathToUtf8(source), outputs, vorlan::pathToUtf8(paths[0]), channels[0], bits[0],
         routeList.str(), kinds[0], flag);
    if (const TRVStatus status = jobRequestStatus()) return status;
    *out = new FakeExtractor(sink, vorlan::pathToUtf8(paths[0]));
    return 0;
  }
  TRVStatus createThumbGenerator(TRVThumbGenerator**, const wchar_t*) override { return 11; }
  TRVStatus createInsertPlayer(TRVPlayer**, TRVFilter*, const wchar_t*, const wchar_t*, bool) override { return 11; }
  TRVStatus createInsertPreviewRenderer(TRVCaptionsRenderer**, TRVCaptionsRenderer*, TRVCaptionsRenderer*, int32_t, int32_t, int32_t) override { return 11; }
  TRVStatus getCCEditor(TRVCCEditor** out, const wchar_t* path) override {
    call("getCCEditor", vorlan::pathToUtf8(path));
    *out = nullptr;
    // The out-pointer was cleared just before, so a refusal leaves null here, while the other job
    // requests leave the caller's value in place.
    if (const TRVStatus status = jobRequestStatus()) return status;
    *out = new fakeengine::FakeCCEditor([](const std::string& line) { record(line); });
    return 0;
  }
  TRVStatus createMetadataEditor(TRVMetadataEditor** out, const wchar_t* path, TRVFilter* sink) override {
    call("createMetadataEditor", vorlan::pathToUtf8(path));
    // Checked before the file info is made, so a refusal leaves nothing to release.
    if (const TRVStatus status = jobRequestStatus()) return status;
    // Built from the same path, so a "source" name gets its own values here as well.
    FakeFileInfo* info = new FakeFileInfo(vorlan::pathToUtf8(path));
    *out = new FakeMetadataEditor(sink, info);
    // Gives back the reference this method got by creating the info. From here on the info lives
    // only as long as something made along with the editor holds a reference of its own.
    info->release();
    return 0;
  }
  TRVStatus createStreamer(TRVStream**, TRVFilter*, const char*, int32_t, int32_t) override { return 11; }
  TRVStatus getReaderObject(TRVNDIFinder**) override { return 11; }
  TRVStatus createMisc(TRVMisc**, const wchar_t*) override { return 11; }
  TRVStatus createReader(TRVReader**, const wchar_t*) override { return 11; }
};

}  // namespace

// Exported with an unmangled name and default visibility, so that a program loading the library at
// run time can find it by name. The second argument is ignored. The return value is not the 0 that
// the core's methods use for success, so the two must not be tested alike.
extern "C" __attribute__((visibility("default"))) uint32_t CreateCore(TRVCore** out, const wchar_t*) {
  *out = new FakeCore;
  return 0xFFFFFFFF;
}

// The core has no reference count, so each one made by CreateCore has to be ended by one call of
// this function. Jobs are counted on their own and are not released here.
extern "C" __attribute__((visibility("default"))) void DestroyCore(TRVCore* core) { delete core; }
