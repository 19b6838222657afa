#pragma once
// The one wrapper around run-time library loading: dlopen(RTLD_NOW |
// RTLD_LOCAL), dlsym and dlclose. A library stays loaded while its object
// lives; moving hands the handle on.
#include <string>

namespace vorlan::core {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  // Loads the library at path; loaded() tells whether it worked and error()
  // says why not.
  explicit DynamicLibrary(const std::string& path);
  ~DynamicLibrary();
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }

  // The address of an exported symbol, or null.
  void* symbol(const char* name) const;

  template <typename Function>
  Function function(const char* name) const {
    return reinterpret_cast<Function>(symbol(name));
  }

  // Unloads now (also done by the destructor).
  void unload();

 private:
  void* handle_ = nullptr;
  std::string error_;
};

// The full path of the loaded file that holds the given code address, or ""
// (found with dladdr; the file's load count is not changed).
std::string moduleFileOf(const void* address);

}  // namespace vorlan::core
