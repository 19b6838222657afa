// MP4File: construction, reading and the big-endian read primitives.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "vorlan/mp4/mp4_atom.h"
#include "vorlan/mp4/mp4_file.h"

#include "fragments.h"
#include "vorlan/mp4/mp4_property.h"
#include "vorlan/mp4/mp4_track.h"

namespace vorlan::mp4 {

namespace {

[[noreturn]] void RaiseEndOfFile() {
  throw MP4Error(0, "MP4ReadBytes", "not enough bytes, reached end-of-file");
}

}  // namespace

MP4File::MP4File(uint32_t verbosity) : fragments_(std::make_unique<FragmentRecords>()), verbosity_(verbosity) {}

MP4File::~MP4File() = default;

void MP4File::Read(CachedReaderBase* reader) {
  reader_ = reader;
  size_ = reader ? reader->size() : 0;
  bitsLeft_ = 0;
  objects_ = 0;
  SetPosition(0);
  *fragments_ = FragmentRecords{};
  root_.reset(MP4Atom::CreateAtom(nullptr));
  root_->SetFile(this);
  root_->SetStart(0);
  root_->SetEnd(size_);
  root_->SetSize(size_);
  // A box that cannot be read ends the tree there; the tracks of what was
  // read are still built (a damaged fragment after a whole "moov" leaves
  // the movie readable up to it), and the error is raised afterwards.
  std::exception_ptr failure;
  try {
    root_->Read();
  } catch (const MP4Error&) {
    failure = std::current_exception();
  }
  BuildTracks();
  try {
    IndexFragments(*this);
  } catch (const MP4Error&) {
    if (!failure) failure = std::current_exception();
  }
  auto integer = [&](const char* path) -> MP4IntegerProperty* {
    uint32_t index = 0;
    MP4Property* found = nullptr;
    try {
      FindIntegerProperty(path, &found, &index);
    } catch (const MP4Error&) {
      if (!failure) failure = std::current_exception();
      return nullptr;
    }
    return static_cast<MP4IntegerProperty*>(found);
  };
  modificationTime_ = integer("moov.mvhd.modificationTime");
  timeScale_ = integer("moov.mvhd.timeScale");
  duration_ = integer("moov.mvhd.duration");
  if (failure) std::rethrow_exception(failure);
}

void MP4File::CheckAvailable(uint64_t count) const {
  const uint64_t position = GetPosition();
  const uint64_t left = position < size_ ? size_ - position : 0;
  if (count > left) RaiseEndOfFile();
}

namespace {

uint64_t objectBudget(uint64_t fileSize) { return 65536 + fileSize / 32; }

}  // namespace

void MP4File::AddToObjectBudget(uint64_t count) {
  objects_ += count;
  if (objects_ > objectBudget(size_)) RaiseObjectBudget();
}

uint64_t MP4File::ObjectBudgetLeft() const {
  return objects_ < objectBudget(size_) ? objectBudget(size_) - objects_ : 0;
}

void RaiseObjectBudget() {
  throw MP4Error(0, "MP4File::AddToObjectBudget", "too many atoms, descriptors or entries for the file size");
}

void MP4File::ReadBytes(uint8_t* buffer, uint64_t count) {
  if (count == 0) return;
  if (!reader_) throw MP4Error(EIO, "MP4ReadBytes");
  const uint64_t done = reader_->readInto(buffer, count);
  if (done < count) {
    if (reader_->position() >= reader_->size()) RaiseEndOfFile();
    throw MP4Error(errno, "MP4ReadBytes");
  }
}

void MP4File::PeekBytes(uint8_t* buffer, uint64_t count) {
  const uint64_t position = GetPosition();
  try {
    ReadBytes(buffer, count);
  } catch (...) {
    SetPosition(position);
    throw;
  }
  SetPosition(position);
}

uint8_t MP4File::ReadUInt8() {
  uint8_t b;
  ReadBytes(&b, 1);
  return b;
}

uint16_t MP4File::ReadUInt16() {
  uint8_t b[2];
  ReadBytes(b, 2);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t MP4File::ReadUInt24() {
  uint8_t b[3];
  ReadBytes(b, 3);
  return (uint32_t{b[0]} << 16) | (uint32_t{b[1]} << 8) | b[2];
}

uint32_t MP4File::ReadUInt32() {
  uint8_t b[4];
  ReadBytes(b, 4);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

uint64_t MP4File::ReadUInt64() {
  uint8_t b[8];
  ReadBytes(b, 8);
  uint64_t v = 0;
  for (uint8_t byte : b) v = (v << 8) | byte;
  return v;
}

uint64_t MP4File::ReadUIntBySize(uint8_t size) {
  switch (size) {
    case 1: return ReadUInt8();
    case 2: return ReadUInt16();
    case 3: return ReadUInt24();
    case 4: return ReadUInt32();
    case 8: return ReadUInt64();
    default: return 0;
  }
}

float MP4File::ReadFixed16() {
  uint8_t b[2];
  ReadBytes(b, 2);
  return static_cast<float>(b[0]) + static_cast<float>(b[1]) / 256.0f;
}

float MP4File::ReadFixed32() {
  const uint32_t v = ReadUInt32();
  return static_cast<float>(v >> 16) + static_cast<float>(v & 0xFFFF) / 65536.0f;
}

float MP4File::ReadFloat() {
  const uint32_t v = ReadUInt32();
  float f;
  std::memcpy(&f, &v, sizeof f);
  return f;
}

uint64_t MP4File::ReadBits(uint8_t count) {
  uint64_t value = 0;
  for (uint8_t i = 0; i < count; ++i) {
    if (bitsLeft_ == 0) {
      bitBuffer_ = ReadUInt8();
      bitsLeft_ = 8;
    }
    --bitsLeft_;
    value = (value << 1) | ((bitBuffer_ >> bitsLeft_) & 1u);
  }
  return value;
}

std::string MP4File::ReadCountedString(uint8_t charSize, bool allowExpandedCount) {
  uint64_t count = 0;
  uint8_t b = ReadUInt8();
  count = b;
  while (allowExpandedCount && b == 255) {
    b = ReadUInt8();
    count += b;
  }
  const uint64_t bytes = count * charSize;
  CheckAvailable(bytes);
  std::string text(static_cast<size_t>(bytes), '\0');
  ReadBytes(reinterpret_cast<uint8_t*>(text.data()), bytes);
  return text;
}

std::string MP4File::ReadString(uint64_t maxLength) {
  std::string text;
  while (text.size() < maxLength) {
    const uint8_t b = ReadUInt8();
    if (b == 0) break;
    text.push_back(static_cast<char>(b));
  }
  return text;
}

uint32_t MP4File::ReadMpegLength() {
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    const uint8_t b = ReadUInt8();
    length = (length << 7) | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  return length;
}

uint64_t MP4File::GetPosition() const { return reader_ ? reader_->position() : 0; }

void MP4File::SetPosition(uint64_t position) {
  if (reader_) reader_->seek(position);
}

MP4Atom* MP4File::FindAtom(const char* path) const {
  if (!root_) return nullptr;
  if (!path || !*path) return root_.get();
  return root_->FindAtom(path);
}

void MP4File::FindIntegerProperty(const char* path, MP4Property** property, uint32_t* index) const {
  static const char* const where = "MP4File::FindIntegerProperty";
  MP4Property* found = nullptr;
  uint32_t at = 0;
  if (!root_ || !root_->FindProperty(path, &found, &at)) throw MP4Error(0, where, "no such property - %s", path);
  const int type = found->GetType();
  if (type > Integer64Property) throw MP4Error(0, where, "type mismatch - property %s type %d", path, type);
  *property = found;
  if (index) *index = at;
}

uint64_t MP4File::GetIntegerProperty(const char* path) const {
  MP4Property* found = nullptr;
  uint32_t index = 0;
  FindIntegerProperty(path, &found, &index);
  return static_cast<MP4IntegerProperty*>(found)->GetValue(index);
}

float MP4File::GetFloatProperty(const char* path) const {
  static const char* const where = "MP4File::FindFloatProperty";
  MP4Property* found = nullptr;
  uint32_t index = 0;
  if (!root_ || !root_->FindProperty(path, &found, &index)) throw MP4Error(0, where, "no such property - %s", path);
  const int type = found->GetType();
  if (type != Float32Property && type != Float64Property)
    throw MP4Error(0, where, "type mismatch - property %s type %d", path, type);
  return static_cast<MP4FloatProperty*>(found)->GetValue(index);
}

uint64_t MP4File::GetTimeScale() const { return timeScale_ ? timeScale_->GetValue(0) : 0; }

uint64_t MP4File::GetDuration() const { return duration_ ? duration_->GetValue(0) : 0; }

double MP4ConvertTime(uint64_t time, uint32_t oldScale, uint32_t newScale) {
  if (oldScale == 0) throw MP4Error(0, "MP4ConvertTime", "division by zero");
  return static_cast<double>(time) * static_cast<double>(newScale) / static_cast<double>(oldScale);
}

}  // namespace vorlan::mp4
