#pragma once
// What /proc says of a process, read so that the process may end while it is
// read: a process that is gone (or is reaped mid-read) answers 0.

namespace vorlan::test {

// The state letter of /proc/<pid>/stat ('R', 'S', 'Z' for a zombie…), or 0 when gone.
char processState(int pid);

// True while a process with the id exists and is not a zombie.
bool processAlive(int pid);

}  // namespace vorlan::test
