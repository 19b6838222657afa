#pragma once
// The mdia subtree of a track: mdhd, hdlr, minf with its media header,
// data reference and the stbl holding the sample entry and the tables.
#include "vorlan/movbox/track.h"

namespace vorlan::movbox {

enum class MediaKind { Video, Sound, Caption, Timecode };

struct MediaChain {
  AtomPtr mdia;
  std::shared_ptr<Mdhd> mdhd;
};

MediaChain buildMediaChain(MediaKind kind, uint32_t mediaTimescale, uint16_t language, AtomPtr entry,
                           const SampleTables& tables);

}  // namespace vorlan::movbox
