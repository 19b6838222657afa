#pragma once
// The sound tracks (PCM in AES3 or BWF elements, the D-10 AES3 element),
// their multichannel-audio labels, and the byte conversions of the D-10
// sound and SMPTE 436 caption elements.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "records.h"
#include "tracks.h"
#include "vorlan/mxf/anc_data.h"
#include "vorlan/mxf/header_metadata.h"

namespace vorlan::op1a {

std::unique_ptr<Track> makeSoundTrack(const TrackRequest& request, WriterContext& context);

// ST 377-4 labels of a sound descriptor's channels: a sound-field group when
// the channels form a known layout, one channel label per channel.
void addAudioChannelLabels(const std::vector<mxf::UL>& channels, mxf::HeaderMetadata& header,
                           mxf::MetadataSet& descriptor, const std::string& language);
bool soundFieldGroupFor(const std::vector<mxf::UL>& channels, mxf::UL& group);

// The bytes of an AES3 element of n sample frames: its 4-byte header and
// eight 4-byte words a sample frame.
size_t aes3ElementSize(uint32_t frames);
// One SMPTE 331M AES3 element of n sample frames of c channels of b bits
// (interleaved little-endian input); empty when any count is 0.
std::vector<uint8_t> packAES3Element(const uint8_t* samples, uint32_t channels, uint32_t frames, uint32_t bits);

// A SMPTE 436M ANC element from the engine's packet list (the MXF library's).
using mxf::ancElementFromPackets;

}  // namespace vorlan::op1a
