/*
 * Checks the audio_insert job from both ends: which arguments a job and its parameters produce,
 * and what the worker passes on, logs and reports after the tool fails. Both tests build their
 * jobs from the same JSON fields and vary only what is added to them.
 */
#include "media_worker_fixture.h"

namespace vorlan::server::test {
namespace {

class AudioInsertWorkerTest : public MediaWorkerTest {};

// Has no braces; audioJob adds them, so the extra text has to start with a comma.
const char* kAudioJob = R"("type":"audio_insert","id":8,"namePattern":"clip_*","channelCount":4,"insertTc":"00:00:00:00",
    "tcSource":"wavTc")";

std::string audioJob(const std::string& extra) { return std::string("{") + kAudioJob + extra + "}"; }

TEST_F(AudioInsertWorkerTest, CommandLines) {
  // The first case shows that "yes" does not select the single file and "TRUE" does not widen the
  // pattern to "*", whereas "true" does both in the second. Route 0 comes before route 3 despite
  // the order in the job, and route 16 is dropped. Double slashes are collapsed in the source
  // folder but kept in the source file.
  const std::vector<ArgvCase> cases = {
      {"folder mode with the defaults; routes in order",
       audioJob(R"(,"sourceDirectory":"/wav//in","insertSingleFile":"yes","procAllFilesInFolder":"TRUE",
           "route3":"silence","route0":"2","route16":"1")"),
       fileParams("/media//clip.mov"),
       {"--target=/media/clip.mov", "--filenamePattern=clip_*", "--root=/media/", "--channelCount=4",
        "--insertTc=00:00:00:00", "--tcSource=wavTc", "--replaceAllExisingAudio=true", "--crossfadeDuration=0",
        "--sourceDirectory=/wav/in", "--route0=2", "--route3=silence"}},
      {"one file, every file, the job's filename after an empty target",
       audioJob(R"(,"target":"","filename":"/j/b.mov","insertSingleFile":"true","sourceFile":"/wav//a.wav",
           "procAllFilesInFolder":"true","replaceAllExisingAudio":false,"crossfade":12,"rootDirectory":"/j")"),
       fileParams("/in/a.mov", ""),
       {"--target=/j/b.mov", "--filenamePattern=*", "--root=/j", "--channelCount=4", "--insertTc=00:00:00:00",
        "--tcSource=wavTc", "--replaceAllExisingAudio=false", "--crossfadeDuration=12", "--sourceFile=/wav//a.wav"}},
  };
  for (const ArgvCase& c : cases) EXPECT_EQ(argvOf("vorlan_audio_inserter", c.job, c.params), c.argv) << c.name;
  // The command log names the tool without its "vorlan_" prefix.
  EXPECT_TRUE(log_.contains("command: audio_inserter args: --target=/j/b.mov "));
}

TEST_F(AudioInsertWorkerTest, TheTargetGoesOnAndTheReportNamesTheSource) {
  const std::string job = audioJob(R"(,"sourceDirectory":"/wav/in")");
  int list = -1;
  // The scripted tool writes a report to standard error and text to standard output, then exits
  // with 4.
  WorkerParams got = runRouted("vorlan_audio_inserter", "err {\"code\":4}\nout done\nexit 4\n", job,
                               fileParams("/a/y.mxf"), &list);
  EXPECT_EQ(list, 2);
  EXPECT_EQ(param(got, "filename"), "/a/y.mxf");
  EXPECT_EQ(param(got, "root"), "/a/");
  // Starts with a newline because no "info" parameter was set.
  EXPECT_EQ(param(got, "info"), "\naudio insert from source folder /wav/in");
  // Standard error comes first, with standard output directly behind it.
  EXPECT_TRUE(log_.contains("audioInsertWorker returns buffer{\"code\":4}done"));
  EXPECT_EQ(ownerMessages(owner_),
            (std::vector<std::string>{"log wave insertion file: <b>/a/y.mxf</b>",
                                      "log wave insertion file: <font color=\"red\">/a/y.mxf</font> failed. "
                                      "Something went wrong"}));
  // Report entries are keyed by the job's id, here 8.
  const auto entry = report().getObject("8");
  EXPECT_EQ(entry->getValue<std::string>("label"), "audio insert from file /wav/in:\n");
  EXPECT_EQ(entry->getValue<std::string>("sourceDirectory"), "/wav/in");
  EXPECT_EQ(entry->getValue<std::string>("failed"), "y, ");
}

}  // namespace
}  // namespace vorlan::server::test
