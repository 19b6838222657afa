#include "vorlan/core/target_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <new>

#include "trv/glue/chain_filter.h"
#include "trv/identifiers.h"
#include "trv/status.h"
#include "vorlan/common/partial_target_name.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/core/partial_watch.h"
#include "vorlan/core/platform.h"

namespace vorlan::core {
namespace {

// A folder's path without the slashes that may end it ("/" stays).
std::wstring withoutTrailingSlashes(std::wstring folder) {
  while (folder.size() > 1 && folder.back() == L'/') folder.pop_back();
  return folder;
}

class TargetFinisher final : public trv::ChainFilter {
 public:
  TargetFinisher(std::wstring temporary, std::wstring target)
      : ChainFilter(trv::ChainAnswers{}),
        temporary_(std::move(temporary)),
        target_(std::move(target)),
        watch_(partialReaperPath(), pathToUtf8(temporary_.c_str())) {}
  ~TargetFinisher() override {
    if (!ended_) deleteFile(temporary_.c_str());
  }
  const char* getName() override { return "target finisher"; }

  TRVStatus process(TRVSample* sample) override { return next() ? next()->process(sample) : kStatusOk; }

  TRVStatus endOfStream(int32_t flag, int32_t status) override {
    TRVStatus final = static_cast<TRVStatus>(status);
    if (!ended_) {
      ended_ = true;
      // A file that cannot take the target's name (a folder is there) is no
      // result either: it goes as a failed run's does.
      if (!trv::isSuccessStatus(final) || !renameReplacing(temporary_.c_str(), target_.c_str())) {
        if (trv::isSuccessStatus(final)) final = kStatusWriteError;
        deleteFile(temporary_.c_str());
      }
      watch_.end();
    }
    return passEndOfStream(flag, static_cast<int32_t>(final));
  }

 private:
  std::wstring temporary_;
  std::wstring target_;
  // Removes the temporary file should this process die before the end;
  // ended (members go last) after the file is deleted by the destructor.
  PartialWatch watch_;
  bool ended_ = false;
};

// Behind a clip writer: the clip's partial files are watched until the
// stream ends, when the writer has put them in place or away.
class ClipFinisher final : public trv::ChainFilter {
 public:
  ClipFinisher(const std::wstring& folder, bool folderMade)
      : ChainFilter(trv::ChainAnswers{}),
        watch_(partialReaperPath(), PartialWatch::Clip{pathToUtf8(withoutTrailingSlashes(folder).c_str()), folderMade}) {}
  const char* getName() override { return "clip finisher"; }

  TRVStatus process(TRVSample* sample) override { return next() ? next()->process(sample) : kStatusOk; }

  TRVStatus endOfStream(int32_t flag, int32_t status) override {
    watch_.end();
    return passEndOfStream(flag, status);
  }

 private:
  PartialWatch watch_;
};

}  // namespace

bool writesClipFolder(int32_t wrapperKind) { return wrapperKind == kWrapperMxfOpAtom; }

bool writesSingleFile(int32_t wrapperKind) {
  return wrapperKind == kWrapperMov || wrapperKind == kWrapperMp4 || wrapperKind == kWrapperMxfOp1a ||
         wrapperKind == kWrapperMxfOp1aDpp || wrapperKind == kWrapperWav;
}

bool prepareSequenceFolder(const std::wstring& path, int32_t wrapperKind) {
  if (wrapperKind != kWriterDpxSequence) return true;
  const std::string text = pathToUtf8(withoutTrailingSlashes(path).c_str());
  if (::mkdir(text.c_str(), 0777) == 0) return true;
  struct stat info {};
  return errno == EEXIST && ::stat(text.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::wstring temporaryTargetPath(const std::wstring& path) {
  static std::atomic<uint32_t> counter{0};
  return vorlan::partialTargetPath(path, static_cast<uint64_t>(getpid()), counter++);
}

TRVStatus createTargetFinisher(TRVFilter** out, const std::wstring& temporaryPath, const std::wstring& targetPath) {
  if (!out) return kStatusWrongPointer;
  *out = new (std::nothrow) TargetFinisher(temporaryPath, targetPath);
  return *out ? kStatusOk : kStatusOutOfMemory;
}

TRVStatus createClipFinisher(TRVFilter** out, const std::wstring& folder, bool folderMade) {
  if (!out) return kStatusWrongPointer;
  *out = new (std::nothrow) ClipFinisher(folder, folderMade);
  return *out ? kStatusOk : kStatusOutOfMemory;
}

}  // namespace vorlan::core
