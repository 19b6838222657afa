// The core operation that edits a file's metadata in place: the file's
// editor at the head of a chain of the elements that may rewrite what every
// frame carries, down to the insert writer of the same file and the sink.
#include "trv/file_info.h"
#include "trv/identifiers.h"
#include "vorlan/core/core_impl.h"
#include "vorlan/core/file_kind_probe.h"
#include "vorlan/jobs/job_parts.h"
#include "vorlan/jobs/jobs.h"

namespace vorlan::core {

using jobs::Held;
using jobs::Record;

TRVStatus TRVCoreImpl::createMetadataEditor(TRVMetadataEditor** out, const wchar_t* path, TRVFilter* sink) {
  if (!out || !path) return kStatusWrongPointer;
  *out = nullptr;
  if (!loader_) return kStatusUnsupportedFile;
  Held<TRVFileInfo> info;
  if (createFileInfo(info.out(), path) != kStatusOk || !info) return kStatusUnsupportedFile;
  Held<TRVReader> reader;
  loader_->createReader(reader.out(), path, kFileKindUnknown);
  Held<TRVFilter> writer;
  loader_->createWriter(writer.out(), path, writerKindForFileKind(probeFileKind(path), 1, 0));
  if (!reader || !writer) return kStatusUnsupportedFile;
  Record position(kPropInsertPosition);
  writer->setProperty(position.value64(0));

  Held<TRVFilter> codedEditor, editor, restriper, captionEncoder, rdd6Encoder;
  loader_->createCodedEditor(codedEditor.out(), info->getCodec());
  loader_->createEditor(editor.out(), path, info->getWrapper());
  loader_->createRestriper(restriper.out(), path, info->getWrapper());
  if (!editor || !restriper) return kStatusUnsupportedFile;
  // The caption and RDD 6 encoders only rewrite a file's ancillary data; an
  // engine without them still edits everything else.
  loader_->createEncoder(captionEncoder.out(), kCodecCaptions);
  loader_->createEncoder(rdd6Encoder.out(), kCodecRdd6);
  for (TRVFilter* element : {codedEditor.get(), restriper.get(), captionEncoder.get(), rdd6Encoder.get(),
                             writer.get(), sink})
    if (element) editor->append(element);
  Record fileInfo(kPropFileInfo);
  editor->setProperty(fileInfo.at(4, info.get()));
  logMembers("TRVCore::createMetadataEditor", {editor.get(), codedEditor.get(), restriper.get(),
                                               captionEncoder.get(), rdd6Encoder.get(), writer.get()});
  return jobs::createMetadataEditor(out, editor.get(), reader.get(), info.get(), pool_.get());
}

}  // namespace vorlan::core
