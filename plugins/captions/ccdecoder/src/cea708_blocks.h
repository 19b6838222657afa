// The caption blocks of one CEA-708 service: per window, when a caption
// starts and ends, and what it showed, read from the service's windows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "cc_block.h"
#include "cea708_service.h"

namespace vorlan::ccdecoder {

class CEA708BlocksGenerator final : public Cea708Events {
 public:
  explicit CEA708BlocksGenerator(const Cea708Service& service) : service_(service) {}
  ~CEA708BlocksGenerator();
  CEA708BlocksGenerator(const CEA708BlocksGenerator&) = delete;
  CEA708BlocksGenerator& operator=(const CEA708BlocksGenerator&) = delete;

  void addConsumer(TRVCCBlockConsumer* consumer) { consumers_.add(consumer); }
  void setFrame(int32_t frame) { now_ = frame; }

  void onWindowRemoved(int32_t window) override;
  void onWindowShown(int32_t window) override;
  void onChar() override;
  void onCarriageReturn() override;

 private:
  struct Pending {
    int32_t start;
    bool shown;  // began by the window being shown, not by a character
  };
  struct WindowState {
    std::optional<Pending> pending;
    bool scrolled = false;
    CCBlockImpl* open = nullptr;  // a roll-up line waiting for the next
  };
  // A block with the window's geometry: its current row (roll-up) or all
  // its rows top to bottom; null when they hold nothing but spaces.
  CCBlockImpl* build(const ServiceWindow& w, int32_t id, bool rollUp, int32_t start, int32_t duration) const;

  const Cea708Service& service_;
  BlockConsumers consumers_;
  int32_t now_ = 0;
  std::array<WindowState, kServiceWindows> windows_{};
};

}  // namespace vorlan::ccdecoder
