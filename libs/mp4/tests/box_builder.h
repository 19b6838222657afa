#pragma once
// Hand-built boxes for tests: big-endian fields and boxes as byte strings,
// and a file object opened over them.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "vorlan/mp4/mp4.h"

namespace vorlan::mp4::test {

inline std::string be(uint64_t value, int bytes) {
  std::string s;
  for (int i = bytes - 1; i >= 0; --i) s.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return s;
}
inline std::string u8(uint64_t v) { return be(v, 1); }
inline std::string u16(uint64_t v) { return be(v, 2); }
inline std::string u24(uint64_t v) { return be(v, 3); }
inline std::string u32(uint64_t v) { return be(v, 4); }
inline std::string u64(uint64_t v) { return be(v, 8); }
inline std::string zeros(size_t n) { return std::string(n, '\0'); }

inline std::string box(const std::string& type, const std::string& payload) {
  return u32(payload.size() + 8) + type.substr(0, 4) + payload;
}
inline std::string fullBox(const std::string& type, uint8_t version, uint32_t flags, const std::string& payload) {
  return box(type, u8(version) + u24(flags) + payload);
}

// A file object read from bytes (kept alive with it).
class Opened {
 public:
  // tablesInFile: chunk offsets are read from the bytes when asked for.
  explicit Opened(std::string bytes, bool tablesInFile = false) : bytes_(std::move(bytes)) {
    reader_ = std::make_unique<MemoryReader>(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size());
    file_.SetTablesStayInFile(tablesInFile);
  }
  // Reads the tree; the error, if any, stays in error().
  bool read() {
    try {
      file_.Read(reader_.get());
      return true;
    } catch (const MP4Error& e) {
      error_ = e.GetMessage() ? e.GetMessage() : "";
      return false;
    }
  }
  MP4File& file() { return file_; }
  MP4Atom& root() { return *file_.GetRootAtom(); }
  const std::string& error() const { return error_; }

 private:
  std::string bytes_;
  std::unique_ptr<MemoryReader> reader_;
  MP4File file_;
  std::string error_;
};

// A value found by path below an atom, as text: integers in decimal, floats
// with %g, strings as stored, bytes in hex; "<none>" when nothing is found.
inline std::string valueAt(MP4Atom& atom, const std::string& path) {
  MP4Property* p = nullptr;
  uint32_t index = 0;
  if (!atom.FindProperty(path.c_str(), &p, &index)) return "<none>";
  char text[64];
  switch (p->GetType()) {
    case Integer8Property: case Integer16Property: case Integer24Property: case Integer32Property:
    case Integer64Property:
      return std::to_string(static_cast<MP4IntegerProperty*>(p)->GetValue(index));
    case Float32Property: case Float64Property:
      std::snprintf(text, sizeof text, "%.9g", static_cast<MP4FloatProperty*>(p)->GetValue(index));
      return text;
    case StringProperty: {
      auto* s = static_cast<MP4StringProperty*>(p);
      const char* v = s->GetValue(index);
      return v ? std::string(v, s->GetValueLength(index)) : "<null>";
    }
    case BytesProperty: {
      const uint8_t* bytes = nullptr;
      uint32_t size = 0;
      static_cast<MP4BytesProperty*>(p)->GetValue(&bytes, &size, index);
      std::string hex;
      for (uint32_t i = 0; bytes && i < size; ++i) {
        std::snprintf(text, sizeof text, "%02x", bytes[i]);
        hex += text;
      }
      return hex;
    }
    case TableProperty: return "<table " + std::to_string(p->GetCount()) + ">";
    case DescriptorProperty: return "<descriptors " + std::to_string(p->GetCount()) + ">";
  }
  return "<?>";
}

inline std::string valueAt(Opened& opened, const std::string& path) { return valueAt(opened.root(), path); }

}  // namespace vorlan::mp4::test
