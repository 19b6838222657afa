// What the readers of image sequences share: frame i is the i-th file of a
// folder in frame order (`listSequenceFiles`), every frame a picture of the
// size and pixel format taken from the first file. A plug-in's reader says
// how the first file is described and how one file becomes a picture; its
// file info says how the first file is described.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trv/filter.h"
#include "trv/glue/file_info_base.h"
#include "trv/glue/ref_counted.h"
#include "trv/logger.h"
#include "trv/sample.h"

namespace trv {

// The names and answers in which two sequence readers differ.
struct SequenceKind {
  const char* className;   // "DPXParser": log calls name "DPXParser::open" and "DPXParser::read"
  const wchar_t* extension;  // L".dpx", matched exactly
  const char* word;        // "dpx": "failed to find dpx files, path - "
  TRVStatus noFiles;       // what open answers for a folder without files
};

// A picture of width x height in the given pixel format whose rows fit the
// engine's 32-bit sample sizes.
bool pictureFits(int64_t width, int64_t height, int32_t pixelFormat);

class SequenceReaderBase : public RefCounted<TRVReader> {
 public:
  // Ids 2 (codec 4) and 3 (the integer rate) once a sequence is open.
  TRVStatus getProperty(TRVProperty* record) override;
  // Id 26: every frame is its own key frame; id 47: the logger is kept.
  TRVStatus setProperty(TRVProperty* record) override;
  // Lists the folder and describes its first file; nothing escapes.
  TRVStatus open(const wchar_t* path) override;
  TRVStatus seek(uint32_t*) override { return kStatusOk; }
  // A frame outside the list is 15 with its message; nothing escapes.
  TRVStatus read(int32_t frame, TRVSample** out, int32_t mask) override;

 protected:
  explicit SequenceReaderBase(const SequenceKind& kind);
  ~SequenceReaderBase() override;

  // Takes the picture's size, format and rate from the first file in frame
  // order; a non-zero status refuses the sequence.
  virtual TRVStatus describeFirst(const std::wstring& path) = 0;
  // Makes the sample of one frame from its file.
  virtual TRVStatus readFile(int32_t frame, const std::wstring& path, TRVSample** out) = 0;

  // Logs at error level with the caller's source line; "open" or "read"
  // name the function.
  void logOpen(const std::string& text, int32_t line = __builtin_LINE());
  void logRead(const std::string& text, int32_t line = __builtin_LINE());
  // A buffer of height rows of rowBytes(width, format), or null after
  // logging "out of memory" with the factory's status in *status.
  TRVDataSample* newPicture(TRVStatus* status);
  // The sample of one frame around its picture, whose reference it takes
  // over; a sample that cannot be made is logged and its status returned.
  TRVStatus deliver(TRVSample** out, TRVDataSample* video, int32_t frame, int32_t timecode);

  const std::vector<std::wstring>& files() const { return files_; }

  int32_t integerRate_ = 24;
  int32_t rateDenominator_ = 1000;
  int32_t width_ = 0, height_ = 0;
  int32_t pixelFormat_ = -1;

 private:
  void log(const std::string& function, const std::string& text, int32_t line);

  SequenceKind kind_;
  std::string openName_, readName_;
  std::vector<std::wstring> files_;
  TRVLogger* logger_ = nullptr;
};

// A file info of an image sequence: the folder's files in frame order, the
// first described by the plug-in, the duration their count.
class SequenceFileInfoBase : public FileInfoBase {
 public:
  bool open(const wchar_t* path) override;

 protected:
  explicit SequenceFileInfoBase(const wchar_t* extension) : extension_(extension) {}
  ~SequenceFileInfoBase() override = default;

  // Fills the values from the first file; false refuses the sequence.
  virtual bool describeFirst(const std::wstring& path) = 0;

 private:
  const wchar_t* extension_;
};

}  // namespace trv
