#pragma once
// Codecs, codec qualities (profiles) and target colour spaces by display
// name. Codes are the engine's codec ids, profile codes and pixel formats.
#include <memory>
#include <string>

#include "vorlan/tools/settings_item.h"

namespace Orn {

struct NamedCode {
  int32_t id;
  const char* name;
};

// One member of a family of code/name pairs.
template <typename Tag>
class NamedMember : public SettingsItem {
 public:
  explicit NamedMember(const NamedCode& row) : row_(&row) {}
  virtual ~NamedMember() = default;
  int32_t getId() const override { return row_->id; }
  std::string getName() const override { return row_->name; }

 private:
  const NamedCode* row_;
};

struct CodecTag;
struct QualityTag;
struct ColorSpaceTag;

class Codec : public NamedMember<CodecTag> {
 public:
  using NamedMember::NamedMember;
  virtual bool isSpecial() const { return false; }  // no member answers true
};
using Quality = NamedMember<QualityTag>;
using ColorSpaces = NamedMember<ColorSpaceTag>;

// A member for a code; any other code gives the catch-all "Unknown" (-1).
std::shared_ptr<Codec> createCodec(int32_t id);
std::shared_ptr<Quality> createQuality(int32_t id);

// The member whose display name equals the text exactly (first in the
// family's walk order); the catch-all "Unknown" otherwise.
std::shared_ptr<Codec> codecFromName(const std::string& name);
std::shared_ptr<Quality> qualityFromName(const std::string& name);

// The colour space of a display name, or empty.
std::shared_ptr<ColorSpaces> colorSpaceFromName(const std::string& name);

}  // namespace Orn
