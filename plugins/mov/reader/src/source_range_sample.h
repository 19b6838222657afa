#pragma once
// A coded picture (or a frame's PCM) handed out as byte ranges of the movie
// file: its bytes are read when a stage first asks for its buffer; until
// then it answers the range (trv::kMetaSourceRange, or kMetaSourcePieces
// for several), so a writer that stores it unchanged copies it from file to
// file without reading it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "trv/glue/source_range.h"
#include "trv/sample.h"

namespace vorlan::mov {

// The movie file opened once more for the pictures' own reads, shared by
// every picture handed out (it stays open while any of them lives).
class SourceFile {
 public:
  // Null when the file cannot be opened.
  static std::shared_ptr<const SourceFile> open(const std::string& path);
  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  int descriptor() const { return descriptor_; }
  // The path (absolute) and identity, with no range.
  const trv::SourceRange& identity() const { return identity_; }

 private:
  SourceFile(int descriptor, trv::SourceRange identity) : descriptor_(descriptor), identity_(std::move(identity)) {}
  int descriptor_;
  trv::SourceRange identity_;
};

// One buffer of `size` bytes at `offset` of the file, with this stride.
TRVStatus createSourceRangeSample(TRVDataSample** out, std::shared_ptr<const SourceFile> file, uint64_t offset,
                                  uint32_t size, uint32_t stride);
// One buffer of the pieces' bytes one after another (at most
// trv::kMaxSourcePieces of them).
TRVStatus createSourcePiecesSample(TRVDataSample** out, std::shared_ptr<const SourceFile> file,
                                   std::vector<trv::SourcePiece> pieces, uint32_t stride);

}  // namespace vorlan::mov
