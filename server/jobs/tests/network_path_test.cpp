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

TEST(NetworkPath, NetworkAndEmptyPathsStayAsTheyAre) {
  EXPECT_EQ(toNetworkPath(""), "");
  EXPECT_EQ(toNetworkPath("//srv/share/a.mov"), "//srv/share/a.mov");
  EXPECT_EQ(toAdminSharePath("/data/a.mov"), "/data/a.mov");
}

}  // namespace
}  // namespace vorlan::server::test
