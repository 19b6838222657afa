// A plug-in standing in for the engine's media plug-ins in the caption
// editor's insert-kind tests: a file info and a caption reader for every
// file kind the engine's probe gives, and an insert writer registered for
// every insert kind. Each writer appends to the journal file named by
// $VORLAN_INSERT_JOURNAL the kind it was made for and what the write pass
// handed it, as one line at its end.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "editor_testing.h"
#include "trv/exports.h"
#include "trv/glue/lib_info.h"

namespace {

using namespace vorlan::cceditor::test;

constexpr int32_t kFrames = 50;

class JournalWriter final : public trv::RefCounted<TRVFilter> {
 public:
  const char* getName() override { return "journal insert writer"; }
  TRVStatus setProperty(TRVProperty* p) override {
    if (p == nullptr) return kStatusWrongPointer;
    if (p->id() == kPropWriterKind) kind_ = p->read<int64_t>(4);
    if (p->id() == kPropInsertPosition) position_ = p->value32();
    if (p->id() == kPropInsertType) type_ = p->value32();
    return kStatusOk;
  }
  TRVStatus getProperty(TRVProperty*) override { return kStatusUnsupportedProperty; }
  TRVStatus append(TRVFilter*) override { return kStatusOk; }
  TRVStatus process(TRVSample* sample) override {
    TRVDataSample* data = sample != nullptr ? sample->getData() : nullptr;
    int32_t offset = 0, size = 0;
    if (data != nullptr && data->getBuffer(0) != nullptr &&
        trv::findCaptionAncPacket(static_cast<const uint8_t*>(data->getBuffer(0)), data->getSize(0), &offset, &size,
                                  nullptr) == 1)
      ++packets_;
    ++frames_;
    return kStatusOk;
  }
  TRVStatus endOfStream(int32_t flag, int32_t status) override {
    if (const char* path = std::getenv("VORLAN_INSERT_JOURNAL")) {
      if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "kind %lld position %d type %d frames %d packets %d end %d %d\n", static_cast<long long>(kind_),
                     position_, type_, frames_, packets_, flag, status);
        std::fclose(f);
      }
    }
    return kStatusOk;
  }

 private:
  int64_t kind_ = -1;
  int32_t position_ = -1, type_ = -1, frames_ = 0, packets_ = 0;
};

}  // namespace

TRV_EXPORT TRVStatus CreateLibInfo(TRVLibInfo** out) {
  std::vector<trv::LibEntry> entries;
  for (const int32_t kind : {kFileKindQuickTime, kFileKindMxfOp1a, kFileKindMxfOpAtom, kFileKindMxfOpAtomAlt,
                             kFileKindDpxSequence, kFileKindMxfOp1aDpp, kFileKindScc, kFileKindMcc}) {
    entries.push_back({kKindFileInfo, kind});
    entries.push_back({kKindReader, kind});
  }
  for (const int32_t kind : {kWriterMovInsert, kWriterOp1aInsert, kWriterOpAtomInsert, kWriterOp1aDppInsert,
                             kWriterDpxInsert, kWriterScc, kWriterMcc})
    entries.push_back({kKindWriter, kind});
  return trv::createLibInfo(out, entries);
}

TRV_EXPORT TRVStatus CreateFileInfo(TRVFileInfo** out, const wchar_t* path) {
  if (out == nullptr || path == nullptr) return kStatusWrongPointer;
  *out = new TestFileInfo(kFrames, 25, 1);
  return kStatusOk;
}

TRV_EXPORT TRVStatus CreateReader(TRVReader** out, const wchar_t* path) {
  if (out == nullptr || path == nullptr) return kStatusWrongPointer;
  std::vector<Bytes> frames;
  for (int32_t f = 0; f < kFrames; ++f)
    frames.push_back(ancOf(vorlan::enginecaptions::testcases::paddingCdp(24, static_cast<uint16_t>(f))));
  *out = new CdpReader(std::move(frames));
  return kStatusOk;
}

TRV_EXPORT TRVStatus CreateWriter(TRVFilter** out, const wchar_t* path) {
  if (out == nullptr || path == nullptr) return kStatusWrongPointer;
  *out = new JournalWriter();
  return kStatusOk;
}
