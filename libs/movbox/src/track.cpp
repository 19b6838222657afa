#include "vorlan/movbox/track.h"

#include <cstring>

#include "vorlan/common/text_encoding.h"

namespace vorlan::movbox {

void setText32(char (&field)[32], const std::string& text) {
  std::memset(field, 0, sizeof(field));
  const std::string kept = cutUtf8(text, sizeof(field) - 1);
  std::memcpy(field, kept.data(), kept.size());
}

Trak::Trak(uint32_t trackNumber, const char* name) : MovAtom(fourCC("trak")), trackNumber_(trackNumber) {
  if (name != nullptr && name[0] != '\0') {
    // The track name as plain text, which is what readers of QuickTime
    // user data take the payload for.
    auto box = makeBox(fourCC("name"));
    auto text = std::make_shared<std::string>(name);
    box->addBytes(text->data(), uint32_t(text->size()), "Value");
    pendingName_ = text;
    pendingUdta_ = makeUdta(false);
    pendingUdta_->addChild(box);
  }
}

uint32_t Trak::getSize() const { return MovAtom::getSize() + (pendingUdta_ ? pendingUdta_->getSize() : 0); }

bool Trak::write(Writer& writer) {
  if (pendingUdta_) {
    addChild(pendingUdta_);
    pendingUdta_.reset();
  }
  return MovAtom::write(writer);
}

bool Trak::writeSample(Mdat&, const void*, uint32_t, uint8_t, int32_t, uint8_t) { return false; }
bool Trak::update(Writer&, uint32_t) { return false; }
bool Trak::finish(Mdat& mdat, Writer& writer, uint32_t modificationTime) {
  const bool written = writePending(mdat);
  return update(writer, modificationTime) && written;
}

void Trak::addHeaderAndEdits(const TrakInfo& info) {
  tkhd_ = std::make_shared<Tkhd>(trackNumber_, info.width, info.height, info.creationTime, info.modificationTime,
                                 info.durationLimit);
  addChild(tkhd_);
  elst_ = std::make_shared<Elst>(info.mediaTime, info.durationLimit, info.emptyDuration, info.soundStartsLater != 0);
  auto edts = makeBox(fourCC("edts"));
  edts->addChild(elst_);
  addChild(edts);
}

bool Trak::updateDurations(Writer& writer, uint32_t duration, uint32_t mediaDuration, uint32_t modificationTime) {
  const bool a = tkhd_->update(writer, duration, modificationTime);
  const bool b = elst_->update(writer, duration);
  const bool c = mdhd_->update(writer, mediaDuration);
  return a && b && c;
}

bool SampleTables::rewrite(Writer& writer, uint32_t samples) {
  bool ok = true;
  if (stss) ok = stss->rewrite(writer) && ok;
  // Most XDCAM movies have no open-GOP I picture at all: their stps stays
  // empty, and must still end where its (zero) entries end.
  if (stps) ok = stps->rewriteEvenWhenEmpty(writer) && ok;
  if (stts) ok = stts->setSampleCount(writer, samples) && ok;
  if (stsc) ok = stsc->rewrite(writer) && ok;
  if (stsz) ok = stsz->rewrite(writer) && ok;
  if (fixedStsz) ok = fixedStsz->rewrite(writer) && ok;
  if (stco) ok = stco->rewrite(writer) && ok;
  if (ctts) ok = ctts->rewrite(writer) && ok;
  if (sdtp) ok = sdtp->rewrite(writer) && ok;
  return ok;
}

}  // namespace vorlan::movbox
