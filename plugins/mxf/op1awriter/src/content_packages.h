#pragma once
// Frame-wrapped content packages: an optional system item, then one KLV
// element per track, each followed by fill to the KAG. Elements are
// collected into pending packages until the front one is complete; audio of
// the 1001-divided rates is spread over packages by its cadence.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "trv/glue/file_writer.h"
#include "vorlan/mxf/field_mark.h"
#include "vorlan/mxf/types.h"
#include "vorlan/mxf/ul.h"

namespace vorlan::mxf {
class File;
}

namespace vorlan::op1a {

class IndexTable;

// 48 kHz samples per package, repeating, for an edit rate.
std::vector<int32_t> samplesPerFrameCadence(mxf::Rational editRate);

// A unit that is still a run of bytes of another open file, which `keep`
// keeps open until the unit is written.
struct FileRange {
  int descriptor = -1;
  uint64_t offset = 0;
  size_t size = 0;
  std::shared_ptr<const void> keep;
  trv::FileIdentity identity;  // of the descriptor's file, when known
};

// Where element bytes go: appended to the file.
class PackageOutput {
 public:
  virtual void write(const uint8_t* data, size_t size) = 0;
  // Appends a run of another file, copied from file to file.
  virtual void copy(const FileRange& range) = 0;
  virtual uint64_t position() const = 0;

 protected:
  ~PackageOutput() = default;
};

class ContentPackageWriter {
 public:
  static constexpr size_t kSystemItemSize = 57;

  ContentPackageWriter(uint32_t kag, bool systemItem) : kag_(kag), systemItem_(systemItem) {}

  // reservedSize (with key, length and fill) when every unit of the element
  // takes the same slot; 0 when the slot follows the data.
  void declareWhole(uint32_t elementIndex, const mxf::UL& key, uint32_t reservedSize = 0);
  void declareFixed(uint32_t elementIndex, const mxf::UL& key, uint32_t unitSize);
  void declareAudio(uint32_t elementIndex, const mxf::UL& key, uint32_t blockAlign, std::vector<int32_t> cadence);
  size_t elementCount() const { return templates_.size(); }

  void buildSystemItemTemplate(const mxf::UL& containerLabel, mxf::Rational editRate);
  void setSystemItemTimecode(int32_t hours, int32_t minutes, int32_t seconds, int32_t frames, bool drop);
  const std::array<uint8_t, kSystemItemSize>& systemItemTemplate() const { return systemTemplate_; }

  // units of one element; a fixed-size unit shorter than the element is
  // padded with zero bytes; false for a unit longer than a fixed size.
  // A borrowed whole unit is not copied: the caller keeps the bytes alive
  // until keepBorrowed() (or writes the package first).
  bool addElementData(uint32_t elementIndex, const uint8_t* data, size_t size, uint32_t units, bool borrow = false);
  // A whole unit given as a range of another file, copied when its package
  // is written. False, with nothing added, when the element does not take
  // whole units (the caller adds the bytes instead).
  bool addElementRange(uint32_t elementIndex, FileRange range);
  // Sound units (an audio element's) given as runs of another file, one
  // after another: each package's element notes the runs its units fall in,
  // copied when it is written. False, with nothing added, for an element
  // that is no audio element or runs that are not whole units.
  bool addElementRuns(uint32_t elementIndex, const std::vector<FileRange>& runs);
  // Copies the borrowed units of packages not yet written into their own
  // storage.
  void keepBorrowed();
  // After a failure: borrowed units that were not kept are dropped.
  void dropBorrowed() noexcept;

  // At the end of the stream (or for the oldest packages when sound falls
  // too far behind): the first `count` packages whose only missing units are
  // audio samples get silence for them, so that their frames are written.
  void completeWithSilence(size_t count = SIZE_MAX);
  size_t pendingCount() const { return pending_.size(); }
  bool frontComplete() const { return firstComplete(1); }
  // True when the first two pending packages hold the element in two sizes.
  bool firstSizesDiffer(uint32_t elementIndex) const;
  bool firstComplete(size_t n) const;
  void addIndexEntries(size_t n, IndexTable& index);
  // Writes the front package; false when any part of it could not be written.
  bool writeFront(PackageOutput& out, IndexTable& index);
  uint64_t packagesWritten() const { return written_; }
  bool systemItem() const { return systemItem_; }

 private:
  struct Template {
    uint32_t elementIndex = 0;
    mxf::UL key;
    uint32_t unitSize = 0;
    uint32_t reservedSize = 0;
    std::vector<int32_t> cadence;
  };
  struct ElementData {
    std::vector<uint8_t> bytes;
    const uint8_t* borrowed = nullptr;  // a unit the caller holds, in place of bytes
    size_t borrowedSize = 0;
    FileRange range;  // a unit still in another file, in place of bytes
    // Sound in runs of another file: each at its place in the element,
    // `bytes` holding the rest in order.
    struct Run {
      size_t at;
      FileRange range;
    };
    std::vector<Run> runs;
    size_t runBytes = 0;
    uint32_t expected = 1, filled = 0;
    const uint8_t* data() const { return borrowed != nullptr ? borrowed : bytes.data(); }
    size_t size() const {
      return range.descriptor >= 0 ? range.size : borrowed != nullptr ? borrowedSize : bytes.size() + runBytes;
    }
  };
  struct Package {
    std::vector<ElementData> elements;
    bool indexAdded = false;
    bool stamped = false;
    std::array<uint8_t, kSystemItemSize> system{};
  };

  Package& packageAt(size_t i);
  // The template of an element, or templates_.size() when none.
  size_t templateOf(uint32_t elementIndex) const;
  // An element in a reserved slot must leave room for the fill behind it.
  bool fitsReservedSlot(const Template& t, size_t size) const;
  void resetPackage(Package& p, uint64_t number) const;
  uint32_t targetSize(const Template& t, size_t dataSize) const;
  std::vector<uint32_t> indexSizes(const Package& p) const;

  uint32_t kag_;
  bool systemItem_;
  std::vector<Template> templates_;
  std::deque<std::unique_ptr<Package>> pending_;
  std::vector<std::unique_ptr<Package>> spare_;
  uint64_t written_ = 0;
  std::array<uint8_t, kSystemItemSize> systemTemplate_{};
  uint32_t frameShift_ = 0;
  mxf::FieldMark fieldMark_ = mxf::FieldMark::kNone;
};

// The element's size with its fill: size + 20 (key and 4-byte length)
// raised to the KAG, with a gap of at least 20 bytes for the fill item.
uint64_t kagAligned(uint64_t size, uint32_t kag);

}  // namespace vorlan::op1a
