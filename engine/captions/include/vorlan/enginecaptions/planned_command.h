// One command of a CEA-708 caption plan as the DTVCC scheduler takes it:
// its bytes, made when the command is planned, with the service and the
// block it belongs to and its type, in 16 bytes.
#pragma once

#include <cstdint>

#include "vorlan/captions/cea708_commands.h"
#include "vorlan/enginecaptions/caption_command.h"

namespace vorlan::enginecaptions {

struct PlannedCommand {
  uint8_t bytes[captions::cea708::kMaxCommandSize];
  // The bytes used; 0 for a command without bytes.
  uint8_t size;
  uint8_t service;
  // A Cea708CommandType (or kCharacters, kCarriageReturn).
  uint8_t type;
  uint8_t unused[2];
  uint32_t blockIndex;
};
static_assert(sizeof(PlannedCommand) == 16);

// A command record planned: its bytes as encodeCaptionCommand makes them,
// its channel as the service.
PlannedCommand planCommand(const CaptionCommand& command);

}  // namespace vorlan::enginecaptions
