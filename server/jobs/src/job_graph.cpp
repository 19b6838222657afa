#include "vorlan/server/jobs/job_graph.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>

#include <cctype>
#include <functional>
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
  // Depth-first search with three colours: a grey job met again is a cycle.
  enum Colour { White, Grey, Black };
  std::map<int32_t, Colour> colour;
  std::function<void(int32_t)> visit = [&](int32_t id) {
    colour[id] = Grey;
    for (int32_t child : children[id]) {
      if (colour[child] == Grey)
        throw JobGraphError("the jobs form a cycle: job " + std::to_string(child) +
                            " is reached again from job " + std::to_string(id));
      if (colour[child] == White) visit(child);
    }
    colour[id] = Black;
  };
  for (const auto& entry : children)
    if (colour[entry.first] == White) visit(entry.first);
}

}  // namespace vorlan::server
