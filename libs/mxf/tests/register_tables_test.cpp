// Every key and local tag in the library's tables against the public SMPTE
// registers. Skipped where the registers are not at hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "vorlan/mxf/data_model.h"
#include "vorlan/mxf/dm_frameworks.h"
#include "register_types.h"

namespace vorlan::mxf {
namespace {

using test::entriesBySymbol;
using test::field;
using test::registersDir;
using test::ulText;

std::string bytesOf(const UL& ul) { return std::string(reinterpret_cast<const char*>(ul.bytes.data()), 16); }

// Byte 5 of a group key is the set coding (0x7f in the register, 0x53 in
// files); byte 7 is the register version.
std::string normalised(std::string key, bool group) {
  if (group) key[5] = 0x53;
  key[7] = 0x01;
  return key;
}

class RegisterTables : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::registersAtHand()) GTEST_SKIP() << "SMPTE registers not at hand";
  }
};

TEST_F(RegisterTables, SetsAndItemsMatchGroupsAndElements) {
  const auto groups = entriesBySymbol(registersDir() / "Groups.xml");
  const auto elements = entriesBySymbol(registersDir() / "Elements.xml");
  std::map<std::string, std::string> elementBySymbol;
  const DataModel model;
  size_t items = 0;
  for (const SetDef& set : model.sets()) {
    auto g = groups.find(set.name);
    ASSERT_NE(g, groups.end()) << set.name;
    EXPECT_EQ(normalised(bytesOf(set.key), true), normalised(ulText(field(g->second, "UL")), true)) << set.name;
    // The set's own items: each one a record of the group with its tag.
    std::map<std::string, std::string> tagByKey;
    for (size_t at = g->second.find("<Record>"); at != std::string::npos; at = g->second.find("<Record>", at + 1)) {
      const std::string record = g->second.substr(at, g->second.find("</Record>", at) - at);
      tagByKey[normalised(ulText(field(record, "UL")), false)] = field(record, "LocalTag");
    }
    for (const ItemDef* item : set.items) {
      ++items;
      auto e = elements.find(item->name);
      ASSERT_NE(e, elements.end()) << item->name;
      EXPECT_EQ(bytesOf(item->key), ulText(field(e->second, "UL"))) << set.name << "." << item->name;
      auto t = tagByKey.find(normalised(bytesOf(item->key), false));
      ASSERT_NE(t, tagByKey.end()) << set.name << "." << item->name;
      const unsigned tag = t->second.empty() ? 0u : static_cast<unsigned>(std::stoul(t->second, nullptr, 16));
      EXPECT_EQ(item->localTag, tag) << set.name << "." << item->name;
    }
    EXPECT_EQ(set.items.size(), tagByKey.size()) << set.name;
  }
  EXPECT_GT(items, 250u);
}

TEST_F(RegisterTables, LabelsAndEssenceKeysMatchTheirRegisters) {
  const struct {
    const char* file;
    const std::vector<NamedLabel>& table;
  } registers[] = {{"Labels.xml", labelTable()}, {"Essence.xml", essenceKeyTable()}};
  for (const auto& r : registers) {
    const auto entries = entriesBySymbol(registersDir() / r.file);
    for (const NamedLabel& row : r.table) {
      auto e = entries.find(row.symbol);
      ASSERT_NE(e, entries.end()) << row.symbol;
      EXPECT_EQ(bytesOf(row.label), ulText(field(e->second, "UL"))) << row.symbol;
    }
  }
  EXPECT_GT(labelTable().size(), 300u);
}

}  // namespace
}  // namespace vorlan::mxf

namespace vorlan::mxf {
namespace {

// The AS-11 and UK DPP frameworks against the register's groups: each set
// key is a group's, and each item key one of that group's records.
TEST_F(RegisterTables, DescriptiveFrameworksMatchTheirGroups) {
  std::map<std::string, std::string> groupByKey;
  for (const auto& [symbol, entry] : entriesBySymbol(registersDir() / "Groups.xml"))
    groupByKey[normalised(ulText(field(entry, "UL")), true)] = entry;
  std::map<std::string, std::string> setGroup;
  for (const FrameworkSetRow& set : frameworkSets()) {
    auto g = groupByKey.find(normalised(bytesOf(set.key), true));
    ASSERT_NE(g, groupByKey.end()) << set.name;
    setGroup[set.name] = g->second;
  }
  for (const FrameworkItemRow& item : frameworkItems()) {
    const std::string& group = setGroup.at(item.set);
    const std::string key = normalised(bytesOf(item.key), false);
    bool found = false;
    for (size_t at = group.find("<Record>"); at != std::string::npos && !found; at = group.find("<Record>", at + 1))
      found = normalised(ulText(field(group, "UL", at)), false) == key;
    EXPECT_TRUE(found) << item.set << "." << item.name;
  }
}

}  // namespace
}  // namespace vorlan::mxf
