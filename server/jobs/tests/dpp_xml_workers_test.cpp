/*
 * Covers two jobs around DPP sidecar XML: extract_dpp_xml, which runs vorlan_dpp_xml_extractor,
 * and load_dpp_xml, which runs vorlan_dpp_xml_loader. The tests check the arguments built from job
 * and parameters, then what is handed on after the tool exits. The extractor's result leaves
 * filename on the media file and carries the XML path separately in xmlPath.
 */
#include "media_worker_fixture.h"

namespace vorlan::server::test {
namespace {

class DppXmlWorkersTest : public MediaWorkerTest {};

TEST_F(DppXmlWorkersTest, CommandLines) {
  const std::vector<std::string> plain = {"--source=/in/a.mxf", "--targetDirectory=/xml"};
  std::vector<std::string> withMd5 = plain;
  withMd5.push_back("-md5");
  WorkerParams params = fileParams("/in//a.mxf");
  // The extractor's run throws when this parameter is missing, yet the target directory on its
  // command line comes from the job, so /d must not show up there.
  params["directory"] = std::string("/d");
  std::vector<ArgvCase> cases;
  // Zero, an empty text, FALSE in capitals and a missing key all leave -md5 out. The directory
  // /xml//. must also shrink to /xml.
  for (const char* off : {R"(,"md5":false)", R"(,"md5":0)", R"(,"md5":"")", R"(,"md5":"FALSE")", ""})
    cases.push_back({off, std::string(R"({"type":"extract_dpp_xml","directory":"/xml//.")") + off + "}",
                     params, plain});
  // The texts yes and TRUE and the number 2 count as true here, so md5 need not be a JSON boolean.
  for (const char* on : {R"(,"md5":true)", R"(,"md5":"yes")", R"(,"md5":"TRUE")", R"(,"md5":2)"})
    cases.push_back({on, std::string(R"({"type":"extract_dpp_xml","directory":"/xml")") + on + "}",
                     params, withMd5});
  for (const ArgvCase& c : cases) EXPECT_EQ(argvOf("vorlan_dpp_xml_extractor", c.job, c.params), c.argv) << c.name;
  EXPECT_EQ(argvOf("vorlan_dpp_xml_loader", R"({"type":"load_dpp_xml","xmlDirectory":"/x//y/"})", params),
            (std::vector<std::string>{"--target=/in/a.mxf", "--xmlDirectory=/x/y/"}));
  EXPECT_FALSE(log_.contains("command: dpp_xml_loader"));
}

TEST_F(DppXmlWorkersTest, BothHandOnTheFileTheXmlPathAndTheFolder) {
  WorkerParams params = fileParams("/in/a.mxf", "/in/");
  params["directory"] = std::string("/d//e/");
  int list = -1;
  WorkerParams got = runRouted("vorlan_dpp_xml_extractor", "err /xml/a.xml\nexit 0\n",
                               R"({"type":"extract_dpp_xml","directory":"/xml","rootDirectory":"/r"})", params, &list);
  EXPECT_EQ(list, 0);
  EXPECT_EQ(param(got, "filename"), "/in/a.mxf");
  EXPECT_EQ(param(got, "xmlPath"), "/xml/a.xml");
  EXPECT_EQ(param(got, "directory"), "/d/e/");
  EXPECT_EQ(param(got, "root"), "<missing>");  // the parameter root stands; nothing was written below
  EXPECT_EQ(param(got, "info"), "\nDPP XML extraction");
  // Nothing comes on err this time, so xmlPath is handed on empty. Exit 6 is the code behind the
  // reason at the end of the last message.
  got = runRouted("vorlan_dpp_xml_loader", "exit 6\n", R"({"type":"load_dpp_xml","xmlDirectory":"/xml","rootDirectory":"/r"})",
                  params, &list);
  EXPECT_EQ(list, 2);
  EXPECT_EQ(param(got, "xmlPath"), "");
  EXPECT_EQ(param(got, "root"), "/r");  // the loader always writes the job's root
  EXPECT_EQ(param(got, "info"), "\nDPP XML Loader");
  EXPECT_EQ(ownerMessages(owner_),
            (std::vector<std::string>{
                "log extract dpp sidecard XML for file: <b>/in/a.mxf</b>",
                "log extracted dpp sidecard XML for file: <b>/in/a.mxf</b>",
                "log loading dpp sidecard XML for file: <b>/in/a.mxf</b>",
                "log XML metadata updated filed. file: <font color=\"red\">/in/a.mxf</font>reason: Target do not exists"}));
}

TEST_F(DppXmlWorkersTest, WithoutADirectoryParameterNothingIsRouted) {
  EXPECT_THROW(runRouted("vorlan_dpp_xml_extractor", "exit 0\n", R"({"type":"extract_dpp_xml","directory":"/xml"})",
                         fileParams("/in/a.mxf")),
               std::bad_variant_access);
  // The one recorded call shows that the tool had already run when the missing parameter threw, so
  // the exception prevents the routing and not the extraction.
  EXPECT_EQ(argsOf("vorlan_dpp_xml_extractor").size(), 1u);
}

}  // namespace
}  // namespace vorlan::server::test
