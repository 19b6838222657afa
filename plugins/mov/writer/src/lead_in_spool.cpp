/*
 * Appends each write to one temporary stream as a fixed header followed by its bytes. Replay
 * rewinds and hands the records over in that order, through one reused buffer. Adding and
 * replaying fail until a file is open.
 */
#include "lead_in_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "vorlan/common/text_encoding.h"

namespace vorlan::movwriter {

namespace {

// Written raw and read back by the same process; the named padding gets zeroed, making 12 bytes.
struct Header {
  uint8_t stream;
  uint8_t pad[3];
  uint32_t track;
  uint32_t size;
};

}  // namespace

bool LeadInSpool::open(const std::wstring& path) {
  close();
  std::filesystem::path folder = std::filesystem::path(pathToUtf8(path.c_str())).parent_path();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    file_ = ::fdopen(fd, "w+b");
    // Only a successful fdopen takes over the descriptor.
    if (file_ == nullptr) ::close(fd);
  }
  if (file_ == nullptr) file_ = std::tmpfile();
  return file_ != nullptr;
}

bool LeadInSpool::add(LeadStream stream, uint32_t track, const void* data, uint32_t size) {
  if (file_ == nullptr) return false;
  const Header h{static_cast<uint8_t>(stream), {}, track, size};
  // fwrite returns 0 for a zero size, so an empty record is its header alone.
  return std::fwrite(&h, sizeof h, 1, file_) == 1 && (size == 0 || std::fwrite(data, size, 1, file_) == 1);
}

bool LeadInSpool::replay(const std::function<bool(LeadStream, uint32_t, const uint8_t*, uint32_t)>& write) {
  if (file_ == nullptr || std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) return false;
  for (Header h; std::fread(&h, sizeof h, 1, file_) == 1;) {
    bytes_.resize(h.size);
    if (h.size != 0 && std::fread(bytes_.data(), h.size, 1, file_) != 1) return false;
    if (!write(static_cast<LeadStream>(h.stream), h.track, bytes_.data(), h.size)) return false;
  }
  // End of file and a read error both end the loop; only the error fails.
  return std::ferror(file_) == 0;
}

void LeadInSpool::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  bytes_.clear();
  bytes_.shrink_to_fit();
}

}  // namespace vorlan::movwriter
