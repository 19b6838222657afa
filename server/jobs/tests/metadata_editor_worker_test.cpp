#include "media_worker_fixture.h"

namespace vorlan::server::test {
namespace {

class MetadataEditorWorkerTest : public MediaWorkerTest {};

std::string editorJob(const std::string& extra) { return R"({"type":"metadata_editor")" + extra + "}"; }

TEST_F(MetadataEditorWorkerTest, EachFieldAndItsSkipRules) {
  const std::string source = "--source=/media/clip.mxf";
  const WorkerParams file = fileParams("/media//clip.mxf");
  const std::vector<ArgvCase> cases = {
      {"nothing to change", editorJob(""), file, {source}},
      {"skipped and empty values",
       editorJob(R"(,"aspectRatio":"Don't change","frameRate":"","scanOrder":"Interlaced","scanType":"Top first",
           "startTimecode":"90000","dropFrame":"NDF","ccLine":"","reelID":"","clapPreset":"Custom",
           "clapLeft":"Don't change","clapRight":"8","clapTop":"4","clapBottom":"4")"),
       file, {source}},
      {"every field, in table order",
       editorJob(R"(,"presetFile":"","clapBottom":"4","clapTop":"4","clapRight":"8","clapLeft":"8",
           "clapPreset":"Custom","transferCharacteristics":"BT.709","matrixCoefficients":"BT.709",
           "colorPrimaries":"BT.709","reelID":"R1","ccLine":"Don't change","tcTimebase":"25","dropFrame":"",
           "startTimecode":"90000","frameRate":"25","scanTypeStoreMethod":"Interleaved","scanType":"Top first",
           "scanOrder":"Interlaced","aspectRatio":"16:9")"),
       file,
       {source, "--aspectRatio=16:9", "--fieldDominance=Interlaced:Top first:Interleaved", "--frameRate=25",
        "--startTimecode=90000-", "--screenPadding=1:8:8:4:4", "--ccLine=Don't change", "--tapeId=R1",
        "--colorPrimaries=1:BT.709:BT.709:BT.709", "--preset="}},
      {"padding without a preset comes after the colour",
       editorJob(R"(,"clapPreset":"Don't change","clapLeft":"8","clapRight":"8","clapTop":"4","clapBottom":"4",
           "colorPrimaries":"BT.2020","matrixCoefficients":"BT.2020-NCL","transferCharacteristics":"PQ",
           "presetFile":"/p.json","startTimecode":"1","dropFrame":"DF")"),
       file,
       {source, "--colorPrimaries=1:BT.2020:PQ:BT.2020-NCL", "--screenPadding=1:8:8:4:4", "--preset=/p.json"}},
  };
  for (const ArgvCase& c : cases) EXPECT_EQ(argvOf("vorlan_metadata_editor", c.job, c.params), c.argv) << c.name;
}

TEST_F(MetadataEditorWorkerTest, APresetWithoutAllEdgesFailsBeforeTheTool) {
  tools_.install("vorlan_metadata_editor");
  auto editor = worker(editorJob(R"(,"clapPreset":"Custom","clapLeft":"1","clapRight":"1","clapBottom":"1")"));
  editor->setParam("filename", std::string("/m/a.mxf"));
  EXPECT_THROW(editor->run(), Poco::Exception);
  EXPECT_TRUE(argsOf("vorlan_metadata_editor").empty());
}

TEST_F(MetadataEditorWorkerTest, TheFileAndItsRootGoOn) {
  int list = -1;
  WorkerParams got =
      runRouted("vorlan_metadata_editor", "err /media/clip.mxf\nexit 5003\n", editorJob(""), fileParams("/media/clip.mxf"), &list);
  EXPECT_EQ(list, 2);
  EXPECT_EQ(param(got, "filename"), "/media/clip.mxf");
  EXPECT_EQ(param(got, "directory"), "/media/");
  EXPECT_EQ(param(got, "root"), "/media/");
  EXPECT_EQ(param(got, "info"), "\n");
  EXPECT_EQ(ownerMessages(owner_),
            (std::vector<std::string>{"log changing metadata for file: <b>/media/clip.mxf</b>",
                                      "log changing metadata failed: <b>/media/clip.mxf</b> with code 5003"}));
}

}  // namespace
}  // namespace vorlan::server::test
