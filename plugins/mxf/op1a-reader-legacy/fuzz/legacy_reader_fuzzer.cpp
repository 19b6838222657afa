// Any damage to a small OP1a file: the legacy file info and reader answer
// with a status and read within their buffers. The first input bytes choose
// the file's layout; the rest are (offset, value) overwrites of its bytes.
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
  o.packageReferences = true;
  o.frames = 1 + data[0] % 4;
  o.constantSize = data[1] & 1;
  o.repeatIndexInFooter = data[1] & 2;
  o.fillBetweenElements = data[1] & 4;
  o.systemItemBytes = (data[1] & 8) ? 57 : 0;
  o.withPack = !(data[1] & 16);
  o.ancTrack = data[1] & 32;
  o.durationUnknown = data[1] & 64;
  o.materialTrackNumbers = data[1] & 128;
  if (o.ancTrack) o.ancElement.assign(data + 4, data + std::min<size_t>(size, 40));
  o.soundChannels = {1 + data[2] % 3};
  if (data[2] & 0x80) o.soundChannels.push_back(2);
  if (data[2] & 0x40) {
    o.pictureContainer = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x07, 0x0d, 0x01, 0x03, 0x01, 0x02, 0x0c, 0x01, 0x00};
    o.pictureCoding = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x07, 0x04, 0x01, 0x02, 0x02, 0x03, 0x01, 0x01, 0x00};
  }
  std::vector<uint8_t> file = test::buildMiniOp1a(o);
  for (size_t i = 4; i + 2 < size; i += 3) {
    const size_t at = ((size_t{data[i]} << 8) | data[i + 1]) * (1 + data[3] % 8) % file.size();
    file[at] = data[i + 2];
  }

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
