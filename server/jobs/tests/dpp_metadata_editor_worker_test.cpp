/*
 * Pins down how a dpp_metadata_editor job turns its JSON and the incoming parameters into a
 * vorlan_dpp_metadata_editor command line, and what the next job and the owner get once the tool
 * has exited. One test compares whole argument lists. The other scripts the tool's err text and
 * exit code, then reads the routed parameters and the log messages.
 */
#include "media_worker_fixture.h"

namespace vorlan::server::test {
namespace {

class DppMetadataEditorWorkerTest : public MediaWorkerTest {};

TEST_F(DppMetadataEditorWorkerTest, FieldsComeFromTheirOwnPlace) {
  WorkerParams fields = fileParams("/in//a.mxf");
  fields["audioTrackLayout"] = std::string("");
  fields["afd"] = std::string("10");
  fields["3DType"] = std::string("x");
  fields["originator"] = std::string("BBC");
  fields["seriestitle"] = std::string("from the parameters");
  // Without rootDirectory the target directory doubles as the root. In the second case the job's
  // filename wins over the parameter and keeps its double slash, while the parameter's /in//a.mxf
  // comes out as /in/a.mxf. An empty field still yields an argument, as --synopsis= shows, and the
  // job's genre yields none.
  const std::vector<ArgvCase> cases = {
      {"only the fixed arguments", R"({"type":"dpp_metadata_editor","targetDirectory":"/out//d"})",
       fileParams("/in//a.mxf"), {"--source=/in/a.mxf", "--targetDirectory=/out/d", "--root=/out/d"}},
      {"flags and fields in table order",
       R"({"type":"dpp_metadata_editor","targetDirectory":"/out","filename":"/j//b.mxf","rootDirectory":"/r",
           "makeCopy":"true","override":true,"synopsis":"","seriestitle":"S","genre":"not from the job",
           "productionnumber":7})",
       fields,
       {"--source=/j//b.mxf", "--targetDirectory=/out", "--root=/r", "--override", "--makeCopy", "--seriesTitle=S",
        "--audioTrackLayout=", "--productionNumber=7", "--synopsis=", "--originator=BBC", "--3DType=x", "--afd=10"}},
  };
  for (const ArgvCase& c : cases)
    EXPECT_EQ(argvOf("vorlan_dpp_metadata_editor", c.job, c.params), c.argv) << c.name;
}

TEST_F(DppMetadataEditorWorkerTest, TheEditedFileGoesOn) {
  const char* job = R"({"type":"dpp_metadata_editor","targetDirectory":"/out/"})";
  int list = -1;
  WorkerParams got =
      runRouted("vorlan_dpp_metadata_editor", "err /out/a.mxf\nexit 0\n", job, fileParams("/in/a.mxf"), &list);
  EXPECT_EQ(list, 0);
  EXPECT_EQ(param(got, "filename"), "/out/a.mxf");
  EXPECT_EQ(param(got, "root"), "/out/");
  EXPECT_EQ(param(got, "info"), "\nDPP metadata edit");
  got = runRouted("vorlan_dpp_metadata_editor", "err /in/a.mxf\nexit 9\n", job, fileParams("/in/a.mxf"), &list);
  EXPECT_EQ(list, 2);
  // Messages of both runs pile up in owner_: 0 and 1 are the start and finish of the exit 0 run, 3
  // is the finish of the exit 9 run.
  const auto messages = ownerMessages(owner_);
  EXPECT_EQ(messages[0], "log dpp edit started for file: <b>/in/a.mxf</b>");
  EXPECT_EQ(messages[1], "log dpp edit finished for file: <b>/out/a.mxf</b>");
  EXPECT_EQ(messages[3], "log dpp edit finished with error. file: <b>/in/a.mxf</b>message: file have to be DPP");
}

}  // namespace
}  // namespace vorlan::server::test
