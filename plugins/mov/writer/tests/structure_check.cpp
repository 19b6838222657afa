/*
 * Walks the boxes of a movie file and checks that its sample tables agree with each other and with
 * the file's size. Walk descends through the container boxes, and table fills the current track's
 * counts and offsets from the children of stbl. finishTrack then combines the tables, which it can
 * do only when the whole track has been read, since they may come in any order. checkMovie
 * compares the totals last. Faults are collected as text in the layout's problems, so one run can
 * report several.
 */
#include "structure_check.h"

#include <fstream>
#include <set>

namespace movwritertest {

namespace {

struct Reader {
  std::ifstream in;
  uint64_t size = 0;
  std::vector<uint8_t> read(uint64_t at, uint64_t n) {
    std::vector<uint8_t> b(n);
    // A short read leaves the stream in a failed state in which seeking and reading do nothing, so
    // it is cleared first. Bytes that could not be read stay zero.
    in.clear();
    in.seekg(std::streamoff(at));
    in.read(reinterpret_cast<char*>(b.data()), std::streamsize(n));
    return b;
  }
};

// Reads n bytes, at most 8, most significant first: 00 00 01 02 gives 258.
uint64_t be(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

std::string typeOf(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), 4); }

// In these boxes the children start right after the 8-byte header, as walk assumes. stsd and dref
// have other fields before their children, so they must not be added here.
const std::set<std::string> kContainers = {"moov", "trak", "mdia", "minf", "stbl", "dinf", "edts", "udta", "gmhd"};

struct Walk {
  Reader& r;
  MovieLayout& layout;
  TrackTables* track = nullptr;
  std::vector<std::pair<uint32_t, uint32_t>> stsc;  // first chunk, samples
  // Stays empty when stsz gives one size for all samples; fixedSize is then not zero.
  std::vector<uint32_t> sizes;
  uint32_t fixedSize = 0;

  void problem(const std::string& text) { layout.problems.push_back(text); }

  void finishTrack() {
    if (track == nullptr) return;
    TrackTables& t = *track;
    for (size_t i = 0; i < stsc.size(); ++i) {
      // An stsc entry holds until the chunk before the next entry, the last one until the final
      // chunk. With 5 chunks and entries (1, 10) and (4, 3), chunks 1 to 3 give 30 samples and
      // chunks 4 and 5 give 6, in total 36.
      const uint64_t last = i + 1 < stsc.size() ? stsc[i + 1].first - 1 : t.chunks;
      // An entry that starts past the final chunk would make the unsigned subtraction below wrap.
      if (last + 1 < stsc[i].first) continue;
      t.stscSamples += (last + 1 - stsc[i].first) * stsc[i].second;
    }
    // Bytes of each chunk from the sample sizes.
    uint64_t sample = 0;
    for (uint64_t c = 1; c <= t.chunks; ++c) {
      uint32_t perChunk = 0;
      for (const auto& e : stsc) {
        // Later entries overwrite earlier ones, so the last entry starting at or before chunk c
        // decides.
        if (e.first <= c) perChunk = e.second;
      }
      uint64_t bytes = 0;
      for (uint32_t i = 0; i < perChunk && sample < t.samples; ++i, ++sample) {
        bytes += fixedSize != 0 ? fixedSize : sizes[sample];
      }
      t.chunkBytes.push_back(bytes);
    }
    // These belong to one track and must be empty before the next track's tables are read.
    stsc.clear();
    sizes.clear();
    fixedSize = 0;
  }

  void table(const std::string& type, const std::vector<uint8_t>& b) {
    if (track == nullptr || b.size() < 16) return;
    const uint8_t* p = b.data() + 8;
    const uint64_t count = be(p + 4, 4);
    // Both mismatches are reported, but only a table too long for its box is refused; one with
    // spare bytes is still read. Two stts entries need 16 + 2 * 8 = 32 bytes.
    auto fits = [&](uint64_t fixed, uint64_t entry) {
      if (fixed + count * entry > b.size()) problem(type + " count " + std::to_string(count) + " past its box");
      // A table ends with its last entry; room kept for later entries is a
      // free box of its own, never bytes inside the table.
      if (fixed + count * entry < b.size()) {
        problem(type + " of " + std::to_string(count) + " entries in " + std::to_string(b.size()) + " bytes");
      }
      return fixed + count * entry <= b.size();
    };
    // stsz has the common sample size where the other tables have their count, and its own count 4
    // bytes later, so fits cannot be used.
    if (type == "stsz") {
      fixedSize = uint32_t(be(p + 4, 4));
      track->samples = be(p + 8, 4);
      if (fixedSize == 0 && 20 + track->samples * 4 <= b.size()) {
        for (uint64_t i = 0; i < track->samples; ++i) sizes.push_back(uint32_t(be(b.data() + 20 + 4 * i, 4)));
      } else if (fixedSize == 0) {
        problem("stsz count past its box");
      }
    } else if (type == "stsc" && fits(16, 12)) {
      for (uint64_t i = 0; i < count; ++i) {
        stsc.emplace_back(uint32_t(be(b.data() + 16 + 12 * i, 4)), uint32_t(be(b.data() + 20 + 12 * i, 4)));
      }
    } else if ((type == "co64" || type == "stco") && fits(16, type == "co64" ? 8 : 4)) {
      const int width = type == "co64" ? 8 : 4;
      track->wideOffsets = width == 8;
      track->chunks = count;
      for (uint64_t i = 0; i < count; ++i) track->offsets.push_back(be(b.data() + 16 + width * i, width));
    } else if (type == "stts" && fits(16, 8)) {
      for (uint64_t i = 0; i < count; ++i) track->sttsSamples += be(b.data() + 16 + 8 * i, 4);
    } else if (type == "stss" && fits(16, 4)) {
      track->syncSamples = count;
    } else if (type == "stps") {
      // Only the size check matters here; no count is kept.
      fits(16, 4);
    } else if (type == "ctts" && fits(16, 8)) {
      for (uint64_t i = 0; i < count; ++i) track->cttsSamples += be(b.data() + 16 + 8 * i, 4);
    } else if (type == "sdtp") {
      // sdtp has one byte per sample and no count, so the count is the box size less 12 bytes of
      // header, version and flags.
      track->sdtpSamples = b.size() - 12;
    }
  }

  void walk(uint64_t from, uint64_t to, const std::string& parent, int depth) {
    uint64_t at = from;
    while (at + 8 <= to) {
      const auto h = r.read(at, 8);
      uint64_t size = be(h.data(), 4);
      const std::string type = typeOf(h.data() + 4);
      if (depth == 0) layout.topLevel.push_back(type);
      // A size of 0 means the box runs to the end of the file, which is accepted at the top level
      // only.
      if (size == 0 && depth == 0) size = to - at;
      if (size < 8 || at + size > to) {
        problem(type + " at " + std::to_string(at) + " of size " + std::to_string(size) + " passes its parent " +
                parent);
        return;
      }
      if (type == "mdat") layout.mdatData = at + 8;
      if (type == "trak") {
        // The previous track is settled before emplace_back, which may move the tracks and leave
        // the old pointer dangling.
        finishTrack();
        layout.tracks.emplace_back();
        track = &layout.tracks.back();
      }
      if (type == "hdlr" && parent == "mdia" && track != nullptr) {
        const auto b = r.read(at, size);
        // The handler type follows 8 bytes of header, 4 of version and flags and 4 of another
        // field. The parent test leaves out a QuickTime hdlr inside minf.
        track->handler = typeOf(b.data() + 16);
      }
      if (parent == "stbl") table(type, r.read(at, size));
      if (kContainers.count(type) != 0 && !(type == "udta" && parent == "moov")) walk(at + 8, at + size, type, depth + 1);
      at += size;
    }
    // Fewer than 8 bytes remain, too few for another box header.
    if (at != to && depth > 0) problem("children of " + parent + " leave " + std::to_string(to - at) + " bytes");
  }
};

}  // namespace

MovieLayout checkMovie(const std::filesystem::path& file) {
  MovieLayout layout;
  Reader r{std::ifstream(file, std::ios::binary), std::filesystem::file_size(file)};
  layout.fileSize = r.size;
  Walk w{r, layout};
  w.walk(0, r.size, "file", 0);
  // The last track has no trak after it to settle it, so that happens here, before the totals are
  // compared.
  w.finishTrack();
  for (const TrackTables& t : layout.tracks) {
    const std::string name = "track " + t.handler + ": ";
    if (t.samples != t.sttsSamples) w.problem(name + "stsz and stts disagree");
    if (t.samples != t.stscSamples) w.problem(name + "stsz and stsc disagree");
    // A ctts total of 0 counts as no table, since that table is optional.
    if (t.cttsSamples != 0 && t.cttsSamples != t.samples) w.problem(name + "ctts and stsz disagree");
    if (t.sdtpSamples != 0 && t.sdtpSamples < t.samples) w.problem(name + "sdtp shorter than stsz");
    for (size_t c = 0; c < t.offsets.size(); ++c) {
      // chunkBytes has one entry per chunk in the order of offsets, so the same index serves both.
      if (t.offsets[c] < layout.mdatData || t.offsets[c] + t.chunkBytes[c] > layout.fileSize) {
        w.problem(name + "chunk " + std::to_string(c + 1) + " outside the media data");
      }
    }
  }
  return layout;
}

}  // namespace movwritertest
