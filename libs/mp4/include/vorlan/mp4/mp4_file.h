#pragma once
// The root object of the atom library: reads a QuickTime or MP4 file into a
// tree of atoms, builds one MP4Track per track and answers questions by
// dotted property paths ("moov.mvhd.timeScale").
#include <cstdint>
#include <memory>
#include <string>

#include "vorlan/mp4/mp4_array.h"
#include "vorlan/mp4/mp4_error.h"
#include "vorlan/mp4/mp4_reader.h"

namespace vorlan::mp4 {

class MP4Atom;
class MP4Property;
class MP4IntegerProperty;
class MP4Track;
struct FragmentRecords;

// Bytes the file object asks of its reader at most at once (the reader's window).
inline constexpr uint32_t kMP4ReadPiece = 131072;

class MP4File {
 public:
  explicit MP4File(uint32_t verbosity = 0);
  ~MP4File();
  MP4File(const MP4File&) = delete;
  MP4File& operator=(const MP4File&) = delete;

  // Reads the whole atom tree and builds the tracks. Raises MP4Error.
  void Read(CachedReaderBase* reader);
  // Set before Read: chunk offset tables are not copied into memory but
  // read from the file a block at a time when asked for, so the reader must
  // stay open on an unchanged file while the tracks are used.
  void SetTablesStayInFile(bool on) { tablesStayInFile_ = on; }
  bool TablesStayInFile() const { return tablesStayInFile_; }
  CachedReaderBase* GetReader() const { return reader_; }
  // Set before Read: the fewest fragments (as the file's "mfra" counts
  // them) worth a thread of their own when a long run of movie fragments is
  // read in parts side by side.
  void SetFragmentsPerPart(uint64_t fragments) { fragmentsPerPart_ = fragments > 0 ? fragments : 1; }
  uint64_t FragmentsPerPart() const { return fragmentsPerPart_; }

  // Byte and value reads at the current position (big-endian).
  void ReadBytes(uint8_t* buffer, uint64_t count);
  void PeekBytes(uint8_t* buffer, uint64_t count);
  uint8_t ReadUInt8();
  uint16_t ReadUInt16();
  uint32_t ReadUInt24();
  uint32_t ReadUInt32();
  uint64_t ReadUInt64();
  uint64_t ReadUIntBySize(uint8_t size);
  float ReadFixed16();
  float ReadFixed32();
  float ReadFloat();
  uint64_t ReadBits(uint8_t count);
  void FlushReadBits() { bitsLeft_ = 0; }
  // A count (one byte, or with the expanded form bytes added while 255), then
  // count x charSize bytes. Returns the bytes with one added zero.
  std::string ReadCountedString(uint8_t charSize = 1, bool allowExpandedCount = false);
  // Bytes up to and including a zero byte, at most maxLength bytes (the
  // string then ends there without its zero).
  std::string ReadString(uint64_t maxLength = UINT64_MAX);
  uint32_t ReadMpegLength();

  uint64_t GetPosition() const;
  void SetPosition(uint64_t position);
  uint64_t GetSize() const { return size_; }
  // Raises the end-of-file error when fewer than count bytes follow the
  // position; used before anything is sized from a count in the file.
  void CheckAvailable(uint64_t count) const;
  // Counts objects made from the file (atoms, descriptors, entries holding
  // strings or buffers) and raises when they pass 65536 plus one per 32
  // bytes of the file, so hostile input cannot multiply into memory.
  void AddToObjectBudget(uint64_t count);
  // How many more objects the budget takes.
  uint64_t ObjectBudgetLeft() const;

  // Paths and properties.
  MP4Atom* FindAtom(const char* path) const;
  void FindIntegerProperty(const char* path, MP4Property** property, uint32_t* index) const;
  uint64_t GetIntegerProperty(const char* path) const;
  float GetFloatProperty(const char* path) const;

  // Per-track paths: "moov.trak[%u].%s" with the track's atom index.
  const char* GetTrackPath(uint32_t trackId, const char* subPath);
  uint64_t GetTrackIntegerProperty(uint32_t trackId, const char* subPath);
  float GetTrackFloatProperty(uint32_t trackId, const char* subPath);
  // A copy of the bytes value (empty when the value holds no bytes).
  void GetTrackBytesProperty(uint32_t trackId, const char* subPath, std::unique_ptr<uint8_t[]>* bytes,
                             uint32_t* size);
  void GetTrackESConfiguration(uint32_t trackId, std::unique_ptr<uint8_t[]>* bytes, uint32_t* size);
  void GetTrackAVCProfileLevel(uint32_t trackId, uint8_t* profile, uint8_t* level);
  // The type of the first sample description, or null.
  const char* GetTrackSampleEntryType(uint32_t trackId);

  // Tracks.
  uint16_t FindTrackAtomIndex(uint32_t trackId) const;
  uint16_t FindTrackIndex(uint32_t trackId) const;
  uint32_t FindTrackId(uint16_t index, const char* type = nullptr, uint8_t subType = 0);
  uint32_t GetNumberOfTracks(const char* type = nullptr, uint8_t subType = 0);
  MP4Track* GetTrack(uint32_t trackId) const;
  const char* GetTrackType(uint32_t trackId) const;
  uint32_t GetTrackNumberOfSamples(uint32_t trackId);
  uint32_t GetSampleSize(uint32_t trackId, uint32_t sampleId) const;
  void ReadSample(uint32_t trackId, uint32_t sampleId, uint8_t* buffer, uint32_t* size, uint64_t* startTime,
                  uint64_t* duration, uint64_t* renderingOffset, bool* isSync) const;
  double GetTrackVideoFrameRate(uint32_t trackId);
  uint64_t GetTimeScale() const;
  uint64_t GetDuration() const;

  MP4Atom* GetRootAtom() const { return root_.get(); }
  uint32_t GetObjectDescriptorTrackId() const { return odTrackId_; }
  uint32_t GetVerbosity() const { return verbosity_; }
  const MP4Array<uint32_t>& GetTrackIds() const { return trackIds_; }
  // The records of the top-level movie fragments read so far, in file order.
  FragmentRecords& Fragments() { return *fragments_; }
  uint32_t GetTrackCount() const { return tracks_.Size(); }
  MP4Track* GetTrackAt(uint32_t index) const { return tracks_[index].get(); }

 private:
  bool TrackMatches(MP4Track& track, const char* normalType, uint8_t subType);
  void BuildTracks();

  CachedReaderBase* reader_ = nullptr;
  uint64_t size_ = 0;
  std::unique_ptr<MP4Atom> root_;
  std::unique_ptr<FragmentRecords> fragments_;
  MP4Array<uint32_t> trackIds_;
  MP4Array<std::unique_ptr<MP4Track>> tracks_;
  uint32_t odTrackId_ = 0;
  uint32_t verbosity_;
  MP4IntegerProperty* modificationTime_ = nullptr;
  MP4IntegerProperty* timeScale_ = nullptr;
  MP4IntegerProperty* duration_ = nullptr;
  uint64_t objects_ = 0;
  uint8_t bitsLeft_ = 0;
  uint8_t bitBuffer_ = 0;
  bool tablesStayInFile_ = false;
  uint64_t fragmentsPerPart_ = 1024;
  char pathBuffer_[1024] = {};
};

// The error of a file that makes more objects than its budget takes.
[[noreturn]] void RaiseObjectBudget();

// "vide", "soun", "sdsm", "odsm", "cntl" for their aliases; other text unchanged.
const char* MP4NormalizeTrackType(const char* type);
// time x newScale / oldScale in double precision; oldScale 0 raises.
double MP4ConvertTime(uint64_t time, uint32_t oldScale, uint32_t newScale);

}  // namespace vorlan::mp4
