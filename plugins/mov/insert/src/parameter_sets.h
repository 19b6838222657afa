#pragma once
// H.264 pictures decode with the parameter sets of their track's sample
// description ("avcC"): new pictures coded with other sets would be read
// with the target's and decode wrong, so their record is compared first.
#include <cstdint>
#include <vector>

#include "trv/glue/file_reader.h"
#include "vorlan/mp4/mp4_track.h"

namespace vorlan::movinsert {

// The SPS and then PPS NAL units of a decoder configuration record; false
// when the record is cut short.
bool avcParameterSets(const std::vector<uint8_t>& record, std::vector<std::vector<uint8_t>>* sets);

// Whether pictures coded with the record given decode with the target's.
bool sameAvcParameterSets(const std::vector<uint8_t>& given, const std::vector<uint8_t>& target);

// The payload of the track's "avcC" box; empty when it has none.
std::vector<uint8_t> trackAvcConfig(const vorlan::mp4::MP4Track& track, trv::FileReader& reader);

}  // namespace vorlan::movinsert
