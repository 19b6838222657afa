/*
 * Maps the "type" text of a job to the function that builds its worker. One static table serves
 * both uses: createWorker searches it row by row and calls the maker it finds, and jobTypes
 * publishes the descriptive half of the rows without the function pointers. A new job type
 * therefore needs a row here and a maker declared in worker_makers.h.
 */
#include "vorlan/server/jobs/worker_factory.h"

#include <array>
#include <map>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include "worker_makers.h"

namespace vorlan::server {
namespace {

using Maker = std::shared_ptr<IJobWorker> (*)(const Poco::JSON::Object&);

// Pairs the public description with its maker, so the published list and the workers that can be
// created cannot drift apart.
struct Row {
  JobTypeEntry entry;
  Maker make;
};

// The order in which the names are tested; a row without a maker is a
// worker this build does not have yet.
const std::array<Row, 31>& table() {
  // The size has to grow with each added row: too many rows do not compile, while too few leave
  // empty rows with a null maker at the end. "copy" and "move" share a maker, which can still tell
  // them apart by the type in the job it receives.
  static const std::array<Row, 31> rows = {{
      {{"scan", "FileScannerWorker", "vorlan_file_scanner", true}, &makeFileScannerWorker},
      {{"watch", "WatchFolderScannerWorker", "vorlan_watch_folder", true}, &makeWatchFolderScannerWorker},
      {{"s3_upload", "S3UploadWorker", "vorlan_s3_upload", true}, &makeS3UploadWorker},
      {{"rewrap", "RewrapWorker", "vorlan_rewrap", true}, &makeRewrapWorker},
      {{"copy", "FileCopierWorker", "vorlan_move", true}, &makeFileCopierWorker},
      {{"move", "FileCopierWorker", "vorlan_move", true}, &makeFileCopierWorker},
      {{"metadata_condition", "MetadataConditionWorker", "vorlan_metadata_condition", true}, &makeMetadataConditionWorker},
      {{"hash_sum", "HashSumWorker", "vorlan_hash_sum", true}, &makeHashSumWorker},
      {{"extract_cc", "ExtractCCWorker", "vorlan_cc_extractor", true}, &makeExtractCcWorker},
      {{"extract_dpp_xml", "DppXMLExtractorWorker", "vorlan_dpp_xml_extractor", true}, &makeDppXmlExtractorWorker},
      {{"load_dpp_xml", "DppXMLLoaderWorker", "vorlan_dpp_xml_loader", true}, &makeDppXmlLoaderWorker},
      {{"trim", "TrimWorker", "vorlan_trim", true}, &makeTrimWorker},
      {{"restripe", "RestripeWorker", "vorlan_restripe", true}, &makeRestripeWorker},
      {{"audio_insert", "AudioInsertWorker", "vorlan_audio_inserter", true}, &makeAudioInsertWorker},
      {{"insert", "InsertWorker", "vorlan_inserter", true}, &makeInsertWorker},
      {{"transcode", "TranscodeWorker", "vorlan_transcoder", true}, &makeTranscodeWorker},
      {{"mailreport", "MailSenderWorker", "vorlan_mail_report", true}, &makeMailSenderWorker},
      {{"dpp_metadata_editor", "DppMetadataEditorWorker", "vorlan_dpp_metadata_editor", true}, &makeDppMetadataEditorWorker},
      {{"metadata_editor", "MetadataEditorWorker", "vorlan_metadata_editor", true}, &makeMetadataEditorWorker},
      {{"iconik_upload", "IconikUploadWorker", "vorlan_iconik_checkin", true}, &makeIconikUploadWorker},
      {{"wasabi", "WasabiWorker", "vorlan_s3_upload", true}, &makeWasabiWorker},
      {{"backblaze", "BackblazeWorker", "vorlan_s3_upload", true}, &makeBackblazeWorker},
      {{"tamrel", "TamrelWorker", "vorlan_tamrel", true}, &makeTamrelWorker},
      {{"odrin", "OdrinWorker", "vorlan_odrin_runner", true}, &makeOdrinWorker},
      {{"fileinfo", "FileInfoWorker", "vorlan_fileinfo", true}, &makeFileInfoWorker},
      {{"interplay_checkin", "InterplayCheckinWorker", "vorlan_avid_interplay_checkin", true}, &makeInterplayCheckinWorker},
      {{"frameio_download", "FrameIODownloadWorker", "vorlan_frame_io", true}, &makeFrameIoDownloadWorker},
      {{"frameio_upload", "FrameIOUploadWorker", "vorlan_frame_io", true}, &makeFrameIoUploadWorker},
      {{"delete", "DeleteWorker", "", true}, &makeDeleteWorker},
      {{"marloway_checkin", "MarlowayCheckin", "vorlan_trv_checkin", true}, &makeMarlowayCheckin},
      {{"call_endpoint", "CallEndpointWorker", "", true}, &makeCallEndpointWorker},
  }};
  return rows;
}

// Copies the entries in table order, leaving the makers out.
std::vector<JobTypeEntry> entries() {
  std::vector<JobTypeEntry> list;
  for (const Row& row : table()) list.push_back(row.entry);
  return list;
}

}  // namespace

std::span<const JobTypeEntry> jobTypes() {
  // The returned span points into this list, so it has to be static; a local vector would leave
  // the caller with a dangling view.
  static const std::vector<JobTypeEntry> list = entries();
  return list;
}

// The match is exact, so "Trim" does not find "trim". A job without a "type" fails in the
// conversion with a Poco exception, not with JobTypeError.
std::shared_ptr<IJobWorker> createWorker(const Poco::JSON::Object& job) {
  const std::string type = job.get("type").convert<std::string>();
  for (const Row& row : table()) {
    if (row.entry.type != type) continue;
    // A known type without a maker gets its own message, which names the worker class, instead of
    // being reported as unknown. Without this test the call below would go through a null pointer.
    if (!row.make)
      throw JobTypeError("job type \"" + type + "\" (" + std::string(row.entry.workerClass) +
                         ") is not available in this server");
    return row.make(job);
  }
  throw JobTypeError("unknown job type \"" + type + "\"");
}

}  // namespace vorlan::server
