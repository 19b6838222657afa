#pragma once
// The legacy frame reader: opens one MXF OP1a file, turns its header
// metadata into a flat track model, builds a frame index over the body
// partitions and hands the elements of one content package at a time to a
// listener. Plain structures and free functions answering 1 (success), 0
// (failure) or -1 (end of essence); messages go to the MXF library's log.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vorlan/mxf/data_model.h"
#include "vorlan/mxf/file.h"
#include "vorlan/mxf/types.h"
#include "vorlan/mxf/ul.h"

namespace vorlan::op1a::legacy {

using mxf::Rational;
using mxf::UL;

enum TimecodeType : int {
  PLAYOUT_TIMECODE = 0,
  SOURCE_TIMECODE_TRACK = 1,
  SYSTEM_ITEM_TC_ARRAY_TIMECODE = 2,
  SYSTEM_ITEM_SDTI_CREATION_TIMECODE = 3,
  SYSTEM_ITEM_SDTI_USER_TIMECODE = 4,
  SOURCE_TIMECODE_REFERENCED = 5,
};

struct MXFTimecode {
  int isDropFrame = 0;
  int hour = 0, min = 0, sec = 0, frame = 0;
};

struct TimecodeSegment {
  int64_t startTimecode = 0;
  int64_t duration = 0;  // -1: open-ended
};

struct TimecodeIndex {
  int type = PLAYOUT_TIMECODE;
  int count = 0;
  int isDropFrame = 0;
  uint16_t roundedTimecodeBase = 0;
  std::vector<TimecodeSegment> segments;
  // System-item timecodes: the value and the frame at which it was seen.
  int64_t position = -1;
  MXFTimecode timecode;
};

struct VideoTrackInfo {
  uint32_t frameWidth = 0, frameHeight = 0;  // stored
  uint32_t displayWidth = 0, displayHeight = 0;
  int32_t displayXOffset = 0, displayYOffset = 0;
  uint32_t horizSubsampling = 0, vertSubsampling = 0;
  uint32_t componentDepth = 0;
  Rational aspectRatio;
  uint32_t frameLayout = 0;
};

struct AudioTrackInfo {
  Rational samplingRate;
  uint32_t bitsPerSample = 0;
  uint16_t blockAlign = 0;
  uint32_t channelCount = 0;
};

struct MXFTrack {
  UL essenceContainerLabel;
  UL pictureEssenceCodingLabel;
  uint32_t trackID = 0;
  uint32_t trackNumber = 0;
  int isPicture = 0;
  int isData = 0;
  Rational frameRate;  // picture tracks
  VideoTrackInfo video;
  AudioTrackInfo audio;
};

struct ClipInfo {
  std::vector<MXFTrack> tracks;
  std::string tracksString;
  Rational frameRate;
  int64_t duration = -1;
  int hasVideo = 0;
};

struct EssenceTrack {
  int isPicture = 0;
  int isData = 0;
  uint32_t trackNumber = 0;
  int64_t frameSize = 0;  // -1 variable, 0 not computed
  Rational frameRate;
  int64_t playoutDuration = -1;
  Rational sampleRate;
  int64_t containerDuration = -1;
  uint32_t imageStartOffset = 0;
  uint32_t bodySID = 0;
  uint32_t indexSID = 0;
};

// The caller's side of a read. Track indexes are positions in the track list.
struct FrameListener {
  int (*wants_element)(FrameListener* listener, uint32_t trackIndex, int64_t frameNumber) = nullptr;
  int (*allocate_buffer)(FrameListener* listener, uint32_t trackIndex, uint8_t** buffer, uint32_t size) = nullptr;
  void (*release_buffer)(FrameListener* listener, uint32_t trackIndex, uint8_t** buffer) = nullptr;
  int (*receive_frame)(FrameListener* listener, uint32_t trackIndex, uint8_t* buffer, uint32_t size,
                       int64_t frameNumber) = nullptr;
  void* data = nullptr;
};

struct MXFReader;
struct EssenceReaderData;

// The operations of the essence reader (one implementation: OP1a).
struct EssenceReader {
  void (*close)(MXFReader* reader) = nullptr;
  int (*position_at_frame)(MXFReader* reader, int64_t frameNumber) = nullptr;
  int (*skip_next_frame)(MXFReader* reader) = nullptr;
  int (*read_next_frame)(MXFReader* reader, FrameListener* listener) = nullptr;
  int64_t (*get_next_frame_number)(MXFReader* reader) = nullptr;
  int64_t (*get_last_written_frame_number)(MXFReader* reader) = nullptr;
  void* (*get_header_metadata)(MXFReader* reader) = nullptr;
  int (*have_footer_metadata)(MXFReader* reader) = nullptr;
  int (*set_frame_rate)(MXFReader* reader, const Rational* rate) = nullptr;
  std::vector<EssenceTrack> tracks;
  std::unique_ptr<EssenceReaderData> data;

  EssenceReader();
  ~EssenceReader();
};

struct MXFReader {
  std::unique_ptr<mxf::File> mxfFile;
  ClipInfo clip;
  TimecodeIndex playoutTimecodeIndex;
  std::vector<TimecodeIndex> sourceTimecodeIndexes;
  std::vector<uint32_t> archiveCRC32;
  std::unique_ptr<EssenceReader> essenceReader;
  std::unique_ptr<mxf::DataModel> dataModel;
  bool ownDataModel = false;
  std::vector<uint8_t> buffer;  // elements with an image start offset
  int noEssence = 0;
  int isSeekable = 1;
};

int open_reader(const wchar_t* path, MXFReader** out);
void close_reader(MXFReader** reader);
int move_to_frame(MXFReader* reader, int64_t frameNumber);
int read_next_package(MXFReader* reader, FrameListener* listener);
int lookup_source_timecode(MXFReader* reader, int index, MXFTimecode* timecode, int* type, int* count);
int source_timecode_start(MXFReader* reader, int index, int64_t* start);
int64_t last_frame_number(MXFReader* reader);

// Also used by the essence reader and the tests.
int convert_position_to_timecode(const TimecodeIndex& index, int64_t position, MXFTimecode* timecode);
// The rate rounded to whole frames a second, as a time code counts them; 0
// without a rate or beyond what a time code's frame count holds (65535).
uint16_t rounded_timecode_base(const Rational& rate);
int add_system_item_timecode(MXFReader* reader, int type, int count, int64_t position, const MXFTimecode& timecode);
int get_clip_duration(const std::vector<struct TrackTiming>& tracks, Rational* rate, int64_t* duration, int* hasVideo);
std::string create_tracks_string(const std::vector<MXFTrack>& tracks);

// One material-package track as the clip duration sees it.
struct TrackTiming {
  int isPicture = 0;
  Rational editRate;
  int64_t duration = 0;
};

}  // namespace vorlan::op1a::legacy
