// The core operations that assemble processing chains and wrap them in
// jobs, players and editors. Each group moves into a file of its own as its
// chain building arrives; until then an operation makes nothing, leaves its
// result null and answers kStatusNotInitialized.
#include "vorlan/core/core_impl.h"

#include <filesystem>

#include "trv/file_info.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/dppeditor/dpp_editor_factory.h"
#include "vorlan/jobs/job_parts.h"

namespace vorlan::core {
namespace {

template <typename T>
TRVStatus nothingMade(T** out) {
  if (!out) return kStatusWrongPointer;
  *out = nullptr;
  return kStatusNotInitialized;
}

}  // namespace

TRVStatus TRVCoreImpl::getDPPEditor(TRVDPPInfoEditor** out, TRVBase* client, const wchar_t* path, int32_t value) {
  if (!out || !path) return kStatusWrongPointer;
  *out = nullptr;
  uint32_t duration = 0;
  {
    jobs::Held<TRVFileInfo> info;
    if (createFileInfo(info.out(), path) != kStatusOk) return kStatusUnsupportedFile;
    duration = static_cast<uint32_t>(info->getDuration());
  }
  // The client is the tool's result filter, told the end of the commit.
  return dppedit::createDppEditor(out, static_cast<TRVFilter*>(client), static_cast<uint32_t>(value), duration,
                                  std::filesystem::path(vorlan::pathToUtf8(path)));
}

}  // namespace vorlan::core
