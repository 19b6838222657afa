#include "vorlan/mxf/undo_journal.h"

#include <string>

#include "vorlan/mxf/error.h"

namespace vorlan::mxf {

// An mxf::File as the journal reaches it.
class UndoJournal::Target final : public vorlan::UndoJournal::File {
 public:
  explicit Target(mxf::File& file) : file_(file) {}
  const std::filesystem::path& path() const override { return file_.path(); }
  void flush() override { file_.flush(); }
  void readAt(uint64_t offset, void* out, size_t n) override {
    file_.seek(offset);
    file_.readExact(out, n);
  }
  void writeAt(uint64_t offset, const void* bytes, size_t n) override {
    file_.seek(offset);
    file_.write(bytes, n);
    file_.flush();
  }
  // The file the tool opened: a killed insert's bytes go back into it only,
  // not into another renamed over its name before the journal first read it.
  FileIdentity identity() const override { return file_.identity(); }

 private:
  mxf::File& file_;
};

UndoJournal::UndoJournal(const std::filesystem::path& target) : journal_(target) {}

UndoJournal::~UndoJournal() { journal_.discard(); }

void UndoJournal::keep(mxf::File& file, uint64_t offset, uint64_t n) {
  auto& target = targets_[&file];
  if (!target) target = std::make_unique<Target>(file);
  try {
    journal_.keep(*target, offset, n);
  } catch (const mxf::Error&) {
    throw;
  } catch (const std::exception& e) {
    throw mxf::Error(e.what());
  }
}

void UndoJournal::restore() {
  try {
    journal_.restore();
  } catch (const std::exception& e) {
    throw mxf::Error(e.what());
  }
}

void UndoJournal::discard() {
  journal_.discard();
  targets_.clear();
}

}  // namespace vorlan::mxf
