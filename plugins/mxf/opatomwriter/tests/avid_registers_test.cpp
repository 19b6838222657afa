// The identifiers of the Avid meta-dictionary that carry SMPTE labels,
// against the public registers: classes in Groups, properties in Elements,
// types in Types. Skipped where the registers are not at hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "clip_metadata.h"
#include "vorlan/mxf/avid_dictionaries.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mxf/header_metadata.h"
#include "register_types.h"

namespace vorlan::opatom::test {
namespace {

using mxf::test::registersDir;

// Every UL of a register, with the set coding (byte 5) and the register
// version (byte 7) folded.
std::set<std::string> registerKeys(const std::string& file) {
  std::ifstream in(registersDir() / file);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  std::set<std::string> out;
  for (size_t at = text.find("<UL>urn:smpte:ul:"); at != std::string::npos; at = text.find("<UL>urn:smpte:ul:", at + 1)) {
    std::string hex;
    for (size_t i = at + 17; i < text.size() && text[i] != '<'; ++i)
      if (text[i] != '.') hex.push_back(text[i]);
    std::string key;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) key.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    if (key.size() != 16) continue;
    key[5] = 0;
    key[7] = 0;
    out.insert(key);
  }
  return out;
}

std::string folded(const mxf::UL& ul) {
  std::string key(reinterpret_cast<const char*>(ul.bytes.data()), 16);
  key[5] = 0;
  key[7] = 0;
  return key;
}

TEST(AvidRegisters, RegisteredIdentifiersAreInTheRegisters) {
  if (!mxf::test::registersAtHand()) GTEST_SKIP() << "SMPTE registers not at hand";
  const std::set<std::string> groups = registerKeys("Groups.xml"), elements = registerKeys("Elements.xml"),
                              types = registerKeys("Types.xml");
  mxf::HeaderMetadata h(avidModel());
  mxf::buildAvidMetaDictionary(h);
  auto smpte = [](const mxf::UL& ul) { return ul[0] == 0x06 && ul[1] == 0x0e && ul[2] == 0x2b && ul[3] == 0x34; };
  size_t checked = 0;
  for (const char* kind : {"ClassDefinition", "PropertyDefinition", "TypeDefinition"}) {
    const std::set<std::string>& in = std::string(kind) == "ClassDefinition" ? groups
                                      : std::string(kind) == "PropertyDefinition" ? elements
                                                                                   : types;
    for (mxf::MetadataSet* d : h.all(kind)) {
      const mxf::UL id = d->getUL("Identification");
      // Avid's own range (06.0e.2b.34.01.01.01.01.0e.04 ...) is not in the
      // public registers.
      if (!smpte(id) || id[8] == 0x0e) continue;
      ++checked;
      EXPECT_TRUE(in.count(folded(id))) << kind << " " << toUtf8(d->getString("Name")) << " " << id.toString();
    }
  }
  EXPECT_GT(checked, 300u);
}

}  // namespace
}  // namespace vorlan::opatom::test
