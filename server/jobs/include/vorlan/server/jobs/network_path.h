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

// The way back: a path in network form (//server/share/rest) whose share is
// mounted here becomes the local folder it is mounted on plus the rest (the
// longest mounted share that holds it decides); `ok` tells whether one was
// found, and any other path comes back unchanged. Tools and the server's
// own file work take local paths: other machines hand on network forms.
std::string toLocalPath(const std::string& path, bool* ok = nullptr);
std::string toLocalPath(const std::string& path, bool* ok, const std::string& mountInfo);
// A tool argument ("--name=value", "-d=value" or a bare value) whose value
// is a network form of a mounted share, with the value made local.
std::string localArgument(const std::string& argument);
std::string localArgument(const std::string& argument, const std::string& mountInfo);

// The path through the local machine's administrative share: here always
// the path unchanged.
std::string toAdminSharePath(const std::string& path);

}  // namespace vorlan::server
