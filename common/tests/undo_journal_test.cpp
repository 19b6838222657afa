#include "vorlan/common/undo_journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vorlan {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeAll(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A plain file whose writes can be refused, as a full disk refuses them.
class Refusing final : public UndoJournal::File {
 public:
  explicit Refusing(const fs::path& path) : file_(path) {}
  const fs::path& path() const override { return file_.path(); }
  void flush() override {}
  void readAt(uint64_t offset, void* out, size_t n) override { file_.readAt(offset, out, n); }
  void writeAt(uint64_t offset, const void* bytes, size_t n) override {
    if (refuse) throw UndoJournal::Error("refused");
    file_.writeAt(offset, bytes, n);
  }
  bool refuse = false;

 private:
  UndoJournal::PlainFile file_;
};

// Ranges of two files, one kept over another: restore puts both files back
// as they were, every range tried. A file that refuses the write-back makes
// restore fail, unless it still holds its old bytes there (its new ones
// never reached it); the other file goes back all the same. Old bytes past
// the memory bound lie in a hidden file beside the first file until the
// journal is discarded; within it no file is made.
TEST(UndoJournal, RestorePutsEveryRangeBackAndTellsWhatCouldNot) {
  // held: the memory bound; past 5 bytes the old bytes go to the file.
  const struct {
    const char* name;
    bool refuse, secondWritten, fails;
    size_t held;
  } cases[] = {
      {"all back", false, true, false, UndoJournal::kHeldBytes},
      {"the second file refuses its new bytes' write-back", true, true, true, UndoJournal::kHeldBytes},
      {"the second file refuses, holding its old bytes", true, false, false, UndoJournal::kHeldBytes},
      {"all back, from the file", false, true, false, 5},
      {"the second file refuses its new bytes' write-back, from the file", true, true, true, 5},
      {"the second file refuses, holding its old bytes, from the file", true, false, false, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = fs::temp_directory_path() / ("undo_journal_test_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string a = "0123456789abcdef", b = "ABCDEFGHIJ";
    writeAll(dir / "a", a);
    writeAll(dir / "b", b);
    Refusing first(dir / "a"), second(dir / "b");
    {
      UndoJournal journal(dir / "a", c.held);
      journal.keep(first, 2, 6);
      first.writeAt(2, "xxxxxx", 6);
      journal.keep(first, 4, 8);
      first.writeAt(4, "yyyyyyyy", 8);
      journal.keep(second, 3, 4);
      if (c.secondWritten) second.writeAt(3, "zzzz", 4);
      const bool spilled = c.held < 18;
      EXPECT_EQ(fs::exists(journal.path()), spilled);
      EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), spilled ? 3 : 2);
      second.refuse = c.refuse;
      if (c.fails) {
        EXPECT_THROW(journal.restore(), UndoJournal::Error);
      } else {
        EXPECT_NO_THROW(journal.restore());
      }
      EXPECT_EQ(readAll(dir / "a"), a);
      EXPECT_EQ(readAll(dir / "b") == b, !c.fails);
      journal.discard();
      EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
    }
    fs::remove_all(dir);
  }
}

// A file edited through the descriptor it was opened with, as the MXF tools
// edit theirs.
class OpenedFile final : public UndoJournal::File {
 public:
  explicit OpenedFile(const fs::path& path) : path_(path), descriptor_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    struct stat st {};
    if (::fstat(descriptor_, &st) == 0) identity_ = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  }
  ~OpenedFile() override { ::close(descriptor_); }
  const fs::path& path() const override { return path_; }
  void flush() override {}
  void readAt(uint64_t offset, void* out, size_t n) override {
    if (::pread(descriptor_, out, n, off_t(offset)) != ssize_t(n)) throw UndoJournal::Error("read");
  }
  void writeAt(uint64_t offset, const void* bytes, size_t n) override {
    if (::pwrite(descriptor_, bytes, n, off_t(offset)) != ssize_t(n)) throw UndoJournal::Error("write");
  }
  FileIdentity identity() const override { return identity_; }

 private:
  fs::path path_;
  int descriptor_;
  FileIdentity identity_;
};

// Another file renamed over the edited one's name before its first range is
// kept: the old bytes kept are the edited file's own, so putting them back
// gives it what it held, not the other file's bytes.
TEST(UndoJournal, TheOldBytesAreTheEditedFilesEvenWhenAnotherTookItsName) {
  const fs::path dir = fs::temp_directory_path() / ("undo_journal_renamed_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  writeAll(dir / "clip", "AAAAAAAA");
  writeAll(dir / "other", "BBBBBBBB");
  OpenedFile edited(dir / "clip");
  fs::rename(dir / "other", dir / "clip");
  {
    UndoJournal journal(dir / "clip");
    journal.keep(edited, 0, 4);
    edited.writeAt(0, "xxxx", 4);
    journal.restore();
  }
  char now[8];
  edited.readAt(0, now, 8);
  EXPECT_EQ(std::string(now, 8), "AAAAAAAA");
  EXPECT_EQ(readAll(dir / "clip"), "BBBBBBBB");
  fs::remove_all(dir);
}

// The journal's name beside the target can be foreseen: a link planted
// there is taken away when the old bytes first go to the file, never
// written through.
TEST(UndoJournal, ALinkAtTheJournalsNameIsNotWrittenThrough) {
  const fs::path dir = fs::temp_directory_path() / ("undo_journal_link_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  writeAll(dir / "clip", "0123456789");
  writeAll(dir / "victim", "keep me");
  UndoJournal::PlainFile clip(dir / "clip");
  {
    UndoJournal journal(dir / "clip", 1);
    fs::create_symlink(dir / "victim", journal.path());
    journal.keep(clip, 0, 8);
    clip.writeAt(0, "xxxxxxxx", 8);
    EXPECT_FALSE(fs::is_symlink(journal.path()));
    journal.restore();
  }
  EXPECT_EQ(readAll(dir / "victim"), "keep me");
  EXPECT_EQ(readAll(dir / "clip"), "0123456789");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorlan
