// A plug-in loader for editor tests: writers by the path's extension
// (".scc" kind 17, ".mcc" kind 18, ".mov" a writer of another kind; none
// for anything else) and readers from a table of paths.
#pragma once

#include <map>
#include <string>

#include "editor_testing.h"
#include "trv/lib.h"
#include "vorlan/testsupport/loader_double.h"

namespace vorlan::cceditor::test {

class TestLoader final : public vorlan::test::LoaderDouble {
 public:
  TRVStatus createReader(TRVReader** out, const wchar_t* path) override {
    *out = nullptr;
    if (readerHook) readerHook();
    const auto it = readers.find(path);
    if (it == readers.end()) return kStatusUnsupportedFile;
    it->second->addRef();
    *out = it->second;
    return kStatusOk;
  }
  TRVStatus createWriter(TRVFilter** out, const wchar_t* path) override {
    *out = nullptr;
    const std::wstring p = path;
    const std::wstring ext = p.size() > 4 ? p.substr(p.size() - 4) : L"";
    const int64_t kind = ext == L".scc" ? kWriterScc : ext == L".mcc" ? kWriterMcc : ext == L".mov" ? 2 : -1;
    if (kind < 0) return kStatusUnsupportedFile;
    if (last != nullptr) last->release();
    last = new PacketWriter(kind, mccFileInfoAnswer);
    last->gate = writerGate;
    *out = last;
    last->addRef();
    return kStatusOk;
  }

  ~TestLoader() override {
    if (last != nullptr) last->release();
    for (auto& [path, reader] : readers) reader->release();
  }
  // The writer made last (the loader keeps one reference).
  PacketWriter* last = nullptr;
  std::map<std::wstring, TRVReader*> readers;
  TRVStatus mccFileInfoAnswer = kStatusOk;
  // Runs first in every reader request (a test calls the editor there).
  std::function<void()> readerHook;
  // Given to every writer made.
  std::function<void(size_t)> writerGate;
};

}  // namespace vorlan::cceditor::test
