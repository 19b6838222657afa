/*
 * Covers what workers have in common: choosing a child list by exit code, turning a JSON result
 * into child parameters, passing parameters down the tree and merging report entries.
 * RoutingWorker feeds a fixed code and result into processResult, and RecordingWorker children
 * show which of them ran and with what. The last tests check the path and job value helpers on
 * their own.
 */
#include <gtest/gtest.h>

#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/job_worker.h"
#include "worker_test_support.h"

namespace vorlan::server::test {
namespace {

// A job that routes a fixed result with a fixed code.
class RoutingWorker : public IJobWorker {
 public:
  RoutingWorker(int32_t code, std::string result) : code_(code), result_(std::move(result)) {}
  void run() override { processResult(code_, json(result_)); }
  void stop() override {}

 private:
  int32_t code_;
  std::string result_;
};

// One exit code and how many runs it should cause on each of the three lists.
struct RouteCase {
  int32_t code;
  int nextRuns, unsuccessRuns, afterFailRuns;
};

class Routing : public ::testing::TestWithParam<RouteCase> {};

TEST_P(Routing, CodePicksOneList) {
  RoutingWorker parent(GetParam().code, R"({"filename":"a.mov"})");
  RecordingWorker next, unsuccess, afterFail;
  parent.addNext(&next);
  parent.addNextUnsuccess(&unsuccess);
  parent.addNextAfterFail(&afterFail);
  parent.run();
  EXPECT_EQ(static_cast<int>(next.runs.size()), GetParam().nextRuns);
  EXPECT_EQ(static_cast<int>(unsuccess.runs.size()), GetParam().unsuccessRuns);
  EXPECT_EQ(static_cast<int>(afterFail.runs.size()), GetParam().afterFailRuns);
}

// Code 0 runs the next list and 1000 the unsuccess list; the other codes here, -1 included, run
// the after-fail list. No code runs two lists.
INSTANTIATE_TEST_SUITE_P(Codes, Routing,
                         ::testing::Values(RouteCase{0, 1, 0, 0}, RouteCase{1000, 0, 1, 0}, RouteCase{1, 0, 0, 1},
                                           RouteCase{-1, 0, 0, 1}, RouteCase{5003, 0, 0, 1}));

TEST(ProcessResult, MembersBecomeParameters) {
  // Numbers are cut towards zero, not rounded, so 2.75 becomes 2 and -3.9 becomes -3. A flag turns
  // into 1, and a nested object is passed as compact JSON text.
  RoutingWorker parent(0, R"({"filename":"a.mov","progress":2.75,"flag":true,"neg":-3.9,"info":{"x":[1,"b"]}})");
  RecordingWorker child;
  parent.addNext(&child);
  parent.run();
  ASSERT_EQ(child.runs.size(), 1u);
  const WorkerParams& p = child.runs[0];
  EXPECT_EQ(std::get<std::string>(p.at("filename")), "a.mov");
  EXPECT_EQ(std::get<int32_t>(p.at("progress")), 2);
  EXPECT_EQ(std::get<int32_t>(p.at("neg")), -3);
  EXPECT_EQ(std::get<int32_t>(p.at("flag")), 1);
  EXPECT_EQ(std::get<std::string>(p.at("info")), R"({"x":[1,"b"]})");
}

TEST(ProcessResult, FailedConversionGivesValueAndKeepsEarlierMembers) {
  LogCapture log;
  // 3e10 does not fit into an int32_t, whose largest value is 2147483647. Conversion stops there:
  // "a" was already stored, "z" is never reached, and the whole result is added as text under
  // "value". The child still runs.
  RoutingWorker parent(0, R"({"a":"first","big":3e10,"z":"last"})");
  RecordingWorker child;
  parent.addNext(&child);
  parent.run();
  ASSERT_EQ(child.runs.size(), 1u);
  const WorkerParams& p = child.runs[0];
  EXPECT_EQ(std::get<std::string>(p.at("a")), "first");
  EXPECT_EQ(p.count("z"), 0u);
  EXPECT_EQ(std::get<std::string>(p.at("value")), R"({"a":"first","big":30000000000,"z":"last"})");
  EXPECT_TRUE(log.contains("processResult exception "));
}

TEST(ProcessResult, AFailingChildIsNotRunTwiceAndItsSiblingStillRuns) {
  LogCapture log;
  RoutingWorker parent(0, R"({"filename":"a.mov"})");
  // The child made with true records its run and then throws. The exception has to be logged and
  // contained per child, so that the sibling linked after it still gets its turn.
  RecordingWorker failing(true), sibling;
  parent.addNext(&failing);
  parent.addNext(&sibling);
  EXPECT_NO_THROW(parent.run());
  EXPECT_EQ(failing.runs.size(), 1u);
  EXPECT_EQ(sibling.runs.size(), 1u);
  EXPECT_TRUE(log.contains("processResult exception child failed"));
}

TEST(SetParam, ReachesEveryDescendant) {
  RecordingWorker parent, child, grandchild;
  // The two links use different lists, so the test shows that the value travels through more than
  // just the next list and down more than one level.
  parent.addNextAfterFail(&child);
  child.addNextUnsuccess(&grandchild);
  parent.setParam("root", std::string("/media/"));
  EXPECT_EQ(std::get<std::string>(grandchild.params().at("root")), "/media/");
}

// Linking the same child twice to one list has no further effect, so it will not run twice for one
// result. The same child may still stand in several lists.
TEST(Linking, AChildStandsOncePerList) {
  RecordingWorker parent, child;
  parent.addNext(&child);
  parent.addNext(&child);
  parent.addNextAfterFail(&child);
  EXPECT_EQ(parent.next().size(), 1u);
  EXPECT_EQ(parent.nextAfterFail().size(), 1u);
}

TEST(Params, MissingTextReadIsABadVariantAccess) {
  RecordingWorker worker;
  EXPECT_THROW(worker.paramText("filename"), std::bad_variant_access);
  EXPECT_EQ(std::get<int32_t>(worker.params().at("filename")), 0);  // the read stored an int 0
}

TEST(MergeReportEntry, JoinsTextsAndAddsCounts) {
  Poco::JSON::Object report;
  mergeReportEntry(report, json(R"({"label":"l","successfulCount":1,"success":"a, ","failedCount":0,"failed":""})"), "3");
  // The second merge keeps the first label and adds the counts, 1 + 2 = 3. Texts are joined with
  // ", " even where the first one already ends that way or is empty, which gives "a, , b, c, " and
  // ", d, ".
  mergeReportEntry(report,
                   json(R"({"label":"other","successfulCount":2,"success":"b, c, ","failedCount":1,"failed":"d, "})"),
                   "3");
  EXPECT_EQ(compactJson(report),
            R"({"3":{"failed":", d, ","failedCount":1,"label":"l","success":"a, , b, c, ","successfulCount":3}})");
}

struct PathCase {
  std::string in, out;
};

class PathForm : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathForm, Normalizes) { EXPECT_EQ(normalizePath(GetParam().in), GetParam().out); }

// A trailing slash and a double slash at the very start are kept, while doubled slashes further in
// collapse. A ".." cannot climb above the root, so /../x is /x, but a relative path keeps what is
// left over: in rel/../../x the first ".." cancels rel and the second stays. Backslashes are not
// treated as separators.
INSTANTIATE_TEST_SUITE_P(Paths, PathForm,
                         ::testing::Values(PathCase{"", ""}, PathCase{"/data//in/./a.mov", "/data/in/a.mov"},
                                           PathCase{"/data/in/../out/", "/data/out/"},
                                           PathCase{"//srv/share/x/../a.mov", "//srv/share/a.mov"},
                                           PathCase{"rel/../../x", "../x"}, PathCase{"/../x", "/x"},
                                           PathCase{"D:\\media\\", "D:\\media\\"}));

TEST(JobValues, TextsAndFlags) {
  // The text "True" does not count as a set flag. Empty text and null both count as having no
  // text, but reading a key that does not exist throws.
  const auto job = json(R"({"n":5,"t":true,"s":"True","e":"","z":null})");
  EXPECT_EQ(jobText(job, "n"), "5");
  EXPECT_TRUE(jobFlag(job, "t"));
  EXPECT_FALSE(jobFlag(job, "s"));
  EXPECT_FALSE(jobHasText(job, "e"));
  EXPECT_FALSE(jobHasText(job, "z"));
  EXPECT_THROW(jobText(job, "missing"), Poco::InvalidAccessException);
  EXPECT_EQ(formatFixed6(0.01), "0.010000");
}

}  // namespace
}  // namespace vorlan::server::test
