// The decoder filter the FFmpeg-based video decoder libraries share: coded
// pictures from buffer 0 of each sample's video part go through libavcodec
// and leave as 2vuy (swscale) or v210 (the v210 packer): the layout the
// engine announced for the chain, or without one v210 for 10-bit streams.
// What differs between the H.264, HEVC and DV libraries is one row of
// FFDecoderTraits.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <trv/glue/chain_filter.h>
#include <trv/logger.h>
#include <v210packer/v210_packer.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace trv::codecs {

// What getProperty answers.
enum class PropertyAnswers {
  kFormatGeometryProfile,  // 0, 1 and 67; 8 for other ids
  kNothing,                // 0 for every record, nothing written
  kGeometryOnceKnown       // 1 once the first picture is out; 8 otherwise
};

struct FFDecoderTraits {
  const char* filterName;           // getName
  const char* processFunction;      // "FFHEVCDecoder::process" in the log
  int32_t processLine;
  const char* scalerFailure;        // FFmpeg log text of a failed conversion
  const char* packerInitFailure;    // null: the library makes no v210 pictures
  const char* packerFailure;
  std::vector<const char*> decoderNames;  // tried in order; empty: by codecId
  AVCodecID codecId;
  bool frameThreads;        // the software decoder at hardware threads (at most 16), frame threading
  bool takesPrivateData;    // property 65 kept, the codec reopened with it; extradata and truncated flag
  bool queued;              // pictures come out later than their samples (a pending queue)
  bool announcesProfile;    // property 67 after property 1 on the first picture
  PropertyAnswers answers;
  bool decodesEveryType;    // samples of every type are decoded; only frames' pictures go on
  bool drainsOnRequest;     // property 25: a non-zero value drains, any value forgets the queue
  V210Build packerBuild;
};

// The rows of trvffhevcdecoder, trvffavcdecoder and trvffdvdecoder.
extern const FFDecoderTraits kHevcDecoderTraits;
extern const FFDecoderTraits kAvcDecoderTraits;
extern const FFDecoderTraits kDvDecoderTraits;
extern const FFDecoderTraits kXdcamDecoderTraits;

class FFVideoDecoder : public ChainFilter {
 public:
  explicit FFVideoDecoder(const FFDecoderTraits& traits);
  const char* getName() override { return traits_.filterName; }
  TRVStatus getProperty(TRVProperty* record) override;
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

 protected:
  ~FFVideoDecoder() override;

 private:
  void takeProperty(const TRVProperty& record) override;
  bool open();
  bool openContext(const AVCodec* codec, bool softwareThreads);
  TRVStatus decode(TRVSample* sample);
  TRVStatus sendPacket(const uint8_t* data, int32_t size);
  // Hands on at most one picture; 12 when the codec has none ready.
  TRVStatus getSample(TRVSample* current);
  TRVStatus deliverAll();
  // A sample without a picture, sent on or queued behind the held pictures.
  TRVStatus passPictureless(TRVSample* sample);
  // The queued samples without a picture at the front of the queue, sent on.
  TRVStatus passQueuedPictureless();
  void readFirstPicture();
  bool convert(uint8_t* destination, int32_t stride, size_t capacity);
  void releasePending();
  // Hands on what the codec still holds; a picture that failed to decode
  // gives its status.
  TRVStatus drain();
  // Counts an HEVC or MPEG-2 picture that FFmpeg will not output (see
  // leadingDropped_).
  void noteDroppedPicture(const uint8_t* data, int32_t size);
  void noteDroppedMpeg2Picture(const uint8_t* data, int32_t size);
  // What FFmpeg knows of the stream again at an open or a seek.
  void restartCounting();
  // The oldest queued samples, one for each picture FFmpeg dropped, sent on
  // without a picture.
  TRVStatus passDropped();

  const FFDecoderTraits& traits_;
  std::shared_ptr<AVPacket> packet_;
  std::shared_ptr<AVCodecContext> context_;
  std::shared_ptr<AVFrame> frame_;
  std::shared_ptr<SwsContext> scaler_;
  std::shared_ptr<SwsContext> fieldScaler_;  // one field of interlaced 4:2:0 MPEG-2 pictures
  std::shared_ptr<FFV210enc> packer_;
  bool packerReady_ = false;
  std::deque<TRVSample*> pending_;
  std::vector<uint8_t> privateData_;  // followed by FFmpeg's input padding
  uint32_t privateLength_ = 0;
  std::vector<uint8_t> padded_;       // the packet handed to FFmpeg, padded with zeros
  // HEVC decoding that starts at a CRA picture (after an open or a seek)
  // drops the RASL pictures that follow it; they are displayed before it.
  bool atDecodeStart_ = true;
  bool droppingRasl_ = false;
  size_t leadingDropped_ = 0;
  // MPEG-2 decoding that starts at the I-picture of an open GOP drops the
  // B-pictures after it that refer to the GOP before: FFmpeg skips a
  // B-picture while it holds fewer than two references unless the last GOP
  // header said closed_gop (which it keeps over a flush), and a P-picture
  // while it holds none and has not seen an I-picture, a GOP or a sequence
  // header since the restart.
  int mpeg2References_ = 0;  // 0, 1, or 2 for two and more
  bool mpeg2InStep_ = false;
  bool mpeg2ClosedGop_ = false;
  // The codec reported a picture that failed to decode: at a receive, or
  // (frame threads) at the send of a later packet, which it still took.
  bool lostPicture_ = false;
  bool lostEarlierPicture_ = false;
  // The failure of a drain requested within the stream, for its end.
  TRVStatus drainFailure_ = kStatusOk;
  int32_t width_ = 0, height_ = 0, format_ = -1;
  bool interlaced_ = false;
  bool open_ = false;
  bool firstPicturePending_ = true;
  int32_t outputFormat_ = 0;
  // The pixel format the chain was built for, as the engine announced it.
  int32_t announcedFormat_ = -1;
  TRVLogger* logger_ = nullptr;
};

}  // namespace trv::codecs
