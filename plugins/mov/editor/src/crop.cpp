/*
 * Crops by overwriting duration and media-time fields where they lie, so no box changes its size.
 * planCrop turns the frame range into sample times, reads the versions and old values it needs,
 * and collects one patch per field. It writes nothing itself: writePatches takes the finished
 * list, so a range that does not fit is refused before the file is touched.
 */
#include "crop.h"

#include "box_view.h"
#include "trv/identifiers.h"
#include "vorlan/mp4/mp4_atom.h"
#include "vorlan/mp4/mp4_track.h"

namespace vorlan::moveditor {

namespace {

// Version byte and the first bytes of a full box's body.
bool readBody(trv::FileReader& reader, uint64_t start, uint8_t* out, int32_t n) {
  // The 8 skips the box's size and type. A short read counts as a failure, so the callers never
  // use a partly filled buffer.
  int32_t got = n;
  return reader.seek(int64_t(start + 8)) && reader.read(out, &got) && got == n;
}

}  // namespace

std::optional<std::vector<FieldPatch>> planCrop(vorlan::mp4::MP4File& file, trv::FileReader& reader,
                                                TRVFileInfo& info, uint32_t first, uint32_t last) {
  std::vector<FieldPatch> patches;
  if (info.getCodec() == kCodecNoVideo) return patches;
  if (file.GetNumberOfTracks("vide") == 0) return std::nullopt;
  vorlan::mp4::MP4Track* video = file.GetTrack(file.FindTrackId(0, "vide"));
  if (video == nullptr || video->GetTimeScale() == 0 || file.GetTimeScale() == 0) return std::nullopt;
  // The sample shown first counts the frames before it: the range is of
  // shown frames.
  const uint32_t shown = video->GetSampleIdFromEditTime(0, nullptr, nullptr);
  // Sample ids count from 1, a and b from 0. With shown 3 and a start offset of 0, shift is 2, so
  // frame 10 becomes index 12 and sample id 13.
  const int64_t shift = int64_t(shown) - int64_t(info.getStartOffset()) - 1;
  const int64_t a = int64_t(first) + shift, b = int64_t(last) + shift;
  const uint32_t samples = video->GetNumberOfSamples();
  if (a < 0 || b < a || b >= int64_t(samples)) return std::nullopt;
  uint64_t t1 = 0, t2 = 0, d2 = 0;
  video->GetSampleTimes(uint32_t(a + 1), &t1, nullptr);
  video->GetSampleTimes(uint32_t(b + 1), &t2, &d2);
  const int64_t delta = int64_t(t1) - int64_t(video->GetEditMediaStart());
  // The length runs to the end of the last kept frame, in the movie's time scale and rounded down:
  // 10 frames of 1001 ticks at 30000 give 10010 * 600 / 30000 = 200 in a movie scale of 600.
  const uint64_t length = (t2 + d2 - t1) * file.GetTimeScale() / video->GetTimeScale();

  for (uint32_t i = 0; i < file.GetTrackCount(); ++i) {
    vorlan::mp4::MP4Track* track = file.GetTrackAt(i);
    if (vorlan::mp4::MP4Atom* elst = track->GetElstAtom()) {
      uint8_t body[24] = {};
      if (!readBody(reader, elst->GetStart(), body, 16)) return std::nullopt;
      const bool wide = body[0] == 1;
      if (wide && !readBody(reader, elst->GetStart(), body, 24)) return std::nullopt;
      // No edit, or a first edit that is empty, has no media time to move.
      if (be32(body + 4) == 0 || (!wide && be32(body + 12) == UINT32_MAX)) continue;
      // The first entry lies behind 8 bytes of header, 4 of version and flags and 4 of entry
      // count. Its media time follows a duration of 4 or 8 bytes.
      const uint64_t segment = elst->GetStart() + 16, media = segment + (wide ? 8 : 4);
      const int64_t old = wide ? int64_t(be64(body + 16)) : int64_t(be32(body + 12));
      // delta is in the video's ticks and each track has its own scale: 1001 at 30000 moves a
      // 48000 track by 1601.
      const int64_t moved = old + delta * int64_t(track->GetTimeScale()) / int64_t(video->GetTimeScale());
      if (old < 0 || moved < 0 || (!wide && moved > int64_t(UINT32_MAX))) return std::nullopt;
      patches.push_back({segment, length, uint8_t(wide ? 8 : 4)});
      patches.push_back({media, uint64_t(moved), uint8_t(wide ? 8 : 4)});
    }
    if (vorlan::mp4::MP4Atom* tkhd = track->GetTkhdAtom()) {
      uint8_t body[1];
      if (!readBody(reader, tkhd->GetStart(), body, 1)) return std::nullopt;
      // The duration lies behind the creation and modification times, which version 1 widens to 64
      // bits, hence the later offset.
      patches.push_back({tkhd->GetStart() + (body[0] == 1 ? 36 : 28), length, uint8_t(body[0] == 1 ? 8 : 4)});
    }
  }
  if (vorlan::mp4::MP4Atom* mvhd = file.FindAtom("moov.mvhd")) {
    uint8_t body[1];
    if (!readBody(reader, mvhd->GetStart(), body, 1)) return std::nullopt;
    patches.push_back({mvhd->GetStart() + (body[0] == 1 ? 32 : 24), length, uint8_t(body[0] == 1 ? 8 : 4)});
  }
  // A length too large for any 32-bit field drops the whole plan, as writePatches would cut it to
  // its low half.
  for (const FieldPatch& p : patches)
    if (p.size == 4 && p.value > UINT32_MAX) return std::nullopt;
  return patches;
}

// Stops at the first failed write; the patches before it have already gone to the writer.
bool writePatches(JournaledFile& writer, const std::vector<FieldPatch>& patches) {
  for (const FieldPatch& p : patches) {
    uint8_t bytes[8];
    if (p.size == 8) putBe64(bytes, p.value);
    else putBe32(bytes, uint32_t(p.value));
    if (!writer.write(p.offset, bytes, p.size)) return false;
  }
  return true;
}

}  // namespace vorlan::moveditor
