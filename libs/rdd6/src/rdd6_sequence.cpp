/*
 * Steps the changing fields from frame to frame: the constructor takes count and texts from a
 * parsed frame, characters() reads the current place in each text, and advance() moves count and
 * places on together.
 */
#include "vorlan/rdd6/rdd6_sequence.h"

namespace vorlan::rdd6 {

Sequence::Sequence(const Frame& frame) {
  if (frame.first) {
    frameCount_ = frame.first->sync.frameCount;
  } else if (frame.second) {
    frameCount_ = frame.second->sync.frameCount;
  }
  if (!frame.first || frame.first->find(kDolbyEComplete) == nullptr) return;
  const std::optional<std::vector<uint8_t>> programs = descriptionCharacters(frame);
  const size_t count = programs ? programs->size() : 0;
  for (size_t p = 0; p < count && p < kMaxPrograms; ++p) {
    // A program without a description gets an empty text, so entry p still belongs to program p.
    texts_.push_back({p < frame.descriptionTexts.size() ? frame.descriptionTexts[p] : std::string(), 0});
  }
}

std::vector<uint8_t> Sequence::characters() const {
  std::vector<uint8_t> out;
  out.reserve(texts_.size());
  for (const Text& t : texts_) {
    if (t.text.empty()) {
      out.push_back(0);
    } else if (t.position == 0) {
      out.push_back(kStartOfText);
    } else if (t.position <= t.text.size()) {
      out.push_back(static_cast<uint8_t>(t.text[t.position - 1]));
    } else {
      out.push_back(kEndOfText);
    }
  }
  return out;
}

void Sequence::advance() {
  frameCount_ = static_cast<uint16_t>(frameCount_ + 1);
  for (Text& t : texts_) {
    if (t.text.empty()) continue;
    // The n characters and two marks make a cycle of n + 2 frames: "AB" goes through positions 0,
    // 1, 2, 3 and back to 0.
    t.position = (t.position + 1) % (t.text.size() + 2);
  }
}

}  // namespace vorlan::rdd6
