#include <gtest/gtest.h>

#include "vorlan/server/jobs/network_path.h"

namespace vorlan::server::test {
namespace {

const char* kMountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "40 22 0:40 / /mnt/media rw,relatime shared:20 - cifs //filer/media rw,vers=3.0\n"
    "41 40 0:41 / /mnt/media/deep rw,relatime - cifs //other/deep rw\n"
    "42 22 0:42 / /mnt/n\\040fs rw,relatime - nfs4 nas:/export/video rw\n"
    "43 22 0:43 /sub /srv/part rw - smb3 //filer/share rw\n"
    "44 22 0:44 / /tmp rw - tmpfs tmpfs rw\n"
    "45 22 0:45 /sub /srv/sub rw - cifs //filer/share/sub rw\n"
    "46 40 8:2 / /mnt/media/local rw - ext4 /dev/sdb1 rw\n"
    "47 22 0:47 / /mnt/stack rw - cifs //first/share rw\n"
    "48 22 8:3 / /mnt/stack rw - ext4 /dev/sdc1 rw\n";

struct Case {
  std::string in;
  std::string out;
  bool ok;
};
void PrintTo(const Case& c, std::ostream* out) { *out << '"' << c.in << '"'; }

class UniversalName : public ::testing::TestWithParam<Case> {};

TEST_P(UniversalName, TheLongestMountDecides) {
  bool ok = false;
  EXPECT_EQ(toUniversalName(GetParam().in, &ok, kMountInfo), GetParam().out);
  EXPECT_EQ(ok, GetParam().ok);
}

INSTANTIATE_TEST_SUITE_P(
    Mounts, UniversalName,
    ::testing::Values(Case{"/mnt/media/in/a.mov", "//filer/media/in/a.mov", true},
                      Case{"/mnt/media", "//filer/media", true},
                      Case{"/mnt/media/", "//filer/media/", true},
                      Case{"/mnt/media/deep/x.mxf", "//other/deep/x.mxf", true},
                      Case{"/mnt/mediax/a.mov", "/mnt/mediax/a.mov", false},
                      Case{"/mnt/n fs/a b.mov", "//nas/export/video/a b.mov", true},
                      Case{"/srv/part/c.wav", "//filer/share/sub/c.wav", true},
                      Case{"/tmp/a.mov", "/tmp/a.mov", false}, Case{"rel/a.mov", "rel/a.mov", false},
                      // a share's sub-folder mounted: its name is in the source once
                      Case{"/srv/sub/c.wav", "//filer/share/sub/c.wav", true},
                      // a local mount inside a network mount, or over one, is local
                      Case{"/mnt/media/local/x.mxf", "/mnt/media/local/x.mxf", false},
                      Case{"/mnt/stack/x.mxf", "/mnt/stack/x.mxf", false}));

class LocalPath : public ::testing::TestWithParam<Case> {};

TEST_P(LocalPath, TheLongestMountedShareDecides) {
  bool ok = false;
  EXPECT_EQ(toLocalPath(GetParam().in, &ok, kMountInfo), GetParam().out);
  EXPECT_EQ(ok, GetParam().ok);
}

INSTANTIATE_TEST_SUITE_P(Mounts, LocalPath,
                         ::testing::Values(Case{"//filer/media/in/a.mov", "/mnt/media/in/a.mov", true},
                                           Case{"//filer/media", "/mnt/media", true},
                                           Case{"//filer/media/", "/mnt/media/", true},
                                           Case{"//filer/media/./in/../a.mov", "/mnt/media/a.mov", true},
                                           Case{"//other/deep/x.mxf", "/mnt/media/deep/x.mxf", true},
                                           Case{"//nas/export/video/a b.mov", "/mnt/n fs/a b.mov", true},
                                           // a share mounted twice: the first mount of it
                                           Case{"//filer/share/sub/c.wav", "/srv/part/c.wav", true},
                                           // not mounted here, or not below the mounted folder
                                           Case{"//filer/share/other/c.wav", "//filer/share/other/c.wav", false},
                                           Case{"//filer/mediax/a.mov", "//filer/mediax/a.mov", false},
                                           Case{"//unknown/share/a.mov", "//unknown/share/a.mov", false},
                                           Case{"/mnt/media/a.mov", "/mnt/media/a.mov", false}, Case{"", "", false},
                                           Case{"rel/a.mov", "rel/a.mov", false}));

TEST(NetworkPath, ArgumentsTakeTheLocalFormOnlyOfMountedShares) {
  EXPECT_EQ(localArgument("--source=//filer/media/a.mov", kMountInfo), "--source=/mnt/media/a.mov");
  EXPECT_EQ(localArgument("-d=//nas/export/video", kMountInfo), "-d=/mnt/n fs");
  EXPECT_EQ(localArgument("//other/deep/x.mxf", kMountInfo), "/mnt/media/deep/x.mxf");
  EXPECT_EQ(localArgument("--source=//unknown/share/a.mov", kMountInfo), "--source=//unknown/share/a.mov");
  EXPECT_EQ(localArgument("--note=a=//filer/media", kMountInfo), "--note=a=//filer/media");
  // The system's own mounts hold no share of these names.
  EXPECT_EQ(localArgument("--source=//nowhere-filer/share/a.mov"), "--source=//nowhere-filer/share/a.mov");
  EXPECT_EQ(localArgument("--source=/data/a.mov"), "--source=/data/a.mov");
  EXPECT_EQ(localArgument("-r"), "-r");
  EXPECT_EQ(localArgument("--name="), "--name=");
  EXPECT_EQ(toLocalPath("//nowhere-filer/share/a.mov"), "//nowhere-filer/share/a.mov");
}

TEST(NetworkPath, NetworkAndEmptyPathsStayAsTheyAre) {
  EXPECT_EQ(toNetworkPath(""), "");
  EXPECT_EQ(toNetworkPath("//srv/share/a.mov"), "//srv/share/a.mov");
  EXPECT_EQ(toAdminSharePath("/data/a.mov"), "/data/a.mov");
}

}  // namespace
}  // namespace vorlan::server::test
