/*
 * Lets the type table refer to each worker through a plain function, so the worker classes can
 * stay private to their source files. All makers share one signature because the table stores them
 * as a single function pointer type; a maker with different parameters or another return type
 * would not fit into a row.
 */
#pragma once
// Constructors of the workers this library builds, for the type table.
#include <memory>

#include "vorlan/server/jobs/job_worker.h"

namespace vorlan::server {

std::shared_ptr<IJobWorker> makeFileScannerWorker(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeWatchFolderScannerWorker(const Poco::JSON::Object& job);
// Serves two rows of the table, "copy" and "move".
std::shared_ptr<IJobWorker> makeFileCopierWorker(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeHashSumWorker(const Poco::JSON::Object& job);
// The table row for this maker, like the one for makeCallEndpointWorker, has an empty string where
// other rows name a tool.
std::shared_ptr<IJobWorker> makeDeleteWorker(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeTranscodeWorker(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeFileInfoWorker(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeTrimWorker(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeRewrapWorker(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeMetadataConditionWorker(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeRestripeWorker(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeInsertWorker(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeAudioInsertWorker(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeMetadataEditorWorker(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeDppMetadataEditorWorker(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeDppXmlExtractorWorker(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeDppXmlLoaderWorker(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeExtractCcWorker(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeTamrelWorker(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeOdrinWorker(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeCallEndpointWorker(const Poco::JSON::Object& job);
// This maker and the two below it stay separate although their table rows name the same tool,
// vorlan_s3_upload.
std::shared_ptr<IJobWorker> makeS3UploadWorker(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeWasabiWorker(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeBackblazeWorker(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeMailSenderWorker(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeIconikUploadWorker(const Poco::JSON::Object& job);
// Download and upload have a maker each, while both table rows name vorlan_frame_io.
std::shared_ptr<IJobWorker> makeFrameIoDownloadWorker(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeFrameIoUploadWorker(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeMarlowayCheckin(const Poco::JSON::Object& job);
std::shared_ptr<IJobWorker> makeInterplayCheckinWorker(const Poco::JSON::Object& job);

}  // namespace vorlan::server
