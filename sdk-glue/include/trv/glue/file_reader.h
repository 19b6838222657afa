// Buffered reading of a whole file or of text lines, by wide path.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace trv {

class FileReader {
 public:
  FileReader() = default;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Closes any open file, then opens path for reading and takes its size;
  // false for anything but a regular file.
  bool open(const wchar_t* path);
  // Reads up to *length bytes; *length receives the count read (0 at the
  // end). False when the read fails (an I/O error is not the end).
  bool read(void* buffer, int32_t* length);
  // One line including its line end, at most 8095 characters; empty at the end.
  std::string readLine();
  bool eof() const;
  bool seek(int64_t position);
  // Reads up to *length bytes at an absolute position without moving the
  // read position (one system call for the run, no stdio buffer); *length
  // receives the count read, fewer only at the end of the file. False when
  // a read fails.
  bool readAt(int64_t position, void* buffer, int32_t* length);
  // One run of a scattered read: length bytes into bytes.
  struct Part {
    void* bytes;
    uint32_t length;
  };
  // Reads the parts one after another from an absolute position, as readAt
  // would read their joined run, in one system call where the file holds
  // it all; *got receives the bytes read, fewer only at the end of the file
  // or when a read fails (false then).
  bool readPartsAt(int64_t position, const Part* parts, int32_t count, int64_t* got);
  void close();

  bool isOpen() const { return file_ != nullptr; }
  // Size in bytes taken when the file was opened; 0 when none is open.
  int64_t size() const { return size_; }

 private:
  std::FILE* file_ = nullptr;
  int64_t size_ = 0;
};

}  // namespace trv
