#include "vorlan/wav/wave_reader.h"

#include <algorithm>
#include <cstring>

#include "trv/glue/ref_counted.h"

namespace vorlan::wav {

namespace {
constexpr const char* kOpen = "WaveReader::open";
constexpr const char* kParseFmt = "WaveReader::parseFmt";
constexpr const char* kRead = "WaveReader::read";
// Table entries of a ds64 chunk that are kept: far more than the chunks of
// any file that has a size past 32 bits besides its data.
constexpr uint32_t kDs64KeptEntries = 1024;
}  // namespace

WaveReader::~WaveReader() {
  if (logger_ != nullptr) logger_->release();
}

void WaveReader::setLogger(TRVLogger* logger) { trv::holdReference(logger_, logger); }

void WaveReader::log(int32_t level, const char* function, const std::string& text, int32_t line) {
  if (logger_ != nullptr) logger_->log(level, text.c_str(), this, function, line);
}

// Loops because a single read may deliver less than was asked; the end of the file or an error
// ends the loop with the count so far. Pieces no larger than the window keep the request within
// int32_t.
int64_t WaveReader::readFile(uint8_t* destination, int64_t n) {
  int64_t got = 0;
  while (got < n) {
    int32_t piece = static_cast<int32_t>(std::min<int64_t>(n - got, kWindowBytes));
    if (!file_.read(destination + got, &piece) || piece <= 0) break;
    got += piece;
  }
  return got;
}

bool WaveReader::open(const wchar_t* path) {
  // Cleared before anything can fail, so a failed reopen reports no frames instead of the previous
  // file's count.
  sampleFrameCount_ = 0;
  timeReference_ = 0;
  layout_ = {};
  wide_ = false;
  ds64Sizes_.clear();
  windowPosition_ = 0;
  dataPosition_ = 0;
  if (path == nullptr || !file_.open(path)) {
    log(kLogError, kOpen, "failed to open file reader");
    return false;
  }
  uint8_t head[12];
  if (readFile(head, 12) != 12 || !(sameId(head, "RIFF") || sameId(head, "RF64") || sameId(head, "BW64")) ||
      !sameId(head + 8, "WAVE")) {
    log(kLogError, kOpen, "failed to parse RIFF");
    return false;
  }
  wide_ = !sameId(head, "RIFF");
  firstChunkPosition_ = 12;
  if (wide_ && !parseDs64()) {
    log(kLogError, kOpen, "failed to parse data64");
    return false;
  }
  if (!parseFmt()) {
    log(kLogError, kOpen, "failed to parse fmt");
    return false;
  }
  // The chunk is optional: without it the time reference stays 0 and open goes on.
  readBext();
  uint64_t dataSize = 0;
  // Searched last because a successful search leaves the file at the first sample byte, from which
  // the window is filled below.
  if (!findChunk("data", &dataSize)) {
    log(kLogError, kOpen, "failed to find data");
    return false;
  }
  dataPosition_ = chunkDataPosition_;
  const auto bytesLeft = static_cast<uint64_t>(file_.size() - dataPosition_);
  // A writer that streams (FFmpeg into a pipe, recorders) cannot go back to
  // fill in the size and leaves 0: in a RIFF file the 32-bit size, in an
  // RF64 file the ds64 data size. Its sample data run to the end of the file.
  if (dataSize == 0) dataSize = bytesLeft;
  // A truncated file holds only the frames its bytes reach.
  dataSize = std::min<uint64_t>(dataSize, bytesLeft);
  // Counts whole frames only: 1000 bytes at 6 per frame give 166, and the 4 left over are dropped.
  // parseFmt has already refused an alignment of 0.
  sampleFrameCount_ = dataSize / layout_.blockAlignment;
  log(kLogInfo, kOpen, "data pos " + std::to_string(dataPosition_));
  log(kLogInfo, kOpen, "samples count " + std::to_string(sampleFrameCount_));
  // A file shorter than the window leaves the rest of the window zero.
  window_.fill(0);
  readFile(window_.data(), kWindowBytes);
  windowPosition_ = dataPosition_;
  return true;
}

bool WaveReader::parseDs64() {
  uint8_t chunk[36];
  if (readFile(chunk, 36) != 36 || !sameId(chunk, "ds64") || le32(chunk + 4) < kDs64MinimumSize) return false;
  const uint32_t chunkSize = le32(chunk + 4);
  const uint64_t dataSize = le64(chunk + 16);
  const uint32_t entries = le32(chunk + 32);
  uint64_t rest = chunkSize - kDs64MinimumSize;
  if (rest > static_cast<uint64_t>(file_.size())) return false;
  if (static_cast<uint64_t>(entries) * 12 > rest) return false;
  // The chunk may claim up to 4 GiB: only the table's entries are read, up
  // to as many as a file has chunks to name, and the rest is stepped over.
  const uint32_t kept = std::min(entries, kDs64KeptEntries);
  std::vector<uint8_t> table(static_cast<size_t>(kept) * 12);
  if (readFile(table.data(), static_cast<int64_t>(table.size())) != static_cast<int64_t>(table.size())) return false;
  for (uint32_t i = 0; i < kept; ++i) {
    const uint8_t* e = table.data() + 12 * i;
    ds64Sizes_[std::string(reinterpret_cast<const char*>(e), 4)] = le64(e + 4);
  }
  ds64Sizes_["data"] = dataSize;
  firstChunkPosition_ = 12 + 8 + static_cast<int64_t>(chunkSize) + (chunkSize & 1);
  return file_.seek(firstChunkPosition_);
}

// Starts again from the first chunk on each call, so the chunks may stand in any order and the
// first match wins. chunkDataPosition_ changes only on success.
bool WaveReader::findChunk(const char* id, uint64_t* size) {
  int64_t position = firstChunkPosition_;
  const int64_t end = file_.size();
  while (position + static_cast<int64_t>(kChunkHeaderBytes) <= end) {
    uint8_t header[8];
    if (!file_.seek(position) || readFile(header, 8) != 8) return false;
    uint64_t chunkSize = le32(header + 4);
    // Only the wide forms treat this size as a marker for the ds64 table; in a plain RIFF it is
    // taken as an ordinary size.
    if (wide_ && chunkSize == kSizeFromDs64) {
      const auto it = ds64Sizes_.find(std::string(reinterpret_cast<const char*>(header), 4));
      if (it == ds64Sizes_.end()) return false;
      chunkSize = it->second;
    }
    // Compared before the size is checked against the file, so a data chunk that claims more than
    // the file holds is still found; open then cuts it to the bytes present.
    if (sameId(header, id)) {
      chunkDataPosition_ = position + 8;
      *size = chunkSize;
      return true;
    }
    // A size from ds64 may be anything up to 2^64 - 1: compared with the
    // bytes left before the padding is added, so the step cannot wrap.
    if (chunkSize > static_cast<uint64_t>(end - position) - 8) return false;
    // From position 48, a chunk of 5 bytes leads to 48 + 8 + 5 + 1 = 62.
    position += static_cast<int64_t>(8 + chunkSize + (chunkSize & 1));
  }
  return false;
}

bool WaveReader::layoutIsUsable() const {
  // Every frame must hold one sample of each channel; a rate of 0 would be
  // the denominator of the file's frame rate.
  return layout_.sampleRate > 0 && layout_.channels > 0 && layout_.bytesPerSample > 0 &&
         layout_.blockAlignment >= static_cast<uint32_t>(layout_.channels) * layout_.bytesPerSample;
}

bool WaveReader::parseFmt() {
  uint64_t size = 0;
  if (!findChunk("fmt ", &size)) {
    log(kLogError, kParseFmt, "failed to find fmt");
    return false;
  }
  uint8_t basic[18] = {};
  // A plain PCM body often has 16 bytes; the two it lacks stay zero in the buffer and are looked
  // at only for the extensible tag.
  const int64_t wanted = static_cast<int64_t>(std::min<uint64_t>(size, 18));
  if (readFile(basic, wanted) != wanted) {
    log(kLogError, kParseFmt, "failed to read basic fmt struct");
    return false;
  }
  const uint16_t tag = le16(basic);
  if (tag == kFormatExtensible) {
    log(kLogInfo, kParseFmt, "WAVE_FORMAT_EXTENSIBLE");
    // Both the announced extension and the chunk itself must cover the 22 bytes, so a body under
    // 40 bytes is refused before the read runs into the next chunk.
    if (le16(basic + 16) < 22 || size < 18 + 22) return false;
    uint8_t extension[22];
    if (readFile(extension, 22) != 22) return false;
    // The first six bytes of the extension hold the valid bits and the channel mask; the 16-byte
    // sub-format follows them.
    if (std::memcmp(extension + 6, kPcmSubFormat, 16) != 0) {
      log(kLogError, kParseFmt, "unknown waveformatex guid");
      return false;
    }
    log(kLogInfo, kParseFmt, "DEFINE_WAVEFORMATEX_GUID(WAVE_FORMAT_PCM)");
  } else if (tag == kFormatPcm) {
    log(kLogInfo, kParseFmt, "WAVE_FORMAT_PCM");
  } else {
    log(kLogError, kParseFmt, "unknown format tag");
    return false;
  }
  layout_.channels = le16(basic + 2);
  layout_.sampleRate = le32(basic + 4);
  layout_.blockAlignment = le16(basic + 12);
  // A sample of bits that are no whole bytes fills the next whole byte, its
  // value in the high bits (20-bit audio in three bytes); less than a byte
  // is no PCM the chain carries.
  const uint16_t bits = le16(basic + 14);
  // 24 bits give 31 / 8 = 3 bytes and 20 bits give 27 / 8 = 3; 4 bits give 0, which layoutIsUsable
  // refuses.
  layout_.bytesPerSample = static_cast<uint16_t>(bits < 8 ? 0 : (bits + 7) / 8);
  log(kLogInfo, kParseFmt, "channels: " + std::to_string(layout_.channels));
  log(kLogInfo, kParseFmt, "aligment: " + std::to_string(layout_.blockAlignment));
  log(kLogInfo, kParseFmt, "rate: " + std::to_string(layout_.sampleRate));
  log(kLogInfo, kParseFmt, "bps: " + std::to_string(layout_.bytesPerSample));
  return layoutIsUsable();
}

void WaveReader::readBext() {
  uint64_t size = 0;
  if (!findChunk("bext", &size)) return;
  uint8_t bext[kBextBytes] = {};
  const int64_t wanted = static_cast<int64_t>(std::min<uint64_t>(size, kBextBytes));
  // Bytes that a shorter chunk does not reach are zero in the buffer; if the file ends early, the
  // reference keeps its 0 from open.
  if (readFile(bext, wanted) == wanted) timeReference_ = le32(bext + kBextTimeReferenceOffset);
}

void WaveReader::read(uint8_t* destination, int32_t count, int64_t first) {
  log(kLogInfo, kRead,
      "WaveReader::read(samples=" + std::to_string(count) + ", skipSamples=" + std::to_string(first) + ")");
  if (count <= 0 || first < 0) return;
  const int64_t p = dataPosition_ + first * layout_.blockAlignment;
  int64_t n = static_cast<int64_t>(count) * layout_.blockAlignment;
  // A window at 48 covers offsets 48 to 65583. With data at 48 and 6 bytes per frame, frame 10
  // starts at 108 and is served from it.
  if (p >= windowPosition_ && p < windowPosition_ + kWindowBytes) {
    const int64_t inWindow = windowPosition_ + kWindowBytes - p;
    if (n <= inWindow) {
      log(kLogInfo, kRead, "from buffer");
      std::memcpy(destination, window_.data() + (p - windowPosition_), static_cast<size_t>(n));
      return;
    }
    log(kLogInfo, kRead, "hybrid");
    std::memcpy(destination, window_.data() + (p - windowPosition_), static_cast<size_t>(inWindow));
    destination += inWindow;
    n -= inWindow;
    // The last fill left the file at the window's end, so reading goes on without a seek. The
    // position moves first because refillWindow takes it as the offset of the next file byte. If
    // 90 bytes are wanted and 60 are left in the window, the remaining 30 come from the refill.
    windowPosition_ += kWindowBytes;
    refillWindow(destination, n);
    return;
  }
  log(kLogInfo, kRead, "direct read");
  // Any start outside the window, before or after it, lands here; the seek brings the file in line
  // with windowPosition_ before the refill.
  windowPosition_ = p;
  file_.seek(p);
  refillWindow(destination, n);
}

// Needs windowPosition_ to equal the file position on entry. Full windows go straight to the
// destination, and the rest is copied from a fresh window that stays for the next read: for 70000
// bytes, 65536 go directly and 4464 through the window.
void WaveReader::refillWindow(uint8_t* destination, int64_t n) {
  while (n >= kWindowBytes) {
    const int64_t got = readFile(destination, kWindowBytes);
    std::memset(destination + got, 0, static_cast<size_t>(kWindowBytes - got));
    destination += kWindowBytes;
    windowPosition_ += kWindowBytes;
    n -= kWindowBytes;
  }
  // Cleared so that a short read at the end of the file leaves zeros, not bytes of the previous
  // window.
  window_.fill(0);
  readFile(window_.data(), kWindowBytes);
  std::memcpy(destination, window_.data(), static_cast<size_t>(n));
}

}  // namespace vorlan::wav
