#pragma once
// The graph of a contract's jobs: how a child id is read, which jobs a
// job's "next", "nextUnsuccess" and "nextAfterFail" lists name, and the
// checks a contract must pass before it is registered.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>

namespace vorlan::server {

// A contract whose "firstJobId" names no job, whose jobs form a cycle or
// nest deeper than kMaxJobDepth.
class JobGraphError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The decimal integer at the start of `text`, read the way the standard
// string-to-integer conversion reads it: leading white space and a sign are
// allowed, the rest after the digits is ignored. None without a digit or
// outside 32 bits.
std::optional<int32_t> leadingInt32(const std::string& text);

// A value converted to text and then read as above; raises the POCO syntax
// error when it gives no number.
int32_t leadingInt32Of(const Poco::Dynamic::Var& value);

// The entries of one child list of a job. A member that is missing or is
// not an array (a number, a text, an object, null) gives no children.
std::vector<Poco::Dynamic::Var> childEntries(const Poco::JSON::Object& job, const char* list);

// The names of the three child lists, in the order they are linked.
inline constexpr const char* kChildListNames[] = {"next", "nextUnsuccess", "nextAfterFail"};

// The most jobs on one way down a contract's tree. A job runs its children
// inside its own run, on the contract's thread, so each level takes stack.
inline constexpr size_t kMaxJobDepth = 1000;

// Checks the contract's "jobs" graph before registration. A child id that
// names no job of the contract gives no child (one log line names it); a
// child id without digits is left to the run, which fails on it. Raises
// JobGraphError when "firstJobId" is a number that names no job, when a
// job can be reached again from its own subtree, and when one way down the
// tree has more than kMaxJobDepth jobs.
void checkJobGraph(const Poco::JSON::Object& contract);

}  // namespace vorlan::server
