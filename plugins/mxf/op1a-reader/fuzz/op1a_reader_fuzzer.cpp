// Any damage to a small OP1a file: the file info and the reader answer with
// a status and read within their buffers. The first input bytes choose the
// file's layout; the rest are (offset, value) overwrites of its bytes. An
// input that begins with a header partition key is a whole file (ffmpeg's,
// our writers'; the seeds are such files) and is read as it is.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "mini_op1a.h"
#include "op1a_file_info.h"
#include "op1a_parser.h"
#include "trv/property.h"
#include "trv/property_payloads.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlan::op1a;
  if (size < 4) return 0;
  test::MiniOp1a o;
  const std::vector<uint8_t> file = test::fuzzedOp1a(data, size, o, [&](test::MiniOp1a& m) {
    test::layoutFromBytes(data, 56, m);
    m.ancTrack = data[1] & 32;
    if (m.ancTrack) m.ancElement.assign(data + 4, data + std::min<size_t>(size, 40));
    if (data[2] & 0x80) m.soundChannels.push_back(2);
  });

  char path[] = "/tmp/op1a_fuzz_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 0;
  const bool written = write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size());
  close(fd);
  if (written) {
    const std::wstring wide(path, path + sizeof path - 1);
    Op1aFileInfo* info = new Op1aFileInfo();
    if (info->open(wide.c_str())) {
      for (int32_t t = -1; t <= info->getAudioTracks(); ++t) {
        info->getChannelsInTrack(t);
        info->getTrackName(t);
        trv::prop::AudioTrack track;
        track.index = t;
        TRVProperty record = trv::makeProperty(track);
        info->getProperty(&record);
      }
    }
    info->release();
    Op1aParser* parser = new Op1aParser();
    if (parser->open(wide.c_str()) == 0) {
      for (int32_t f = -1; f <= o.frames; ++f) {
        TRVSample* s = nullptr;
        parser->read(f, &s, 7);
        trv::safeRelease(&s);
        trv::prop::GopInfo gop;
        gop.frame = f;
        TRVProperty record = trv::makeProperty(gop);
        parser->setProperty(&record);
        uint32_t frame = static_cast<uint32_t>(f);
        parser->seek(&frame);
      }
    }
    parser->release();
  }
  unlink(path);
  return 0;
}
