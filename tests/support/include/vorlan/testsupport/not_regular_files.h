#pragma once
// Paths named like media files that name no regular file: a named pipe that
// no program ever writes (opening it for reading waits for a writer), links
// to devices whose bytes never end, and a socket.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorlan::test {

struct NotRegularFile {
  std::string what;
  std::filesystem::path path;
};

// Makes them in folder (whose path must be short enough for a socket);
// throws when one cannot be made.
inline std::vector<NotRegularFile> makeNotRegularFiles(const std::filesystem::path& folder) {
  const std::filesystem::path pipe = folder / "pipe.mov";
  if (::mkfifo(pipe.c_str(), 0600) != 0) throw std::runtime_error("cannot make " + pipe.string());
  std::filesystem::create_symlink("/dev/zero", folder / "clip.mov");
  std::filesystem::create_symlink("/dev/zero", folder / "clip.mxf");
  std::filesystem::create_symlink("/dev/urandom", folder / "noise.wav");

  const std::filesystem::path socketPath = folder / "socket.mov";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.string().size() >= sizeof address.sun_path) throw std::runtime_error("folder path too long");
  std::strcpy(address.sun_path, socketPath.c_str());
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool bound = socket >= 0 && ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (socket >= 0) ::close(socket);  // the socket file stays
  if (!bound) throw std::runtime_error("cannot make " + socketPath.string());

  return {{"named pipe without a writer", pipe},
          {"/dev/zero as clip.mov", folder / "clip.mov"},
          {"/dev/zero as clip.mxf", folder / "clip.mxf"},
          {"/dev/urandom as noise.wav", folder / "noise.wav"},
          {"socket", socketPath}};
}

// For a named pipe: opens and closes it for writing without waiting, so that
// a reader waiting in its open goes on (and reads the end at once). Does
// nothing for any other path.
inline void releasePipeReaders(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISFIFO(status.st_mode)) return;
  const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) ::close(writer);
}

}  // namespace vorlan::test
