#pragma once
// A concatenation as a tool runs it: operations from the base or one source
// file, the base's first ten frames with one sound track routed straight;
// and the expected sequences of pictures built from the inputs' own.
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "completion_sink.h"
#include "trv/sdk.h"

namespace chaintest {

struct Operation {
  int32_t kind, flags;
  bool fromSource;
  int32_t sourceStart, sourceCount, basePosition, baseSkip;
};

// The status the job's sink got, or the core's refusal.
inline int32_t concatenate(TRVCore* core, const std::filesystem::path& base, const std::filesystem::path& source,
                           const std::filesystem::path& out, const std::vector<Operation>& ops) {
  std::vector<int32_t> kinds, flags, a, b, c, d;
  std::vector<const wchar_t*> paths;
  const std::wstring sourcePath = source.wstring();
  for (const Operation& op : ops) {
    kinds.push_back(op.kind);
    flags.push_back(op.flags);
    paths.push_back(op.fromSource ? sourcePath.c_str() : nullptr);
    a.push_back(op.sourceStart);
    b.push_back(op.sourceCount);
    c.push_back(op.basePosition);
    d.push_back(op.baseSkip);
  }
  const wchar_t* none = nullptr;
  auto* sink = new Completion;
  TRVConcatenateInserter* job = nullptr;
  int32_t status = int32_t(core->getConcatenateInserter(
      &job, sink, base.wstring().c_str(), out.wstring().c_str(), 1, int32_t(ops.size()), kinds.data(), flags.data(),
      paths.empty() ? &none : paths.data(), a.data(), b.data(), c.data(), d.data(), 0, 0, nullptr, nullptr, 0));
  if (status == kStatusOk) {
    const std::array<int32_t, 32> labels{};
    job->setAudioTrack(0, 1, labels.data(), 0, 24, 0);
    job->setAudioRoute(0, 0, 0);
    job->setBaseStart(0);
    job->setBaseEnd(10);
    status = job->start() == kStatusOk ? sink->wait() : -3;
    job->release();
  }
  sink->release();
  return status;
}

using Pictures = std::vector<std::string>;

inline Pictures frames(const Pictures& from, size_t first, size_t count) {
  return Pictures(from.begin() + long(first), from.begin() + long(first + count));
}

inline Pictures join(std::vector<Pictures> parts) {
  Pictures all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace chaintest
