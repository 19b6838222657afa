/*
 * Gives decoder tests both sides of a comparison: a file's packets to feed a decoder, and FFmpeg's
 * pictures to hold its output against. demux supplies the packets and the stream's size and
 * format, which ffmpegPictures needs to split the tool's raw output into pictures. makeSample and
 * privateDataRecord wrap bytes for the decoder, Sink copies what comes out, and sameRows compares
 * the two despite row padding.
 */
#include "decoder_harness.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <trv/glue/sample.h>
#include <trv/property_ids.h>
#include <trv/property_payloads.h>

#include "vorlan/testsupport/run_program.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace trv::codecs::test {

Demuxed demux(const std::filesystem::path& file) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("cannot open");
  Demuxed out;
  avformat_find_stream_info(format, nullptr);
  const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodecParameters* par = format->streams[video]->codecpar;
  out.extradata.assign(par->extradata, par->extradata + par->extradata_size);
  out.width = par->width;
  out.height = par->height;
  out.format = par->format;
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == video) {
      out.packets.emplace_back(packet->data, packet->data + packet->size);
      // Pushed together with the packet, so keys[i] belongs to packets[i].
      out.keys.push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
    }
    // Needed for packets of other streams too, since av_read_frame hands over a new reference each
    // time.
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return out;
}

std::vector<Bytes> ffmpegPictures(const std::filesystem::path& file, const Demuxed& stream, bool v210,
                                  bool fieldsApart) {
  const auto format = static_cast<AVPixelFormat>(stream.format);
  std::vector<std::string> args = {"-v", "error", "-i", file.string(), "-map", "0:v:0", "-fps_mode", "passthrough"};
  // FFmpeg's scaler on one thread, as the packer converts: bilinear (its
  // chroma depends on how its slices are cut for the threads it has).
  if (v210)
    args.insert(args.end(), {"-filter_threads", "1", "-sws_flags", "bilinear", "-pix_fmt", "yuv422p10le", "-c:v", "v210"});
  else
    args.insert(args.end(), {"-pix_fmt", av_get_pix_fmt_name(format)});
  args.insert(args.end(), {"-f", "rawvideo", "-"});
  const auto run = vorlan::test::runProgram("/usr/bin/ffmpeg", args);
  if (run.rawStatus != 0) throw std::runtime_error("ffmpeg: " + run.err);
  // v210 rows are padded to whole groups of 48 pixels in 128 bytes: a width of 176 rounds up to 4
  // groups, 512 bytes. A 2vuy row is two bytes a pixel, 352.
  const size_t tight = v210 ? size_t((stream.width + 47) / 48 * 128) : size_t(2 * stream.width);
  // The size of one picture in the tool's output, which is packed without alignment, hence the 1.
  // It must match the format asked for in args, or the pictures after the first would be cut at
  // the wrong place.
  const size_t decoded = v210 ? tight * stream.height
                              : size_t(av_image_get_buffer_size(format, stream.width, stream.height, 1));
  // The scaler is built for the rows of one call, so a single field has half the picture's height.
  const int rows = fieldsApart ? stream.height / 2 : stream.height;
  SwsContext* scaler = sws_getContext(stream.width, rows, format, stream.width, rows, AV_PIX_FMT_UYVY422,
                                      SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  std::vector<Bytes> pictures;
  for (size_t at = 0; at + decoded <= run.out.size(); at += decoded) {
    const auto* picture = reinterpret_cast<const uint8_t*>(run.out.data() + at);
    if (v210) {
      pictures.emplace_back(picture, picture + decoded);
      continue;
    }
    const uint8_t* planes[4] = {};
    int lines[4] = {};
    av_image_fill_arrays(const_cast<uint8_t**>(planes), lines, picture, format, stream.width, stream.height, 1);
    Bytes out(tight * stream.height);
    for (int field = 0; field < (fieldsApart ? 2 : 1); ++field) {
      const uint8_t* from[4] = {};
      int fromLines[4] = {};
      for (int plane = 0; plane < 3; ++plane) {
        from[plane] = planes[plane] + (fieldsApart ? field * lines[plane] : 0);
        fromLines[plane] = fieldsApart ? 2 * lines[plane] : lines[plane];
      }
      // The output is interleaved the same way: at width 176, field 1 starts at byte 352 and steps
      // 704, filling the odd rows that field 0 leaves.
      uint8_t* target[4] = {out.data() + (fieldsApart ? field * tight : 0)};
      const int targetLines[4] = {int(fieldsApart ? 2 * tight : tight)};
      sws_scale(scaler, from, fromLines, 0, rows, target, targetLines);
    }
    pictures.push_back(std::move(out));
  }
  sws_freeContext(scaler);
  return pictures;
}

bool sameRows(const Bytes& picture, int32_t stride, const Bytes& reference, size_t rowBytes) {
  // An empty row, a reference that isn't whole rows, or a stride shorter than a row counts as a
  // mismatch, which also rules out dividing by zero below.
  if (rowBytes == 0 || reference.size() % rowBytes != 0 || stride < 0 || size_t(stride) < rowBytes) return false;
  const size_t rows = reference.size() / rowBytes;
  // The last row must have its full stride too; bytes beyond the compared rows are ignored.
  if (picture.size() < rows * size_t(stride)) return false;
  for (size_t y = 0; y < rows; ++y)
    if (std::memcmp(picture.data() + y * size_t(stride), reference.data() + y * rowBytes, rowBytes) != 0) return false;
  return true;
}

TRVStatus Sink::setProperty(TRVProperty* record) {
  properties.push_back(*record);
  return 0;
}

TRVStatus Sink::process(TRVSample* sample) {
  TRVDataSample* v = sample->getVideo();
  if (v == nullptr) {
    // A sample without a video part still takes an entry, so tests can check its place and frame
    // number among the pictures.
    pictures.push_back({Bytes(), 0, sample->getFrameNumber()});
    return answer;
  }
  const auto* p = static_cast<const uint8_t*>(v->getBuffer(0));
  // The copy includes the row padding, so the stride is kept with it for sameRows. The picture is
  // stored whatever answer is set to.
  pictures.push_back({Bytes(p, p + v->getSize(0)), v->getStride(0), sample->getFrameNumber()});
  return answer;
}

// Gives the earliest record with the id, or null. The pointer goes into properties, so a later
// setProperty may invalidate it.
const TRVProperty* Sink::find(int32_t id) const {
  for (const auto& p : properties)
    if (p.id() == id) return &p;
  return nullptr;
}

TRVSample* makeSample(const Bytes* bytes, int32_t type, int32_t frameNumber) {
  TRVDataSample* data = nullptr;
  if (bytes != nullptr) {
    const uint32_t sizes[1] = {uint32_t(bytes->size())}, strides[1] = {0};
    createDataSample(&data, nullptr, sizes, strides, 1, nullptr, nullptr);
    if (!bytes->empty()) std::memcpy(data->getBuffer(0), bytes->data(), bytes->size());
  } else {
    createDataSample(&data, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  }
  TRVSample* sample = nullptr;
  createSample(&sample, data, nullptr, nullptr, nullptr, type, 0, 1, frameNumber, 0);
  // Gives up this function's own reference to the data; the returned sample is the caller's to
  // release.
  data->release();
  return sample;
}

TRVProperty privateDataRecord(const Bytes& bytes) {
  TRVProperty record = makeProperty(kPropCodecPrivateData);
  // As a reader sends it: no more than the record holds.
  const size_t length = std::min<size_t>(bytes.size(), prop::kMaxCodecPrivateBytes);
  // The length goes at offset 4 and the bytes follow from offset 8, with the length already cut to
  // what is copied.
  record.write<uint32_t>(4, uint32_t(length));
  std::memcpy(record.bytes + 8, bytes.data(), length);
  return record;
}

}  // namespace trv::codecs::test
