// A coded frame that is still a run of bytes of its source file: a reader
// may hand a video part whose bytes it has not read yet, described by the
// file and the byte range they come from, and a writer that stores the frame
// unchanged may copy that range from file to file without reading it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "trv/sample.h"

namespace trv {

// Read-mask bit of TRVReader::read: the video part may come as a source
// range, its bytes read from the file when first asked for. Readers that do
// not know the bit hand out the bytes as always.
inline constexpr int32_t kReadVideoAsSourceRange = 0x100;
// The same for the sound: a frame's PCM that lies in the file as the reader
// hands it out (one track, little-endian, uncompanded, its samples side by
// side) may come as a source range.
inline constexpr int32_t kReadAudioAsSourceRange = 0x200;

// Key of a data sample's metadata: buffer 0 is the file's bytes
// [offset, offset + length). A data sample answers it only while nobody has
// been handed its buffer (which could have been changed in place).
inline constexpr int32_t kMetaSourceRange = 0x5352;

struct SourceRange {
  uint64_t offset = 0;
  uint64_t length = 0;
  // The file as it was opened, so that another file under the same name is
  // never copied from.
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t fileSize = 0;
  int64_t modifiedNanoseconds = 0;
  std::string path;  // UTF-8
};

// The metadata record of a range (the fixed fields, then the path and a zero).
std::vector<uint8_t> sourceRangeRecord(const SourceRange& range);
// The range of a data sample's video part; false when it has none.
bool sourceRangeOf(TRVDataSample* sample, SourceRange* range);

// Key of a data sample's metadata: buffer 0 is the file's bytes of these
// pieces one after another (a frame's sound from two chunks of its file). A
// sample of one piece answers kMetaSourceRange instead; either is answered
// only while nobody has been handed the buffer.
inline constexpr int32_t kMetaSourcePieces = 0x5350;
struct SourcePiece {
  uint64_t offset = 0, length = 0;
};
inline constexpr size_t kMaxSourcePieces = 16;
// The record of pieces of one file (the identity's offset and length unused).
std::vector<uint8_t> sourcePiecesRecord(const SourceRange& identity, const std::vector<SourcePiece>& pieces);
// The file and pieces of a data sample's buffer (one piece for a sample
// that answers a range); false when it is neither, or a piece lies outside
// the file.
bool sourcePiecesOf(TRVDataSample* sample, SourceRange* identity, std::vector<SourcePiece>* pieces);
// Whether a part has bytes to write: in memory, or still pieces of its
// source file (not read for the question).
bool hasBytesOrPieces(TRVDataSample* sample);
// Whether a part still answers a range or pieces of its file, nobody having
// been handed its bytes (the record is not read).
bool answersSource(TRVDataSample* sample);
class SourceFiles;

// Copies n bytes from `at` of a sample's video part into out without taking
// its buffer, so that a stage that only looks at a picture (a header field)
// leaves it a source range: from the file while it is one, else from the
// buffer. False when the bytes are not all there. A stage that looks at
// every picture passes its own `files`, so that the file is opened once.
bool peekBytes(TRVDataSample* sample, uint64_t at, void* out, uint32_t n, SourceFiles* files = nullptr);
// The identity fields of an open file (device, inode, size, modification).
bool describeOpenFile(int descriptor, SourceRange* range);

// The source files a writer copies ranges from, opened once each and checked
// against the identity the range gives.
class SourceFiles {
 public:
  SourceFiles() = default;
  ~SourceFiles();
  SourceFiles(const SourceFiles&) = delete;
  SourceFiles& operator=(const SourceFiles&) = delete;

  // An open descriptor of the range's file, or -1 when it cannot be opened
  // or is no longer the file the range was taken from. `keep`, when given,
  // keeps the descriptor open for a copy still to be made after the files
  // have moved on to others.
  int descriptorFor(const SourceRange& range, std::shared_ptr<const void>* keep = nullptr);
  // As descriptorFor, for another range of the file the last descriptorFor
  // checked (a frame's sound after its picture): that check stands until
  // forgetCheck(), which a writer calls once its frame is done.
  int descriptorChecked(const SourceRange& range, std::shared_ptr<const void>* keep = nullptr);
  void forgetCheck() { checked_ = {}; }

 private:
  struct Descriptor;
  std::map<std::string, std::shared_ptr<const Descriptor>> open_;
  struct Checked {
    SourceRange file;
    std::shared_ptr<const Descriptor> open;
  } checked_;
};

}  // namespace trv
