// The core operations of the caption side: the caption editor of a media
// file or caption project, the real-time caption renderer of a file and
// the insert-preview renderer over two renderers.
#include <new>

#include "trv/file_info.h"
#include "trv/identifiers.h"
#include "trv/property_payloads.h"
#include "vorlan/cceditor/caption_project.h"
#include "vorlan/cceditor/captions_renderers.h"
#include "vorlan/cceditor/cc_editor.h"
#include "vorlan/core/core_impl.h"
#include "vorlan/core/file_kind_probe.h"
#include "vorlan/jobs/job_parts.h"

namespace vorlan::core {

using jobs::Held;

// The editor is made last, once the file info, reader and writer all exist, so an earlier failure
// leaves *out null and no half-filled editor. The local holders give up their references on
// return.
TRVStatus TRVCoreImpl::getCCEditor(TRVCCEditor** out, const wchar_t* path) {
  if (out == nullptr || path == nullptr) return kStatusWrongPointer;
  *out = nullptr;
  if (loader_ == nullptr) return kStatusUnsupportedFile;
  // A project opens on the media it names; the editor remembers the project.
  const std::wstring media = cceditor::resolveProjectMediaPath(path);
  Held<TRVFileInfo> info;
  Held<TRVReader> reader;
  Held<TRVFilter> writer;
  // The status is not kept; the test of info on the next line decides.
  createFileInfo(info.out(), media.c_str());
  if (!info) return kStatusUnsupportedFile;
  loader_->createReader(reader.out(), media.c_str(), kFileKindUnknown);
  // The writer is made for the same media file as the reader, since captions are inserted in
  // place; its kind comes from probing that file, not from the caller.
  loader_->createWriter(writer.out(), media.c_str(), writerKindForFileKind(probeFileKind(media.c_str()), 1, 0));
  if (!reader || !writer) return kStatusUnsupportedFile;
  TRVProperty fileInfo = trv::makeProperty(trv::prop::FileInfo{.value = info.get()});
  writer->setProperty(&fileInfo);
  auto* editor = new (std::nothrow) cceditor::CCEditor(pool_.get(), path);
  // The nothrow new answers null when memory runs out, which becomes a status instead of an
  // exception.
  if (editor == nullptr) return kStatusOutOfMemory;
  editor->setPrimaryReader(reader.get());
  editor->setInsertWriter(writer.get());
  editor->setFileInfo(info.get());
  editor->setLibLoader(loader_);
  *out = editor;
  return kStatusOk;
}

// Builds captions decoder → RDD 6 decoder → consumer and gives it to a real-time renderer together
// with a reader of path. The consumer is optional; without it the chain ends at the RDD 6 decoder.
TRVStatus TRVCoreImpl::createCaptionsRenderer(TRVCaptionsRenderer** out, const wchar_t* path, TRVFilter* consumer) {
  if (out == nullptr || path == nullptr) return kStatusWrongPointer;
  *out = nullptr;
  if (loader_ == nullptr) return kStatusDecodeFailed;
  Held<TRVFilter> captions, rdd6;
  loader_->createDecoder(captions.out(), kCodecCaptions, -1);
  if (!captions) return kStatusDecodeFailed;
  loader_->createDecoder(rdd6.out(), kCodecRdd6, -1);
  if (!rdd6) return kStatusDecodeFailed;
  captions->append(rdd6.get());
  if (consumer != nullptr) captions->append(consumer);
  Held<TRVReader> reader;
  loader_->createReader(reader.out(), path, kFileKindUnknown);
  if (!reader) return kStatusReadError;
  Held<TRVFileInfo> info;
  // A failure status is passed on as it is; a success that still brought no file info becomes
  // kStatusUnsupportedFile.
  if (const TRVStatus status = createFileInfo(info.out(), path); status != kStatusOk || !info)
    return status != kStatusOk ? status : kStatusUnsupportedFile;
  const int32_t duration = info->getDuration();
  // A negative duration is turned into 0 before the cast; -1 would otherwise become 4294967295
  // frames.
  return cceditor::RealTimeRenderer::create(out, pool_.get(), captions.get(), reader.get(), 0,
                                            duration > 0 ? static_cast<uint32_t>(duration) : 0);
}

TRVStatus TRVCoreImpl::createInsertPreviewRenderer(TRVCaptionsRenderer** out, TRVCaptionsRenderer* insertRenderer,
                                                   TRVCaptionsRenderer* baseRenderer, int32_t insertSourceStart,
                                                   int32_t insertPosition, int32_t insertSpan) {
  // Needs neither the loader nor the pool, and passes the renderers on without testing them here,
  // so their handling and the null test of out are left to create.
  return cceditor::InsertPreviewRenderer::create(out, insertRenderer, baseRenderer, insertSourceStart, insertPosition,
                                                 insertSpan);
}

}  // namespace vorlan::core
