#include "fake_metadata_records.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "trv/filter.h"
#include "trv/glue/ref_counted.h"
#include "trv/property_ids.h"
#include "trv/threads.h"
#include "vorlan/jobs/jobs.h"

namespace {

// Records whose payload holds a pointer to a zero-terminated text, and where.
const std::map<int32_t, size_t> kTextAt = {
    {kPropTapeName, 4}, {kPropAudioTrackName, 8}, {kPropAudioLanguage, 8}, {kPropRestripeEntry, 4}};

void logLine(const std::string& line) {
  const char* log = std::getenv("VORLAN_FAKE_ENGINE_LOG");
  if (log) std::ofstream(log, std::ios::app) << line << "\n";
}

std::string hexOf(const unsigned char* bytes, size_t count) {
  std::string out;
  char pair[3];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    out += pair;
  }
  return out;
}

class RecordingHead final : public trv::RefCounted<TRVFilter> {
 public:
  const char* getName() override { return "record log"; }
  TRVStatus setProperty(TRVProperty* record) override {
    size_t end = kPropertyRecordSize;
    while (end > kPropertyPayloadOffset && record->bytes[end - 1] == 0) --end;
    std::string line = "record " + std::to_string(record->id()) + " ";
    const auto text = kTextAt.find(record->id());
    if (text == kTextAt.end()) {
      line += hexOf(record->bytes + 4, end - 4);
    } else {
      const size_t at = text->second;
      const char* value = record->read<const char*>(at);
      line += hexOf(record->bytes + 4, at - 4) + "\"" + (value ? value : "(null)") + "\"";
      if (end > at + sizeof(void*)) line += hexOf(record->bytes + at + sizeof(void*), end - at - sizeof(void*));
    }
    logLine(line);
    return 0;
  }
  TRVStatus getProperty(TRVProperty*) override { return 11; }
  TRVStatus append(TRVFilter*) override { return 11; }
  TRVStatus process(TRVSample*) override { return 11; }
  TRVStatus endOfStream(int32_t, int32_t) override { return 0; }
};

// The job holds a reader and a pool it never uses before its start.
class IdleReader final : public trv::RefCounted<TRVReader> {
 public:
  const char* getName() override { return "idle reader"; }
  TRVStatus getProperty(TRVProperty*) override { return 11; }
  TRVStatus setProperty(TRVProperty*) override { return 11; }
  TRVStatus open(const wchar_t*) override { return 11; }
  TRVStatus seek(uint32_t*) override { return 11; }
  TRVStatus read(int32_t, TRVSample**, int32_t) override { return 11; }
};

class IdlePool final : public TRVThreadPool {
 public:
  TRVThread* acquire() override { return nullptr; }
  void giveBack(TRVThread*) override {}
  uint32_t hardwareConcurrency() override { return 1; }
};

}  // namespace

TRVMetadataEditor* makeRecordingMetadataEditor(TRVFileInfo* info) {
  static IdlePool pool;
  RecordingHead* head = new RecordingHead;
  IdleReader* reader = new IdleReader;
  TRVMetadataEditor* job = nullptr;
  vorlan::jobs::createMetadataEditor(&job, head, reader, info, &pool);
  head->release();
  reader->release();
  return job;
}
