#pragma once
// The engine's reaper program (vorlan_partial_reaper) started beside a
// process: it waits on its standard input, one end of a socket pair whose
// other end this process holds, and does its work should that end close
// without the "done" byte (the process died, a SIGKILL included).
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorlan {

struct ReaperProcess {
  int socket = -1;
  pid_t pid = -1;
  bool running() const { return pid > 0; }
};

// Starts program with arguments in a session of its own (a kill of this
// process's group spares it), its output to /dev/null; a ReaperProcess that
// is not running when it cannot be started.
ReaperProcess startReaper(const std::string& program, const std::vector<std::string>& arguments);
// The work is done: the reaper is told so, and waited for.
void endReaper(ReaperProcess& reaper);

// The records of an undo journal file that the reaper writes back. A file
// record names a file: its number, its old length in offset, the name's
// byte count in length, the name after the head. A range record holds the
// old bytes of one range of a numbered file: its offset and length, the
// bytes after the head.
struct JournalRecordHead {
  uint32_t magic;
  uint32_t kind;
  uint64_t file;
  uint64_t offset;
  uint64_t length;
};
inline constexpr uint32_t kJournalRecordMagic = 0x4a55564f;  // "OVUJ"
inline constexpr uint32_t kJournalFileRecord = 1, kJournalRangeRecord = 2;
// A file's record with its identity: the device and inode (two uint64_t)
// of the file the edit writes, then its name. The reaper writes back only
// into the file under that name that is still the one edited; a record
// without the identity (an older journal's) it writes nothing back into.
inline constexpr uint32_t kJournalIdentifiedFileRecord = 3;

}  // namespace vorlan
