// The caption XML one channel or service gives its text consumers each
// frame: made again only when what it shows may have changed, else sent
// again as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trv/captions.h"

namespace vorlan::ccdecoder {

class ScreenText {
 public:
  void addConsumer(TRVCCTextConsumer* consumer) { consumers_.push_back(consumer); }
  bool hasConsumers() const { return !consumers_.empty(); }

  // screen: a Cea608Channel or Cea708Service; make(screen) writes its text.
  template <typename Screen, typename Make>
  void send(const Screen& screen, int32_t frame, Make make) {
    if (consumers_.empty()) return;
    if (!made_ || screen.version() != version_) {
      text_ = make(screen);
      version_ = screen.version();
      made_ = true;
    }
    for (TRVCCTextConsumer* consumer : consumers_) consumer->text(text_.c_str(), frame);
  }
  // The screen was made afresh.
  void forget() { made_ = false; }

 private:
  std::vector<TRVCCTextConsumer*> consumers_;
  std::wstring text_;
  uint64_t version_ = 0;
  bool made_ = false;
};

}  // namespace vorlan::ccdecoder
