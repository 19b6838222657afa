#pragma once
// Shared between the modules of the legacy frame reader: the check macros,
// the KL reads over our MXF file, the partition and frame index records and
// the functions one module calls in another.
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "mxf_reader.h"
#include "vorlan/mxf/header_metadata.h"
#include "vorlan/mxf/log.h"
#include "vorlan/mxf/partition.h"

namespace vorlan::op1a::legacy {

#define LEGACY_LOG_ERROR(...) ::vorlan::mxf::logMessage(::vorlan::mxf::LogLevel::Error, __VA_ARGS__)
#define LEGACY_LOG_WARN(...) ::vorlan::mxf::logMessage(::vorlan::mxf::LogLevel::Warning, __VA_ARGS__)
// A failed step is logged with its expression, file and line, and fails the caller.
#define CHK_ORET(cmd)                                                                 \
  do {                                                                                \
    if (!(cmd)) {                                                                     \
      LEGACY_LOG_ERROR("'%s' failed, in %s:%d\n", #cmd, __FILE__, __LINE__);          \
      return 0;                                                                       \
    }                                                                                 \
  } while (0)

// Runs f, answering 1, or 0 when our MXF layer raised (damaged input).
template <typename F>
int attempt(F&& f) {
  try {
    f();
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

// Track data definitions, all sixteen bytes compared (SMPTE or Avid forms).
int is_picture_data_def(const UL& def);
int is_sound_data_def(const UL& def);
int is_data_data_def(const UL& def);
int is_timecode_data_def(const UL& def);

// Most channels one sound track may declare.
inline constexpr uint32_t kMaxTrackChannels = 1024;

// Largest element value delivered; longer ones fail the read.
inline constexpr uint64_t kMaxElementLength = 256ull << 20;

// A key and length as read, with the file position of the key.
struct Kl {
  UL key;
  uint8_t llen = 0;
  uint64_t len = 0;
  uint64_t pos = 0;
};

int mxf_read_kl(mxf::File* file, Kl* kl);                 // 0 at the end of the file or on damage
int mxf_read_next_nonfiller_kl(mxf::File* file, Kl* kl);
int mxf_skip(mxf::File* file, uint64_t len);
int mxf_file_seek(mxf::File* file, uint64_t pos);
int64_t mxf_file_tell(mxf::File* file);
int64_t mxf_file_size(mxf::File* file);
int mxf_file_eof(mxf::File* file);
int mxf_read_bytes(mxf::File* file, uint8_t* out, uint64_t n);
int mxf_read_partition(mxf::File* file, const Kl* kl, mxf::PartitionPack* pack);
int mxf_is_partition_pack(const UL* key);
int mxf_is_header_metadata(const UL* key);
int mxf_is_index_table_segment(const UL* key);
int mxf_is_gc_essence_element(const UL* key);
int mxf_is_footer_partition_pack(const UL* key);
int mxf_equals_key(const UL* a, const UL* b);

struct PartitionIndexEntry {
  std::shared_ptr<mxf::PartitionPack> partition;
  uint64_t partitionPos = 0;
  uint64_t partitionDataStartPos = 0;
  int64_t essenceStartPos = -1;
  int64_t numFrames = -1;
  int64_t firstFrame = -1;
  // firstFrame was counted (the first essence partition, or met while
  // passing over packages), not worked out from contentPackageLen, which
  // holds for packages of one size only.
  bool firstFrameCounted = false;
};

struct IndexSegmentEntry {
  int64_t startFrame = 0;
  int64_t offset = 0;
  int constant = 0;
  uint32_t editUnitByteCount = 0;
};

struct FileIndex {
  uint32_t indexSID = 0;
  uint32_t bodySID = 0;
  std::vector<PartitionIndexEntry> partitionIndex;
  int64_t currentPartition = -1;
  int isComplete = 0;
  int64_t currentPosition = -1;
  int64_t duration = 0;
  UL startContentPackageKey;
  uint64_t contentPackageLen = 0;
  UL nextKey;
  uint8_t nextLLen = 0;
  uint64_t nextLen = 0;
  std::vector<IndexSegmentEntry> segments;
};

struct NsIndex {
  UL startContentPackageKey;
  UL nextKey;
  uint8_t nextLLen = 0;
  uint64_t nextLen = 0;
  int64_t currentPosition = -1;
  uint64_t contentPackageLen = 0;
  int atEOF = 0;
  int started = 0;
};

using PartitionList = std::vector<std::shared_ptr<mxf::PartitionPack>>;

struct EssenceReaderData {
  std::shared_ptr<mxf::PartitionPack> headerPartition;
  PartitionList partitions;
  std::unique_ptr<mxf::HeaderMetadata> headerMetadata;
  uint32_t bodySID = 0;
  uint32_t indexSID = 0;
  int haveFooterMetadata = 0;
  std::unique_ptr<FileIndex> index;
  NsIndex nsIndex;
};

// mxf_op1a_reader
int op1a_initialise_reader(MXFReader* reader, std::shared_ptr<mxf::PartitionPack> headerPartition);
int process_metadata(MXFReader* reader, const mxf::PartitionPack& partition);
int read_content_package(MXFReader* reader, int skip, FrameListener* listener);

// mxf_essence_helper
int process_cdci_descriptor(const mxf::MetadataSet& descriptor, MXFTrack* track, EssenceTrack* essenceTrack);
int process_sound_descriptor(const mxf::MetadataSet& descriptor, MXFTrack* track, EssenceTrack* essenceTrack);
int process_wav_descriptor(const mxf::MetadataSet& descriptor, MXFTrack* track, EssenceTrack* essenceTrack);
int read_frame(MXFReader* reader, FrameListener* listener, int trackIndex, uint64_t frameSize, uint8_t** buffer,
               uint64_t* bufferSize);
int send_frame(MXFReader* reader, FrameListener* listener, int trackIndex, uint8_t* buffer, uint64_t dataSize,
               int64_t frameNumber);
int convert_aes_to_pcm(uint32_t channelCount, uint32_t bitsPerSample, uint8_t* buffer, uint64_t bufferSize,
                       uint64_t* pcmSize);
int extract_system_item_info(MXFReader* reader, const UL* key, uint64_t len, int64_t position);
int is_system_item_key(const UL* key);
int get_essence_track_with_track_number(const std::vector<EssenceTrack>& tracks, uint32_t trackNumber);
Rational normalise_rate(Rational rate);

// mxf_index_helper
int get_file_partitions(mxf::File* file, const std::shared_ptr<mxf::PartitionPack>& headerPartition,
                        PartitionList* partitions);
int create_index(mxf::File* file, const PartitionList& partitions, uint32_t indexSID, uint32_t bodySID,
                 std::unique_ptr<FileIndex>* index);
int set_position(mxf::File* file, FileIndex* index, int64_t frameNumber);
void build_index_segment_list(mxf::File* file, FileIndex* index, const PartitionList& partitions);
int64_t duration_from_index_segments(mxf::File* file, const FileIndex& index);

}  // namespace vorlan::op1a::legacy
