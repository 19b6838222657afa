/*
 * Splits caption data by service: each service gets its own generator, made when its first block
 * arrives, and the parser drives that generator with the block's bytes.
 */
#include "vorlan/enginecaptions/cea708_services.h"

#include "vorlan/captions/cea708_service_block.h"

namespace vorlan::enginecaptions {

void CEA708Services::setFrame(int32_t frame) {
  frame_ = frame;
  for (auto& entry : generators_) entry.second->setFrame(frame);
}

void CEA708Services::advanceDelay(float seconds) {
  for (auto& entry : generators_) entry.second->advanceDelay(seconds);
}

void CEA708Services::flushAll() {
  for (auto& entry : generators_) entry.second->flushAllWindows();
}

// Looks the service up without inserting it, so an unknown one answers 0 and gets no generator.
size_t CEA708Services::forgetFront(uint8_t service, size_t count) {
  const auto it = generators_.find(service);
  return it == generators_.end() ? 0 : it->second->forgetFront(count);
}

void CEA708Services::serviceBlock(uint8_t service, const uint8_t* data, int32_t size) {
  std::unique_ptr<CEA708BlocksGenerator>& generator = generators_[service];
  if (!generator) {
    generator = std::make_unique<CEA708BlocksGenerator>(lists_[service]);
    generator->setAspectRatio(aspectRatio_);
    // setFrame reaches only generators that already exist, so a new one takes the remembered frame
    // before parsing.
    generator->setFrame(frame_);
    generator->setService(service);
  }
  captions::cea708::parseCEA708ServiceBlock(data, size, generator.get());
}

}  // namespace vorlan::enginecaptions
