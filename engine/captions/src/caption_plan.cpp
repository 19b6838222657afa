#include "vorlan/enginecaptions/caption_plan.h"

#include <stdexcept>

namespace vorlan::enginecaptions {

CaptionPlan::CaptionPlan(const CaptionPlan& other) : CaptionPlan() { *this = other; }

CaptionPlan& CaptionPlan::operator=(const CaptionPlan& other) {
  if (this == &other) return *this;
  clear();
  for (const auto& [frame, commands] : other) (*this)[frame] = commands;
  return *this;
}

FrameCommands& CaptionPlan::operator[](uint32_t frame) {
  int32_t* at = index_.at(frame, true);
  if (*at < 0) {
    *at = static_cast<int32_t>(frames_->size());
    frames_->emplace_back();
  }
  return (*frames_)[static_cast<size_t>(*at)];
}

const FrameCommands& CaptionPlan::at(uint32_t frame) const {
  const FrameCommands* commands = find(frame);
  if (commands == nullptr) throw std::out_of_range("no commands in the frame");
  return *commands;
}

const FrameCommands* CaptionPlan::find(uint32_t frame) const {
  const int32_t* at = index_.find(frame);
  return at != nullptr ? &(*frames_)[static_cast<size_t>(*at)] : nullptr;
}

void CaptionPlan::clear() {
  // The frames go before the arena that holds them.
  frames_.reset();
  arena_.release();
  frames_.emplace(&arena_);
  index_.clear();
}

}  // namespace vorlan::enginecaptions
