// The copy of a movie box with the edit's changes: one recursive walk over
// the source bytes. Boxes no setting reaches are copied byte for byte; the
// boxes on the way to a change keep their own headers and fixed fields, and
// children that the source lacks are added behind the existing ones.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>

#include "box_view.h"
#include "edit_settings.h"
#include "metadata_items.h"

namespace vorlan::moveditor {

namespace {

enum TrackKind { kNoTrack = 0, kVideo = 1, kSound = 2, kCaptions = 3, kTimecode = 4, kOtherTrack = -1 };

// Bytes before the children of a box, behind its header.
constexpr size_t kStsdFixed = 8;
constexpr size_t kVideoEntryFixed = 78;
constexpr size_t kTmcdEntryFixed = 26;

// What a setting does to one child box: nothing (the source box stays and
// none is added), remove it, or write these bytes in its place.
struct Replacement {
  enum { kKeep, kRemove, kWrite } action = kKeep;
  std::vector<uint8_t> bytes;
  static Replacement keep() { return {}; }
  static Replacement remove() { return {kRemove, {}}; }
  static Replacement write(Output&& out) { return {kWrite, std::move(out.bytes)}; }
};

using ChildRule = std::function<Replacement(uint32_t type)>;

Output box(uint32_t type) {
  Output out;
  out.open(type);
  return out;
}

// 'pasp' presets and 'fiel' layouts of the engine's codes.
const std::map<int32_t, std::array<uint32_t, 2>>& aspectPresets() {
  static const std::map<int32_t, std::array<uint32_t, 2>> t = {
      {1, {8, 9}},   {2, {10, 11}}, {3, {1, 1}},   {4, {59, 54}}, {5, {32, 27}}, {6, {40, 33}},
      {7, {4, 3}},   {8, {118, 81}}, {9, {15, 10}}, {10, {16, 9}}, {11, {2, 1}}};
  return t;
}
const std::map<int32_t, std::array<uint8_t, 2>>& fieldLayouts() {
  static const std::map<int32_t, std::array<uint8_t, 2>> t = {
      {0, {1, 0}}, {1, {2, 1}}, {6, {2, 6}}, {9, {2, 9}}, {14, {2, 14}}};
  return t;
}
const std::map<int32_t, std::array<uint16_t, 8>>& masteringPresets() {
  static const std::map<int32_t, std::array<uint16_t, 8>> t = {
      {2, {15000, 30000, 7500, 3000, 32000, 16500, 15635, 16450}},
      {3, {8500, 39850, 6550, 2300, 35400, 14600, 15635, 16450}},
      {4, {13250, 34500, 7500, 3000, 34000, 16000, 15700, 17550}},
      {5, {13250, 34500, 7500, 3000, 34000, 16000, 15635, 16450}}};
  return t;
}

void fraction(Output& out, int32_t value) {
  if (value % 2 != 0) {
    out.u32(uint32_t(value));
    out.u32(2);
  } else {
    out.u32(uint32_t(value / 2));
    out.u32(1);
  }
}

// The picture description boxes of the first video sample entry.
Replacement videoChild(const EditSettings& s, uint32_t type) {
  switch (type) {
    case code("colr"): {
      if (!s.colour) break;
      if (s.colour->remove) return Replacement::remove();
      const auto& c = s.colour->value;
      if (c[0] == 0 || c[1] == 0 || c[2] == 0) break;
      Output out = box(type);
      out.u32(code("nclc"));
      out.u16(c[0]);
      out.u16(c[1]);
      out.u16(c[2]);
      out.close(0);
      return Replacement::write(std::move(out));
    }
    case code("ACLR"): {
      if (!s.colourRange || *s.colourRange == -1) break;
      Output out = box(type);
      out.u32(code("ACLR"));
      out.u32(1);
      out.u32(uint32_t(*s.colourRange));
      out.u32(0);
      out.close(0);
      return Replacement::write(std::move(out));
    }
    case code("fiel"): {
      if (!s.fieldLayout) break;
      if (*s.fieldLayout == -1) return Replacement::remove();
      auto it = fieldLayouts().find(*s.fieldLayout);
      if (it == fieldLayouts().end()) break;
      Output out = box(type);
      out.u8(it->second[0]);
      out.u8(it->second[1]);
      out.close(0);
      return Replacement::write(std::move(out));
    }
    case code("gama"): {
      if (!s.gamma) break;
      if (s.gamma->remove) return Replacement::remove();
      // A signed 16.16 value: a gamma past it, or no finite number, is
      // refused rather than written wrapped.
      const double gamma = s.gamma->value;
      if (!std::isfinite(gamma) || gamma < -32768.0 || gamma >= 32768.0)
        throw EditError("gamma " + std::to_string(gamma) + " past its 16.16 field", kStatusUnsupportedValue);
      Output out = box(type);
      out.u32(uint32_t(int32_t(std::trunc(gamma * 65536.0))));
      out.close(0);
      return Replacement::write(std::move(out));
    }
    case code("pasp"): {
      if (!s.pixelAspect) break;
      if (*s.pixelAspect == 0) return Replacement::remove();
      auto it = aspectPresets().find(*s.pixelAspect);
      if (it == aspectPresets().end()) break;
      Output out = box(type);
      out.u32(it->second[0]);
      out.u32(it->second[1]);
      out.close(0);
      return Replacement::write(std::move(out));
    }
    case code("clap"): {
      if (!s.padding) break;
      if (s.padding->remove) return Replacement::remove();
      const auto& p = s.padding->value;  // left, right, top, bottom
      // Counted in 64 bits: the box's sizes and offsets are 32-bit values,
      // and a padding that leaves no picture, or whose sums those cannot
      // hold, is refused rather than written wrapped.
      const int64_t width = int64_t{s.frameWidth} - p[0] - p[1], height = int64_t{s.frameHeight} - p[2] - p[3];
      const int64_t across = int64_t{p[0]} - p[1], down = int64_t{p[2]} - p[3];
      const auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
      if (width <= 0 || height <= 0 || !fits(width) || !fits(height) || !fits(across) || !fits(down))
        throw EditError("padding " + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " +
                            std::to_string(p[2]) + ", " + std::to_string(p[3]) + " leaves no clean aperture of a " +
                            std::to_string(s.frameWidth) + " x " + std::to_string(s.frameHeight) + " picture",
                        kStatusUnsupportedValue);
      Output out = box(type);
      out.u32(uint32_t(width));
      out.u32(1);
      out.u32(uint32_t(height));
      out.u32(1);
      fraction(out, int32_t(across));
      fraction(out, int32_t(down));
      out.close(0);
      return Replacement::write(std::move(out));
    }
    case code("clli"): {
      if (!s.contentLight) break;
      if (s.contentLight->remove) return Replacement::remove();
      Output out = box(type);
      out.u16(s.contentLight->value[0]);
      out.u16(s.contentLight->value[1]);
      out.close(0);
      return Replacement::write(std::move(out));
    }
    case code("mdcv"): {
      if (!s.mastering) break;
      const Mastering& m = *s.mastering;
      if (m.preset == -1) return Replacement::remove();
      std::array<uint16_t, 8> xy{};
      if (m.preset == 1) {
        std::copy(m.primaries.begin(), m.primaries.end(), xy.begin());
        xy[6] = m.whitePoint[0];
        xy[7] = m.whitePoint[1];
      } else if (auto it = masteringPresets().find(m.preset); it != masteringPresets().end()) {
        xy = it->second;
      }
      Output out = box(type);
      for (uint16_t v : xy) out.u16(v);
      out.u32(m.maxLuminance);
      out.u32(m.minLuminance);
      out.close(0);
      return Replacement::write(std::move(out));
    }
    default: break;
  }
  return Replacement::keep();
}

// The order in which missing picture boxes are added.
constexpr uint32_t kVideoChildren[] = {code("colr"), code("ACLR"), code("fiel"), code("gama"),
                                        code("pasp"), code("clap"), code("clli"), code("mdcv")};

Replacement channelLayout(const std::vector<int32_t>& labels) {
  if (labels.empty()) return Replacement::remove();
  Output out = box(code("chan"));
  out.u32(0);
  out.u32(0);
  out.u32(0);
  out.u32(uint32_t(labels.size()));
  for (int32_t label : labels) {
    out.u32(uint32_t(label));
    for (int i = 0; i < 4; ++i) out.u32(0);
  }
  out.close(0);
  return Replacement::write(std::move(out));
}

// A text box: 'name' of a sound track holds the bare bytes; the tape name of
// a time-code entry and the user-data items carry a length and a language.
Replacement textBox(uint32_t type, const std::string& text, bool counted) {
  if (text.empty()) return Replacement::remove();
  Output out = box(type);
  if (counted) {
    // The count is 16 bits: a longer text cannot be told as one.
    if (text.size() > 0xFFFF)
      throw EditError("a text of " + std::to_string(text.size()) + " bytes is longer than a '" + codeText(type) +
                      "' box holds",
                      kStatusUnsupportedValue);
    out.u16(uint16_t(text.size()));
    out.u16(0);
  }
  out.append(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  out.close(0);
  return Replacement::write(std::move(out));
}

class Walk {
 public:
  Walk(const std::vector<uint8_t>& src, const EditSettings& s) : src_(src), s_(s) {}

  std::vector<uint8_t> run() {
    const std::vector<Box> top = childBoxes(src_, 0, src_.size());
    if (top.size() != 1 || top[0].type != code("moov")) throw EditError("the movie box is not one 'moov' box");
    if (!s_.any()) return src_;
    Output out;
    movie(top[0], out);
    return std::move(out.bytes);
  }

 private:
  // Copies a box with its header and fixed fields, each child through rule
  // (or verbatim), then the added children, then any bytes after the last
  // child, and patches the size.
  void container(const Box& b, size_t fixed, Output& out, const std::function<void(const Box&, Output&)>& child,
                 const std::function<void(Output&)>& add) {
    if (b.header + fixed > b.size) throw EditError("atom " + codeText(b.type) + " too short for its fields");
    const size_t start = out.bytes.size();
    out.append(&src_[b.offset], b.header + fixed);
    const std::vector<Box> kids = childBoxes(src_, b.body() + fixed, b.end());
    for (const Box& k : kids) child(k, out);
    if (add) add(out);
    const size_t tail = kids.empty() ? b.body() + fixed : kids.back().end();
    out.append(&src_[tail], b.end() - tail);
    const uint64_t n = out.bytes.size() - start;
    if (b.header == 16) {
      putBe64(&out.bytes[start + 8], n);
    } else {
      if (n > 0xFFFFFFFFu) throw EditError("atom " + codeText(b.type) + " grew past 4 GiB");
      putBe32(&out.bytes[start], uint32_t(n));
    }
  }

  void verbatim(const Box& b, Output& out) { out.append(&src_[b.offset], b.size); }

  // Children by rule; the rule's codes that the source lacks are added in
  // the order given.
  void withRule(const Box& b, size_t fixed, Output& out, const ChildRule& rule, const std::vector<uint32_t>& order) {
    std::set<uint32_t> seen;
    container(
        b, fixed, out,
        [&](const Box& k, Output& o) {
          const Replacement r = seen.count(k.type) ? Replacement::keep() : rule(k.type);
          seen.insert(k.type);
          if (r.action == Replacement::kWrite) o.append(r.bytes);
          else if (r.action == Replacement::kKeep) verbatim(k, o);
        },
        [&](Output& o) {
          for (uint32_t type : order) {
            if (seen.count(type)) continue;
            const Replacement r = rule(type);
            if (r.action == Replacement::kWrite) o.append(r.bytes);
          }
        });
  }

  const Box* find(const std::vector<Box>& boxes, uint32_t type) {
    for (const Box& b : boxes)
      if (b.type == type) return &b;
    return nullptr;
  }

  TrackKind kindOf(const Box& trak) {
    const std::vector<Box> kids = childBoxes(src_, trak.body(), trak.end());
    const Box* mdia = find(kids, code("mdia"));
    if (!mdia) return kOtherTrack;
    const std::vector<Box> media = childBoxes(src_, mdia->body(), mdia->end());
    const Box* hdlr = find(media, code("hdlr"));
    if (!hdlr || hdlr->size < hdlr->header + 12) return kOtherTrack;
    switch (be32(&src_[hdlr->body() + 8])) {
      case code("vide"): return kVideo;
      case code("soun"): return kSound;
      case code("tmcd"): return kTimecode;
      case code("clcp"): return kCaptions;
      default: return kOtherTrack;
    }
  }

  // The movie's children; with a new sound-track order they are regrouped:
  // 'mvhd', video tracks, the kept sound tracks in their new order, caption,
  // time-code and other tracks, the other boxes, then the added boxes.
  void movie(const Box& moov, Output& out) {
    bool haveMeta = false, haveUdta = false;
    auto copyChild = [&](const Box& k, Output& o) {
      if (k.type == code("trak")) return track(k, o);
      if (k.type == code("mvhd") && (s_.retime || s_.addedTrackId != 0)) return movieHeader(k, o);
      if (k.type == code("meta") && !s_.movieItems.empty() && !haveMeta) {
        haveMeta = true;
        return writeMeta(&k, o);
      }
      if (k.type == code("udta") && !haveUdta && !userDataTexts().empty()) {
        haveUdta = true;
        return userData(k, o);
      }
      verbatim(k, o);
    };
    const bool regroup = !s_.trackOrder.empty();
    std::map<int, std::vector<std::vector<uint8_t>>> groups;  // by group, in source order
    std::map<int32_t, std::vector<uint8_t>> sound;            // kept sound tracks by new place
    std::vector<std::vector<uint8_t>> unordered;               // sound tracks the order does not name
    container(
        moov, 0, out,
        [&](const Box& k, Output& o) {
          if (!regroup) return copyChild(k, o);
          Output one;
          const TrackKind kind = k.type == code("trak") && k.size > 8 ? kindOf(k) : kNoTrack;
          copyChild(k, one);
          if (k.type == code("mvhd")) return o.append(one.bytes);
          if (kind == kSound) {
            const size_t i = size_t(audioIndex_);
            if (i >= s_.trackOrder.size()) return unordered.push_back(std::move(one.bytes));
            const int32_t place = s_.trackOrder[i];
            // A removed track is dropped; a place given twice keeps the first.
            if (place >= 0 && !sound.count(place)) sound[place] = std::move(one.bytes);
            return;
          }
          const int group = k.type != code("trak") ? 6 : kind == kVideo ? 1 : kind == kCaptions ? 3
                                                         : kind == kTimecode ? 4 : 5;
          groups[group].push_back(std::move(one.bytes));
        },
        [&](Output& o) {
          auto emit = [&](int group) {
            for (const auto& bytes : groups[group]) o.append(bytes);
          };
          if (regroup) {
            emit(1);
            for (const auto& [place, bytes] : sound) o.append(bytes);
            for (const auto& bytes : unordered) o.append(bytes);
            for (int group : {3, 4, 5, 6}) emit(group);
          }
          o.append(s_.addedTrack);
          if (!s_.movieItems.empty() && !haveMeta) writeMeta(nullptr, o);
          if (!haveUdta && hasUserDataToAdd()) {
            Output u = box(code("udta"));
            for (const auto& [type, text] : userDataTexts())
              if (!text.empty()) u.append(textBox(type, text, true).bytes);
            u.close(0);
            o.append(u.bytes);
          }
        });
  }

  void track(const Box& trak, Output& out) {
    if (trak.size == 8) return;  // an empty track box is dropped
    const TrackKind kind = kindOf(trak);
    if (kind == kSound) ++audioIndex_;
    if (kind == kTimecode && s_.removeTimecodeTracks) return;
    retimed_ = s_.retime && ((kind == kVideo && !videoDone_) || (kind == kTimecode && !timecodeDone_));
    const bool edits = (kind == kVideo && !videoDone_) || (kind == kSound && soundEdits()) ||
                       (kind == kTimecode && !timecodeDone_ && s_.tapeName) || s_.retime ||
                       s_.trackItems.count({kind, kind == kSound ? audioIndex_ : -1});
    if (!edits) return verbatim(trak, out);
    kind_ = kind;
    reorderTicks_ = retimed_ && kind == kVideo ? reorderedFrameTicks(trak) : 0;
    // The track's user data: the sound track's name (bare bytes) and the
    // texts that mirror its metadata items; its own 'meta' box.
    const auto name = kind == kSound ? s_.audioTrackNames.find(audioIndex_) : s_.audioTrackNames.end();
    const auto items = s_.trackItems.find({kind, kind == kSound ? audioIndex_ : -1});
    const bool hasItems = items != s_.trackItems.end();
    std::map<uint32_t, std::string> texts;
    if (hasItems) texts = userDataMirror(items->second);
    std::vector<uint32_t> order;
    if (name != s_.audioTrackNames.end()) order.push_back(code("name"));
    for (const auto& [type, text] : texts) order.push_back(type);
    const ChildRule userRule = [&](uint32_t t) {
      if (t == code("name") && name != s_.audioTrackNames.end()) return textBox(t, name->second, false);
      auto it = texts.find(t);
      return it == texts.end() ? Replacement::keep() : textBox(t, it->second, true);
    };
    bool haveUdta = false, haveTapt = false, haveMeta = false;
    container(
        trak, 0, out,
        [&](const Box& k, Output& o) {
          if (k.type == code("mdia")) return walkTo(k, o);
          if (k.type == code("tkhd") && s_.retime) return trackHeader(k, o);
          if (k.type == code("tapt") && kind == kVideo && !videoDone_ && s_.aperture && !haveTapt) {
            haveTapt = true;
            return trackAperture(&k, o);
          }
          if (k.type == code("edts") && s_.retime)
            return container(
                k, 0, o, [&](const Box& e, Output& eo) { e.type == code("elst") ? editList(e, eo) : verbatim(e, eo); },
                nullptr);
          if (k.type == code("udta") && !order.empty() && !haveUdta) {
            haveUdta = true;
            return withRule(k, 0, o, userRule, order);
          }
          if (k.type == code("meta") && hasItems && !haveMeta) {
            haveMeta = true;
            return writeMeta(&k, o, items->second);
          }
          verbatim(k, o);
        },
        [&](Output& o) {
          if (kind == kVideo && !videoDone_ && s_.aperture && !haveTapt) trackAperture(nullptr, o);
          if (hasItems && !haveMeta) writeMeta(nullptr, o, items->second);
          if (haveUdta) return;
          Output u = box(code("udta"));
          for (uint32_t type : order) {
            const Replacement r = userRule(type);
            if (r.action == Replacement::kWrite) u.append(r.bytes);
          }
          u.close(0);
          if (u.bytes.size() > 8) o.append(u.bytes);
        });
    if (kind == kVideo) videoDone_ = true;
    if (kind == kTimecode) timecodeDone_ = true;
  }

  bool soundEdits() const {
    return s_.audioLabels.count(audioIndex_) || s_.audioTrackNames.count(audioIndex_) ||
           s_.audioLanguages.count(audioIndex_);
  }

  // mdia, minf, stbl and stsd on the way to the sample entry; mdhd for the
  // language of a sound track.
  void walkTo(const Box& b, Output& out) {
    container(
        b, 0, out,
        [&](const Box& k, Output& o) {
          switch (k.type) {
            case code("minf"):
            case code("stbl"): return walkTo(k, o);
            case code("stsd"): return sampleDescriptions(k, o);
            case code("mdhd"): return mediaHeader(k, o);
            case code("stts"): return retimed_ ? timeToSample(k, o) : verbatim(k, o);
            case code("ctts"): return reorderTicks_ ? compositionOffsets(k, o) : verbatim(k, o);
            case code("cslg"): return reorderTicks_ ? compositionShifts(k, o) : verbatim(k, o);
            default: return verbatim(k, o);
          }
        },
        nullptr);
  }

  // The track aperture modes of the video track: clean, production and
  // encoded dimensions as 16.16 values, or no 'tapt' at all.
  void trackAperture(const Box* source, Output& out) {
    const BoxChange<std::array<float, 6>>& a = *s_.aperture;
    if (a.remove) return;
    // Unsigned 16.16 values: a dimension below 0, past the field or no
    // finite number is refused rather than written wrapped.
    for (const float v : a.value)
      if (!std::isfinite(v) || v < 0.0f || v >= 65536.0f)
        throw EditError("aperture dimension " + std::to_string(v) + " past its 16.16 field", kStatusUnsupportedValue);
    auto entry = [&](uint32_t type, float w, float h) {
      Output e = box(type);
      e.u32(0);
      for (float v : {w, h}) {
        const float whole = std::trunc(v);
        e.u16(uint16_t(int32_t(whole)));
        e.u16(uint16_t(int32_t((v - whole) * 65536.0f)));
      }
      e.close(0);
      return Replacement::write(std::move(e));
    };
    const ChildRule rule = [&](uint32_t t) {
      if (t == code("clef")) return entry(t, a.value[0], a.value[1]);
      if (t == code("prof")) return entry(t, a.value[2], a.value[3]);
      if (t == code("enof")) return entry(t, a.value[4], a.value[5]);
      return Replacement::keep();
    };
    const std::vector<uint32_t> order = {code("clef"), code("prof"), code("enof")};
    if (source) return withRule(*source, 0, out, rule, order);
    Output t = box(code("tapt"));
    for (uint32_t type : order) t.append(rule(type).bytes);
    t.close(0);
    out.append(t.bytes);
  }

  // Patches a verbatim copy of a box: fields at offsets of its body.
  template <typename Patch>
  void patched(const Box& b, Output& out, size_t need, Patch patch) {
    if (b.size < b.header + need) throw EditError("atom " + codeText(b.type) + " too short for its fields");
    const size_t start = out.bytes.size();
    verbatim(b, out);
    patch(&out.bytes[start + b.header], src_[b.body()] == 1);
  }
  static void putTime(uint8_t* p, bool wide, uint64_t v) {
    if (wide) putBe64(p, v);
    else putBe32(p, uint32_t(v));
  }
  static uint64_t getTime(const uint8_t* p, bool wide) { return wide ? be64(p) : be32(p); }
  uint64_t carried(uint64_t duration) const {
    return s_.retime->oldMovieScale == 0 ? duration
                                         : duration * s_.retime->timeScale / s_.retime->oldMovieScale;
  }

  // Version 1 boxes carry 64-bit times: their fields lie further on.
  void movieHeader(const Box& b, Output& out) {
    patched(b, out, 20, [&](uint8_t* p, bool wide) {
      if (wide && b.size < b.header + 32) throw EditError("movie header too short");
      if (s_.retime) {
        putBe32(p + (wide ? 20 : 12), s_.retime->timeScale);
        putTime(p + (wide ? 24 : 16), wide, s_.retime->presented());
      }
      // An added track takes an id, which the next track must not take again.
      const size_t next = wide ? 108 : 96;
      if (s_.addedTrackId != 0 && b.size >= b.header + next + 4 && be32(p + next) <= s_.addedTrackId)
        putBe32(p + next, s_.addedTrackId + 1);
    });
  }
  void trackHeader(const Box& b, Output& out) {
    patched(b, out, 24, [&](uint8_t* p, bool wide) {
      if (wide && b.size < b.header + 36) throw EditError("track header too short");
      uint8_t* at = p + (wide ? 28 : 20);
      putTime(at, wide, retimed_ ? s_.retime->presented() : carried(getTime(at, wide)));
    });
  }
  void editList(const Box& b, Output& out) {
    patched(b, out, 8, [&](uint8_t* p, bool wide) {
      const uint32_t count = be32(p + 4);
      const size_t entry = wide ? 20 : 12;
      const Retime& r = *s_.retime;
      // Several edits of the picture (a lead-in, cuts) keep their frames.
      const bool byFrames = retimed_ && count != 1 && kind_ == kVideo && r.oldFrameTicks != 0 && r.oldMediaScale != 0 &&
                            r.oldMovieScale != 0;
      if (retimed_ && count != 1 && !byFrames)
        throw EditError("Elst Atom Exception:number of entries is unsupported and equils " + std::to_string(count));
      if (uint64_t(count) * entry > b.size - b.header - 8) throw EditError("edit list counts past its box");
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t* at = p + 8 + i * entry;
        if (!retimed_) {
          putTime(at, wide, carried(getTime(at, wide)));
        } else if (!byFrames) {
          // The time code runs through the picture's lead-in too.
          putTime(at, wide, kind_ == kTimecode ? r.presented() : r.duration);
          // The edit still starts at the first presented picture.
          uint8_t* media = at + (wide ? 8 : 4);
          const uint64_t time = getTime(media, wide);
          if (reorderTicks_ && time != (wide ? UINT64_MAX : 0xFFFFFFFFu))
            putTime(media, wide, uint64_t(std::min<int64_t>(reordered(int64_t(time)), wide ? INT64_MAX : INT32_MAX)));
        } else {
          const unsigned __int128 frame = (unsigned __int128)r.oldMovieScale * r.oldFrameTicks;
          const unsigned __int128 segment = (unsigned __int128)getTime(at, wide) * r.oldMediaScale;
          putTime(at, wide, uint64_t(std::min<unsigned __int128>((segment + frame / 2) / frame * r.denominator, UINT32_MAX)));
          uint8_t* media = at + (wide ? 8 : 4);
          const uint64_t time = getTime(media, wide);
          if (time != (wide ? UINT64_MAX : 0xFFFFFFFFu))  // not an empty edit
            putTime(media, wide, std::min<uint64_t>((time + r.oldFrameTicks / 2) / r.oldFrameTicks * r.denominator, INT32_MAX));
        }
      }
    });
  }
  // A picture track with composition offsets whose one-entry 'stts' takes the
  // new frame duration: its source frame duration, else 0. The offsets, the
  // edit's media time and the 'cslg' shifts then count in frames of the new
  // duration too, so that each picture keeps its place in the presentation.
  uint32_t reorderedFrameTicks(const Box& trak) const {
    const auto child = [&](const Box& parent, uint32_t type) -> std::optional<Box> {
      for (const Box& k : childBoxes(src_, parent.body(), parent.end()))
        if (k.type == type) return k;
      return std::nullopt;
    };
    std::optional<Box> b = child(trak, code("mdia"));
    if (b) b = child(*b, code("minf"));
    if (b) b = child(*b, code("stbl"));
    if (!b || !child(*b, code("ctts"))) return 0;
    const std::optional<Box> stts = child(*b, code("stts"));
    if (!stts || stts->size < stts->header + 16 || be32(&src_[stts->body() + 4]) != 1) return 0;
    return be32(&src_[stts->body() + 12]);
  }
  // A time of the source picture track in the new frame duration, to the
  // nearest tick.
  int64_t reordered(int64_t ticks) const {
    const unsigned __int128 magnitude = ticks < 0 ? 0 - uint64_t(ticks) : uint64_t(ticks);
    const unsigned __int128 whole = (magnitude * s_.retime->denominator + reorderTicks_ / 2) / reorderTicks_;
    const int64_t v = int64_t(std::min<unsigned __int128>(whole, INT64_MAX));
    return ticks < 0 ? -v : v;
  }
  static uint32_t reorderedBits(int64_t v) {
    return uint32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  }
  // Offsets are read as signed, as players do also for version 0.
  void compositionOffsets(const Box& b, Output& out) {
    patched(b, out, 8, [&](uint8_t* p, bool) {
      const uint32_t count = be32(p + 4);
      if (uint64_t(count) * 8 > b.size - b.header - 8) throw EditError("composition offsets count past their box");
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t* at = p + 8 + i * 8 + 4;
        putBe32(at, reorderedBits(reordered(int32_t(be32(at)))));
      }
    });
  }
  // The five signed shifts and times, 32-bit in version 0, 64-bit in 1.
  void compositionShifts(const Box& b, Output& out) {
    const bool wide = b.size > b.header && src_[b.body()] == 1;
    patched(b, out, wide ? 44 : 24, [&](uint8_t* p, bool) {
      for (int i = 0; i < 5; ++i) {
        uint8_t* at = p + 4 + i * (wide ? 8 : 4);
        if (wide) putBe64(at, uint64_t(reordered(int64_t(be64(at)))));
        else putBe32(at, reorderedBits(reordered(int32_t(be32(at)))));
      }
    });
  }

  void timeToSample(const Box& b, Output& out) {
    patched(b, out, 8, [&](uint8_t* p, bool) {
      if (be32(p + 4) == 1 && b.size >= b.header + 16) putBe32(p + 12, s_.retime->denominator);
    });
  }

  void mediaHeader(const Box& b, Output& out) {
    if (retimed_) {
      return patched(b, out, 20, [&](uint8_t* p, bool wide) {
        if (wide && b.size < b.header + 32) throw EditError("media header too short");
        putBe32(p + (wide ? 20 : 12), s_.retime->timeScale);
        putTime(p + (wide ? 24 : 16), wide, s_.retime->duration);
      });
    }
    const auto language = kind_ == kSound ? s_.audioLanguages.find(audioIndex_) : s_.audioLanguages.end();
    if (language == s_.audioLanguages.end()) return verbatim(b, out);
    // Version 1 carries 64-bit times: the language moves 12 bytes on.
    const size_t at = b.body() + (src_[b.body()] == 1 ? 32 : 20);
    if (at + 2 > b.end()) throw EditError("media header too short for its language");
    const size_t start = out.bytes.size();
    verbatim(b, out);
    putBe16(&out.bytes[start + (at - b.offset)], language->second);
  }

  void sampleDescriptions(const Box& stsd, Output& out) {
    bool first = true;
    container(
        stsd, kStsdFixed, out,
        [&](const Box& entry, Output& o) {
          if (!first) return verbatim(entry, o);
          first = false;
          sampleEntry(entry, o);
        },
        nullptr);
  }

  void sampleEntry(const Box& entry, Output& out) {
    switch (kind_) {
      case kVideo:
        if (videoDone_) return verbatim(entry, out);
        return withRule(
            entry, kVideoEntryFixed, out, [&](uint32_t t) { return videoChild(s_, t); },
            {std::begin(kVideoChildren), std::end(kVideoChildren)});
      case kSound: {
        auto labels = s_.audioLabels.find(audioIndex_);
        if (labels == s_.audioLabels.end()) return verbatim(entry, out);
        if (entry.size < entry.header + 10) throw EditError("sound sample entry too short");
        const uint16_t version = be16(&src_[entry.body() + 8]);
        const size_t fixed = version == 2 ? 64 : version == 1 ? 44 : 28;
        const std::vector<int32_t> list = labels->second;
        return withRule(
            entry, fixed, out,
            [&](uint32_t t) { return t == code("chan") ? channelLayout(list) : Replacement::keep(); },
            {code("chan")});
      }
      case kTimecode: {
        if (entry.type != code("tmcd") || !(s_.tapeName || retimed_)) return verbatim(entry, out);
        if (retimed_) return timecodeEntry(entry, out);
        const std::string tape = *s_.tapeName;
        return withRule(
            entry, kTmcdEntryFixed, out,
            [&](uint32_t t) { return t == code("name") ? textBox(t, tape, true) : Replacement::keep(); },
            {code("name")});
      }
      default: return verbatim(entry, out);
    }
  }

  // The retimed 'tmcd' entry: its time scale, frame duration and frames per
  // second, its tape name when one is set.
  void timecodeEntry(const Box& entry, Output& out) {
    if (entry.size < entry.header + kTmcdEntryFixed) throw EditError("time-code entry too short");
    const uint32_t check = be32(&src_[entry.body() + 4]);
    if (check != 1) throw EditError("Tmcd Atom Exception:number of entries is unsupported and equils " +
                                    std::to_string(check));
    const size_t start = out.bytes.size();
    const std::optional<std::string> tape = s_.tapeName;
    if (tape) {
      withRule(
          entry, kTmcdEntryFixed, out,
          [&](uint32_t t) { return t == code("name") ? textBox(t, *tape, true) : Replacement::keep(); }, {code("name")});
    } else {
      verbatim(entry, out);
    }
    uint8_t* p = &out.bytes[start + entry.header];
    const Retime& r = *s_.retime;
    putBe32(p + 16, r.numerator);
    putBe32(p + 20, r.denominator);
    p[24] = uint8_t((r.numerator + r.denominator - 1) / r.denominator);
  }

  // The movie's user-data texts that mirror metadata items (type 1): the
  // text to write, or empty to remove the item.
  const std::map<uint32_t, std::string>& userDataTexts() {
    if (!udtaReady_) {
      udta_ = userDataMirror(s_.movieItems);
      udtaReady_ = true;
    }
    return udta_;
  }
  bool hasUserDataToAdd() {
    for (const auto& [type, text] : userDataTexts())
      if (!text.empty()) return true;
    return false;
  }

  void userData(const Box& udta, Output& out) {
    const auto& texts = userDataTexts();
    std::vector<uint32_t> order;
    for (const auto& [type, text] : texts) order.push_back(type);
    withRule(
        udta, 0, out,
        [&](uint32_t t) {
          auto it = texts.find(t);
          return it == texts.end() ? Replacement::keep() : textBox(t, it->second, true);
        },
        order);
  }

  void writeMeta(const Box* source, Output& out) { writeMeta(source, out, s_.movieItems); }
  void writeMeta(const Box* source, Output& out, const std::map<std::string, MetaValue>& items) {
    MetadataBox meta;
    if (source) meta.read(src_, *source);
    for (const auto& [key, value] : items) meta.set(key, value);
    out.append(meta.write());
  }

  const std::vector<uint8_t>& src_;
  const EditSettings& s_;
  int32_t audioIndex_ = -1;
  TrackKind kind_ = kNoTrack;
  bool videoDone_ = false, timecodeDone_ = false;
  bool retimed_ = false;  // the current track takes the new rate
  uint32_t reorderTicks_ = 0;  // its reordered pictures' source frame duration
  bool udtaReady_ = false;
  std::map<uint32_t, std::string> udta_;
};

}  // namespace

std::vector<uint8_t> copyMovie(const std::vector<uint8_t>& moov, const EditSettings& settings) {
  return Walk(moov, settings).run();
}

}  // namespace vorlan::moveditor
