#include <new>

#include "trv/file_info.h"
#include "trv/filter.h"
#include "trv/identifiers.h"
#include "trv/property_payloads.h"
#include "vorlan/core/core_impl.h"
#include "vorlan/core/lib_loader.h"
#include "vorlan/core/logger.h"
#include "vorlan/core/module_path.h"
#include "vorlan/core/safe_release.h"

namespace vorlan::core {

TRVCoreImpl::TRVCoreImpl(const wchar_t* logFilePath)
    : TRVCoreImpl(logFilePath, pluginFolderFor(getModulePath()), engineStageMakers()) {}

TRVCoreImpl::TRVCoreImpl(const wchar_t* logFilePath, const std::string& pluginFolder, const StageMakers& stages)
    : pool_((limitHeapArenas(),
             std::make_unique<TRVThreadPoolImpl>(TRVThreadPoolImpl::kCoreThreadCount, TRVThreadPoolImpl::kStopWarningMs,
                                                 /*startNow=*/false))),
      stages_(stages) {
  // Neither the logger nor the loader is required: a core without them
  // still answers every operation.
  createLogger(&logger_, logFilePath);
  pool_->setLogger(logger_);
  createLibLoader(&loader_, pluginFolder.c_str(), logger_, pool_.get());
}

TRVCoreImpl::~TRVCoreImpl() {
  safeRelease(&logger_);
  pool_.reset();
  safeRelease(&loader_);
}

TRVStatus TRVCoreImpl::createFileInfo(TRVFileInfo** out, const wchar_t* path) {
  if (!out) return kStatusWrongPointer;
  *out = nullptr;
  if (loader_) loader_->createFileInfo(out, path);
  return *out ? kStatusOk : kStatusUnsupportedFile;
}

TRVStatus TRVCoreImpl::getLogger(TRVLogger** out) {
  if (!out) return kStatusWrongPointer;
  if (!logger_) return kStatusAllBits;
  logger_->addRef();
  *out = logger_;
  return kStatusOk;
}

TRVStatus TRVCoreImpl::getReaderObject(TRVNDIFinder** out) {
  if (!out) return kStatusWrongPointer;
  *out = nullptr;
  TRVReader* reader = nullptr;
  if (loader_) loader_->createReader(&reader, L"", kReaderNdi);
  if (!reader) return kStatusNotInitialized;
  TRVProperty query = trv::makeProperty(trv::prop::NdiFinder{});
  reader->getProperty(&query);
  // The finder belongs to the NDI plug-in for the whole process and has no
  // count: it outlives the reader.
  *out = query.get<trv::prop::NdiFinder>().value;
  safeRelease(&reader);
  return *out ? kStatusOk : kStatusNotInitialized;
}

TRVStatus TRVCoreImpl::createMisc(TRVMisc** out, const wchar_t* path) {
  if (!out || !path) return kStatusWrongPointer;
  *out = nullptr;
  if (loader_) loader_->createMisc(out, kMiscRdd6Info, path);
  return *out ? kStatusOk : kStatusNoData;
}

TRVStatus TRVCoreImpl::createReader(TRVReader** out, const wchar_t* path) {
  if (!out) return kStatusWrongPointer;
  *out = nullptr;
  if (loader_) loader_->createReader(out, path);
  return *out ? kStatusOk : kStatusReadError;
}

}  // namespace vorlan::core
