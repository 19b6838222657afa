#include "md5_file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "vorlan/common/content_state.h"
#include "vorlan/common/regular_file.h"

namespace vorlan::hashsum {

namespace {
// Blocks that stay in the processor's cache between the read and the digest.
constexpr size_t kBlock = 1 << 15;

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<std::string> md5OfFile(const std::filesystem::path& path) {
  // Only a regular file has an end to read to.
  const Fd file{openRegularFile(path.string())};
  if (file.fd < 0) return std::nullopt;
  ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // A file written to while it is read (still being copied in, appended
  // to, rewritten) has no digest: what was read is no state the file was in.
  const std::optional<ContentState> before = contentStateOf(file.fd);
  if (!before) return std::nullopt;

  const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return std::nullopt;
  std::vector<unsigned char> block(kBlock);
  off_t bytesRead = 0;
  for (;;) {
    const ssize_t got = ::read(file.fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    bytesRead += got;
    EVP_DigestUpdate(context.get(), block.data(), static_cast<size_t>(got));
  }
  if (static_cast<uint64_t>(bytesRead) != before->size || contentStateOf(file.fd) != before) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) text += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
  return text;
}

}  // namespace vorlan::hashsum
