#pragma once
// The root of the model families that turn command-line names into the
// engine's codes and back. Every member answers constants from one row of
// its family's table.
#include <cstdint>
#include <string>

class SettingsItem {
 public:
  virtual int32_t getId() const = 0;        // the member's code; -1 for a catch-all member
  virtual std::string getName() const = 0;  // the display name

 protected:
  ~SettingsItem() = default;
};
