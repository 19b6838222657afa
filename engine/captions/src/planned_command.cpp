#include "vorlan/enginecaptions/planned_command.h"

namespace vorlan::enginecaptions {

PlannedCommand planCommand(const CaptionCommand& command) {
  PlannedCommand planned{};
  planned.size = static_cast<uint8_t>(encodeCaptionCommand(command, planned.bytes));
  planned.service = command.channel();
  planned.type = static_cast<uint8_t>(command.type());
  planned.blockIndex = command.blockIndex();
  return planned;
}

}  // namespace vorlan::enginecaptions
