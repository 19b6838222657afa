// Each caption file library exports its library info and its factory only.
#include <gtest/gtest.h>

#include <sstream>

#include "trv/exports.h"
#include "trv/lib.h"
#include "vorlan/core/dynamic_library.h"
#include "vorlan/testsupport/run_program.h"

namespace captiontest {
namespace {

namespace vt = vorlan::test;

struct Library {
  const char* name;
  const char* factory;
  int32_t kind, subType;
};

TEST(CaptionFileExports, LibraryInfoAndFactoryOnly) {
  const Library libraries[] = {{"trvsccreader", "CreateReader", 1, 10},
                               {"trvsccwriter", "CreateWriter", 2, 17},
                               {"trvmccreader", "CreateReader", 1, 11},
                               {"trvmccwriter", "CreateWriter", 2, 18}};
  for (const Library& l : libraries) {
    const auto path = vt::distDir() / "plugins" / "plugin" / (std::string(l.name) + ".so");
    const vt::RunResult nm = vt::runProgram("/usr/bin/nm", {"-D", "--defined-only", path.string()});
    ASSERT_EQ(nm.rawStatus, 0) << nm.err;
    std::vector<std::string> symbols;
    std::istringstream in(nm.out);
    for (std::string address, type, name; in >> address >> type >> name;) symbols.push_back(name);
    EXPECT_EQ(symbols, (std::vector<std::string>{"CreateLibInfo", l.factory})) << l.name;

    vorlan::core::DynamicLibrary library(path.string());
    auto create = library.function<TRVCreateLibInfoFunction>(kCreateLibInfoExport);
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create(nullptr), kStatusWrongPointer);
    TRVLibInfo* info = nullptr;
    ASSERT_EQ(create(&info), kStatusOk);
    ASSERT_EQ(info->getCount(), 1);
    EXPECT_EQ(info->getKind(0), l.kind);
    EXPECT_EQ(info->getSubType(0), l.subType);
    info->release();
    // A null out pointer or path: 2.
    auto factory = library.function<TRVCreateReaderFunction>(l.factory);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory(nullptr, L"x"), kStatusWrongPointer);
  }
}

}  // namespace
}  // namespace captiontest
