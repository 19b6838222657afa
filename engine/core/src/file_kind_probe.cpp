#include "vorlan/core/file_kind_probe.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "trv/identifiers.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mxf/file.h"
#include "vorlan/mxf/operational_pattern.h"
#include "vorlan/mxf/partition.h"

namespace vorlan::core {
namespace {

namespace fs = std::filesystem;

constexpr uint8_t kSmptePrefix[4] = {0x06, 0x0E, 0x2B, 0x34};
const mxf::UL kOpAtomAltLabel{{0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x03, 0x0E, 0x04, 0x02, 0x01, 0x10, 0x00,
                               0x00, 0x00}};

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Folder entries are matched by extension, without regard to case.
struct FolderRule {
  std::initializer_list<const char*> extensions;
  int32_t kind;
};

// ".tiff" counts with ".tif", as the short file names of the original
// platform made a "*.tif" search find them.
const FolderRule kFolderRules[] = {
    {{".mxf"}, kFileKindMxfOpAtom},
    {{".dpx"}, kFileKindDpxSequence},
    {{".tif", ".tiff"}, kFileKindTiffSequence},
};

bool folderHolds(const fs::path& folder, const FolderRule& rule) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) continue;
    const std::string ext = lowerAscii(it->path().extension().string());
    for (const char* wanted : rule.extensions)
      if (ext == wanted) return true;
  }
  return false;
}

int32_t probeFolder(const fs::path& folder) {
  for (const FolderRule& rule : kFolderRules)
    if (folderHolds(folder, rule)) return rule.kind;
  return kFileKindUnknown;
}

bool fourCC(const uint8_t* at, const char* code) { return std::memcmp(at, code, 4) == 0; }

bool anyFourCC(const uint8_t* at, std::initializer_list<const char*> codes) {
  for (const char* code : codes)
    if (fourCC(at, code)) return true;
  return false;
}

}  // namespace

int32_t probeFileKind(const wchar_t* path) {
  if (!path) return kFileKindNone;
  const std::string name = pathToUtf8(path);
  std::error_code ec;
  const fs::file_status status = name.empty() ? fs::file_status() : fs::status(name, ec);
  if (fs::is_directory(status)) return probeFolder(name);
  // Only a regular file is read: opening a named pipe waits for a writer,
  // and a device or a socket is no media file, however it is named.
  if (!fs::is_regular_file(status)) return kFileKindUnknown;

  // Bytes the file does not have count as zero.
  uint8_t head[16] = {};
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (!file) return kFileKindUnknown;
  const size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  (void)got;

  const uint8_t* a = head;
  const uint8_t* b = head + 4;
  const uint8_t* c = head + 8;
  const uint8_t* d = head + 12;
  if (anyFourCC(b, {"ftyp", "mdat", "wide", "moov", "free"})) return kFileKindQuickTime;
  if (anyFourCC(b, {"RED1", "RED2"})) return kFileKindR3d;
  if (std::memcmp(a, kSmptePrefix, 4) == 0) return probeMxfKind(path);
  if (fourCC(d, "mdat")) return kFileKindQuickTime;
  if (fourCC(c, "WAVE")) return kFileKindWav;
  return kFileKindUnknown;
}

int32_t probeMxfKind(const wchar_t* path) {
  if (!path) return kFileKindMxfOther;
  try {
    mxf::File file(pathToUtf8(path));
    const mxf::UL op = mxf::readHeaderPartition(file).pack.operationalPattern;
    if (mxf::isOp1a(op)) return kFileKindMxfOp1a;
    if (mxf::isOpAtom(op)) return kFileKindMxfOpAtom;
    if (op == kOpAtomAltLabel) return kFileKindMxfOpAtomAlt;
  } catch (...) {
    // Unreadable or damaged: no kind that a factory serves.
  }
  return kFileKindMxfOther;
}

int32_t extensionFileKind(const wchar_t* path) {
  if (!path) return kFileKindUnknown;
  std::string narrow;
  // Characters past ASCII stand as one byte no extension holds: cut to
  // their low byte, "odd.\u0153\u0143\u0143" would read as "odd.SCC" and a
  // "\u012e" as a dot.
  for (const wchar_t* p = path; *p; ++p)
    narrow += static_cast<uint32_t>(*p) < 0x80 ? static_cast<char>(*p) : '\x80';
  const size_t dot = narrow.rfind('.');
  if (dot == std::string::npos) return kFileKindUnknown;
  const std::string ext = lowerAscii(std::string_view(narrow).substr(dot + 1));
  if (ext == "scc") return kFileKindScc;
  if (ext == "mcc") return kFileKindMcc;
  return kFileKindUnknown;
}

int32_t writerKindForFileKind(int32_t fileKind, int32_t insert, int32_t longGop) {
  return trv::wrapperKindForFileKind(fileKind, insert != 0, longGop != 0);
}

}  // namespace vorlan::core
