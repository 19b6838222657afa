#pragma once
// Helpers of the caption file tests: caption samples, a file info with a
// rate and a time code, chains run through a writer, and what FFmpeg and
// MediaInfo read from a caption file.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "trv/file_info.h"
#include "trv/filter.h"
#include "trv/glue/ref_counted.h"
#include "trv/logger.h"
#include "trv/property.h"
#include "trv/property_payloads.h"
#include "trv/sample.h"

namespace captiontest {

using Bytes = std::vector<uint8_t>;

// A file info that tells a rate, a drop flag and a start time code.
class RateFileInfo final : public trv::RefCounted<TRVFileInfo> {
 public:
  RateFileInfo(int32_t numerator, int32_t denominator, int32_t timebase, int32_t drop, int32_t timecode = 0)
      : numerator_(numerator), denominator_(denominator), timebase_(timebase), drop_(drop), timecode_(timecode) {}
  const char* getName() override { return "rate file info"; }
  bool open(const wchar_t*) override { return true; }
  int32_t getWidth() override { return 0; }
  int32_t getHeight() override { return 0; }
  int32_t getAspectRatioNumerator() override { return 0; }
  int32_t getAspectRatioDenominator() override { return 0; }
  int32_t getPixelAspectRatio() override { return 0; }
  int32_t getAfd() override { return 0; }
  int32_t getRateNumerator() override { return numerator_; }
  int32_t getRateDenominator() override { return denominator_; }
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
  int32_t getTimecode() override { return timecode_; }
  int32_t getTimebase() override { return timebase_; }
  int32_t getDropFlag() override { return drop_; }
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
  int32_t getTcTimebase() override { return timebase_; }
  const char* getVendor() override { return ""; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusUnsupportedProperty; }
  TRVStatus setProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus getDPPInfo(TRVDPPInfo**) override { return kStatusUnsupportedFile; }

 private:
  int32_t numerator_, denominator_, timebase_, drop_, timecode_;
};

// The texts logged to it.
class TextLogger final : public trv::RefCounted<TRVLogger> {
 public:
  std::vector<std::string> texts;
  const char* getName() override { return "text logger"; }
  void log(int32_t, const char* text, const void*, const char*, int32_t) override {
    texts.emplace_back(text != nullptr ? text : "");
  }
  void setLevel(int32_t) override {}
  bool holds(const std::string& part) const;
};

// Sends property 7 with the file info; the setProperty result.
TRVStatus sendFileInfo(TRVMisc* object, TRVFileInfo* info);
TRVStatus sendFileInfo(TRVFilter* object, TRVFileInfo* info);
TRVStatus sendFrameRate(TRVMisc* object, int32_t numerator, int32_t denominator);
TRVStatus sendTimebase(TRVMisc* object, int32_t rate);
TRVStatus sendStartFrame(TRVMisc* object, int32_t startFrames);
// getProperty(9): the status, the rate at 4 and the start frame at 12.
struct TimecodeAnswer {
  TRVStatus status;
  int32_t rate, startFrames;
};
TimecodeAnswer askTimecode(TRVMisc* object);

// A sample with a data part holding an ANC buffer, its time code set.
TRVSample* ancSample(int32_t timecode, const Bytes& buffer);
// A sample with a CDP (frame-rate code 4) whose field-1 triplet carries a pair.
TRVSample* pairSample(int32_t timecode, uint16_t pair);
// The ANC buffer of a sample's data part.
Bytes dataBytes(TRVSample* sample);
// The cc_data triplets of a sample's caption packet (empty without one).
Bytes ccTriplets(TRVSample* sample);
// The valid field-1 pair of a sample's caption packet, 0x8080 without one.
uint16_t fieldOnePair(TRVSample* sample);

// Samples through a writer, then the end of the stream with status; the
// result of the end (or the first failing process).
TRVStatus runWriter(TRVFilter* writer, const std::vector<TRVSample*>& samples, int32_t endStatus = 0);
// Frames 0 .. count-1 of a reader, as samples (owned by the caller).
std::vector<TRVSample*> readFrames(TRVReader* reader, int32_t count);
void releaseAll(std::vector<TRVSample*>& samples);

// Plug-in objects made through the library's own exports.
TRVReader* sccReader(const std::filesystem::path& path);
TRVReader* mccReader(const std::filesystem::path& path);
TRVFilter* sccWriter(const std::filesystem::path& path);
TRVFilter* mccWriter(const std::filesystem::path& path);
// The status of a library's CreateReader for a path (null for none).
TRVStatus createReaderStatus(const std::string& library, const wchar_t* path, TRVReader** out);
// The MOV reader and file info of the runnable tree.
TRVReader* movReader(const std::filesystem::path& path);
TRVFileInfo* movFileInfo(const std::filesystem::path& path);

// FFmpeg's packets of a caption file: presentation time in the stream's
// time base and the packet's bytes (for EIA-608: cc_data triplets).
struct PeerPacket {
  int64_t pts;
  Bytes bytes;
};
std::vector<PeerPacket> peerPackets(const std::filesystem::path& file);
// The output of "ffmpeg -i file <args...>" on stdout.
std::string ffmpegOutput(const std::filesystem::path& file, const std::vector<std::string>& args);
// The texts of the cues of an SRT document, in order, and their times in ms.
struct Cue {
  int64_t startMs, endMs;
  std::string text;
};
std::vector<Cue> srtCues(const std::string& srt);
// MediaInfo's values of the text track (--Output=JSON), by key.
std::map<std::string, std::string> mediaInfoText(const std::filesystem::path& file);

// A caption file reader made directly, with a logger, opened on text.
template <typename Impl>
struct TextReader {
  Impl* reader = new Impl();
  TextLogger* logger = new TextLogger();
  TRVStatus opened;
  explicit TextReader(const std::string& text) {
    TRVProperty record = trv::makeProperty(trv::prop::Logger{.value = logger});
    reader->setProperty(&record);
    opened = reader->openText(text);
  }
  ~TextReader() {
    reader->release();
    logger->release();
  }
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;
  // What read frame f gives: the ANC buffer, its triplets, its field-1 pair.
  template <typename Part>
  auto of(int32_t f, Part part) {
    TRVSample* s = nullptr;
    EXPECT_EQ(reader->read(f, &s, 0), kStatusOk);
    auto value = part(s);
    s->release();
    return value;
  }
  Bytes packet(int32_t f) { return of(f, dataBytes); }
  Bytes triplets(int32_t f) { return of(f, ccTriplets); }
  uint16_t pair(int32_t f) { return of(f, fieldOnePair); }
  std::vector<uint16_t> pairs(int32_t from, int32_t count) {
    std::vector<uint16_t> out;
    for (int32_t f = from; f < from + count; ++f) out.push_back(pair(f));
    return out;
  }
};

// Writes text into a file of the temporary folder of a test.
void writeText(const std::filesystem::path& path, const std::string& text);

}  // namespace captiontest
