// Finding a clip's files: the locator rule, the AAF companion moved with
// its files, siblings chosen by modification time past a closer unrelated
// file, and FFmpeg's files without a tape package, each a clip of itself.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clip_discovery.h"
#include "file_uri.h"
#include "mini_opatom.h"
#include "opatom_clips.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vorlan::opatom::test::Clip;

struct LocatorCase {
  const char* url;
  const char* path;  // "" when the locator is dropped
};

TEST(OpAtomLocator, TurnsTheLocatorFormsIntoPaths) {
  const LocatorCase cases[] = {
      {"file:///media/clips/a%20b_V01.mxf", "/media/clips/a b_V01.mxf"},
      {"file://localhost/media/x.mxf", "/media/x.mxf"},
      // Windows drive paths, as a URI and as a plain name: the last element
      // is what relocation uses.
      {"file:///C:/Avid%20MediaFiles/MXF/1/x_V01.mxf", "/C:/Avid MediaFiles/MXF/1/x_V01.mxf"},
      {"C:\\Avid MediaFiles\\MXF\\1\\x_A01.mxf", "/C:/Avid MediaFiles/MXF/1/x_A01.mxf"},
      // Relative references resolve in the holder's folder.
      {"x_A02.mxf", "/holder/dir/x_A02.mxf"},
      {"sub/x_A02.mxf", "/holder/dir/sub/x_A02.mxf"},
      // Raw bytes of a UTF-8 name are taken as they stand.
      {"file:///media/S\xc3\xa9quence.mxf", "/media/S\xc3\xa9quence.mxf"},
      {"http://example.com/x.mxf", ""},
      {"file://[bad", ""},
  };
  for (const LocatorCase& c : cases)
    EXPECT_EQ(vorlan::opatom::locatorPath(c.url, "/holder/dir/clip.aaf"), c.path) << c.url;
}

std::vector<fs::path> resolved(const fs::path& name, fs::path* aaf = nullptr) {
  std::vector<fs::path> files;
  fs::path companion;
  EXPECT_TRUE(vorlan::opatom::resolveOpAtomClip(name, files, companion)) << name;
  if (aaf != nullptr) *aaf = companion;
  return files;
}

TEST(OpAtomDiscovery, AnAafMovedWithItsFilesFindsThemInItsNewFolder) {
  vorlan::test::TempDir dir("opatom-moved");
  const Clip clip = vorlan::opatom::test::writerClip(dir / "made");
  const fs::path moved = dir / "moved";
  fs::rename(clip.folder, moved);
  const fs::path aaf = moved / clip.aaf.filename();
  const std::vector<fs::path> files = resolved(aaf);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], moved / clip.pictures[0].filename());
  EXPECT_EQ(files[1], moved / clip.sounds[0].filename());
  EXPECT_EQ(files[2], moved / clip.sounds[1].filename());
  fs::path companion;
  EXPECT_EQ(resolved(moved / clip.sounds[0].filename(), &companion).size(), 3u);
  EXPECT_EQ(companion, aaf);
}

TEST(OpAtomDiscovery, SiblingsByTimeSkipACloserFileOfAnotherClip) {
  vorlan::test::TempDir dir("opatom-siblings");
  const Clip clip = vorlan::opatom::test::writerClip(dir / "a");
  const Clip other = vorlan::opatom::test::writerClip(dir / "b");
  fs::remove(clip.aaf);
  // Another clip's track file beside the clip, its time closest to the
  // picture file's.
  const fs::path stranger = clip.folder / "stranger.mxf";
  fs::copy_file(other.sounds[0], stranger);
  const auto t = fs::last_write_time(clip.pictures[0]);
  fs::last_write_time(stranger, t);
  fs::last_write_time(clip.sounds[0], t + std::chrono::seconds(5));
  fs::last_write_time(clip.sounds[1], t - std::chrono::seconds(9));
  fs::path companion;
  std::vector<fs::path> files = resolved(clip.pictures[0], &companion);
  EXPECT_TRUE(companion.empty());
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], clip.pictures[0]);
  EXPECT_EQ(files[1], clip.sounds[0]);
  EXPECT_EQ(files[2], clip.sounds[1]);
}

TEST(OpAtomDiscovery, FfmpegFilesWithoutATapePackageAreEachAClipOfThemselves) {
  vorlan::test::TempDir dir("opatom-ffmpeg");
  const Clip clip = vorlan::opatom::test::ffmpegClip(dir / "clip");
  const vorlan::opatom::OpAtomFileProbe probe(clip.pictures[0]);
  EXPECT_TRUE(probe.valid);
  EXPECT_TRUE(vorlan::opatom::isOpAtom(probe));
  EXPECT_FALSE(probe.physicalPackageUid.has_value());
  EXPECT_EQ(resolved(clip.pictures[0]), std::vector<fs::path>{clip.pictures[0]});
  EXPECT_EQ(resolved(clip.sounds[1]), std::vector<fs::path>{clip.sounds[1]});
}


// AAF companions our MXF library builds, one per locator form: the clip
// is found from the AAF and from a track file, or not at all.
struct AafCase {
  const char* name;
  std::vector<std::string> locators;  // "@" stands for the clip folder's file URI
  std::vector<std::string> files;     // expected, by name; empty: no clip
};

void PrintTo(const AafCase& c, std::ostream* out) { *out << c.name; }

const AafCase kAafCases[] = {
    {"relative_names", {"Mini_V01.mxf", "Mini_A01.mxf", "Mini_A02.mxf"}, {"Mini_V01.mxf", "Mini_A01.mxf", "Mini_A02.mxf"}},
    {"file_uris_of_the_folder", {"@/Mini_V01.mxf", "@/Mini_A01.mxf", "@/Mini_A02.mxf"},
     {"Mini_V01.mxf", "Mini_A01.mxf", "Mini_A02.mxf"}},
    // Paths of the machine that wrote the AAF: relocated by their last
    // element, whichever separator.
    {"windows_drive_and_share_paths",
     {"C:\\Avid MediaFiles\\MXF\\1\\Mini_V01.mxf", "file:///C:/Avid%20MediaFiles/MXF/1/Mini_A01.mxf",
      "\\\\filer\\media\\Mini_A02.mxf"},
     {"Mini_V01.mxf", "Mini_A01.mxf", "Mini_A02.mxf"}},
    // A locator of another scheme is dropped: the clip has what the others name.
    {"web_address_dropped", {"Mini_V01.mxf", "http://example.com/Mini_A01.mxf", "Mini_A02.mxf"},
     {"Mini_V01.mxf", "Mini_A02.mxf"}},
    {"a_file_of_another_clip", {"Mini_V01.mxf", "Other_A01.mxf", "Mini_A02.mxf"}, {}},
    {"a_folder_is_not_opened", {"Mini_V01.mxf", "folder.mxf", "Mini_A02.mxf"}, {}},
};

class OpAtomAafLocators : public ::testing::TestWithParam<AafCase> {};

TEST_P(OpAtomAafLocators, FindTheClipFromTheAafOrNotAtAll) {
  const AafCase& c = GetParam();
  vorlan::test::TempDir dir("opatom aaf");  // a space in the path, escaped in file URIs
  vorlan::opatom::test::MiniOpAtom m;
  m.soundChannels = {1, 1};
  const fs::path folder = dir / "clip";
  vorlan::opatom::test::writeMiniOpAtom(m, folder, "Mini");
  vorlan::opatom::test::MiniOpAtom other = m;
  other.clipNumber = 7;
  vorlan::opatom::test::writeMiniOpAtom(other, dir / "other", "Other");
  fs::copy_file(dir / "other" / "Other_A01.mxf", folder / "Other_A01.mxf");
  fs::create_directories(folder / "folder.mxf");
  std::vector<std::string> locators;
  for (std::string l : c.locators) {
    if (l[0] == '@') {
      std::string uri = "file://";
      for (char ch : folder.string()) uri += ch == ' ' ? std::string("%20") : std::string(1, ch);
      l = uri + l.substr(1);
    }
    locators.push_back(l);
  }
  const std::vector<uint8_t> aaf = vorlan::opatom::test::buildMiniAaf(m, locators);
  std::ofstream(folder / "Mini.aaf", std::ios::binary)
      .write(reinterpret_cast<const char*>(aaf.data()), static_cast<std::streamsize>(aaf.size()));

  std::vector<fs::path> expected;
  for (const std::string& f : c.files) expected.push_back(folder / f);
  std::vector<fs::path> files;
  fs::path companion;
  EXPECT_EQ(vorlan::opatom::resolveOpAtomClip(folder / "Mini.aaf", files, companion), !expected.empty());
  EXPECT_EQ(files, expected);
  if (!expected.empty()) EXPECT_EQ(companion, folder / "Mini.aaf");
  // From a track file: the AAF is its companion, its locators relocated to
  // the file's own folder.
  files.clear();
  companion.clear();
  const bool found = vorlan::opatom::resolveOpAtomClip(folder / "Mini_A02.mxf", files, companion);
  EXPECT_EQ(companion, folder / "Mini.aaf");
  if (c.name == std::string("relative_names") || c.name == std::string("windows_drive_and_share_paths")) {
    EXPECT_TRUE(found);
    EXPECT_EQ(files, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, OpAtomAafLocators, ::testing::ValuesIn(kAafCases),
                         [](const ::testing::TestParamInfo<AafCase>& info) { return std::string(info.param.name); });

}  // namespace
