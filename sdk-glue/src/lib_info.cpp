#include "trv/glue/lib_info.h"

#include "trv/glue/ref_counted.h"

namespace trv {

namespace {

class LibInfoImpl final : public RefCounted<TRVLibInfo> {
 public:
  explicit LibInfoImpl(const std::vector<LibEntry>& entries) : entries_(entries) {}

  const char* getName() override { return "libinfo class"; }
  int32_t getCount() override { return static_cast<int32_t>(entries_.size()); }
  int32_t getKind(uint32_t i) override { return i < entries_.size() ? entries_[i].kind : -1; }
  int32_t getSubType(uint32_t i) override {
    return i < entries_.size() ? entries_[i].subType : -1;
  }

 private:
  std::vector<LibEntry> entries_;
};

}  // namespace

TRVStatus createLibInfo(TRVLibInfo** out, const std::vector<LibEntry>& entries) {
  if (out == nullptr) return kStatusWrongPointer;
  *out = nullptr;
  try {
    *out = new LibInfoImpl(entries);
  } catch (...) {
    return kStatusOutOfMemory;
  }
  return kStatusOk;
}

TRVStatus createLibInfoFor(TRVLibInfo** out, std::string_view library, bool (*initialise)()) {
  if (out == nullptr) return kStatusWrongPointer;
  const LibRegistration* registration = findLibRegistration(library);
  if (registration == nullptr) return kStatusNotInitialized;
  if (initialise != nullptr) {
    bool ready = false;
    try {
      ready = initialise();
    } catch (...) {
      ready = false;
    }
    if (!ready) return kStatusNotInitialized;
  }
  return createLibInfo(out, registration->entries);
}

const LibRegistration* findLibRegistration(std::string_view library) {
  for (const LibRegistration& registration : libRegistrations()) {
    if (library == registration.library) return &registration;
  }
  return nullptr;
}

}  // namespace trv
