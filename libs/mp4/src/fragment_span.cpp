// A long run of movie fragments read in parts side by side. A movie of tens
// of thousands of fragments costs a read per "moof" when its boxes are
// walked one after another; the "mfra" at the end of most fragmented files
// (ffmpeg writes one) names where fragments begin, so the run can be cut
// there and each part walked by a thread of its own. A part is accepted
// only if its walk ends exactly where the next part begins, so the records
// are the very ones the walk of the whole file would make.
#include <algorithm>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "fragments.h"
#include "moof_parser.h"
#include "vorlan/mp4/mp4_atom.h"
#include "vorlan/mp4/mp4_error.h"
#include "vorlan/mp4/mp4_file.h"
#include "vorlan/mp4/mp4_reader.h"

namespace vorlan::mp4 {

namespace {

constexpr unsigned kMostParts = 8;
// The bytes read at a box: its header and, most often, a whole "moof" with
// the header of the "mdat" after it.
constexpr size_t kLead = 256;

uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint64_t be64(const uint8_t* p) { return uint64_t{be32(p)} << 32 | be32(p + 4); }

bool readExactly(CachedReaderBase& reader, uint64_t position, uint8_t* out, size_t count) {
  return reader.readAt(position, out, count) == count;
}

// The "tfra" of "mfra" with the most entries: where its entries lie, how
// long each is and where in one its moof offset lies.
struct RandomAccessTable {
  uint64_t firstEntry = 0, entries = 0;
  uint32_t entryBytes = 0;
  bool wideOffsets = false;
};

// The largest "tfra" of the file's "mfra" (found from the "mfro" that ends
// the file); no entries when there is none. *mfraStart: where "mfra" begins.
RandomAccessTable largestTable(CachedReaderBase& reader, uint64_t fileSize, uint64_t* mfraStart) {
  RandomAccessTable best;
  uint8_t b[24];
  if (fileSize < 16 || !readExactly(reader, fileSize - 16, b, 16)) return best;
  if (be32(b) != 16 || std::memcmp(b + 4, "mfro", 4) != 0) return best;
  const uint64_t mfraSize = be32(b + 12);
  if (mfraSize < 8 + 16 || mfraSize > fileSize) return best;
  const uint64_t start = fileSize - mfraSize;
  if (!readExactly(reader, start, b, 8) || be32(b) != mfraSize || std::memcmp(b + 4, "mfra", 4) != 0) return best;
  *mfraStart = start;
  for (uint64_t p = start + 8; fileSize - p >= 24;) {
    if (!readExactly(reader, p, b, 24)) return best;
    const uint64_t size = be32(b);
    if (size < 8 || size > fileSize - p) return best;
    if (std::memcmp(b + 4, "tfra", 4) == 0 && size >= 24) {
      RandomAccessTable t;
      t.wideOffsets = b[8] == 1;
      const uint32_t lengths = be32(b + 16);
      t.entryBytes = (t.wideOffsets ? 16 : 8) + ((lengths >> 4) & 3) + ((lengths >> 2) & 3) + (lengths & 3) + 3;
      t.entries = std::min<uint64_t>(be32(b + 20), (size - 24) / t.entryBytes);
      t.firstEntry = p + 24;
      if (t.entries > best.entries) best = t;
    }
    p += size;
  }
  return best;
}

// The moof offsets of `parts - 1` entries spread evenly over the table,
// ascending, each past first and before end.
std::vector<uint64_t> cutPoints(CachedReaderBase& reader, const RandomAccessTable& table, unsigned parts,
                                uint64_t first, uint64_t end) {
  std::vector<uint64_t> cuts;
  for (unsigned k = 1; k < parts; ++k) {
    uint8_t b[8];
    const uint64_t entry = table.firstEntry + table.entries * k / parts * table.entryBytes;
    const size_t timeBytes = table.wideOffsets ? 8 : 4;
    if (!readExactly(reader, entry + timeBytes, b, timeBytes)) return {};
    const uint64_t offset = table.wideOffsets ? be64(b) : be32(b);
    if (offset > first && offset < end) cuts.push_back(offset);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

// One part of the run: the top-level boxes from `from`, read as the walk of
// the file reads them, up to `to` or the first box that is not a "moof" or
// a box the walk steps over unread.
struct Part {
  uint64_t from = 0, to = 0;
  uint64_t budget = 0;  // objects the part may make
  FragmentRecords records;
  uint64_t objects = 0;
  uint64_t reached = 0;
  bool read = false;
};

bool steppedOver(const uint8_t* type) {
  for (const char* t : {"mdat", "free", "skip"})
    if (std::memcmp(type, t, 4) == 0) return true;
  return false;
}

void walk(CachedReaderBase& reader, uint64_t fileSize, Part& part) {
  const std::function<void(uint64_t)> charge = [&part](uint64_t n) {
    part.objects += n;
    if (part.objects > part.budget) RaiseObjectBudget();
  };
  // The bytes read last, from leadStart on: a moof's read holds the
  // header of the box after it.
  uint8_t lead[kLead];
  uint64_t leadStart = 0;
  size_t leadHeld = 0;
  std::vector<uint8_t> scratch;
  uint64_t p = part.from;
  try {
    while (p < part.to && part.to - p >= 8) {
      if (p < leadStart || p - leadStart + 16 > leadHeld) {
        leadStart = p;
        leadHeld = static_cast<size_t>(std::min<uint64_t>(kLead, fileSize - p));
        if (!readExactly(reader, p, lead, leadHeld)) break;
      }
      const uint8_t* box = lead + (p - leadStart);
      const size_t held = leadHeld - static_cast<size_t>(p - leadStart);
      uint64_t size = be32(box);
      uint32_t header = 8;
      if (size == 1 && held < 16) break;
      if (size == 1) size = be64(box + 8), header = 16;
      // A box to the end of the file, one that cannot be stepped over or
      // that passes the file's end: the walk reads it.
      if (size < header || size > fileSize - p) break;
      const bool moof = std::memcmp(box + 4, "moof", 4) == 0;
      if (!moof && !steppedOver(box + 4)) break;
      charge(1);
      if (moof) {
        MoofBytes bytes(reader, p + size, scratch, box, p, held);
        ParseMoof(bytes, part.records, charge, p, p + header, p + size);
      }
      p += size;
    }
    part.reached = p;
    part.read = true;
  } catch (...) {
    // Whatever went wrong, the walk of the file meets it again.
    part.read = false;
  }
}

// Appends the records of the parts to the file's, each list made once at
// its whole length.
void append(FragmentRecords& to, std::vector<Part>& parts) {
  size_t trafs = to.trafs.size(), runs = to.runs.size(), words = to.words.size();
  for (const Part& part : parts) {
    trafs += part.records.trafs.size();
    runs += part.records.runs.size();
    words += part.records.words.size();
  }
  to.trafs.reserve(trafs);
  to.runs.reserve(runs);
  to.words.reserve(words);
  for (Part& part : parts) {
    FragmentRecords& from = part.records;
    const size_t runBase = to.runs.size(), wordBase = to.words.size();
    for (TrafRecord& traf : from.trafs) traf.firstRun += runBase;
    for (RunRecord& run : from.runs) run.firstWord += wordBase;
    to.trafs.insert(to.trafs.end(), from.trafs.begin(), from.trafs.end());
    to.runs.insert(to.runs.end(), from.runs.begin(), from.runs.end());
    to.words.insert(to.words.end(), from.words.begin(), from.words.end());
    from = FragmentRecords{};
  }
}

}  // namespace

uint64_t ReadFragmentSpan(MP4File& file, uint64_t position) {
  FragmentRecords& records = file.Fragments();
  CachedReaderBase* reader = file.GetReader();
  if (records.spanTried || reader == nullptr || !reader->readsAtConcurrently()) return position;
  uint8_t head[8];
  if (!readExactly(*reader, position, head, 8) || std::memcmp(head + 4, "moof", 4) != 0) return position;
  records.spanTried = true;
  if (file.FindAtom("moov.mvex") == nullptr) return position;
  const uint64_t fileSize = file.GetSize();
  uint64_t mfraStart = 0;
  const RandomAccessTable table = largestTable(*reader, fileSize, &mfraStart);
  const unsigned parts = static_cast<unsigned>(std::min<uint64_t>(
      {kMostParts, std::max(1u, std::thread::hardware_concurrency()), table.entries / file.FragmentsPerPart()}));
  if (parts < 2 || mfraStart <= position) return position;
  const std::vector<uint64_t> cuts = cutPoints(*reader, table, parts, position, mfraStart);
  if (cuts.empty()) return position;

  std::vector<Part> walks(cuts.size() + 1);
  // Each part may make twice its share of what the budget leaves (parts
  // are cut by fragments, not objects); together they may not pass it.
  const uint64_t budget = file.ObjectBudgetLeft();
  for (size_t k = 0; k < walks.size(); ++k) {
    walks[k].from = k == 0 ? position : cuts[k - 1];
    walks[k].to = k < cuts.size() ? cuts[k] : mfraStart;
    walks[k].budget = budget / walks.size() * 2;
  }
  // A part no thread could be started for is walked here after the first.
  std::vector<std::thread> threads;
  size_t started = 1;
  try {
    for (; started < walks.size(); ++started)
      threads.emplace_back([&, started] { walk(*reader, fileSize, walks[started]); });
  } catch (const std::system_error&) {
  }
  walk(*reader, fileSize, walks[0]);
  for (size_t k = started; k < walks.size(); ++k) walk(*reader, fileSize, walks[k]);
  for (std::thread& t : threads) t.join();

  uint64_t objects = 0;
  for (size_t k = 0; k < walks.size(); ++k) {
    const Part& part = walks[k];
    const bool joined = k + 1 == walks.size() || part.reached == part.to;
    if (!part.read || !joined) return position;
    objects += part.objects;
  }
  if (objects > budget) return position;
  file.AddToObjectBudget(objects);
  append(records, walks);
  return walks.back().reached;
}

}  // namespace vorlan::mp4
