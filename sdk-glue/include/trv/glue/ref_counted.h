// Reference counting shared by every implementation of a TRVBase interface.
#pragma once

#include <atomic>
#include <cstdint>

namespace trv {

// Implements TRVBase's addRef and release for Interface. The count is the
// first member, so it sits directly after the vtable pointer; it starts at 1
// and the object deletes itself when a release brings it to 0.
template <typename Interface>
class RefCounted : public Interface {
 public:
  RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  void addRef() override { refCount_.fetch_add(1, std::memory_order_relaxed); }

  int32_t release() override {
    const int32_t before = refCount_.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 1) {
      delete this;
      return 0;
    }
    return before - 1;
  }

  // The references held now; a holder's writes before its release are seen.
  int32_t references() const { return refCount_.load(std::memory_order_acquire); }

  // Takes a second reference when the caller holds the only one. Nobody
  // else can count then, so a plain store does it without the locked add.
  bool addRefIfOnly() {
    if (references() != 1) return false;
    refCount_.store(2, std::memory_order_relaxed);
    return true;
  }

 protected:
  virtual ~RefCounted() = default;

 private:
  std::atomic<int32_t> refCount_{1};
};

// Keeps a counted reference in a member slot: adds a reference to the new
// object first, then releases the one held, then stores the new pointer.
template <typename T>
void holdReference(T*& slot, T* object) {
  if (object != nullptr) object->addRef();
  if (slot != nullptr) slot->release();
  slot = object;
}

}  // namespace trv
