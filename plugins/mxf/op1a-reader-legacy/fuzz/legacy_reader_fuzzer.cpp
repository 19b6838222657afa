// Any damage to a small OP1a file: the legacy file info and reader answer
// with a status and read within their buffers. The first input bytes choose
// the file's layout; the rest are (offset, value) overwrites of its bytes.
// An input that begins with a header partition key is a whole file
// (ffmpeg's, our writers'; the seeds are such files) and is read as it is.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "legacy_file_info.h"
#include "legacy_parser.h"
#include "mini_op1a.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlan::op1a;
  if (size < 4) return 0;
  test::MiniOp1a o;
  const std::vector<uint8_t> file = test::fuzzedOp1a(data, size, o, [&](test::MiniOp1a& m) {
    m.packageReferences = true;
    test::layoutFromBytes(data, 57, m);
    m.ancTrack = data[1] & 32;
    m.durationUnknown = data[1] & 64;
    m.materialTrackNumbers = data[1] & 128;
    if (m.ancTrack) m.ancElement.assign(data + 4, data + std::min<size_t>(size, 40));
    if (data[2] & 0x80) m.soundChannels.push_back(2);
    if (data[2] & 0x40) {
      m.pictureContainer = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x07, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x0c, 0x01, 0x00};
      m.pictureCoding = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x07, 0x04, 0x01, 0x02, 0x02, 0x03, 0x01, 0x01, 0x00};
    }
  });

  char path[] = "/tmp/op1a_legacy_fuzz_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 0;
  const bool written = write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size());
  close(fd);
  if (written) {
    const std::wstring wide(path, path + sizeof path - 1);
    auto* info = new legacy::LegacyFileInfo();
    info->open(wide.c_str());
    info->release();
    auto* parser = new legacy::LegacyParser();
    if (parser->open(wide.c_str()) == 0) {
      for (int32_t f : {0, 1, o.frames - 1, 0, o.frames, -1, 2}) {
        TRVSample* s = nullptr;
        if (parser->read(f, &s, 7) == 0 && s != nullptr) s->release();
      }
    }
    parser->release();
  }
  unlink(path);
  return 0;
}
