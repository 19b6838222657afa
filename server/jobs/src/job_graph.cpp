#include "vorlan/server/jobs/job_graph.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "vorlan/server/log/service_log.h"

namespace vorlan::server {

std::optional<int32_t> leadingInt32(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t firstDigit = i;
  int64_t value = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    value = value * 10 + (text[i++] - '0');
    if (value > int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (i == firstDigit) return std::nullopt;
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

int32_t leadingInt32Of(const Poco::Dynamic::Var& value) {
  const std::string text = value.convert<std::string>();
  const auto number = leadingInt32(text);
  if (!number) throw Poco::SyntaxException("not a 32-bit integer", text);
  return *number;
}

std::vector<Poco::Dynamic::Var> childEntries(const Poco::JSON::Object& job, const char* list) {
  std::vector<Poco::Dynamic::Var> entries;
  if (!job.has(list)) return entries;
  const Poco::JSON::Array::Ptr array = job.getArray(list);
  if (!array) return entries;
  for (unsigned i = 0; i < array->size(); ++i) entries.push_back(array->get(i));
  return entries;
}

void checkJobGraph(const Poco::JSON::Object& contract) {
  Poco::JSON::Array::Ptr jobs = contract.getArray("jobs");
  if (!jobs) throw JobGraphError("the contract has no \"jobs\" array");
  std::map<int32_t, std::vector<int32_t>> children;
  for (unsigned i = 0; i < jobs->size(); ++i) {
    Poco::JSON::Object::Ptr job = jobs->getObject(i);
    if (!job) throw JobGraphError("a job is not an object");
    std::vector<int32_t>& list = children[job->get("id").convert<Poco::Int32>()];
    list.clear();  // a later job with the same id replaces the earlier one
    for (const char* name : kChildListNames)
      for (const Poco::Dynamic::Var& entry : childEntries(*job, name))
        if (const auto id = leadingInt32(entry.convert<std::string>())) list.push_back(*id);
  }
  for (auto& [id, list] : children) {
    std::erase_if(list, [&, parent = id](int32_t child) {
      if (children.count(child)) return false;
      ServiceLog::instance().info("job " + std::to_string(parent) + " names job " + std::to_string(child) +
                                  ", which the contract does not have: no child");
      return true;
    });
  }
  if (contract.has("firstJobId") && !contract.get("firstJobId").isEmpty()) {
    const auto first = leadingInt32(contract.get("firstJobId").convert<std::string>());
    if (first && !children.count(*first))
      throw JobGraphError("firstJobId " + std::to_string(*first) + " names no job of the contract");
  }
  // Depth-first search with three colours, on a stack of its own (a
  // contract's jobs may nest deeper than a thread's stack): a grey job met
  // again is a cycle. A black job knows the longest way down from it, in
  // jobs.
  enum Colour { White, Grey, Black };
  struct Visit {
    int32_t id;
    size_t next = 0;  // the next child to look at
    size_t depth = 1;
  };
  std::map<int32_t, Colour> colour;
  std::map<int32_t, size_t> depthBelow;
  for (const auto& root : children) {
    if (colour[root.first] != White) continue;
    std::vector<Visit> stack = {{root.first}};
    colour[root.first] = Grey;
    while (!stack.empty()) {
      Visit& top = stack.back();
      const std::vector<int32_t>& list = children[top.id];
      if (top.next < list.size()) {
        const int32_t child = list[top.next++];
        if (colour[child] == Grey)
          throw JobGraphError("the jobs form a cycle: job " + std::to_string(child) +
                              " is reached again from job " + std::to_string(top.id));
        if (colour[child] == Black) {
          top.depth = std::max(top.depth, depthBelow[child] + 1);
        } else {
          colour[child] = Grey;
          stack.push_back({child});
        }
        continue;
      }
      const Visit done = top;
      stack.pop_back();
      colour[done.id] = Black;
      depthBelow[done.id] = done.depth;
      if (done.depth > kMaxJobDepth)
        throw JobGraphError("the jobs nest " + std::to_string(done.depth) + " deep below job " +
                            std::to_string(done.id) + ", more than the " + std::to_string(kMaxJobDepth) +
                            " a contract may have");
      if (!stack.empty()) stack.back().depth = std::max(stack.back().depth, done.depth + 1);
    }
  }
}

}  // namespace vorlan::server
