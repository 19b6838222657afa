#include <gtest/gtest.h>

#include "json_text.h"
#include "multinode_dispatch.h"
#include "scenario.h"

namespace vorlan::node {
namespace {

TEST(ScenarioCodec, RoundTripKeepsTheJobKeysOnlyInTheirOrder) {
  // The null entries in both lists are deliberate: they must keep their place instead of being
  // dropped.
  const Scenario s = decodeScenario(R"({"contractId": 7, "extra": 1, "firstJobId": 1,
    "jobs": [{"id": "3", "label": "x", "type": "scan", "password": null, "next": [2]}, null],
    "multinodeDevices": [null, {"name": "a", "address": "h", "port": 9}],
    "owner": {"ip": "o", "port": 5, "http": "https", "UUID": "u"}})");
  const std::string out = encodeScenario(s);
  EXPECT_EQ(out.find("label"), std::string::npos);
  EXPECT_EQ(out.find("extra"), std::string::npos);
  const std::string job = encodeJob(*(*s.jobs)[0]);
  // rfind from position 0 can match only at the very start, so this pins the first keys and their
  // order. Text parameters missing from the input come out as empty strings.
  EXPECT_EQ(job.rfind("{\"filename\":\"\",\"source\":\"\",\"type\":\"scan\",\"title\":\"\",\"id\":\"3\",", 0), 0u) << job;
  EXPECT_NE(job.find("\"route16\":\"\",\"nameFilter\""), std::string::npos);
  // A job list that was not given is written as null, not as an empty array.
  EXPECT_NE(job.find("\"dropFrame\":\"\",\"next\":[2],\"nextAfterFail\":null,\"nextUnsuccess\":null}"),
            std::string::npos);
  // None of this job's values contains a quote followed by a colon, so each such pair ends one key
  // and the count equals the number of keys.
  size_t keys = 0;
  for (size_t at = job.find("\":"); at != std::string::npos; at = job.find("\":", at + 1)) ++keys;
  EXPECT_EQ(keys, 115u);
  EXPECT_NE(out.find(",null],\"multinodeDevices\":[null,{\"name\":\"a\",\"address\":\"h\",\"port\":9}],"
                     "\"owner\":{\"ip\":\"o\",\"port\":5,\"http\":\"https\",\"UUID\":\"u\"}}"),
            std::string::npos)
      << out;
  // The first encoding fills in the defaults; a second pass must add or reorder nothing.
  EXPECT_EQ(encodeScenario(decodeScenario(out)), out);
}

TEST(ScenarioCodec, RefusesParametersThatAreNotText) {
  // Each body breaks one rule: a number or boolean where text belongs, text where a number
  // belongs, a root that is no object, and text that is no JSON.
  for (const char* body : {R"({"jobs": [{"id": 3}]})", R"({"jobs": [{"id": "3", "override": true}]})",
                           R"({"jobs": [{"id": "3", "next": ["2"]}]})", R"({"contractId": "7"})",
                           R"({"owner": {"port": "80"}})", R"([1])", "nonsense"})
    EXPECT_THROW(decodeScenario(body), std::runtime_error) << body;
}

// Each job keeps every job key, so a body of empty jobs would take over a
// thousand times its size (16 MiB of "{}," took 20 GB); the objects and
// arrays of one body are bounded instead.
TEST(ScenarioCodec, RefusesBodiesOfMoreObjectsAndArraysThanTheBound) {
  const auto scenario = [](size_t jobs, const char* job) {
    std::string body = R"({"contractId": 7, "jobs": [)";
    for (size_t i = 0; i < jobs; ++i) body += (i ? "," : "") + std::string(job);
    return body + "]}";
  };
  // The scenario itself, its list of jobs and the owner it is written with
  // count too.
  const Scenario s = decodeScenario(scenario(kMaxJsonContainers - 3, "{}"));
  EXPECT_EQ(s.jobs->size(), kMaxJsonContainers - 3);
  // The input had no owner, but the encoded text does, so this second decoding meets the bound
  // exactly.
  EXPECT_EQ(decodeScenario(encodeScenario(s)).jobs->size(), kMaxJsonContainers - 3);
  // Two below the bound is the first count refused, since scenario, list and owner bring it to one
  // above. The last body has two containers in each job.
  for (const std::string& body : {scenario(kMaxJsonContainers - 2, "{}"), scenario(1000000, "{}"),
                                  scenario(kMaxJsonContainers, "null,[]"), scenario(500000, R"({"next":[]})")})
    EXPECT_THROW(decodeScenario(body), std::runtime_error);
  // Brackets inside text are no containers.
  EXPECT_EQ(decodeScenario(R"({"contractName": ")" + std::string(3 * kMaxJsonContainers, '[') + R"("})").contractName,
            std::string(3 * kMaxJsonContainers, '['));
}

// A body of many small values (16 MiB of "1,") is bounded as well: each
// takes some 50 bytes parsed.
TEST(ScenarioCodec, RefusesBodiesOfMoreValuesThanTheBound) {
  const auto scenario = [](size_t values) {
    std::string body = R"({"contractId": 7, "jobs": [{"id": "1", "next": [)";
    for (size_t i = 0; i < values; ++i) body += i ? ",1" : "1";
    return body + "]}]}";
  };
  // The two commas of the scenario and the job's members count too.
  EXPECT_EQ(decodeScenario(scenario(kMaxJsonValues - 3)).jobs->size(), 1u);
  EXPECT_THROW(decodeScenario(scenario(kMaxJsonValues)), std::runtime_error);
  EXPECT_THROW(decodeScenario(scenario(8000000)), std::runtime_error);  // 16 MiB of "1,"
  // Commas inside text are no values.
  EXPECT_EQ(decodeScenario(R"({"contractName": ")" + std::string(kMaxJsonValues + 1, ',') + R"("})").contractName,
            std::string(kMaxJsonValues + 1, ','));
}

// A file name the node was given goes on to a server with its bytes that
// are no UTF-8 as udcXX escapes, which the server reads back to the very
// bytes; the owners get such a byte as its Latin-1 character. UTF-8 goes
// as it is.
TEST(ScenarioCodec, NameBytesThatAreNoUtf8GoAsEscapes) {
  Scenario s = decodeScenario(R"({"jobs": [{"id": "1"}]})");
  (*s.jobs)[0]->param("filename") = "/m/lat\xe9\xe2\x82 caf\xc3\xa9";
  EXPECT_NE(encodeJob(*(*s.jobs)[0]).find(R"("filename":"/m/lat\udce9\udce2\udc82 caf)" "\xc3\xa9\""),
            std::string::npos);
  EXPECT_EQ(jsonQuote("lat\xe9\xe2\x82 caf\xc3\xa9"), R"("lat\u00e9\u00e2\u0082 caf)" "\xc3\xa9\"");
}

TEST(ScenarioCodec, MasksCredentialsForTheLog) {
  const Scenario s =
      decodeScenario(R"({"jobs": [{"id": "1", "password": "pw1", "accessKey": "ak1", "secretKey": "sk1"}]})");
  const std::string masked = encodeScenario(s, true);
  for (const char* secret : {"pw1", "ak1", "sk1"}) EXPECT_EQ(masked.find(secret), std::string::npos) << secret;
  // Masking has to be asked for; the default encoding keeps the password.
  EXPECT_NE(encodeScenario(s).find("pw1"), std::string::npos);
}

TEST(ScenarioCodec, JobIdsMatchOnlyAsDecimalIntegers) {
  const Scenario s = decodeScenario(R"({"jobs": [{"id": "x1"}, {"id": "12"}, {"id": "1 "}]})");
  EXPECT_NE(s.findJob(12), nullptr);
  // Neither "x1" nor "1 " may pass for 1: text before or after the digits makes the id no number.
  EXPECT_EQ(s.findJob(1), nullptr);
  // One sign and leading zeros are accepted. The last id is beyond the int64_t range and gives no
  // number instead of a wrapped one.
  const struct {
    const char* id;
    std::optional<int64_t> number;
  } cases[] = {{"7", 7},     {"+7", 7},   {"-7", -7},  {"007", 7}, {"+-7", {}}, {"-+7", {}},
               {"++7", {}},  {"+", {}},   {"-", {}},   {"", {}},   {" 7", {}},  {"99999999999999999999", {}}};
  for (const auto& c : cases) {
    Job job;
    job.param("id") = c.id;
    EXPECT_EQ(job.number(), c.number) << '"' << c.id << '"';
  }
}

TEST(MultinodeQuery, FoldersAreCheckedInOrderAndFormEncoded) {
  const Scenario s = decodeScenario(R"({"firstJobId": 1, "jobs": [
    {"id": "1", "directory": "/Media Files/in"},
    {"id": "2", "source": "/s", "targetDirectory": "/t&u"},
    {"id": "3"}]})");
  const auto folders = MultinodeDispatch::foldersToCheck(s);
  // Repeated folders stay in the list, the source "/s" is not in it, and the job without folders
  // adds nothing.
  EXPECT_EQ(folders, (std::vector<std::string>{"/Media Files/in", "/Media Files/in", "/t&u"}));
  // An ampersand inside a folder name must become %26, or it would start another parameter.
  EXPECT_EQ(MultinodeDispatch::accessQuery(folders),
            "path=%2FMedia+Files%2Fin&path=%2FMedia+Files%2Fin&path=%2Ft%26u");
}

}  // namespace
}  // namespace vorlan::node
