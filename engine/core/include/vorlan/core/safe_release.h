#pragma once
// Drops a held reference: releases the object in the slot, if any, and
// clears the slot. Every counted reference the core holds in a local or
// member slot goes this way on every exit path.
namespace vorlan::core {

template <typename T>
void safeRelease(T** slot) {
  if (slot && *slot) {
    (*slot)->release();
    *slot = nullptr;
  }
}

}  // namespace vorlan::core
