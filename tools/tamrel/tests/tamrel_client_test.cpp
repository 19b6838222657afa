// The QC server client on its own: credentials, the reading of creation and
// status answers, the levels, the poll loop with its sleep replaced, and the
// file entry's time-code texts.
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include <Poco/JSON/Parser.h>

#include "qc_timecodes.h"
#include "tamrel_client.h"
#include "vorlan/common/text_encoding.h"

namespace {

using namespace vorlan::qc;
using vorlan::http::HttpRequestData;
using vorlan::http::HttpResponseData;

TEST(TamrelClient, CredentialsOnOneLineAndOnlyWithBothParts) {
  TamrelClient client("qc.local", 8080);
  client.setUser("x");
  EXPECT_EQ(client.credentials(), "");
  client.setPassword("");
  EXPECT_EQ(client.credentials(), "");
  client.setPassword("y");
  EXPECT_EQ(client.credentials(), "eDp5");
  // 30 + ":" + 30 characters: 84 characters of Base64, no line break.
  client.setUser(std::string(30, 'u'));
  client.setPassword(std::string(30, 'p'));
  EXPECT_EQ(client.credentials().size(), 84u);
  EXPECT_EQ(client.credentials().find('\n'), std::string::npos);
  client.setUser("");
  EXPECT_EQ(client.credentials(), "");
}

TEST(TamrelClient, JobIdsOfCreationAnswers) {
  const struct {
    const char* body;
    int32_t id;  // -1: refused
  } cases[] = {
      {R"({"id": 42})", 42},      {R"({"id": "42"})", 42},   {R"({"id": " 42abc"})", 42}, {R"({"id": "-7"})", -7},
      {R"({"id": 0})", 0},        {R"({"id": 42.9})", 42},   {R"({"id": "abc"})", -1},    {R"({"id": null})", -1},
      {R"({"other": 1})", -1},    {"[]", -1},                {"42", -1},                  {"not json", -1},
      {R"({"id": "99999999999"})", -1}, {R"({"id": true})", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    if (c.id == -1) {
      EXPECT_THROW(jobIdFromAnswer(c.body), std::exception);
    } else {
      EXPECT_EQ(jobIdFromAnswer(c.body), c.id);
    }
  }
}

TEST(TamrelClient, StatusAnswers) {
  const std::string done = R"("logging_total": 1, "warning_total": 2, "critical_total": 3)";
  const struct {
    std::string body;
    int analysed;  // 1 analysed, 0 not yet, -1 refused
    EventTotals totals;
  } cases[] = {
      {"[]", 0, {}},
      {"[5]", 0, {}},
      {R"([{"status": {"progress": 50}}])", 0, {}},
      {R"([{"status": {"progress": null}}])", 0, {}},
      {R"([{"status": {}}])", 0, {}},
      {R"([{"status": {"progress": 100, )" + done + R"(, "status": "analyzed"}}, 7])", 1, {1, 2, 3}},
      {R"([{"status": {"progress": "100", )" + done + R"(, "status": "analyzed"}}])", 1, {1, 2, 3}},
      {R"([{"status": {"progress": 100, )" + done + R"(, "status": "Analyzed"}}])", 0, {1, 2, 3}},
      {R"([{"name": "a"}])", -1, {}},
      {R"([{"status": 3}])", -1, {}},
      {R"([{"status": {"progress": 100, "logging_total": 0, "warning_total": 0, "status": "analyzed"}}])", -1, {}},
      {R"([{"status": {"progress": 100, )" + done + "}}]", -1, {}},
      {R"([{"status": {"progress": 100, "logging_total": -1, "warning_total": 1, "critical_total": 0, )"
       R"("status": "analyzed"}}])", -1, {}},
      {R"({"status": {}})", -1, {}},
      {"", -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EventTotals totals;
    if (c.analysed == -1) {
      EXPECT_THROW(analysedFromAnswer(c.body, totals), std::exception);
      continue;
    }
    EXPECT_EQ(analysedFromAnswer(c.body, totals), c.analysed == 1);
    EXPECT_EQ(totals.logging, c.totals.logging);
    EXPECT_EQ(totals.warning, c.totals.warning);
    EXPECT_EQ(totals.critical, c.totals.critical);
  }
}

TEST(TamrelClient, LevelsCountTheirTotals) {
  const EventTotals logged{2, 0, 0}, critical{0, 0, 1};
  const bool loggedPasses[] = {false, true, true, true};
  const bool criticalPasses[] = {false, false, false, true};
  for (int level = 0; level < 4; ++level) {
    EXPECT_EQ(countedEvents(logged, level) == 0, loggedPasses[level]) << level;
    EXPECT_EQ(countedEvents(critical, level) == 0, criticalPasses[level]) << level;
  }
}

// A client whose requests are answered from a script and whose sleeps are
// only counted.
struct ScriptedClient {
  ScriptedClient() : client("qc.local", 0) {
    client.setSender([this](const HttpRequestData& request) {
      requests.push_back(request);
      HttpResponseData answer = answers.front();
      answers.pop_front();
      return answer;
    });
    client.setSleeper([this](std::chrono::milliseconds period) { sleeps.push_back(period.count()); });
  }
  TamrelClient client;
  std::deque<HttpResponseData> answers;
  std::vector<HttpRequestData> requests;
  std::vector<long> sleeps;
};

const char* kAnalysed = R"([{"status": {"progress": 100, "logging_total": 0, "warning_total": 0,
                                        "critical_total": 0, "status": "analyzed"}}])";

TEST(TamrelClient, PollsEveryTwoSecondsUntilAnalysed) {
  ScriptedClient s;
  s.answers = {{"", 500, "refused"},
               {R"([{"status": {"progress": 50}}])", 200, "OK"},
               {"{}", 503, "Busy"},
               {kAnalysed, 200, "OK"}};
  EXPECT_TRUE(s.client.waitForJob(42, 0));
  EXPECT_EQ(s.sleeps, (std::vector<long>{2000, 2000, 2000}));
  ASSERT_EQ(s.requests.size(), 4u);
  for (const HttpRequestData& r : s.requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/api-1/qc/jobs/42/files?include_status=true");
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.host, "qc.local");
  }
}

TEST(TamrelClient, TotalsOfAnEarlierPollDoNotCount) {
  ScriptedClient s;
  s.answers = {{R"([{"status": {"progress": 100, "logging_total": 4, "warning_total": 0, "critical_total": 0,
                                 "status": "analyzing"}}])",
                200, "OK"},
               {kAnalysed, 200, "OK"}};
  EXPECT_TRUE(s.client.waitForJob(1, 0));
}

// A job the server no longer knows, or that the account may not see, ends
// the wait instead of polling for ever.
TEST(TamrelClient, AStatusRefusedForGoodEndsTheWait) {
  for (const int32_t status : {401, 403, 404, 410}) {
    ScriptedClient s;
    s.answers = {{R"({"error": "no"})", status, "No"}};
    EXPECT_THROW(s.client.waitForJob(3, 0), std::runtime_error) << status;
    EXPECT_TRUE(s.sleeps.empty());
  }
}

TEST(TamrelClient, ResumeNeedsABodyAndASuccess) {
  const struct {
    HttpResponseData answer;
    bool resumed;
  } cases[] = {{{"{}", 200, "OK"}, true},        {{"x", 204, "OK"}, true},    {{"", 200, "OK"}, false},
               {{"{}", 404, "Not Found"}, false}, {{"", 500, "refused"}, false}, {{"{}", 302, "Found"}, false}};
  for (const auto& c : cases) {
    ScriptedClient s;
    s.answers = {c.answer};
    EXPECT_EQ(s.client.resumeJob(9), c.resumed) << c.answer.status << " " << c.answer.body;
    EXPECT_EQ(s.requests[0].method, "PUT");
    EXPECT_EQ(s.requests[0].path, "/api-1/qc/jobs/9/resume");
  }
}

// A creation the server refused is no job, whatever its answer's body
// holds: an error's id is no job of ours to resume and judge.
TEST(TamrelClient, OnlyACreationTheServerTookGivesAJob) {
  const struct {
    HttpResponseData answer;
    int32_t id;
  } cases[] = {{{R"({"id": 42})", 200, "OK"}, 42},          {{R"({"id": 42})", 201, "Created"}, 42},
               {{R"({"id": 42})", 500, "Error"}, 0},        {{R"({"id": 7, "error": "x"})", 401, "No"}, 0},
               {{R"({"id": 42})", 302, "Found"}, 0},        {{"", 200, "OK"}, 0},
               {{"", 500, "refused"}, 0}};
  for (const auto& c : cases) {
    ScriptedClient s;
    s.answers = {c.answer};
    EXPECT_EQ(s.client.createJob("/m/a.mxf", {"/m/a.mxf", "/m/a.mxf", "1", "a", "b"}, 3), c.id)
        << c.answer.status << " " << c.answer.body;
    ASSERT_EQ(s.requests.size(), 1u);
    EXPECT_EQ(s.requests[0].method, "POST");
  }
}

// A file name is bytes; the job's text must stay JSON in UTF-8 all the same,
// a byte that is no UTF-8 standing as the Latin-1 character of its value.
TEST(TamrelClient, ACreationBodyIsUtf8ForNamesThatAreNot) {
  ScriptedClient s;
  s.answers = {{R"({"id": 1})", 200, "OK"}};
  const std::string source = "/m/caf\xe9 \xc3\xa9t\xc3\xa9\xff.mxf";
  ASSERT_EQ(s.client.createJob(source, {source, source, "1", "a", "b"}, 3), 1);
  const std::string body = s.requests.at(0).body;
  for (size_t at = 0; at < body.size();) {
    const size_t length = vorlan::utf8SequenceLength(std::string_view(body).substr(at));
    ASSERT_GT(length, 0u) << "no UTF-8 at " << at << ": " << body.substr(at, 20);
    at += length;
  }
  const auto job = Poco::JSON::Parser().parse(body).extract<Poco::JSON::Object::Ptr>();
  const std::string read = "/m/caf\xc3\xa9 \xc3\xa9t\xc3\xa9\xc3\xbf.mxf";
  EXPECT_EQ(job->getValue<std::string>("description"), "Vorlan job for file " + read);
  EXPECT_EQ(job->getArray("files")->getObject(0)->getValue<std::string>("path"), read);
}

TEST(TamrelClient, JobNamesAndTheirIds) {
  TamrelClient client("h", 1);
  const TamrelFileEntry entry{"p", "p", "1", "a", "b"};
  const auto first = client.buildJobJson("D:\\media\\clip.final.mxf", entry, 5);
  const auto second = client.buildJobJson("/media/noext", entry, 5);
  const std::string name = first.getValue<std::string>("name");
  EXPECT_EQ(name.substr(0, 18), "Vorlan_clip.final_");
  EXPECT_EQ(name.size(), 18u + 36u);
  EXPECT_EQ(second.getValue<std::string>("name").substr(0, 13), "Vorlan_noext_");
  EXPECT_NE(second.getValue<std::string>("name").substr(13), name.substr(18));
}

TEST(TamrelClient, FileEntryTimecodes) {
  const struct {
    const char* name;
    MediaTiming timing;
    const char *start, *end;
  } cases[] = {
      {"25p from 10:00:00:00", {900000, false, 25, 250, 25000, 1000, false}, "10:00:00:00:25/1", "10:00:10:00:25/1"},
      {"29.97 drop frame", {107892, true, 30, 2, 30000, 1001, false}, "01:00:00;00:30000/1001",
       "01:00:00;02:30000/1001"},
      {"an interlaced frame rate named by its field rate", {0, false, 25, 25, 25000, 1000, true}, "00:00:00:00:50/1",
       "00:00:01:00:50/1"},
      {"no time base and an unknown rate", {5, false, 0, 10, 7, 1, false}, "00:00:00:00:0", "00:00:00:00:0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TamrelFileEntry entry = fileEntryOf("/m/a.mxf", c.timing);
    EXPECT_EQ(entry.path, "/m/a.mxf");
    EXPECT_EQ(entry.fullPath, "/m/a.mxf");
    EXPECT_EQ(entry.reportStructure, "1");
    EXPECT_EQ(entry.startTimecode, c.start);
    EXPECT_EQ(entry.endTimecode, c.end);
  }
}

}  // namespace
