// vorlan_s3_upload against s3rver (plain and TLS with the test authority)
// and against a stand-in service that checks every signature, digest and
// part with botocore and can drop or fail parts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <fstream>
#include <random>

#include "vorlan/testsupport/background_program.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "vorlan/testsupport/test_authority.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

const fs::path kTool = fx::distDir() / "plugins" / "vorlan_s3_upload";
constexpr const char* kSinkKey = "AKTEST";
constexpr const char* kSinkSecret = "sink secret";

// Prefers the s3rver installed in the build directory of this run and otherwise takes build/peers
// of the source tree. The second path is returned without a check, so a missing installation shows
// up only when a server is started.
fs::path peersDir() {
  const fs::path own = fx::buildDir() / "peers";
  return fs::exists(own / "node_modules" / "s3rver") ? own : fs::path(SOURCE_DIR) / "build" / "peers";
}

// One generator call per byte, of which the low eight bits are kept. The same seed and size give
// the same bytes again, and size 0 gives an empty file. The whole content is held in memory, so a
// file of several gigabytes has to be made another way.
void writeRandom(const fs::path& path, size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  fx::writeFile(path, data);
}

// A service from s3rver() or sink() gets a directory or record file below work_, and its
// firstLine() is the port to connect to. upload() then runs the tool as a separate process, and
// readBack() or sinkRecord() tells what arrived.
class S3Upload : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(media_); }

  // `cert` is the base name of a .pem and .key pair of the test authority; without it the peer
  // gets no certificate arguments and speaks plain HTTP. All servers of one test share the same
  // storage directory, so what an earlier one stored can still be looked up on disk.
  std::unique_ptr<fx::BackgroundProgram> s3rver(const std::string& cert = "") {
    fs::create_directories(work_ / "s3rver");
    std::vector<std::string> argv = {"/usr/bin/node", S3RVER_PEER, peersDir().string(), (work_ / "s3rver").string(),
                                     "media"};
    if (!cert.empty()) {
      argv.push_back((certs_ / (cert + ".pem")).string());
      argv.push_back((certs_ / (cert + ".key")).string());
    }
    return std::make_unique<fx::BackgroundProgram>(argv);
  }

  // `mode` selects how the service behaves. The storage directory is passed only with `store`, and
  // a test that compares the object's bytes needs it; the others have the record alone. Sinks of
  // one test use the same sink.json, so read the record before the next one starts.
  std::unique_ptr<fx::BackgroundProgram> sink(const std::string& mode, bool store) {
    std::vector<std::string> argv = {"/usr/bin/python3", S3_SINK, (work_ / "sink.json").string(), mode};
    if (store) {
      fs::create_directories(work_ / "store");
      argv.push_back((work_ / "store").string());
    }
    return std::make_unique<fx::BackgroundProgram>(argv);
  }

  // Parses the file anew at each call and so shows the state at that moment: call it after the
  // tool has exited, and again after a further upload.
  Poco::JSON::Object::Ptr sinkRecord() const {
    return Poco::JSON::Parser().parse(fx::readFile(work_ / "sink.json")).extract<Poco::JSON::Object::Ptr>();
  }

  // The tool with the secret in its variable only, as the server starts it;
  // the secret shows in no output, whatever the outcome.
  fx::RunResult upload(const fs::path& source, const std::string& uri, const std::string& key = "S3RVER",
                       const std::string& secret = "S3RVER", std::map<std::string, std::string> env = {}) {
    fx::RunOptions options;
    options.env = {{"SSL_CERT_FILE", (certs_ / "ca.pem").string()}, {"VORLAN_OPT_SECRET_KEY", secret}};
    // Assigned rather than inserted, so an entry of the caller replaces a default of the same
    // name.
    for (auto& [k, v] : env) options.env[k] = v;
    // With media_ as the root, the object key is the path below it: media_/"Day 1/take two.mov"
    // becomes "Day 1/take two.mov" in the bucket "media".
    auto r = fx::runProgram(kTool,
                            {"-source=" + source.string(), "-bucket=media", "-root=" + media_.string(),
                             "-key_id=" + key, "-region=eu-west-1", "-filenamePattern=[filename]", "-uri=" + uri},
                            options);
    if (secret != key) {  // s3rver's pair is the same word twice
      EXPECT_EQ(r.out.find(secret), std::string::npos);
      EXPECT_EQ(r.err.find(secret), std::string::npos);
    }
    return r;
  }

  // The object as s3rver gives it back to an independent client.
  std::string readBack(const std::string& port, const std::string& encodedKey, const std::string& scheme = "http") {
    const fs::path out = work_ / "back.bin";
    // An earlier download must not stay: if curl failed, the old bytes would be compared in place
    // of the new ones.
    fs::remove(out);
    // -f turns an HTTP error status into a failing exit code instead of saving the error page as
    // the object. The key has to come percent-encoded already, as it is put into the URL
    // unchanged.
    const auto r = fx::runProgram("/usr/bin/curl",
                                  {"-sSf", "-H", "x-amz-content-sha256: UNSIGNED-PAYLOAD", "--aws-sigv4",
                                   "aws:amz:eu-west-1:s3", "--user", "S3RVER:S3RVER", "--cacert",
                                   (certs_ / "ca.pem").string(),
                                   scheme + "://127.0.0.1:" + port + "/media/" + encodedKey, "-o", out.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    // No output file counts as empty content, which can equal only an empty source.
    return fs::exists(out) ? fx::readFile(out) : "";
  }

  const fs::path& certs_ = fx::standardTestAuthority();
  fx::TempDir work_;
  // Initialised from work_, so it must stay declared after it.
  fs::path media_ = work_ / "media";
};

// The limit of 16 MiB is 16777216 bytes and still belongs to the single PUT. Of the four sizes
// only 16777217 goes as a multipart upload, with 8 MiB parts as two full ones and a last part of
// one byte.
TEST_F(S3Upload, FilesAroundTheMultipartLimitReadBackWhole) {
  const auto server = s3rver();
  const std::string uri = "http://127.0.0.1:" + server->firstLine();
  const size_t mib16 = 16u << 20;
  for (const size_t size : {size_t{0}, mib16 - 1, mib16, mib16 + 1}) {
    SCOPED_TRACE(size);
    // The size is part of the name, so an object left by an earlier round cannot pass for this
    // one.
    const fs::path file = media_ / ("clip" + std::to_string(size) + ".mov");
    writeRandom(file, size, static_cast<unsigned>(size));
    const auto r = upload(file, uri);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("File uploaded successfully. ETag: \"", 0), 0u) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    // Compared inside EXPECT_TRUE so that a mismatch does not print both contents, up to 16 MiB
    // each, into the test log.
    EXPECT_TRUE(readBack(server->firstLine(), file.filename().string()) == fx::readFile(file));
  }
}

// Each case pairs the name on disk with the form a correct URL must have. A blank is %20, a plus
// sign is %2B so that it cannot be read as a blank, the tilde stays as it is, and a non-ASCII
// letter is encoded byte by byte: the two UTF-8 bytes C3 A9 become %C3%A9.
TEST_F(S3Upload, KeysWithBlanksPlusTildeAndNonAsciiKeepTheirNames) {
  const auto server = s3rver();
  const struct {
    const char* relative;
    const char* encoded;
  } cases[] = {
      {"Day 1/take two.mov", "Day%201/take%20two.mov"},
      {"a+b~c.mov", "a%2Bb~c.mov"},
      {"caf\xc3\xa9/clip.mov", "caf%C3%A9/clip.mov"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    const fs::path file = media_ / c.relative;
    // Makes the folder of the nested names; for the name without a folder this is media_ itself
    // and nothing happens.
    fs::create_directories(file.parent_path());
    writeRandom(file, 1000, 7);
    const auto r = upload(file, "http://127.0.0.1:" + server->firstLine());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(readBack(server->firstLine(), c.encoded) == fx::readFile(file));
  }
}

TEST_F(S3Upload, ABareEndpointIsHttpsAndThePeerMustVerify) {
  const fs::path file = media_ / "clip.mov";
  // Five bytes above the single PUT limit, so the start, the parts and the completion all have to
  // work over TLS.
  writeRandom(file, (16u << 20) + 5, 3);
  {
    const auto server = s3rver("good");
    const auto r = upload(file, "127.0.0.1:" + server->firstLine());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(readBack(server->firstLine(), "clip.mov", "https") == fx::readFile(file));
  }
  const fs::path other = media_ / "other.mov";
  writeRandom(other, 1000, 4);
  // Two certificates the client must refuse. The file is small, so a single accepted connection
  // would be enough to store it.
  for (const char* cert : {"wrong", "self"}) {
    SCOPED_TRACE(cert);
    const auto server = s3rver(cert);
    // The secret differs from the key here, which also switches on the output checks inside
    // upload().
    const auto r = upload(other, "127.0.0.1:" + server->firstLine(), "S3RVER", "never shown");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
    EXPECT_EQ(r.err.find("never shown"), std::string::npos);
  }
  // Looks into the storage directory both refused servers shared, under the file name s3rver gives
  // an object. A failing exit code alone would not show that the content stayed unsent.
  EXPECT_FALSE(fs::exists(work_ / "s3rver" / "media" / "other.mov._S3rver_object"));
}

TEST_F(S3Upload, EverySignaturePartAndDigestPassesTheCheckingService) {
  // A sparse 6 GB file: past the 5 GB limit of one request, so it must go
  // in parts; the service checks and discards each.
  const fs::path file = media_ / "master.mxf";
  const uint64_t size = 6000000000ull;
  {
    std::ofstream make(file, std::ios::binary);
  }
  // Extends the empty file without writing data, so on a file system with sparse files the 6 GB
  // take hardly any disk space. The stream above is closed by its block first.
  fs::resize_file(file, size);
  const auto server = sink("ok", false);
  const auto r = upload(file, "http://127.0.0.1:" + server->firstLine(), kSinkKey, kSinkSecret);
  ASSERT_EQ(r.code, 0) << r.err;
  const auto record = sinkRecord();
  EXPECT_EQ(record->getArray("errors")->size(), 0u);
  EXPECT_EQ(record->getObject("objects")->getValue<uint64_t>("media/master.mxf"), size);
  // 6000000000 / 8388608 is about 715.3: 715 full parts cover 5997854720 bytes and the last one
  // carries the remaining 2145280. That is far below kMaxParts, so the part size stays at its
  // minimum.
  EXPECT_EQ(record->getValue<int>("parts"), 716);  // 8 MiB parts
  EXPECT_EQ(record->getArray("uploads")->size(), 0u);
}

TEST_F(S3Upload, APartDroppedOnTheWayToS3rverIsSentAgain) {
  const auto server = s3rver();
  // The tool talks to the proxy, which forwards to s3rver and notes the request it dropped in the
  // file "dropped". The object is later read from s3rver directly, past the proxy.
  fx::BackgroundProgram proxy({"/usr/bin/python3", FAULT_PROXY, server->firstLine(), "2", (work_ / "dropped").string()});
  const fs::path file = media_ / "clip.mov";
  writeRandom(file, (40u << 20) + 7, 13);
  const auto r = upload(file, "http://127.0.0.1:" + proxy.firstLine());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(readBack(server->firstLine(), "clip.mov") == fx::readFile(file));
  // Shows that part 2 really was dropped. Without this the test would also pass if the proxy had
  // let everything through and no part had been sent twice.
  EXPECT_EQ(fx::readFile(work_ / "dropped").rfind("/media/clip.mov?partNumber=2&uploadId=", 0), 0u);
}

TEST_F(S3Upload, ADroppedPartIsSentAgainAndAPartThatAlwaysFailsAbortsTheUpload) {
  const fs::path file = media_ / "clip.mov";
  // Five full parts of 8 MiB and a sixth of 123 bytes, so the parts 2 and 3 named in the modes
  // below exist and are full ones.
  writeRandom(file, (40u << 20) + 123, 11);
  {
    const auto server = sink("drop:2", true);
    const auto r = upload(file, "http://127.0.0.1:" + server->firstLine(), kSinkKey, kSinkSecret);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(sinkRecord()->getArray("errors")->size(), 0u);
    EXPECT_TRUE(fx::readFile(work_ / "store" / "media" / "clip.mov") == fx::readFile(file));
  }
  for (const char* mode : {"fail:3", "fail-abort:3", "bad-etag"}) {
    SCOPED_TRACE(mode);
    // The block above stored this very object; left in place it would make the check for a missing
    // file fail.
    fs::remove_all(work_ / "store");
    const auto server = sink(mode, true);
    const auto r = upload(file, "http://127.0.0.1:" + server->firstLine(), kSinkKey, kSinkSecret);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    // Searches for one word only, as the three modes need not end with the same message.
    EXPECT_NE(r.err.find("failed"), std::string::npos) << r.err;
    const auto record = sinkRecord();
    EXPECT_EQ(record->getArray("uploads")->size(), 0u);  // aborted
    EXPECT_EQ(record->getObject("objects")->size(), 0u);
    EXPECT_FALSE(fs::exists(work_ / "store" / "media" / "clip.mov"));
  }
}

// The source is written to as its first part, or the whole of it in one
// PUT, reaches the service: the upload fails and is not reported. A
// multipart upload is aborted; a single PUT's object is stored before the
// change can be seen.
TEST_F(S3Upload, ASourceChangedWhileItIsSentIsNotReportedAsUploaded) {
  const fs::path file = media_ / "clip.mov";
  for (const char* kind : {"rewrite-source:", "truncate-source:"}) {
    // One size on each side of the limit: 40 MiB and 5 bytes go in parts, 3 MiB and 5 bytes in a
    // single PUT.
    for (const size_t size : {size_t{(40u << 20) + 5}, size_t{(3u << 20) + 5}}) {
      SCOPED_TRACE(kind + std::to_string(size));
      // Written again in every round, because the service changed or shortened the file in the
      // round before. The new content has to be in place before the tool starts.
      writeRandom(file, size, 12);
      // The mode text carries the path of the source, which is how the service knows the file it
      // has to alter.
      const auto server = sink(kind + file.string(), false);
      const auto r = upload(file, "http://127.0.0.1:" + server->firstLine(), kSinkKey, kSinkSecret);
      EXPECT_EQ(r.code, 1);
      EXPECT_EQ(r.out, "");
      // The first newline has to be the last byte, so a second log line would fail here.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
      const auto record = sinkRecord();
      EXPECT_EQ(record->getArray("uploads")->size(), 0u);  // aborted
      // Completing a multipart upload is what creates its object, so the tool can still prevent
      // that. With a single PUT the object exists as soon as the request is answered, and only the
      // tool's report can be withheld.
      EXPECT_EQ(record->getObject("objects")->size(), size > (16u << 20) ? 0u : 1u);
    }
  }
}

TEST_F(S3Upload, MalformedAnswersFailTheUpload) {
  // `large` is one byte above the limit and takes the multipart path, `small` goes in one PUT. The
  // missing ETag is tried with both, since the answer to a part and the answer to a whole object
  // each need one.
  const fs::path large = media_ / "large.mov", small = media_ / "small.mov";
  writeRandom(large, (16u << 20) + 1, 21);
  writeRandom(small, 100, 22);
  const struct {
    const char* mode;
    const fs::path* file;
  } cases[] = {{"hostile:no-upload-id", &large}, {"hostile:huge", &large},         {"hostile:control-id", &large},
               {"hostile:complete-error", &large}, {"hostile:complete-cut", &large}, {"hostile:complete-chunk-cut", &large}, {"hostile:no-etag", &large},
               {"hostile:no-etag", &small}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const auto server = sink(c.mode, false);
    const auto r = upload(*c.file, "http://127.0.0.1:" + server->firstLine(), kSinkKey, kSinkSecret);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    // Whatever the service answers, its text must not break the error message into several lines.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

// The service closes the connection that started the upload while the
// parts go on others: the completion goes on a new one.
TEST_F(S3Upload, AKeptConnectionTheServiceClosedIsOpenedAgain) {
  const fs::path file = media_ / "clip.mov";
  // Nine bytes above the limit make this a multipart upload of three parts, which has a start
  // request before the parts and a completion after them.
  writeRandom(file, (16u << 20) + 9, 15);
  const auto server = sink("close-after-start", true);
  const auto r = upload(file, "http://127.0.0.1:" + server->firstLine(), kSinkKey, kSinkSecret);
  ASSERT_EQ(r.code, 0) << r.err;
  const auto record = sinkRecord();
  EXPECT_EQ(record->getArray("errors")->size(), 0u);
  EXPECT_EQ(record->getArray("uploads")->size(), 0u);
  EXPECT_TRUE(fx::readFile(work_ / "store" / "media" / "clip.mov") == fx::readFile(file));
}

// Room for the stack of one thread of the parts only: the parts go on the
// threads the system gives.
TEST_F(S3Upload, PartsGoOnTheThreadsThereAre) {
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
  const fs::path file = media_ / "clip.mov";
  // Four parts, of 8, 8, 8 MiB and 3 bytes: as many as kPartsInFlight, so the tool has a use for
  // every thread it may ask for.
  writeRandom(file, (24u << 20) + 3, 16);
  const auto server = sink("ok", true);
  fx::RunOptions options;
  options.env = {{"VORLAN_OPT_SECRET_KEY", kSinkSecret}};
  // On Linux with glibc a new thread's stack takes its default size from the stack limit, here 1
  // GiB. The address space limit is stack / 4 * 7, that is 1.75 GiB, so one such stack fits and a
  // second does not. prlimit sets both limits and then runs the tool under them.
  const uint64_t stack = 1ull << 30;
  const auto r = fx::runProgram("/usr/bin/prlimit",
                                {"--stack=" + std::to_string(stack), "--as=" + std::to_string(stack / 4 * 7),
                                 kTool.string(), "-source=" + file.string(), "-bucket=media", "-root=" + media_.string(),
                                 "-key_id=AKTEST", "-region=r", "-uri=http://127.0.0.1:" + server->firstLine()},
                                options);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(sinkRecord()->getArray("uploads")->size(), 0u);
  EXPECT_TRUE(fx::readFile(work_ / "store" / "media" / "clip.mov") == fx::readFile(file));
}

TEST_F(S3Upload, OptionRulesAndSourcesOutsideTheRoot) {
  const fs::path file = media_ / "clip.mov";
  writeRandom(file, 10, 1);
  // Opening a FIFO for reading normally blocks until a writer opens it. The tool has to refuse
  // this source without getting stuck there.
  ASSERT_EQ(mkfifo((media_ / "pipe.mov").c_str(), 0600), 0);  // no writer ever comes
  fs::create_directories(media_ / "folder.mov");
  const auto server = sink("ok", false);
  const std::string uri = "-uri=http://127.0.0.1:" + server->firstLine();
  fx::RunOptions withSecret;
  withSecret.env = {{"VORLAN_OPT_SECRET_KEY", kSinkSecret}};
  const std::vector<std::string> good = {"-source=" + file.string(), "-bucket=media", "-root=" + media_.string(),
                                         "-key_id=AKTEST", "-region=r", uri};
  {
    // Help needs no other option and exits with 0. An unknown option and an option without its
    // value are both command lines the tool cannot use, which gives 2.
    auto help = fx::runProgram(kTool, {"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("  -secret_key string\n    \tYOUR_SECRET_ACCESS_KEY\n"), std::string::npos);
    auto unknown = fx::runProgram(kTool, {"-source=x", "-colour=red"});
    EXPECT_EQ(unknown.code, 2);
    EXPECT_NE(unknown.err.find("-colour"), std::string::npos);
    EXPECT_NE(unknown.err.find("Usage of vorlan_s3_upload:"), std::string::npos);
    EXPECT_EQ(fx::runProgram(kTool, {"-bucket"}).code, 2);
  }
  // Each row is a command line that parses but must end with exit code 1 and the given text. The
  // first row lacks source and root as well; the tool checks key id, secret, region and bucket
  // before it looks at the source, so that message comes first.
  const struct {
    std::vector<std::string> args;
    std::string errorText;
  } failures[] = {
      {{"-bucket=media", "-key_id=AKTEST", "-region=r", uri}, "invalid arguments called"},  // no secret
      {{"-source=" + file.string(), "-root=/elsewhere", "-bucket=media", "-key_id=AKTEST", "-region=r", uri},
       "does not lie below the root"},
      {{"-source=" + (media_ / "none.mov").string(), "-root=" + media_.string(), "-bucket=media", "-key_id=AKTEST",
        "-region=r", uri},
       "No such file"},
      {{"-source=" + media_.string() + "/pipe.mov", "-root=" + media_.string(), "-bucket=media", "-key_id=AKTEST",
        "-region=r", uri},
       "not a regular file"},
      {{"-source=" + media_.string() + "/folder.mov", "-root=" + media_.string(), "-bucket=media", "-key_id=AKTEST",
        "-region=r", uri},
       "not a regular file"},
      {{"-source=" + file.string(), "-root=" + media_.string(), "-bucket=media", "-key_id=AKTEST\r\nX-Injected: yes",
        "-region=r", uri},
       "holds a control character"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.errorText);
    fx::RunOptions options = withSecret;
    // The secret comes from the environment only, so clearing it is what makes the secret missing
    // in this row.
    if (f.errorText == "invalid arguments called") options.env.clear();
    const auto r = fx::runProgram(kTool, f.args, options);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(f.errorText), std::string::npos) << r.err;
    // "YYYY/MM/DD HH:MM:SS " before the message, one line.
    EXPECT_EQ(r.err[4], '/');
    // In "YYYY/MM/DD HH:MM:SS" index 4 is the first slash, and index 13 is the colon after the
    // hour digits at 11 and 12.
    EXPECT_EQ(r.err[13], ':');
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
    EXPECT_EQ(r.err.find(kSinkSecret), std::string::npos);
  }
  EXPECT_EQ(sinkRecord()->getArray("requests")->size(), 0u);  // none of them sent anything
  // The counterpart to the refusals: the same service takes a correct upload, so the zero requests
  // above do not come from a service that could not be reached.
  const auto r = fx::runProgram(kTool, good, withSecret);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(sinkRecord()->getObject("objects")->getValue<int>("media/clip.mov"), 10);
}

TEST_F(S3Upload, AServiceThatGoesSilentTimesOut) {
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The socket listens but accept() is never called. The system still completes the connection
  // from the backlog, so the tool connects and sends its request, and then no answer comes.
  ASSERT_EQ(listen(silent, 8), 0);
  socklen_t length = sizeof address;
  // The port was left at 0 for the system to choose; this reads back the chosen one.
  getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
  const fs::path file = media_ / "clip.mov";
  writeRandom(file, 100, 1);
  // 200 ms replace the normal limits, for connecting as well as for idling, so that the test ends
  // quickly even when the tool tries again.
  const auto r = upload(file, "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)), "S3RVER", "S3RVER",
                        {{"VORLAN_TRANSFER_IDLE_TIMEOUT_MS", "200"}});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("upload failed"), std::string::npos) << r.err;
  // Closed only after the tool has ended. An earlier close would have the connection refused or
  // reset, and the timeout would not be tested.
  close(silent);
}

}  // namespace

TEST_F(S3Upload, ACompletionThatAssemblesTheObjectIsAwaitedPastTheIdleLimit) {
  // 80 MiB: the completion may take the 3 s idle limit plus 4.2 s; it comes after 5 s.
  const auto server = sink("slow-complete:5000", false);
  const fs::path file = media_ / "clip.mov";
  // Ten parts of 8 MiB. The allowance for the completion depends on the object's size, so a
  // smaller file could make the 5 s answer too late.
  writeRandom(file, 80u << 20, 14);
  const auto r = upload(file, "http://127.0.0.1:" + server->firstLine(), kSinkKey, kSinkSecret,
                        {{"VORLAN_TRANSFER_IDLE_TIMEOUT_MS", "3000"}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(sinkRecord()->getObject("objects")->getValue<uint64_t>("media/clip.mov"), 80u << 20);
}
