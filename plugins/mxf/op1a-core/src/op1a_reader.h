#pragma once
// The OP1a reading core: opens one frame-wrapped OP1a file, reads its header
// metadata, maps the essence tracks to the elements of a content package,
// loads the index and tells, for every frame, where each element lies.
// Failures of the MXF library are caught inside: open answers false, element
// reads answer false.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vorlan/mxf/data_model.h"
#include "vorlan/mxf/file.h"
#include "vorlan/mxf/header_metadata.h"
#include "vorlan/mxf/index_table.h"
#include "vorlan/mxf/klv.h"
#include "vorlan/mxf/types.h"
#include "vorlan/mxf/ul.h"

namespace vorlan::op1a {

// What one content package element is, by its track's data definition.
enum class ElementRole : uint8_t { Picture, Sound, Data, Other };

// One edit unit of the index, in 16 bytes: a long file holds many.
struct IndexRow {
  uint64_t location = 0;  // file offset of the edit unit's first key
  uint32_t firstSlice = 0;  // index into sliceOffsets of this row's slices
  int8_t temporalOffset = 0;
  int8_t keyFrameOffset = 0;
  uint8_t flags = 0;
  uint8_t keyClass = 0;   // 2 random access key frame, 1 key frame, 0 other
};

struct ElementInfo {
  ElementRole role = ElementRole::Other;
  uint32_t trackNumber = 0;
  uint32_t offset = 0;  // inside the edit unit (or the slice)
  uint8_t slice = 0;
  bool offsetKnown = false;
};

// Largest element value the core reads into memory; longer values are
// refused (no essence element of a frame-wrapped file comes near it).
inline constexpr uint64_t kMaxElementBytes = 256ull << 20;

class Op1aReader {
 public:
  Op1aReader() = default;
  Op1aReader(const Op1aReader&) = delete;
  Op1aReader& operator=(const Op1aReader&) = delete;

  // Reads the header metadata, the index and the layout of the first
  // content package. With indexWhenAsked the index is read when a question
  // first needs it, through a fresh open of the file, so that a user that
  // asks none (a header edit) never reads it; a file whose index cannot be
  // read then answers like one without frames. Until then the layout of the
  // first content package and the elements of frame 0 come from the first
  // body partition alone: a long file's index is spread over hundreds of
  // partitions, the first frame lies in one.
  bool open(const std::filesystem::path& path, bool indexWhenAsked = false);

  // True while the index is put off (open with indexWhenAsked, no question yet).
  bool indexPutOff() const { return indexPending_; }
  uint32_t duration() const { return withIndex().duration_; }
  // Edit units the index covers (constant-size: those the body partitions hold).
  uint32_t rowCount() const {
    const Op1aReader& r = withIndex();
    return r.constantSize_ ? r.constantUnits_ : static_cast<uint32_t>(r.rows_.size());
  }
  bool isConstantSize() const { return withIndex().constantSize_; }
  uint32_t editUnitByteCount() const { return withIndex().editUnitByteCount_; }
  uint32_t kagSize() const { return kagSize_; }
  bool hasSystemItem() const { return withIndex().hasSystemItem_; }
  bool hasAs11Scheme() const;
  mxf::Rational pictureEditRate() const { return pictureEditRate_; }

  // File offset of an edit unit's first key (its content package); -1 when
  // no body partition holds it.
  int64_t editUnitOffset(uint32_t row) const { return withIndex().unitStart(row); }
  // File offset of an element's key; -1 when it cannot be found.
  int64_t pictureOffset(uint32_t row);
  int64_t soundElementOffset(uint32_t row, uint32_t soundIndex);
  int64_t dataOffset(uint32_t row);

  // Reads an element value into out (resized). False when the frame is not
  // below the duration, the element is missing or the read fails.
  bool readPicture(uint32_t row, std::vector<uint8_t>& out);
  bool readSound(uint32_t row, uint32_t soundIndex, std::vector<uint8_t>& out);
  bool readData(uint32_t row, std::vector<uint8_t>& out);
  // The same into memory the caller gives for the value's length (null:
  // refused); the value's length is returned through length.
  using Allocate = std::function<uint8_t*(uint64_t length)>;
  bool readPicture(uint32_t row, const Allocate& allocate);
  bool readSound(uint32_t row, uint32_t soundIndex, const Allocate& allocate);
  bool readData(uint32_t row, const Allocate& allocate);
  // The length of an element value, or -1.
  int64_t pictureLength(uint32_t row);

  uint32_t nearestKeyFrame(uint32_t row) const;
  bool isKeyFrame(uint32_t row) const;
  bool isRandomAccess(uint32_t row) const;
  uint32_t indexFlags(uint32_t row) const;
  int32_t keyFrameOffset(uint32_t row) const;
  int32_t temporalOffset(uint32_t row) const;
  bool picturesAllSameSize();

  const std::vector<mxf::MetadataSet*>& pictureDescriptors() const { return pictureDescriptors_; }
  const std::vector<mxf::MetadataSet*>& soundDescriptors() const { return soundDescriptors_; }
  const std::vector<mxf::MetadataSet*>& fileDescriptors() const { return fileDescriptors_; }
  const std::vector<std::string>& soundTrackNames() const { return soundTrackNames_; }
  uint32_t soundTrackId(int32_t i) const;
  int32_t pictureTrackId() const { return pictureTrackId_; }
  int32_t dataTrackId() const { return dataTrackId_; }
  int32_t timecodeTrackId() const { return timecodeTrackId_; }
  mxf::MetadataSet* timecodeComponent() const { return timecodeComponent_; }
  mxf::MetadataSet* findObject(const mxf::Uuid& id) const;
  mxf::HeaderMetadata* headerMetadata() const { return header_.get(); }
  mxf::File* file() const { return file_.get(); }
  // The element roles of a content package in file order (system item left out).
  const std::vector<ElementInfo>& elements() const { return withLayout().elements_; }
  uint32_t soundElementCount() const { return static_cast<uint32_t>(withLayout().soundElements_.size()); }
  bool hasDataElement() const { return withLayout().dataElement_ >= 0; }
  int32_t pictureElement() const { return withLayout().pictureElement_; }
  int32_t dataElement() const { return withLayout().dataElement_; }
  int32_t soundElement(uint32_t i) const {
    const Op1aReader& r = withLayout();
    return i < r.soundElements_.size() ? r.soundElements_[i] : -1;
  }

 private:
  bool openImpl(const std::filesystem::path& path, bool indexWhenAsked);
  // The index and the first content package's layout; false when unusable.
  bool readIndexAndLayout();
  // This reader with its index read (once, on the first call when it was put off).
  const Op1aReader& withIndex() const {
    if (indexPending_) const_cast<Op1aReader*>(this)->readPutOffIndex();
    return *this;
  }
  void readPutOffIndex();
  // The layout of the first content package: measured from the first body
  // partition while the index is put off, else with the index.
  const Op1aReader& withLayout() const {
    if (indexPending_ && firstUnit_ < 0) const_cast<Op1aReader*>(this)->measureFirstUnit();
    return *this;
  }
  // Finds frame 0 in the body partition that starts the essence stream and
  // measures its content package; reads the whole index when that fails.
  void measureFirstUnit();
  // The first edit unit's offset while the index is put off (row 0 only).
  bool firstUnitOnly(uint32_t row) const { return row == 0 && withLayout().indexPending_ && firstUnit_ >= 0; }
  bool addDescriptor(mxf::MetadataSet& descriptor, mxf::MetadataSet& package);
  void takeTracks(mxf::MetadataSet& package);
  void findTimecode(mxf::MetadataSet& package);
  bool loadIndex();
  void orderElements();
  // Walks the content package at start (up to end) element by element.
  void measureElements(uint64_t start, uint64_t end);
  int64_t elementOffset(uint32_t row, int32_t element);
  // Finds an element's KLV and leaves the file at its value.
  bool locate(uint32_t row, int32_t element, mxf::KlvHeader& klv);
  bool readElement(uint32_t row, int32_t element, const Allocate* allocate, int64_t* length);
  // File offset of an edit unit; -1 when no body partition holds it.
  int64_t unitStart(uint32_t row) const;

  std::unique_ptr<mxf::File> file_;
  std::unique_ptr<mxf::DataModel> model_;
  std::unique_ptr<mxf::HeaderMetadata> header_;
  std::vector<mxf::MetadataSet*> pictureDescriptors_, soundDescriptors_, fileDescriptors_;
  std::vector<std::string> soundTrackNames_;
  std::vector<uint32_t> soundTrackIds_;
  mxf::MetadataSet* timecodeComponent_ = nullptr;
  std::map<uint32_t, ElementRole> trackRoles_;  // TrackNumber -> role
  size_t essenceTrackCount_ = 0;

  std::vector<IndexRow> rows_;
  std::vector<uint32_t> sliceOffsets_;
  uint32_t sliceCount_ = 0;
  std::vector<mxf::DeltaEntry> deltas_;
  // Constant-size mode: one entry per body partition.
  struct BodyRun {
    uint64_t essenceOffset;
    uint64_t firstRow;
    uint64_t units;
  };
  uint32_t constantUnits_ = 0;
  std::vector<BodyRun> bodyRuns_;

  std::vector<ElementInfo> elements_;
  int32_t pictureElement_ = -1, dataElement_ = -1;
  std::vector<int32_t> soundElements_;

  bool indexPending_ = false;
  int64_t firstUnit_ = -1;  // frame 0 found without the index
  bool constantSize_ = true;
  bool hasSystemItem_ = false;
  uint32_t systemItemBytes_ = 0;
  uint32_t editUnitByteCount_ = 0;
  uint32_t duration_ = 0;
  uint32_t kagSize_ = 0;
  // Bytes before the header partition pack: partition offsets (the random
  // index pack's, the packs' own) count from the pack, not the file start.
  uint64_t runIn_ = 0;
  mxf::Rational pictureEditRate_{0, 0};
  int32_t pictureTrackId_ = -1, dataTrackId_ = -1, timecodeTrackId_ = -1;
};

// Data definitions and key tests of the core.
bool isPictureDataDef(const mxf::UL& ul);
bool isSoundDataDef(const mxf::UL& ul);
bool isDataDataDef(const mxf::UL& ul);
bool isEssenceElementKey(const mxf::UL& key);
bool isSystemItemKey(const mxf::UL& key);

}  // namespace vorlan::op1a
