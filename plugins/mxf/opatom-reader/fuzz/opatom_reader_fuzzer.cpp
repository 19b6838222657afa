// Any damage to a small OP-Atom clip, and any locator text: the probe, the
// clip reader (index, essence search), the file info and the reader answer
// with a status and read within their buffers. The first input bytes choose
// the clip's layout; the rest are (offset, value) overwrites of the picture
// file, with the top bit of byte 0 of a sound file, with bit 6 of the AAF
// companion (then opened by the AAF as well). An input that begins with a
// header partition key is a whole picture or sound file (ffmpeg's, our
// writers'; the seeds are such files), read as the clip's only file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "clip_discovery.h"
#include "file_uri.h"
#include "mini_opatom.h"
#include "opatom_file_info.h"
#include "opatom_parser.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/partition.h"

namespace {

namespace fs = std::filesystem;
using namespace vorlan::opatom;

void put(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool wholeFile(const uint8_t* data, size_t size) {
  return size >= 16 && vorlan::mxf::isHeaderPartitionKey(vorlan::mxf::UL::fromBytes(data));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  if ((data[0] & 0x0f) == 0) {
    locatorPath(std::string(reinterpret_cast<const char*>(data + 1), size - 1), "/clips/a/clip.aaf");
    return 0;
  }
  test::MiniOpAtom m;
  const bool whole = wholeFile(data, size);
  std::vector<uint8_t> picture, sound, aaf;
  if (whole) {
    m.frames = 3;
    picture.assign(data, data + size);
  } else {
    m.frames = data[1] % 6;
    m.constantSize = data[1] & 0x08;
    m.fileStartPosition = (data[1] & 0x10) ? 250 : 0;
    m.materialLength = (data[1] & 0x20) ? 25 * 432000 : -1;
    m.soundChannels = {1 + data[2] % 3};
    if (data[2] & 0x80) m.soundChannels.push_back(2);
    const bool soundDamage = data[0] & 0x80, aafDamage = data[0] & 0x40;
    picture = test::buildMiniOpAtomFile(m, -1);
    sound = test::buildMiniOpAtomFile(m, 0);
    aaf = test::buildMiniAaf(m, {"Clip_V01.mxf", "C:\\Avid MediaFiles\\MXF\\1\\Clip_A01.mxf",
                                 "file:///elsewhere/Clip_A02.mxf"});
    std::vector<uint8_t>& damaged = aafDamage ? aaf : soundDamage ? sound : picture;
    for (size_t i = 4; i + 2 < size; i += 3) {
      const size_t at = ((size_t{data[i]} << 8) | data[i + 1]) * (1 + data[3] % 8) % damaged.size();
      damaged[at] = data[i + 2];
    }
  }
  char folder[] = "/tmp/opatom_fuzz_XXXXXX";
  if (mkdtemp(folder) == nullptr) return 0;
  const fs::path dir(folder);
  put(dir / "Clip_V01.mxf", picture);
  if (!whole) {
    put(dir / "Clip_A01.mxf", sound);
    if (m.soundChannels.size() > 1) put(dir / "Clip_A02.mxf", test::buildMiniOpAtomFile(m, 1));
    put(dir / "Clip.aaf", aaf);
  }
  for (const fs::path& name : {dir / "Clip_V01.mxf", dir / "Clip.aaf"}) {
    if (whole && name.extension() == ".aaf") continue;
    try {
      OpAtomFileProbe probe(name);
      (void)probe;
    } catch (const vorlan::mxf::Error&) {
    }
  }
  for (const fs::path& name : {dir / "Clip_V01.mxf", dir / "Clip.aaf", dir}) {
    if (whole && name.extension() == ".aaf") continue;
    const std::wstring wide = vorlan::fromUtf8(name.string());
    auto* info = new OpAtomFileInfo();
    info->open(wide.c_str());
    info->release();
    auto* parser = new OpAtomParser();
    if (parser->open(wide.c_str()) == 0) {
      for (int32_t f : {0, 1, static_cast<int32_t>(m.frames) - 1, static_cast<int32_t>(m.frames), -1, 7}) {
        TRVSample* s = nullptr;
        if (parser->read(f, &s, 3) == 0 && s != nullptr) s->release();
      }
    }
    parser->release();
  }
  std::error_code error;
  fs::remove_all(dir, error);
  return 0;
}
