#pragma once
// The public SMPTE registers as tests read them: entries by symbol, and the
// coded size each registered item's type gives its value. The registers
// sit beside the repository on the team's machines; elsewhere the tests
// that need them are skipped.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "vorlan/mxf/header_metadata.h"
#include "vorlan/mxf/ul.h"

namespace vorlan::mxf::test {

std::filesystem::path registersDir();
bool registersAtHand();

// "urn:smpte:ul:060e2b34.027f0101.0d010101.01012800" -> its 16 bytes as text.
std::string ulText(const std::string& urn);
// The text of the first <name> element of an entry at or after from.
std::string field(const std::string& entry, const std::string& name, size_t from = 0);
// A register's entries by symbol, the text of each (a leaf before a node of
// the same symbol).
std::map<std::string, std::string> entriesBySymbol(const std::filesystem::path& file);

// Element keys and their types from Elements.xml and Types.xml.
class RegisterTypes {
 public:
  RegisterTypes();
  // Whether an item's value is coded as its registered type fixes it: the
  // size of a fixed-size type, or the count and element size of an array
  // or set of fixed-size elements. Empty when it is, or when the register
  // fixes nothing (strings, unregistered items); else what is wrong.
  std::string checkValue(const UL& itemKey, const std::vector<uint8_t>& value) const;
  // checkValue of every item of a header, as "Set.Item (Type, n bytes):
  // what is wrong".
  std::vector<std::string> miscodedItems(const HeaderMetadata& header) const;

 private:
  struct Type {
    std::string symbol, kind, base;
    size_t size = 0, count = 0;
    std::vector<std::string> members;
  };
  // The coded size of a type, 0 when it has none of its own.
  size_t sizeOf(const std::string& type, int depth = 0) const;

  std::map<std::string, std::pair<std::string, std::string>> elements_;  // key -> symbol, type key
  std::map<std::string, Type> types_;
};

}  // namespace vorlan::mxf::test
