// The caption editor of each kind of media through the engine's core over
// a test plug-in (file info, caption reader and an insert writer for every
// kind): the core makes the insert writer of the media's file kind, and
// writeCaptions hands it position 0, captions only and every frame. An SCC
// or MCC file, whose kind the probe never gives, has no editor.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "editor_testing.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/core/core_impl.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace vt = vorlan::test;
using namespace vorlan::cceditor::test;

// An ffmpeg OP1a file with another operational pattern in its header
// partition pack: the OP-Atom label the probe tells apart (kind 15).
fs::path alternativeOpAtom(const fs::path& op1a, const fs::path& dir) {
  std::string bytes = vt::readFile(op1a);
  const std::string op1aLabel("\x06\x0e\x2b\x34\x04\x01\x01\x01\x0d\x01\x02\x01\x01\x01", 14);
  const std::string alternative("\x06\x0e\x2b\x34\x04\x01\x01\x03\x0e\x04\x02\x01\x10\x00\x00\x00", 16);
  const size_t at = bytes.find(op1aLabel);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) bytes.replace(at, alternative.size(), alternative);
  const fs::path out = dir / "alternative.mxf";
  std::ofstream(out, std::ios::binary) << bytes;
  return out;
}

TEST(EditorInsertKinds, EachFileKindGetsTheInsertWriterOfItsKind) {
  vt::TempDir dir;
  const fs::path journal = dir / "journal.txt";
  ::setenv("VORLAN_INSERT_JOURNAL", journal.c_str(), 1);
  const fs::path op1a = vt::fixture({"cc_insert_kinds_op1a.mxf",
                                     {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25", "-frames:v", "2", "-c:v",
                                      "mpeg2video", "-f", "mxf"}});
  const fs::path movie = dir / "movie.mov", atoms = dir / "atoms", dpx = dir / "dpx", scc = dir / "captions.scc",
                 mcc = dir / "captions.mcc";
  std::ofstream(movie, std::ios::binary) << std::string("\0\0\0\x14" "ftypqt  \0\0\0\0", 16);
  for (const fs::path& folder : {atoms, dpx}) fs::create_directories(folder);
  std::ofstream(atoms / "v1.mxf") << "";
  std::ofstream(dpx / "f0000.dpx") << "";
  std::ofstream(scc) << "Scenarist_SCC V1.0\r\n\r\n00:00:00:00\t9420\r\n";
  std::ofstream(mcc) << "File Format=MacCaption_MCC V1.0\r\n";
  struct Case {
    fs::path path;
    int32_t kind;  // of the insert writer; -1 for no editor
  };
  const Case cases[] = {{movie, kWriterMovInsert},     {op1a, kWriterOp1aInsert},
                        {atoms, kWriterOpAtomInsert},  {alternativeOpAtom(op1a, dir.path()), kWriterOpAtomInsert},
                        {dpx, kWriterDpxInsert},       {scc, -1},
                        {mcc, -1}};
  vorlan::core::TRVCoreImpl core((dir / "engine.log").wstring().c_str(), INSERT_KINDS_PLUGINS, {});
  auto* filter = new ResultFilter();
  size_t ends = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    TRVCCEditor* e = nullptr;
    const TRVStatus made = core.getCCEditor(&e, vorlan::fromUtf8(c.path.string()).c_str());
    if (c.kind < 0) {
      EXPECT_EQ(made, kStatusUnsupportedFile);
      EXPECT_EQ(e, nullptr);
      continue;
    }
    ASSERT_EQ(made, kStatusOk);
    ASSERT_EQ(e->open(filter), kStatusOk);
    EXPECT_EQ(filter->waitEnd(++ends), 0);
    fs::remove(journal);
    ASSERT_EQ(e->writeCaptions(filter), kStatusOk);
    EXPECT_EQ(filter->waitEnd(++ends), 0);
    e->release();
    EXPECT_EQ(vt::readFile(journal),
              "kind " + std::to_string(c.kind) + " position 0 type 4 frames 50 packets 50 end 1 0\n");
  }
  filter->release();
  ::unsetenv("VORLAN_INSERT_JOURNAL");
}

}  // namespace
