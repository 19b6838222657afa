#include "vorlan/core/lib_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>

#include "trv/exports.h"
#include "trv/file_info.h"
#include "trv/filter.h"
#include "trv/identifiers.h"
#include "trv/property_payloads.h"
#include "vorlan/common/regular_file.h"
#include "vorlan/common/text_encoding.h"
#include "ffmpeg_log_sink.h"
#include "vorlan/core/dynamic_library.h"
#include "vorlan/core/file_kind_probe.h"

namespace vorlan::core {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kKindCount = 11;

// What the loader logs for each registered entry, by kind.
constexpr std::array<const char*, kKindCount> kRegisteredTexts = {
    "file info lib is loaded successfully, sub type - ", "reader lib is loaded successfully, sub type - ",
    "writer lib is loaded successfully, sub type - ",    "decoder lib is loaded successfully, sub type - ",
    "encoder lib is loaded successfully, sub type - ",   nullptr,
    "filter lib is loaded successfully, sub type - ",    "restriper lib is loaded successfully, sub type - ",
    "editor lib is loaded successfully, sub type - ",    "editor lib is loaded successfully, sub type - ",
    "editor lib is loaded successfully, sub type - "};

std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

using PathFactory = TRVStatus (*)(void** out, const wchar_t* path);
using PlainFactory = TRVStatus (*)(void** out);

// One registered entry: its factory, or the library that will give it when
// it is first asked for.
struct Factory {
  void* function = nullptr;
  int32_t deferred = -1;  // index into the deferred libraries, or -1
};

// A library whose entries came from its entry list (below); it is loaded
// the first time one of its entries is asked for.
struct DeferredLibrary {
  std::string path;
  bool tried = false;
  std::array<void*, kKindCount> factories{};
};

// The entry list beside a library ("<library>.entries"): the library's
// size and modification time, then what loading it gave: one
// "<kind> <sub type>" line per entry the loader registered from it, in its
// order, or the line "no-info" for a library without CreateLibInfo. A list
// that does not match the library as it is now is not used.
constexpr const char* kEntryListHeader = "vorlan-plugin-entries 1";
constexpr const char* kNoInfoLine = "no-info";

struct EntryList {
  bool noInfo = false;
  std::vector<std::pair<int32_t, int32_t>> entries;
};

std::string entryListPath(const std::string& library) { return library + ".entries"; }

std::string libraryStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

// No list the loader writes comes near this; a longer one is not read on.
constexpr size_t kEntryListLimit = 16 * 1024;

// The list's text, when it is a regular file within the limit: a named pipe
// in its place would hold the engine's start, and a link to a device that
// never ends would be read without end.
std::optional<std::string> entryListText(const std::string& path) {
  const int fd = openRegularFile(path);
  if (fd < 0) return std::nullopt;
  std::string text(kEntryListLimit + 1, '\0');
  size_t got = 0;
  ssize_t n = 0;
  while (got < text.size()) {
    n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (n < 0 || got > kEntryListLimit) return std::nullopt;
  text.resize(got);
  return text;
}

std::optional<EntryList> readEntryList(const std::string& library) {
  const std::string stamp = libraryStamp(library);
  if (stamp.empty()) return std::nullopt;
  const auto text = entryListText(entryListPath(library));
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string header, stampLine;
  if (!std::getline(in, header) || header != kEntryListHeader || !std::getline(in, stampLine) || stampLine != stamp)
    return std::nullopt;
  EntryList list;
  for (std::string line; std::getline(in, line);) {
    if (line == kNoInfoLine) {
      list.noInfo = true;
      continue;
    }
    std::istringstream words(line);
    int32_t kind = 0, subType = 0;
    std::string rest;
    if (!(words >> kind >> subType) || (words >> rest) || kind < 0 || kind >= kKindCount ||
        !kRegisteredTexts[static_cast<size_t>(kind)])
      return std::nullopt;
    list.entries.emplace_back(kind, subType);
  }
  if (list.noInfo && !list.entries.empty()) return std::nullopt;
  return list;
}

// Written beside the library under a name of its own and renamed into
// place, so that a reader never sees half a list; a folder that cannot be
// written to keeps no list, and its libraries are loaded at every start.
void writeEntryList(const std::string& library, const EntryList& list) {
  const std::string stamp = libraryStamp(library);
  if (stamp.empty()) return;
  const std::string target = entryListPath(library);
  std::string temporary = target + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return;
  std::string text = std::string(kEntryListHeader) + "\n" + stamp + "\n";
  if (list.noInfo) text += std::string(kNoInfoLine) + "\n";
  for (const auto& [kind, subType] : list.entries) text += std::to_string(kind) + " " + std::to_string(subType) + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 || done != text.size() || ::fchmodat(AT_FDCWD, temporary.c_str(), 0644, 0) != 0) {
    std::remove(temporary.c_str());
    return;
  }
  if (std::rename(temporary.c_str(), target.c_str()) != 0) std::remove(temporary.c_str());
}

class LibLoaderImpl final : public TRVLibLoader {
 public:
  LibLoaderImpl(TRVLogger* logger, TRVThreadPool* pool) : logger_(logger), pool_(pool) {
    if (logger_) logger_->addRef();
  }
  LibLoaderImpl(const LibLoaderImpl&) = delete;
  LibLoaderImpl& operator=(const LibLoaderImpl&) = delete;

  void loadFolder(const std::string& folder) {
    for (const std::string& file : pluginLibraryFiles(folder)) addPlugin(folder + "/" + file);
  }

  void addRef() override { count_.fetch_add(1, std::memory_order_relaxed); }
  int32_t release() override {
    const int32_t left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }
  const char* getName() override { return "libloader class"; }

  TRVStatus createFileInfo(TRVFileInfo** out, const wchar_t* path) override;

  TRVStatus createReader(TRVReader** out, const wchar_t* path, int32_t fileKind) override {
    if (!out) return kStatusWrongPointer;
    const int32_t key = fileKind == kFileKindUnknown ? probeFileKind(path) : fileKind;
    if (makeWithPath(kKindReader, key, out, path)) {
      sendMisc(*out, trv::prop::Logger{.value = logger_});
      sendMisc(*out, trv::prop::LibLoader{.value = this});
    }
    return result(*out);
  }

  TRVStatus createReader(TRVReader** out, const wchar_t* path) override {
    if (!out) return kStatusWrongPointer;
    if (makeWithPath(kKindReader, extensionFileKind(path), out, path))
      sendMisc(*out, trv::prop::Logger{.value = logger_});
    return result(*out);
  }

  TRVStatus createWriter(TRVFilter** out, const wchar_t* path) override {
    if (!out) return kStatusWrongPointer;
    if (makeWithPath(kKindWriter, writerKindForFileKind(extensionFileKind(path), 0, 0), out, path))
      sendFilter(*out, trv::prop::Logger{.value = logger_});
    return result(*out);
  }

  TRVStatus createDecoder(TRVFilter** out, int32_t codec, int32_t pixelFormat) override {
    if (!out) return kStatusWrongPointer;
    if (makePlain(kKindDecoder, codec, out)) {
      sendFilter(*out, trv::prop::ThreadPool{.value = pool_});
      sendFilter(*out, trv::prop::PixelFormat{.value = pixelFormat});
      sendFilter(*out, trv::prop::Logger{.value = logger_});
    }
    return result(*out);
  }

  TRVStatus createEncoder(TRVFilter** out, int32_t codec) override {
    if (!out) return kStatusWrongPointer;
    if (makePlain(kKindEncoder, codec, out)) {
      sendFilter(*out, trv::prop::Logger{.value = logger_});
      sendFilter(*out, trv::prop::ThreadPool{.value = pool_});
    }
    return result(*out);
  }

  TRVStatus createFilter(TRVFilter** out, int32_t filterType) override {
    return makePlainWithLogger(kKindFilter, filterType, out);
  }

  TRVStatus createWriter(TRVFilter** out, const wchar_t* path, int32_t wrapperKind) override {
    if (!out) return kStatusWrongPointer;
    if (makeWithPath(kKindWriter, wrapperKind, out, path)) {
      sendFilter(*out, trv::prop::Logger{.value = logger_});
      sendFilter(*out, trv::prop::WriterKind{.value = wrapperKind});
    }
    return result(*out);
  }

  TRVStatus createRestriper(TRVFilter** out, const wchar_t* path, int32_t wrapperKind) override {
    return makeWithPathAndLogger(kKindRestriper, wrapperKind, out, path);
  }

  TRVStatus createEditor(TRVFilter** out, const wchar_t* path, int32_t wrapperKind) override {
    return makeWithPathAndLogger(kKindEditor, wrapperKind, out, path);
  }

  TRVStatus createCodedEditor(TRVFilter** out, int32_t codec) override {
    return makePlainWithLogger(kKindCodedEditor, codec, out);
  }

  TRVStatus createMisc(TRVMisc** out, int32_t subType, const wchar_t* path) override {
    if (!out) return kStatusWrongPointer;
    if (makeWithPath(kKindMisc, subType, out, path)) sendMisc(*out, trv::prop::Logger{.value = logger_});
    return result(*out);
  }

  TRVStatus reserved15() override { return kStatusOk; }
  TRVStatus reserved16() override { return kStatusUnsupportedProperty; }

 private:
  ~LibLoaderImpl() {
    for (auto& table : factories_) table.clear();
    for (auto& module : modules_) module.unload();  // in load order
    if (logger_) logger_->release();
  }

  void addPlugin(const std::string& path);
  bool addListedPlugin(const std::string& path);
  // The factory of an entry; a deferred library is loaded on first use.
  void* functionOf(const Factory& factory, int32_t kind);
  size_t fileInfoFactoryCount() const { return factories_[kKindFileInfo].size(); }

  void log(int32_t level, const std::string& text, const char* function, int32_t line) {
    if (logger_) logger_->log(level, text.c_str(), this, function, line);
  }

  static TRVStatus result(const void* made) { return made ? kStatusOk : kStatusUnsupportedFile; }

  // Tries the factories of (kind, key) in registration order until one
  // leaves an object in *out. A factory that throws counts as one that made
  // nothing.
  template <typename T>
  bool makeWithPath(int32_t kind, int32_t key, T** out, const wchar_t* path) {
    *out = nullptr;
    auto [it, end] = factories_[kind].equal_range(key);
    for (; it != end && !*out; ++it) {
      void* function = functionOf(it->second, kind);
      if (!function) continue;
      try {
        reinterpret_cast<TRVStatus (*)(T**, const wchar_t*)>(function)(out, path);
      } catch (...) {
        *out = nullptr;
      }
      routeFfmpegLogIfLoaded();
    }
    return *out != nullptr;
  }

  template <typename T>
  bool makePlain(int32_t kind, int32_t key, T** out) {
    *out = nullptr;
    auto [it, end] = factories_[kind].equal_range(key);
    for (; it != end && !*out; ++it) {
      void* function = functionOf(it->second, kind);
      if (!function) continue;
      try {
        reinterpret_cast<TRVStatus (*)(T**)>(function)(out);
      } catch (...) {
        *out = nullptr;
      }
      routeFfmpegLogIfLoaded();
    }
    return *out != nullptr;
  }

  TRVStatus makePlainWithLogger(int32_t kind, int32_t key, TRVFilter** out) {
    if (!out) return kStatusWrongPointer;
    if (makePlain(kind, key, out)) sendFilter(*out, trv::prop::Logger{.value = logger_});
    return result(*out);
  }

  TRVStatus makeWithPathAndLogger(int32_t kind, int32_t key, TRVFilter** out, const wchar_t* path) {
    if (!out) return kStatusWrongPointer;
    if (makeWithPath(kind, key, out, path)) sendFilter(*out, trv::prop::Logger{.value = logger_});
    return result(*out);
  }

  template <typename Payload>
  static void sendFilter(TRVFilter* target, const Payload& payload) {
    TRVProperty record = trv::makeProperty(payload);
    target->setProperty(&record);
  }

  template <typename Payload>
  static void sendMisc(TRVMisc* target, const Payload& payload) {
    TRVProperty record = trv::makeProperty(payload);
    target->setProperty(&record);
  }

  template <typename Payload>
  static void sendFileInfo(TRVFileInfo* target, const Payload& payload) {
    TRVProperty record = trv::makeProperty(payload);
    target->setProperty(&record);
  }

  std::atomic<int32_t> count_{1};
  TRVLogger* logger_;
  TRVThreadPool* pool_;
  std::array<std::multimap<int32_t, Factory>, kKindCount> factories_;
  std::vector<DynamicLibrary> modules_;
  std::vector<DeferredLibrary> deferred_;
  std::mutex deferredMutex_;  // guards deferred_ and modules_ once loading is over
};

// A library with a valid entry list registers its entries from the list,
// in the same order and with the same log lines as when it is loaded, and
// is loaded only when one of them is first asked for: a tool that needs
// one format does not pay for the libraries of all the others.
bool LibLoaderImpl::addListedPlugin(const std::string& path) {
  const auto list = readEntryList(path);
  if (!list) return false;
  log(kLogInfo, path, "LibLoaderImpl::addPlugin", __LINE__);
  if (list->noInfo) {
    log(kLogError, "No CreateLibInfo function in lib " + path, "LibLoaderImpl::addPlugin", __LINE__);
    return true;
  }
  if (list->entries.empty()) return true;
  const auto index = static_cast<int32_t>(deferred_.size());
  deferred_.push_back(DeferredLibrary{path});
  for (const auto& [kind, subType] : list->entries) {
    log(kLogInfo, kRegisteredTexts[kind] + std::to_string(subType), "LibLoaderImpl::addPlugin", __LINE__);
    factories_[kind].emplace(subType, Factory{nullptr, index});
  }
  return true;
}

void* LibLoaderImpl::functionOf(const Factory& factory, int32_t kind) {
  if (factory.deferred < 0) return factory.function;
  std::lock_guard lock(deferredMutex_);
  DeferredLibrary& deferred = deferred_[static_cast<size_t>(factory.deferred)];
  if (!deferred.tried) {
    deferred.tried = true;
    DynamicLibrary library(deferred.path);
    if (!library.loaded()) {
      log(kLogError, "Cannot load lib " + deferred.path, "LibLoaderImpl::addPlugin", __LINE__);
    } else {
      for (int32_t k = 0; k < kKindCount; ++k) {
        const char* exportName = trv::factoryExportName(k);
        deferred.factories[static_cast<size_t>(k)] = exportName ? library.symbol(exportName) : nullptr;
      }
      modules_.push_back(std::move(library));
    }
  }
  return deferred.factories[static_cast<size_t>(kind)];
}

void LibLoaderImpl::addPlugin(const std::string& path) {
  if (addListedPlugin(path)) return;
  DynamicLibrary library(path);
  log(kLogInfo, path, "LibLoaderImpl::addPlugin", __LINE__);
  if (!library.loaded()) {
    log(kLogError, "Cannot load lib " + path, "LibLoaderImpl::addPlugin", __LINE__);
    return;
  }
  auto createLibInfo = library.function<TRVCreateLibInfoFunction>(kCreateLibInfoExport);
  if (!createLibInfo) {
    log(kLogError, "No CreateLibInfo function in lib " + path, "LibLoaderImpl::addPlugin", __LINE__);
    writeEntryList(path, EntryList{true, {}});
    return;
  }
  TRVLibInfo* info = nullptr;
  try {
    createLibInfo(&info);
  } catch (...) {
    info = nullptr;
  }
  routeFfmpegLogIfLoaded();
  if (!info || info->getCount() == 0) {
    // A library that failed to list its entries is asked again next time.
    if (info) {
      info->release();
      writeEntryList(path, EntryList{});
    }
    return;
  }
  EntryList registered;
  for (int32_t i = 0; i < info->getCount(); ++i) {
    const int32_t kind = info->getKind(static_cast<uint32_t>(i));
    const int32_t subType = info->getSubType(static_cast<uint32_t>(i));
    const char* exportName = trv::factoryExportName(kind);
    void* factory = exportName ? library.symbol(exportName) : nullptr;
    if (!factory) continue;
    log(kLogInfo, kRegisteredTexts[kind] + std::to_string(subType), "LibLoaderImpl::addPlugin", __LINE__);
    factories_[kind].emplace(subType, Factory{factory, -1});
    registered.entries.emplace_back(kind, subType);
  }
  info->release();
  modules_.push_back(std::move(library));
  writeEntryList(path, registered);
}

TRVStatus LibLoaderImpl::createFileInfo(TRVFileInfo** out, const wchar_t* path) {
  const std::string narrowPath = pathToUtf8(path);
  if (!out) {
    log(kLogError, "failed to get file info - wrong pointer, path - " + narrowPath, "LibLoaderImpl::createFileInfo",
        __LINE__);
    return kStatusWrongPointer;
  }
  *out = nullptr;
  const int32_t key = probeFileKind(path);
  TRVStatus error = kStatusUnsupportedFile;
  int tried = 0;
  auto [it, end] = factories_[kKindFileInfo].equal_range(key);
  for (; it != end; ++it) {
    void* function = functionOf(it->second, kKindFileInfo);
    if (!function) continue;
    try {
      error = reinterpret_cast<TRVCreateFileInfoFunction>(function)(out, path);
    } catch (...) {
      *out = nullptr;
    }
    routeFfmpegLogIfLoaded();
    ++tried;
    if (!*out) continue;
    sendFileInfo(*out, trv::prop::Logger{.value = logger_});
    sendFileInfo(*out, trv::prop::LibLoader{.value = this});
    bool opened = false;
    try {
      opened = (*out)->open(path);
    } catch (...) {
      opened = false;
    }
    if (opened) return kStatusOk;
    (*out)->release();
    *out = nullptr;
  }
  std::ostringstream message;
  message << "failed to get file info with error " << error << ", filename - " << narrowPath;
  log(kLogError, message.str(), "LibLoaderImpl::createFileInfo", __LINE__);
  message.clear();
  message << "try to get :" << tried << '\t' << fileInfoFactoryCount() << '\n';
  log(kLogError, message.str(), "LibLoaderImpl::createFileInfo", __LINE__);
  return error == kStatusOk ? kStatusUnsupportedFile : error;
}

}  // namespace

std::vector<std::string> pluginLibraryFiles(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Links count for what they lead to; one that leads nowhere is listed
    // (its load fails and is logged). A named pipe, device or socket is no
    // library, and opening a pipe would wait for a writer.
    std::error_code typeError;
    const fs::file_status status = it->status(typeError);
    if (fs::exists(status) && !fs::is_regular_file(status)) continue;
    const std::string name = it->path().filename().string();
    if (lowerAscii(it->path().extension().string()) == ".so") names.push_back(name);
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const std::string la = lowerAscii(a), lb = lowerAscii(b);
    return la != lb ? la < lb : a < b;
  });
  return names;
}

TRVStatus createLibLoader(TRVLibLoader** out, const char* folder, TRVLogger* logger, TRVThreadPool* pool) {
  if (!out || !folder) return kStatusWrongPointer;
  auto* loader = new (std::nothrow) LibLoaderImpl(logger, pool);
  if (!loader) return kStatusOutOfMemory;
  try {
    loader->loadFolder(folder);
  } catch (const std::bad_alloc&) {
    loader->release();
    return kStatusOutOfMemory;
  }
  *out = loader;
  return kStatusOk;
}

}  // namespace vorlan::core
