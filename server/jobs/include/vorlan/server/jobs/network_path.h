#pragma once
// The form of a local path that other machines can open. A path on a
// network mount (cifs, smb3, nfs) becomes //server/share/rest, taken from
// the longest such mount point in /proc/self/mountinfo that holds the path;
// any other path comes back unchanged (there are no drive letters, hence no
// administrative shares, on this system). None of these throws.
#include <string>

namespace vorlan::server {

std::string toNetworkPath(const std::string& path);

// The network form of a path on a network mount; `ok` tells whether one was
// found. The second form reads the given mountinfo text instead of the
// system's.
std::string toUniversalName(const std::string& path, bool* ok = nullptr);
std::string toUniversalName(const std::string& path, bool* ok, const std::string& mountInfo);

// The path through the local machine's administrative share: here always
// the path unchanged.
std::string toAdminSharePath(const std::string& path);

}  // namespace vorlan::server
