#include <gtest/gtest.h>

#include <set>

#include "vorlan/server/jobs/worker_factory.h"
#include "worker_test_support.h"

namespace vorlan::server::test {
namespace {

TEST(WorkerFactory, HasTheThirtyOneTypesInOrder) {
  const std::vector<std::string> expected = {
      "scan", "watch", "s3_upload", "rewrap", "copy", "move", "metadata_condition", "hash_sum", "extract_cc",
      "extract_dpp_xml", "load_dpp_xml", "trim", "restripe", "audio_insert", "insert", "transcode", "mailreport",
      "dpp_metadata_editor", "metadata_editor", "iconik_upload", "wasabi", "backblaze", "tamrel", "odrin",
      "fileinfo", "interplay_checkin", "frameio_download", "frameio_upload", "delete", "marloway_checkin",
      "call_endpoint"};
  std::vector<std::string> types;
  for (const auto& entry : jobTypes()) types.emplace_back(entry.type);
  EXPECT_EQ(types, expected);
}

TEST(WorkerFactory, EveryTypeGivesAWorkerOrAClearRefusal) {
  for (const auto& entry : jobTypes()) {
    Poco::JSON::Object job;
    job.set("type", std::string(entry.type));
    if (entry.available) {
      EXPECT_NE(createWorker(job), nullptr) << entry.type;
    } else {
      try {
        createWorker(job);
        ADD_FAILURE() << entry.type << " was not refused";
      } catch (const JobTypeError& error) {
        EXPECT_NE(std::string(error.what()).find(std::string(entry.workerClass)), std::string::npos);
      }
    }
  }
}

TEST(WorkerFactory, WorkersOfTheFileJobsAreBuilt) {
  for (const char* type : {"scan", "watch", "copy", "move", "hash_sum", "delete"}) {
    Poco::JSON::Object job;
    job.set("type", std::string(type));
    auto worker = createWorker(job);
    ASSERT_NE(worker, nullptr) << type;
    EXPECT_EQ(worker->exitCode(), std::string(type) == "scan" ? 0 : -1) << type;
  }
}

TEST(WorkerFactory, NamesMatchExactly) {
  for (const char* text : {R"({"type":"Transcode"})", R"({"type":"SCAN"})", R"({"type":" scan"})",
                           R"({"type":"scan "})", R"({"type":5})", R"({"type":true})", R"({"type":["scan"]})"})
    EXPECT_THROW(createWorker(json(text)), JobTypeError) << text;
}

TEST(WorkerFactory, MissingTypeIsTheJsonConversionError) {
  for (const char* text : {R"({"id":1})", R"({"type":null})"}) {
    try {
      createWorker(json(text));
      ADD_FAILURE() << text;
    } catch (const Poco::Exception& error) {
      EXPECT_EQ(error.message(), "Can not convert empty value.");
    }
  }
}

TEST(WorkerFactory, TheWorkerKeepsItsOwnCopyOfTheJob) {
  auto job = json(R"({"type":"copy","id":3,"directory":"/out","namePattern":"n","extra":{"deep":"a"}})");
  auto worker = createWorker(job);
  job.set("directory", std::string("/elsewhere"));
  job.getObject("extra")->set("deep", std::string("b"));
  Poco::JSON::Object report;
  worker->collectReport(report);
  EXPECT_EQ(report.getObject("3")->getValue<std::string>("label"), "copied 0 files to /out directory \n");
}

TEST(JobGraph, ADiamondIsAccepted) {
  EXPECT_NO_THROW(checkJobGraph(json(R"({"firstJobId":1,"jobs":[
      {"id":1,"type":"scan","next":[2,3]},{"id":2,"type":"copy","next":[4]},
      {"id":3,"type":"copy","nextAfterFail":[4]},{"id":4,"type":"delete"}]})")));
}

TEST(JobGraph, ChildListsAreReadAsTheRunnerReadsThem) {
  // Not an array: no children; text with leading digits: the number; an id
  // that names no job: no child; text without digits: left to the run.
  for (const char* text : {
           R"({"firstJobId":1,"jobs":[{"id":1,"next":4,"nextUnsuccess":"4","nextAfterFail":{"a":4}},{"id":4}]})",
           R"({"firstJobId":1,"jobs":[{"id":1,"next":null},{"id":4}]})",
           R"({"firstJobId":"1","jobs":[{"id":1,"next":["4"," 4x"]},{"id":4}]})",
           R"({"firstJobId":1,"jobs":[{"id":1,"next":[2],"nextUnsuccess":[9],"nextAfterFail":[10]},{"id":2}]})",
           R"({"firstJobId":1,"jobs":[{"id":1,"next":["abc"]}]})",
           R"({"firstJobId":"x","jobs":[{"id":1}]})",
       })
    EXPECT_NO_THROW(checkJobGraph(json(text))) << text;
}

TEST(JobGraph, CyclesAndAMissingFirstJobAreRefused) {
  for (const char* text : {
           R"({"firstJobId":1,"jobs":[{"id":1,"next":[2]},{"id":2,"nextUnsuccess":[1]}]})",
           R"({"firstJobId":1,"jobs":[{"id":1,"nextAfterFail":[1]}]})",
           R"({"firstJobId":1,"jobs":[{"id":1,"next":[2]},{"id":2,"next":[3]},{"id":3,"next":["2b"]}]})",
           R"({"firstJobId":5,"jobs":[{"id":1}]})",
           R"({"firstJobId":"5","jobs":[{"id":1}]})",
       })
    EXPECT_THROW(checkJobGraph(json(text)), JobGraphError) << text;
}

TEST(JobGraph, TreesDeeperThanTheLimitAreRefused) {
  // A chain of jobs each naming the next: as deep as it is long. The
  // longest one fills most of the largest request body the server reads.
  const auto chain = [](size_t length) {
    std::string text = R"({"firstJobId":1,"jobs":[)";
    for (size_t i = 1; i < length; ++i)
      text += R"({"id":)" + std::to_string(i) + R"(,"next":[)" + std::to_string(i + 1) + "]},";
    return text + R"({"id":)" + std::to_string(length) + "}]}";
  };
  EXPECT_NO_THROW(checkJobGraph(json(chain(kMaxJobDepth))));
  for (size_t length : {kMaxJobDepth + 1, size_t{300000}}) {
    SCOPED_TRACE(length);
    try {
      checkJobGraph(json(chain(length)));
      ADD_FAILURE() << "accepted";
    } catch (const JobGraphError& error) {
      EXPECT_NE(std::string(error.what()).find("more than the 1000 a contract may have"), std::string::npos)
          << error.what();
    }
  }
}

}  // namespace
}  // namespace vorlan::server::test
