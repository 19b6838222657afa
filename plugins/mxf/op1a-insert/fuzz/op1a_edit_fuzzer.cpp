// Any damage to a small OP1a file: the metadata editor (labels, a new
// sound order, descriptor values), the restriper and the insert writers
// answer with a status and touch only bytes inside the file. The first
// input bytes choose the file's layout; the rest are (offset, value)
// overwrites of its bytes. An input that begins with a header partition key
// is a whole file (ffmpeg's, our writers'; the seeds are such files) and is
// edited as it is.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "mini_op1a.h"
#include "op1a_file_info.h"
#include "op1a_insert_writer.h"
#include "op1a_metadata_editor.h"
#include "long_gop_insert_writer.h"
#include "op1a_restriper.h"
#include "trv/glue/lib_info.h"
#include "trv/glue/sample.h"
#include "trv/identifiers.h"
#include "trv/property_payloads.h"

namespace {

template <typename P>
void send(TRVFilter& f, const P& payload) {
  TRVProperty r;
  r.put(payload);
  f.setProperty(&r);
}

TRVSample* sample(int32_t frame, TRVDataSample* video, TRVDataSample* audio) {
  TRVSample* s = nullptr;
  trv::createSample(&s, video, audio, nullptr, nullptr, 0, 0, 1000, frame, frame);
  return s;
}

TRVDataSample* bytes(size_t n, uint8_t fill) {
  TRVDataSample* d = nullptr;
  const uint32_t sizes[] = {uint32_t(n)};
  trv::createDataSample(&d, nullptr, sizes, sizes, 1, nullptr, nullptr);
  if (d != nullptr) std::memset(d->getBuffer(0), fill, n);
  return d;
}

void editMetadata(const wchar_t* path, TRVFileInfo* info, const uint8_t* data) {
  TRVFilter* editor = nullptr;
  if (trv::createOpenedObject<vorlan::op1aedit::Op1aMetadataEditor>(
          &editor, path, [](auto& e, const wchar_t* p) { return e.open(p); }) != 0)
    return;
  if (info != nullptr) send(*editor, trv::prop::FileInfo{kPropFileInfo, info});
  send(*editor, trv::prop::Afd{kPropAfd, data[0] % 16});
  send(*editor, trv::prop::FieldLayout{kPropFieldLayout, data[1] % 16});
  send(*editor, trv::prop::ColorRange{kPropColorRange, data[2] & 1});
  trv::prop::AudioLabels labels;
  labels.track = data[3] % 3;
  labels.count = data[0] % 8;
  for (int32_t i = 0; i < labels.count; ++i) labels.labels[i] = data[(i + 1) % 4] % 45;
  send(*editor, labels);
  send(*editor, trv::prop::TrackOrder{kPropTrackOrder, 0, data[1] % 3});
  send(*editor, trv::prop::TrackOrder{kPropTrackOrder, 1, data[2] % 3});
  editor->process(nullptr);
  TRVSample* s = sample(0, nullptr, nullptr);
  editor->process(s);
  s->release();
  editor->endOfStream(1, 0);
  editor->release();
}

void restripe(const wchar_t* path, int32_t frames) {
  auto* r = new vorlan::op1ainsert::Op1aRestriper();
  r->setPath(path);
  send(*r, trv::prop::Timecode{kPropTimecode, 25, 0, 0, 0});
  for (int32_t f = 0; f <= frames; ++f) {
    TRVSample* s = sample(f, nullptr, nullptr);
    r->process(s);
    s->release();
  }
  r->endOfStream(1, 0);
  r->release();
}

void insert(const wchar_t* path, TRVFileInfo* info, const uint8_t* data, int32_t frames) {
  TRVFilter* w = nullptr;
  if (info == nullptr || trv::createOpenedObject<vorlan::op1ainsert::Op1aInsertWriter>(
                             &w, path, [](auto& x, const wchar_t* p) { return x.open(p); }) != 0)
    return;
  send(*w, trv::prop::FileInfo{kPropFileInfo, info});
  send(*w, trv::prop::InsertPosition{kPropInsertPosition, data[0] % 3});
  send(*w, trv::prop::InsertType{kPropInsertType, kInsertVideo | kInsertAudio});
  for (int32_t c = 0; c < 4; ++c) send(*w, trv::prop::AudioRoute{kPropAudioRoute, c, c - 1, 1});
  for (int32_t f = 0; f < frames; ++f) {
    TRVDataSample* v = bytes(16 + data[1] % 64, 0x11);
    TRVDataSample* a = bytes(size_t(1920) * 3 * (1 + data[2] % 4), 0x22);
    TRVSample* s = sample(f, v, a);
    trv::safeRelease(&v);
    trv::safeRelease(&a);
    const TRVStatus status = w->process(s);
    s->release();
    if (status != 0) break;
  }
  w->endOfStream(1, 0);
  w->release();
}

// A closed-GOP MPEG-2 I frame: sequence, GOP and picture headers, a slice.
const uint8_t kIFrame[] = {0x00, 0x00, 0x01, 0xB3, 0x78, 0x04, 0x38, 0x33, 0x00, 0x05, 0x7F, 0xF8, 0x00, 0x00, 0x01,
                           0xB8, 0x04, 0x08, 0x00, 0x40, 0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8, 0x00, 0x00,
                           0x01, 0x01, 0xAA, 0xAA};

void longGopInsert(const wchar_t* path, TRVFileInfo* info, const uint8_t* data, int32_t frames) {
  TRVFilter* w = nullptr;
  if (info == nullptr || trv::createOpenedObject<vorlan::op1axdcam::LongGopInsertWriter>(
                             &w, path, [](auto& x, const wchar_t* p) { return x.open(p); }) != 0)
    return;
  send(*w, trv::prop::FileInfo{kPropFileInfo, info});
  send(*w, trv::prop::InsertPosition{kPropInsertPosition, data[0] % frames});
  send(*w, trv::prop::InsertType{kPropInsertType, kInsertVideo});
  TRVStatus status = 0;
  for (int32_t f = 0; f < 1 + data[1] % frames && status == 0; ++f) {
    TRVDataSample* v = bytes(sizeof kIFrame, 0);
    if (v != nullptr) std::memcpy(v->getBuffer(0), kIFrame, sizeof kIFrame);
    TRVSample* s = sample(f, v, nullptr);
    trv::safeRelease(&v);
    status = w->process(s);
    s->release();
  }
  w->endOfStream(1, int32_t(status));
  w->release();
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlan::op1a;
  if (size < 4) return 0;
  test::MiniOp1a o;
  const std::vector<uint8_t> file = test::fuzzedOp1a(data, size, o, [&](test::MiniOp1a& m) {
    test::layoutFromBytes(data, 56, m);
    if (data[2] & 0x80) m.soundChannels.push_back(1 + data[2] % 3);
  });
  char path[] = "/tmp/op1a_edit_fuzz_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return 0;
  const bool written = write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size());
  close(fd);
  if (written) {
    const std::wstring wide(path, path + sizeof path - 1);
    Op1aFileInfo* info = new Op1aFileInfo();
    TRVFileInfo* opened = info->open(wide.c_str()) ? info : nullptr;
    editMetadata(wide.c_str(), opened, data);
    restripe(wide.c_str(), o.frames);
    insert(wide.c_str(), opened, data, o.frames);
    if (!o.constantSize) longGopInsert(wide.c_str(), opened, data, o.frames);
    info->release();
    // Nothing an edit does may grow or shrink the file.
    FILE* f = std::fopen(path, "rb");
    if (f != nullptr) {
      std::fseek(f, 0, SEEK_END);
      if (size_t(std::ftell(f)) != file.size()) __builtin_trap();
      std::fclose(f);
    }
  }
  unlink(path);
  return 0;
}
