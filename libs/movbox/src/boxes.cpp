/*
 * Builds the movie's descriptive boxes as lists of big-endian fields, and patches the few values
 * that change while recording. A box that changes derives from PositionedAtom: its write notes the
 * file position, and later updates overwrite single fields at fixed offsets from there. Such a box
 * must therefore be written before it is updated, and adding or reordering fields in its
 * constructor means changing those offsets too. Durations pass through a common limit on the way
 * to the movie, track and edit headers, but not to the media header.
 */
#include "vorlan/movbox/boxes.h"

#include <utility>
#include <vector>

namespace vorlan::movbox {

namespace {

void addIdentityMatrix(MovAtom& box) {
  static const char* const names[9] = {"matrix[0][0]", "matrix[0][1]", "matrix[0][2]", "matrix[1][0]", "matrix[1][1]",
                                       "matrix[1][2]", "matrix[2][0]", "matrix[2][1]", "matrix[2][2]"};
  for (int i = 0; i < 9; ++i) {
    const double value = (i % 4 == 0) ? 1.0 : 0.0;
    // Indexes 0, 4 and 8 form the diagonal. The third column (2, 5, 8) is 2.30 fixed point and the
    // rest 16.16, so the last 1.0 is stored as 0x40000000, not 0x00010000.
    box.addReal(i % 3 == 2 ? Kind::Fix30 : Kind::Fix16, value, names[i]);
  }
}

// Graphics mode "dither copy" with the neutral opcolor.
void addGraphicsMode(MovAtom& box) {
  box.add(Kind::U16, 0x40, "Graphics_mode");
  for (const char* name : {"Red_opcolor", "Green_opcolor", "Blue_opcolor"}) box.add(Kind::U16, 0x8000, name);
}

// A limit of 0 means no limit: (500, 300) gives 300, (500, 0) gives 500.
uint32_t bounded(uint32_t duration, uint32_t limit) { return (limit != 0 && limit < duration) ? limit : duration; }

}  // namespace

bool PositionedAtom::write(Writer& writer) {
  // Taken before the header goes out, so offsets from start_ count the 8 bytes of size and type.
  start_ = writer.position();
  return MovAtom::write(writer);
}

AtomPtr makeFtyp(uint32_t brand) {
  auto box = makeBox(fourCC("ftyp"));
  box->add(Kind::I32, brand, "Major_Brand");
  // Both branches add 20 bytes after the major brand, so the box has the same size for either kind
  // of file.
  if (brand == fourCC("qt  ")) {
    box->add(Kind::Bcd16, 2005, "Minor_Version_Year");
    box->add(Kind::Bcd8, 3, "Minor_Version_Month");
    box->add(Kind::Bcd8, 0, "Minor_Version_Zero");
    box->add(Kind::I32, brand, "Compatible_Brands0");
    box->add(Kind::I32, 0, "Compatible_Brands1");
    box->add(Kind::I32, 0, "Compatible_Brands2");
    box->add(Kind::I32, 0, "Compatible_Brands3");
  } else {
    box->add(Kind::I32, 0, "Version");
    box->add(Kind::I32, brand, "Compatible_Brands0");
    box->add(Kind::I32, 0, "Compatible_Brands1");
    box->add(Kind::I32, 8, "free_size");
    box->add(Kind::I32, fourCC("free"), "free_type");
  }
  return box;
}

Mvhd::Mvhd(const MoovInfo& info) : PositionedAtom(fourCC("mvhd")), durationLimit_(info.durationLimit) {
  addVersionFlags(0, 0);
  add(Kind::U32, info.creationTime, "Creation_time");
  add(Kind::U32, info.modificationTime, "Modification_time");
  add(Kind::I32, info.timescale, "Movie_time_scale");
  add(Kind::U32, 0, "Movie_duration");
  addReal(Kind::Fix16, 1.0, "Prefered_rate");
  add(Kind::I16, 256, "Prefered_volume");
  for (int i = 0; i < 10; ++i) add(Kind::U8, 0, "Reserved");
  addIdentityMatrix(*this);
  for (const char* name : {"Preview_time", "Preview_duration", "Poster_time", "Selection_time", "Selection_duration",
                           "Current_time"}) {
    add(Kind::I32, 0, name);
  }
  nextTrackId_ = add(Kind::I32, 0, "Next_track_ID");
}

// Offset 16 is the 8-byte header, 4 of version and flags and 4 of creation time; the duration
// follows the time scale at 24. Both writes are tried even if the first fails.
bool Mvhd::rewrite(Writer& writer, uint32_t duration, uint32_t modificationTime) {
  const bool a = writeBEAt(writer, start_ + 16, modificationTime, 4);
  const bool b = writeBEAt(writer, start_ + 24, bounded(duration, durationLimit_), 4);
  return a && b;
}

// The references are plain fields of 12 bytes each rather than child boxes. Without captions
// captionId_ stays unset, which write checks for.
Tref::Tref(bool withCaptions) : MovAtom(fourCC("tref")) {
  add(Kind::I32, 12, "Size");
  add(Kind::I32, fourCC("tmcd"), "Type");
  timecodeId_ = add(Kind::I32, 0, "Id");
  if (withCaptions) {
    add(Kind::I32, 12, "Size");
    add(Kind::I32, fourCC("clcp"), "Type");
    captionId_ = add(Kind::I32, 0, "Id");
  }
}

// Leaves out references whose id is still 0 and fills their room with a free box, so the space
// used always equals getSize() and the boxes behind keep their places. With both slots reserved
// (32 bytes) and just the time code set, it writes a 20-byte tref and 12 bytes of free space.
bool Tref::write(Writer& writer) {
  std::vector<std::pair<uint32_t, uint64_t>> kept;
  if (timecodeId_->intValue() != 0) kept.emplace_back(fourCC("tmcd"), timecodeId_->intValue());
  if (captionId_ && captionId_->intValue() != 0) kept.emplace_back(fourCC("clcp"), captionId_->intValue());
  const uint32_t size = kept.empty() ? 0 : 8 + 12 * uint32_t(kept.size());
  bool ok = true;
  if (size != 0) {
    ok = writeBE(writer, size, 4) && ok;
    ok = writeBE(writer, fourCC("tref"), 4) && ok;
    for (const auto& [type, id] : kept) {
      ok = writeBE(writer, 12, 4) && ok;
      ok = writeBE(writer, type, 4) && ok;
      ok = writeBE(writer, id, 4) && ok;
    }
  }
  // The remainder is 0 or at least 12, so the 8-byte minimum of writeFreeSpace never makes it
  // overrun.
  if (getSize() > size) ok = writeFreeSpace(writer, getSize() - size) && ok;
  return ok;
}

AtomPtr makeUdta(bool withMarker) {
  auto box = makeBox(fourCC("udta"));
  if (withMarker) box->addChild(makeBox(fourCC("mrlw")));
  return box;
}

namespace {

class NameBox final : public MovAtom {
 public:
  explicit NameBox(std::string text) : MovAtom(fourCC("name")), text_(std::move(text)) {
    // Uses the member, since the parameter has already been moved from; text_ must stay unchanged
    // while the field points at it.
    add(Kind::U16, text_.size() & 0xFFFF, "Length");
    add(Kind::U16, 0, "Language_code");
    addBytes(text_.data(), uint32_t(text_.size()), "Name");
  }

 private:
  std::string text_;  // the bytes the "Name" field points at
};

}  // namespace

AtomPtr makeName(const std::string& text) { return std::make_shared<NameBox>(text); }

Tkhd::Tkhd(uint32_t trackId, uint16_t width, uint16_t height, uint32_t creationTime, uint32_t modificationTime,
           uint32_t durationLimit)
    : PositionedAtom(fourCC("tkhd")), limit_(durationLimit) {
  addVersionFlags(0, 15);
  add(Kind::U32, creationTime, "Creation_time");
  add(Kind::U32, modificationTime, "Modification_time");
  add(Kind::U32, trackId, "Track_ID");
  add(Kind::U32, 0, "Reserved");
  add(Kind::U32, 0, "Track_duration");
  add(Kind::U64, 0, "Reserved");
  add(Kind::I16, 0, "Layer_value");
  add(Kind::I16, 0, "Alternate_group_number");
  add(Kind::I16, 256, "Volume");
  add(Kind::I16, 0, "Reserved");
  addIdentityMatrix(*this);
  addReal(Kind::Fix16, width, "Width");
  addReal(Kind::Fix16, height, "Height");
}

bool Tkhd::update(Writer& writer, uint32_t duration, uint32_t modificationTime) {
  const bool a = writeBEAt(writer, start_ + 16, modificationTime, 4);
  // Keeps the limited value, which is what duration() then reports for the track, not the one
  // passed in.
  duration_ = bounded(duration, limit_);
  const bool b = writeBEAt(writer, start_ + 28, duration_, 4);
  return a && b;
}

// Whether there is an empty edit is settled here because it fixes the box's size. withEmpty
// reserves the entry even when its duration is still 0, to be given later through restate.
Elst::Elst(uint32_t mediaTime, uint32_t durationLimit, uint32_t emptyDuration, bool withEmpty)
    : PositionedAtom(fourCC("elst")),
      limit_(durationLimit),
      empty_(emptyDuration),
      withEmpty_(withEmpty || emptyDuration != 0),
      mediaTime_(mediaTime) {
  addVersionFlags(0, 0);
  add(Kind::U32, withEmpty_ ? 2 : 1, "Number_of_entries");
  if (withEmpty_) {
    add(Kind::U32, emptyDuration, "Track_duration");
    // A media time of -1 marks the edit as empty.
    add(Kind::U32, 0xFFFFFFFFu, "Media_time");
    addReal(Kind::Fix16, 1.0, "Media_rate");
  }
  add(Kind::U32, 0, "Track_duration");
  add(Kind::U32, mediaTime, "Media_time");
  addReal(Kind::Fix16, 1.0, "Media_rate");
}

// Entries start at 16 and take 12 bytes, so the media edit is at 16 alone, or at 28 behind an
// empty edit.
int64_t Elst::mediaEntry() const { return start_ + 16 + (withEmpty_ ? 12 : 0); }

void Elst::restate(uint32_t emptyDuration, uint32_t mediaTime) {
  // Without a reserved entry there is no room for an empty edit, so the call has no effect.
  // Otherwise the values wait in memory for the next update.
  if (!withEmpty_) return;
  empty_ = emptyDuration;
  mediaTime_ = mediaTime;
  restated_ = true;
}

bool Elst::update(Writer& writer, uint32_t duration) {
  bool ok = true;
  if (restated_) {
    ok = writeBEAt(writer, start_ + 16, empty_, 4) && updateMediaTime(writer, mediaTime_);
    restated_ = false;
  }
  const uint32_t presented = bounded(duration, limit_);
  // The duration counts from the movie's start and includes the empty edit, so that part is taken
  // off: 1000 limited to 900 with 200 empty leaves 700. A track ending within its empty edit gets
  // 0 instead of wrapping around.
  return writeBEAt(writer, mediaEntry(), presented > empty_ ? presented - empty_ : 0, 4) && ok;
}

bool Elst::updateMediaTime(Writer& writer, uint32_t mediaTime) { return writeBEAt(writer, mediaEntry() + 4, mediaTime, 4); }

Mdhd::Mdhd(uint32_t timescale, uint16_t language) : PositionedAtom(fourCC("mdhd")) {
  addVersionFlags(0, 0);
  add(Kind::U32, 0, "Creation_time");
  add(Kind::U32, 0, "Modification_time");
  add(Kind::U32, timescale, "Media_time_scale");
  add(Kind::U32, 0, "Media_duration");
  add(Kind::I16, language, "Language");
  add(Kind::I16, 0, "Quality");
}

// Takes the duration in the media's own time scale and applies no limit.
bool Mdhd::update(Writer& writer, uint32_t duration) { return writeBEAt(writer, start_ + 24, duration, 4); }

AtomPtr makeHdlr(uint32_t componentType, uint32_t componentSubtype) {
  auto box = makeBox(fourCC("hdlr"));
  box->add(Kind::U8, 0, "Version");
  box->add(Kind::U8, 0, "first_flag");
  box->add(Kind::U8, 0, "second_flag");
  box->add(Kind::U8, 0, "third_flag");
  box->add(Kind::U32, componentType, "Component_type");
  box->add(Kind::U32, componentSubtype, "Component_subtype");
  box->add(Kind::U32, fourCC("appl"), "Component_manufacturer");
  box->add(Kind::U32, 1, "Component_flags");
  box->add(Kind::U32, 1, "Component_flags_mask");
  box->addName32("Media Handler", "Component_name");
  return box;
}

AtomPtr makeSmhd() {
  auto box = makeBox(fourCC("smhd"));
  box->addVersionFlags(0, 0);
  box->add(Kind::I16, 0, "Balance");
  box->add(Kind::I16, 0, "Reserved");
  return box;
}

AtomPtr makeVmhd() {
  auto box = makeBox(fourCC("vmhd"));
  box->addVersionFlags(0, 1);
  addGraphicsMode(*box);
  return box;
}

AtomPtr makeGmhd() {
  auto gmin = makeBox(fourCC("gmin"));
  gmin->addVersionFlags(0, 0);
  addGraphicsMode(*gmin);
  gmin->add(Kind::I16, 0, "Balance");
  gmin->add(Kind::I16, 0, "Reserved");
  auto box = makeBox(fourCC("gmhd"));
  box->addChild(gmin);
  return box;
}

AtomPtr makeDinf() {
  auto alis = makeBox(fourCC("alis"));
  // Flag 1 says that the media data is in this same file.
  alis->addVersionFlags(0, 1);
  auto dref = makeBox(fourCC("dref"));
  dref->addVersionFlags(0, 0);
  dref->add(Kind::U32, 1, "Number_of_entries");
  dref->addChild(alis);
  auto box = makeBox(fourCC("dinf"));
  box->addChild(dref);
  return box;
}

AtomPtr makeTcmi() {
  auto box = makeBox(fourCC("tcmi"));
  box->addVersionFlags(0, 0);
  for (const char* name : {"Text_font", "Text_face", "Text_size", "Reserved", "Text_r_value", "Text_g_value",
                           "Text_b_value", "Bg_r_value", "Bg_g_value", "Bg_b_value"}) {
    box->add(Kind::I16, 0, name);
  }
  box->addName32("Lucida Grande", "Font_name");
  return box;
}

// Writes a whole free box of n bytes, header included. Fewer than 8 cannot hold a header and are
// raised to 8, so a caller with a smaller gap would overwrite what follows.
bool writeFreeSpace(Writer& writer, uint32_t n) {
  if (n < 8) n = 8;
  bool ok = writeBE(writer, n, 4);
  ok = writeBE(writer, fourCC("free"), 4) && ok;
  static const uint8_t zeros[256] = {};
  // Zeros go out in blocks of up to 256: n = 600 leaves 592, written as 256, 256 and 80.
  for (uint32_t left = n - 8; left > 0;) {
    const uint32_t k = left < sizeof(zeros) ? left : uint32_t(sizeof(zeros));
    ok = writer.write(zeros, k) && ok;
    left -= k;
  }
  return ok;
}

Free::Free(uint32_t size) : MovAtom(fourCC("free")), size_(size < 8 ? 8 : size) {}

// Puts out just the 8-byte header, although the size covers size_ bytes; the rest of the range is
// not written here, unlike in writeFreeSpace.
bool Free::write(Writer& writer) {
  const bool a = writeBE(writer, size_, 4);
  return writeBE(writer, fourCC("free"), 4) && a;
}

}  // namespace vorlan::movbox
