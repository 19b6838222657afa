#pragma once
// The channel chain of the server log: asynchronous → pattern formatter →
// splitter → (rotating, compressed file; console on standard error). The
// console copy goes out on a thread of its own with a bounded backlog: a
// standard error that nobody reads holds up neither the file nor the stop.
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/FileChannel.h>

namespace vorlan::server {

// Local time as "%d-%m-%Y-%H-%M-%S".
std::string currentTimestamp();

// <product folder>logs/<name>/<name>-<timestamp>.log
std::string logFilePath(const std::string& name, const std::string& timestamp);

// Creates <product folder>logs/<name> with every missing parent and returns
// the rotating file channel for this start. Throws when the folder cannot be
// made.
Poco::AutoPtr<Poco::FileChannel> createFileChannel(const std::string& name);

// The whole chain; also made the root logger's channel.
Poco::AutoPtr<Poco::Channel> createLogChannel(const std::string& name);

// One line (a line break is added) on the process's standard error or
// standard output, written as the log's console copy is: on a thread of its
// own with a bounded backlog, so that a stream nobody reads never holds the
// caller (a request's thread, a contract's); a line the backlog has no room
// for is dropped. Lines of one stream keep their order. Control characters
// in the line are escaped as in the log (see vorlan/common/log_text.h).
void writeStandardErrorLine(const std::string& line);
void writeStandardOutputLine(const std::string& line);

}  // namespace vorlan::server
