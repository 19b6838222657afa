#include "vorlan/mxf/rip.h"

#include "vorlan/mxf/byte_reader.h"
#include "vorlan/mxf/byte_writer.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/file.h"
#include "vorlan/mxf/klv.h"

namespace vorlan::mxf {
namespace {

constexpr size_t kEntrySize = 12;
// A file with more partitions than this is refused as damaged.
constexpr uint64_t kMaxRipSize = 16u << 20;

}  // namespace

const UL kRipKey{{0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x11, 0x01, 0x00}};

std::vector<uint8_t> ripKlv(const std::vector<RipEntry>& entries) {
  const uint64_t valueSize = kEntrySize * entries.size() + 4;
  std::vector<uint8_t> out;
  appendKl(out, kRipKey, valueSize, 4);
  ByteWriter w(out);
  for (const RipEntry& e : entries) {
    w.u32(e.bodySid);
    w.u64(e.offset);
  }
  w.u32(static_cast<uint32_t>(out.size() + 4));
  return out;
}

std::vector<RipEntry> readRip(File& file) {
  const uint64_t size = file.size();
  if (size < 4 + 17) throw Error("file too short for a random index pack");
  uint8_t tail[4];
  file.seek(size - 4);
  file.readExact(tail, 4);
  const uint64_t length = ByteReader(tail, 4).u32();
  if (length < 17 + 4 || length > size || length > kMaxRipSize) throw Error("no random index pack at the end of the file");
  file.seek(size - length);
  const KlvHeader klv = readKlvHeader(file);
  if (!equalIgnoringVersion(klv.key, kRipKey)) throw Error("no random index pack at the end of the file");
  if (klv.endOffset() != size || klv.length < 4 || (klv.length - 4) % kEntrySize != 0)
    throw Error("damaged random index pack");
  const std::vector<uint8_t> value = readKlvValue(file, klv, kMaxRipSize);
  ByteReader in(value.data(), value.size());
  std::vector<RipEntry> entries;
  for (size_t i = 0; i < (value.size() - 4) / kEntrySize; ++i) {
    RipEntry e;
    e.bodySid = in.u32();
    e.offset = in.u64();
    entries.push_back(e);
  }
  return entries;
}

}  // namespace vorlan::mxf
