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

}  // namespace vorlan::server
