#include "s3_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <Poco/Exception.h>

#include "digests.h"
#include "s3_answer.h"
#include "vorlan/common/content_state.h"

namespace vorlan::s3 {
namespace {

// Owns the descriptor and closes it on every way out of uploadFile(). It must not be copied, as
// both copies would close the same descriptor.
struct FileHandle {
  int fd = -1;
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads errno, so it has to be called before anything else that could change it.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Reads exactly size bytes at offset; a file that ends early is an error.
void readAt(int fd, char* buffer, uint64_t size, uint64_t offset) {
  uint64_t done = 0;
  while (done < size) {
    // pread takes its own offset and leaves the file position alone, which lets the workers share
    // one descriptor. It may return less than asked, hence the loop.
    const ssize_t got = ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error(systemError("cannot read the source"));
    if (got == 0) throw std::runtime_error("the source ended before its size");
    done += static_cast<uint64_t>(got);
  }
}

std::string unquoted(std::string etag) {
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
  return etag;
}

bool isMd5Shape(const std::string& text) {
  // An ETag of another form, such as one ending in "-7" after a multipart upload, fails this test
  // and is not compared.
  return text.size() == 32 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// The answer to a PUT must be a success whose ETag (when it is an MD5, as
// S3's are for unencrypted objects) is the MD5 that was sent.
std::string putProblem(const S3Answer& answer, const std::string& sentMd5) {
  if (!answer.ok()) return "status " + std::to_string(answer.status) + " " + errorText(answer.body).value_or("");
  if (!isPlainText(answer.etag)) return "the answer has no ETag";
  const std::string tag = unquoted(answer.etag);
  if (isMd5Shape(tag) && strcasecmp(tag.c_str(), lowerHex(sentMd5).c_str()) != 0)
    return "the ETag " + answer.etag + " is not the MD5 of what was sent";
  return "";
}

// A failure status worth another try: any but a refusal of the request
// itself (a 4xx other than a time-out or throttling).
bool isTransient(int status) { return !(status >= 400 && status < 500 && status != 408 && status != 429); }

// Sends a PUT up to kAttempts times; "" when it was stored.
std::string putWithRetries(S3Client& client, S3Call call, std::string& etag) {
  call.md5 = md5(call.body);
  const std::string& sentMd5 = call.md5;
  std::string problem;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    try {
      const S3Answer answer = client.send(call);
      problem = putProblem(answer, sentMd5);
      if (problem.empty()) {
        etag = answer.etag;
        return "";
      }
      if (!isTransient(answer.status)) return problem;  // the service refuses the request itself
    } catch (const Poco::Exception& error) {
      problem = error.displayText();
    }
    if (attempt < kAttempts) std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
  }
  return problem;
}

UploadResult failure(std::string text) { return UploadResult{false, "", std::move(text)}; }

constexpr const char* kSourceChanged = "the source changed while it was uploaded";

// The whole file in one PUT. A source written to while it was read is not
// sent at all; one written to while it was sent (a file still being copied
// in) leaves an object of bytes it no longer has, which fails the upload as
// a multipart upload would fail.
UploadResult singlePut(int fd, const ContentState& state, const std::string& key, S3Client& client) {
  std::string body(state.size, '\0');
  readAt(fd, body.data(), state.size, 0);
  if (contentStateOf(fd) != state) return failure(kSourceChanged);
  S3Call call{"PUT", client.endpoint().objectPath(key), "", {{"x-amz-acl", "private"}}, body};
  UploadResult result;
  const std::string problem = putWithRetries(client, call, result.etag);
  if (!problem.empty()) return failure("the upload failed: " + problem);
  if (contentStateOf(fd) != state) return failure(kSourceChanged);
  result.ok = true;
  return result;
}

class MultipartUpload {
 public:
  // Members are initialized in the order of their declaration, so size_ and partSize_ must stay
  // ahead of parts_, and parts_ ahead of etags_. The part count rounds up: with parts of 8 MiB, a
  // 21 MiB source has 3.
  MultipartUpload(int fd, const ContentState& state, std::string key, const ClientMaker& makeClient)
      : fd_(fd), size_(state.size), state_(state), key_(std::move(key)),
        makeClient_(makeClient), partSize_(partSizeFor(size_)),
        parts_((size_ + partSize_ - 1) / partSize_), etags_(parts_) {}

  UploadResult run() {
    auto control = makeClient_();
    path_ = control->endpoint().objectPath(key_);
    if (const std::string problem = start(*control); !problem.empty())
      return failure("the upload could not start: " + problem);
    sendParts();
    // A source written to while its parts were read would leave an object
    // of bytes from different moments, or of bytes it no longer has.
    if (firstProblem_.empty() && contentStateOf(fd_) != state_)
      fail(kSourceChanged);
    if (!firstProblem_.empty()) {
      abort(*control);
      return failure(firstProblem_);
    }
    return complete(*control);
  }

 private:
  std::string start(S3Client& client) {
    try {
      const S3Answer answer = client.send({"POST", path_, "uploads=", {{"x-amz-acl", "private"}}, {}});
      if (!answer.ok()) return "status " + std::to_string(answer.status) + " " + errorText(answer.body).value_or("");
      const auto id = elementText(answer.body, "UploadId");
      if (!id || !isPlainText(*id)) return "the answer has no upload id";
      uploadId_ = *id;
      return "";
    } catch (const Poco::Exception& error) {
      return error.displayText();
    }
  }

  // The parts go on up to kPartsInFlight threads; when the system gives
  // fewer (a limit on threads or on memory), on those there are, and with
  // none on this one.
  void sendParts() {
    const uint64_t workers = std::min<uint64_t>(kPartsInFlight, parts_);
    std::vector<std::thread> threads;
    try {
      threads.reserve(workers);
      for (uint64_t i = 0; i < workers; ++i) threads.emplace_back([this] { worker(); });
    } catch (const std::exception&) {  // std::system_error, or no room for the list
    }
    if (threads.empty()) worker();
    for (auto& thread : threads) thread.join();
  }

  void worker() {
    try {
      auto client = makeClient_();
      // One buffer per worker is reused for all its parts, so buffer memory is bounded by
      // kPartsInFlight times the part size, whatever the file size.
      std::string buffer(partSize_, '\0');
      // The atomic increment gives each part to exactly one worker. After a failure no worker
      // begins another part, but parts already being sent run to their end.
      for (uint64_t part = next_++; part < parts_ && !failed_; part = next_++) {
        const uint64_t offset = part * partSize_;
        // The last part takes what is left: for 21 MiB in 8 MiB parts it starts at 16 MiB and has
        // 5 MiB.
        const uint64_t length = std::min(partSize_, size_ - offset);
        readAt(fd_, buffer.data(), length, offset);
        // S3 counts parts from 1, the loop from 0. The names stay in alphabetical order because
        // the signature needs a canonical query.
        const std::string query = "partNumber=" + std::to_string(part + 1) + "&uploadId=" + uriEncode(uploadId_, false);
        // Each worker writes only the slot of its own part and the vector is never resized, so no
        // lock is needed.
        const std::string problem =
            putWithRetries(*client, {"PUT", path_, query, {}, std::string_view(buffer.data(), length)}, etags_[part]);
        if (!problem.empty()) fail("part " + std::to_string(part + 1) + " failed: " + problem);
      }
    } catch (const std::exception& error) {
      // An exception that left the thread function would terminate the process, so it is recorded
      // as a problem instead.
      fail(error.what());
    }
  }

  void fail(const std::string& problem) {
    std::lock_guard lock(mutex_);
    // The first problem is kept as the one to report; the flag is atomic because workers read it
    // without the lock.
    if (firstProblem_.empty()) firstProblem_ = problem;
    failed_ = true;
  }

  // The service drops the parts it holds. An upload left open keeps them
  // stored until someone aborts it, so a failed abort is tried again as a
  // failed part is; a refusal (NoSuchUpload among them) ends the tries.
  void abort(S3Client& client) {
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
      try {
        const S3Answer answer = client.send({"DELETE", path_, "uploadId=" + uriEncode(uploadId_, false), {}, {}});
        if (answer.ok() || !isTransient(answer.status)) return;
      } catch (const Poco::Exception&) {
      }
      if (attempt < kAttempts) std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
    }
  }

  UploadResult complete(S3Client& client) {
    std::string body = "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
    // The list must be in ascending part order. ETags go back as received, with their quotes
    // escaped: "abc" becomes &quot;abc&quot;.
    for (uint64_t part = 0; part < parts_; ++part) {
      std::string tag;
      for (const char c : etags_[part]) tag += c == '"' ? "&quot;" : c == '&' ? "&amp;" : c == '<' ? "&lt;" : std::string(1, c);
      body += "<Part><PartNumber>" + std::to_string(part + 1) + "</PartNumber><ETag>" + tag + "</ETag></Part>";
    }
    body += "</CompleteMultipartUpload>";
    std::string problem;
    try {
      // Services that assemble the object before they answer (s3rver, some
      // S3-compatible stores) send nothing meanwhile: allow one second per
      // 20 MB beyond the idle limit. S3 may answer 200 and still report an
      // error in the body.
      S3Call call{"POST", path_, "uploadId=" + uriEncode(uploadId_, false), {}, body};
      // Bytes divided by 20,000 give milliseconds at 20 MB per second: 2,000,000,000 bytes allow
      // 100,000 ms, or 100 s more.
      call.extraWait = std::chrono::milliseconds(size_ / 20'000);
      const S3Answer answer = client.send(call);
      const auto error = errorText(answer.body);
      const auto etag = elementText(answer.body, "ETag");
      if (answer.ok() && !error && etag && isPlainText(*etag)) return UploadResult{true, *etag, ""};
      problem = error ? *error : answer.ok() ? "the answer has no ETag" : "status " + std::to_string(answer.status);
    } catch (const Poco::Exception& e) {
      problem = e.displayText();
    }
    abort(client);
    return failure("the upload could not complete: " + problem);
  }

  const int fd_;
  const uint64_t size_;
  const ContentState state_;  // when the upload began
  const std::string key_;
  // Held by reference, so the maker must outlive the upload. Workers call it at the same time, so
  // it has to allow concurrent calls.
  const ClientMaker& makeClient_;
  const uint64_t partSize_;
  const uint64_t parts_;
  std::vector<std::string> etags_;
  std::string path_;
  std::string uploadId_;
  std::atomic<uint64_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::string firstProblem_;
};

}  // namespace

uint64_t partSizeFor(uint64_t size) {
  constexpr uint64_t kMiB = 1 << 20;
  // The smallest size that fits the file into kMaxParts parts is rounded up to whole MiB, so 5.2
  // MiB would become 6; kMinPartSize applies when that is larger.
  const uint64_t needed = (size + kMaxParts - 1) / kMaxParts;
  return std::max(kMinPartSize, (needed + kMiB - 1) / kMiB * kMiB);
}

UploadResult uploadFile(const std::string& path, const std::string& key, const ClientMaker& makeClient) {
  FileHandle file;
  // Without O_NONBLOCK a named pipe would hold the open until a writer came.
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (file.fd < 0) return failure(systemError("open " + path));
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return failure(systemError("stat " + path));
  if (!S_ISREG(info.st_mode)) return failure("open " + path + ": not a regular file");
  ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
  const std::optional<ContentState> state = contentStateOf(file.fd);
  if (!state) return failure(systemError("stat " + path));
  try {
    if (state->size <= kSinglePutLimit) {
      auto client = makeClient();
      return singlePut(file.fd, *state, key, *client);
    }
    return MultipartUpload(file.fd, *state, key, makeClient).run();
  } catch (const std::exception& error) {
    return failure(error.what());
  }
}

}  // namespace vorlan::s3
