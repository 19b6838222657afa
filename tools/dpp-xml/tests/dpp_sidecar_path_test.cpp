#include "vorlan/dpp/dpp_sidecar_path.h"

#include <gtest/gtest.h>

namespace vorlan::dpp {
namespace {

TEST(DppSidecarPath, BaseNameUpToTheLastDotJoinedToTheFolder) {
  const struct {
    const char* folder;
    const char* media;
    const char* sidecar;
  } cases[] = {
      {"/xml", "/media/clip.final.mxf", "/xml/clip.final.xml"},
      {"/out/", "/media/clip.mxf", "/out//clip.xml"},
      {"/out", "/media/clip", "/out/clip.xml"},
      {"/out", "/media/.mxf", "/out/.mxf.xml"},
      {"/out", "clip.mxf", "/out/clip.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.media);
    EXPECT_EQ(sidecarPath(c.folder, c.media), c.sidecar);
  }
}

}  // namespace
}  // namespace vorlan::dpp
