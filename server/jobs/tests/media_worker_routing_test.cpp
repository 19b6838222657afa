// Every media worker routes its tool's code the same way (0 "next", 1000
// "nextUnsuccess", any other "nextAfterFail") and, when a cancel kills its
// tool, reports and routes nothing.
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include "media_worker_fixture.h"

namespace vorlan::server::test {
namespace {

struct MediaJob {
  std::string tool;
  std::string job;
};

const std::vector<MediaJob>& mediaJobs() {
  static const std::vector<MediaJob> jobs = {
      {"vorlan_transcoder", R"({"type":"transcode","id":1,"targetDirectory":"/out","codec":"prores","quality":"hq",
        "wrapper":"mov","namePattern":"n","profile":"p","setupAudio":"no","colorSpace":"c","tapeName":"t",
        "resolution":"r"})"},
      {"vorlan_fileinfo", R"({"type":"fileinfo","id":1})"},
      {"vorlan_trim", R"({"type":"trim","id":1,"targetDirectory":"/out","namePattern":"n"})"},
      {"vorlan_rewrap", R"({"type":"rewrap","id":1,"targetDirectory":"/out","cbr":0,"setupAudio":"no",
        "filenamePattern":"n","wrapper":"mxf"})"},
      {"vorlan_metadata_condition", R"({"type":"metadata_condition","id":1})"},
      {"vorlan_restripe", R"({"type":"restripe","id":1,"incEnabled":false,"increment":"00:00:01:00",
        "timecode":"10:00:00:00","dropFrame":false})"},
      {"vorlan_inserter", R"({"type":"insert","id":1,"namePattern":"n","sourceDirectory":"/src"})"},
      {"vorlan_audio_inserter", R"({"type":"audio_insert","id":1,"namePattern":"n","channelCount":2,"insertTc":"t",
        "tcSource":"wavTc","sourceDirectory":"/wav"})"},
      {"vorlan_metadata_editor", R"({"type":"metadata_editor","id":1})"},
      {"vorlan_dpp_metadata_editor", R"({"type":"dpp_metadata_editor","id":1,"targetDirectory":"/out"})"},
      {"vorlan_dpp_xml_extractor", R"({"type":"extract_dpp_xml","id":1,"directory":"/xml"})"},
      {"vorlan_dpp_xml_loader", R"({"type":"load_dpp_xml","id":1,"xmlDirectory":"/xml"})"},
      {"vorlan_cc_extractor", R"({"type":"extract_cc","id":1,"targetDirectory":"/out/cc","namePattern":"n"})"},
      {"vorlan_tamrel", R"({"type":"tamrel","id":1,"username":"u","password":"p","host":"127.0.0.1","port":1,
        "template":2})"},
      {"vorlan_odrin_runner", R"({"type":"odrin","id":1,"namePattern":"n","dvo":"d","exports":"e",
        "directory":"/out"})"},
  };
  return jobs;
}

const WorkerParams kParams = {{"filename", std::string("/in/a.mov")},
                              {"root", std::string("/in/")},
                              {"directory", std::string("/in/")}};

class MediaRouting : public MediaWorkerTest {};

TEST_F(MediaRouting, EveryWorkerRoutesByItsCode) {
  const std::pair<int32_t, int> codes[] = {{0, 0}, {1000, 1}, {5, 2}, {1, 2}, {22, 2}, {5003, 2}, {5055, 2}};
  for (const MediaJob& media : mediaJobs())
    for (const auto& [code, list] : codes) {
      int ran = -1;
      const std::string report = "err {\"filepath\":\"/out/a.mov\",\"errorCode\":" + std::to_string(code) + "}\n";
      const std::string script =
          (media.tool == "vorlan_transcoder" ? report : std::string()) + "exit " + std::to_string(code) + "\n";
      runRouted(media.tool, script, media.job, kParams, &ran);
      EXPECT_EQ(ran, list) << media.job << " code " << code;
      EXPECT_EQ(made_->exitCode(), code) << media.job;
    }
}

// A tool that dies from a signal gave no code of its own: its run failed,
// whatever it wrote before (the transcoder's report of success included).
TEST_F(MediaRouting, AToolKilledByASignalRoutesToTheFailureJobs) {
  for (const MediaJob& media : mediaJobs())
    for (const int signal : {SIGSEGV, SIGKILL}) {
      int ran = -1;
      const std::string script = (media.tool == "vorlan_transcoder"
                                      ? std::string("err {\"filepath\":\"/out/a.mov\",\"errorCode\":0}\n")
                                      : std::string()) +
                                 "signal " + std::to_string(signal) + "\n";
      runRouted(media.tool, script, media.job, kParams, &ran);
      EXPECT_EQ(ran, 2) << media.job << " signal " << signal;
      EXPECT_EQ(made_->exitCode(), kExitFailed) << media.job << " signal " << signal;
    }
}

TEST_F(MediaRouting, AStoppedToolRoutesAndReportsNothing) {
  for (const MediaJob& media : mediaJobs()) {
    tools_.install(media.tool, "sleep 60000\n");
    auto job = worker(media.job);
    for (const auto& [key, value] : kParams) job->setParam(key, value);
    RecordingWorker next, unsuccess, afterFail;
    job->addNext(&next);
    job->addNextUnsuccess(&unsuccess);
    job->addNextAfterFail(&afterFail);
    const size_t before = ownerMessages(owner_).size();
    const size_t callsBefore = tools_.calls(media.tool).size();
    std::thread contract([&] { job->run(); });
    ASSERT_TRUE(waitForCalls(media.tool, callsBefore + 1)) << media.job;
    job->setState(kStateEnding);  // the cancel of the contract
    contract.join();
    EXPECT_TRUE(next.runs.empty() && unsuccess.runs.empty() && afterFail.runs.empty()) << media.job;
    EXPECT_EQ(job->exitCode(), kExitStoppedByCancel) << media.job;
    EXPECT_LE(ownerMessages(owner_).size(), before + 1) << media.job;  // the start message at most
    Poco::JSON::Object report;
    job->collectReport(report);
    if (report.has("1")) {
      EXPECT_EQ(report.getObject("1")->getValue<uint64_t>("successfulCount"), 0u) << media.job;
    }
  }
}

// A tool that cannot be started gave no result: the start's failure leaves
// the run, and no next job of any list runs.
TEST_F(MediaRouting, AToolThatCannotBeStartedRoutesNothing) {
  for (const MediaJob& media : mediaJobs()) {
    std::filesystem::remove(tools_.plugins() / media.tool);
    auto job = worker(media.job);
    for (const auto& [key, value] : kParams) job->setParam(key, value);
    RecordingWorker next, unsuccess, afterFail;
    job->addNext(&next);
    job->addNextUnsuccess(&unsuccess);
    job->addNextAfterFail(&afterFail);
    EXPECT_ANY_THROW(job->run()) << media.job;
    EXPECT_TRUE(next.runs.empty() && unsuccess.runs.empty() && afterFail.runs.empty()) << media.job;
    EXPECT_NE(job->exitCode(), 0) << media.job;
  }
}

// Owner messages are HTML: a file name with markup in it, from the job's
// parameters or from the tool's answer, is shown as text. What is left of a
// message without the workers' own tags holds no markup and only the five
// character references.
bool holdsOnlyOurMarkup(std::string message) {
  for (const char* tag : {"<b>", "</b>", "<font color=\"red\">", "<font color=\"green\">", "<font color=\"grey\">",
                          "</font>"})
    for (size_t at; (at = message.find(tag)) != std::string::npos;) message.erase(at, std::strlen(tag));
  for (const char* reference : {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"})
    for (size_t at; (at = message.find(reference)) != std::string::npos;) message.erase(at, std::strlen(reference));
  return message.find_first_of("<>\"'&") == std::string::npos;
}

TEST_F(MediaRouting, MarkupInFileNamesReachesTheOwnerAsText) {
  const std::string name = "x<i>'&\".mov";
  const std::string shown = "x&lt;i&gt;&#39;&amp;&quot;.mov";
  std::vector<MediaJob> jobs = mediaJobs();
  jobs.push_back({"vorlan_move", R"({"type":"copy","id":1,"directory":"/out","namePattern":"n"})"});
  jobs.push_back({"vorlan_move", R"({"type":"move","id":1,"directory":"/out","namePattern":"n"})"});
  WorkerParams params = kParams;
  params["filename"] = "/in/" + name;
  for (const MediaJob& media : jobs)
    for (const int code : {0, 5}) {
      owner_.clear();
      const std::string script =
          (media.tool == "vorlan_transcoder"
               ? "err {\"filepath\":\"/out/x<i>'&\\\".mov\",\"errorCode\":" + std::to_string(code) + "}\n"
               : "err /out/" + name + "\n") +
          "exit " + std::to_string(code) + "\n";
      runRouted(media.tool, script, media.job, params);
      bool named = false;
      for (const std::string& message : ownerMessages(owner_)) {
        if (message.rfind("log ", 0) != 0) continue;
        EXPECT_TRUE(holdsOnlyOurMarkup(message)) << media.job << " code " << code << ": " << message;
        named = named || message.find(shown) != std::string::npos;
      }
      // The file-info job sends no message; the insert names the source it
      // takes from its own folder.
      if (media.tool != "vorlan_fileinfo" && media.tool != "vorlan_inserter")
        EXPECT_TRUE(named) << media.job << " code " << code;
    }
}

TEST_F(MediaRouting, TheFactoryBuildsEveryMediaWorker) {
  for (const MediaJob& media : mediaJobs()) {
    auto job = createWorker(json(media.job));
    EXPECT_EQ(job->exitCode(), -1) << media.job;
    EXPECT_EQ(job->result(), "") << media.job;
  }
}

}  // namespace
}  // namespace vorlan::server::test
