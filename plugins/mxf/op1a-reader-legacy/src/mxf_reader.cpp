// The reader module of the legacy frame reader: open and close, the clip's
// rate and duration, the tracks string, the playout and source timecodes
// and the frame-level calls.
#include "mxf_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "mxf_internal.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/header_navigation.h"

namespace vorlan::op1a::legacy {

using mxf::MetadataSet;

// Defined here rather than in the header, which only forward-declares EssenceReaderData:
// destroying the unique_ptr to it needs the complete type.
EssenceReader::EssenceReader() = default;
EssenceReader::~EssenceReader() = default;

namespace {

constexpr uint8_t kTimecodeDef[16] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01,
                                      0x01, 0x03, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00};
constexpr uint8_t kAvidTimecodeDef[16] = {0x80, 0x7f, 0x00, 0x60, 0x08, 0x14, 0x3e, 0x6f,
                                          0x7f, 0x27, 0x5e, 0x81, 0x77, 0xe5, 0x11, 0xd2};
constexpr uint8_t kPictureDef[16] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01,
                                     0x01, 0x03, 0x02, 0x02, 0x01, 0x00, 0x00, 0x00};
constexpr uint8_t kSoundDef[16] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01,
                                   0x01, 0x03, 0x02, 0x02, 0x02, 0x00, 0x00, 0x00};
constexpr uint8_t kDataDef[16] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01,
                                  0x01, 0x03, 0x02, 0x02, 0x03, 0x00, 0x00, 0x00};
constexpr uint8_t kAvidPictureDef[16] = {0x80, 0x7d, 0x00, 0x60, 0x08, 0x14, 0x3e, 0x6f,
                                         0x6f, 0x3c, 0x8c, 0xe1, 0x6c, 0xef, 0x11, 0xd2};
constexpr uint8_t kAvidSoundDef[16] = {0x80, 0x7d, 0x00, 0x60, 0x08, 0x14, 0x3e, 0x6f,
                                       0x78, 0xe1, 0xeb, 0xe1, 0x6c, 0xef, 0x11, 0xd2};
// Only 14 bytes, as open_impl compares no more of the operational pattern label; its last two
// bytes may hold any value.
constexpr uint8_t kOp1aPrefix[14] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01,
                                     0x0d, 0x01, 0x02, 0x01, 0x01, 0x01};

// All 16 bytes count, so a label that differs in a single byte is a different definition.
bool is(const UL& ul, const uint8_t (&bytes)[16]) { return std::memcmp(ul.bytes.data(), bytes, 16) == 0; }

// Duration from one rate to another, rounded; left alone when either rate
// is not positive, the duration is negative or the result would be.
int64_t convert_length(Rational from, Rational to, int64_t length) {
  // For example, 48000 samples at 48000/1 become 25 frames at 25/1: 48000 * 25 / 48000 + 0.5 is
  // 25.5, cut to 25.
  if (length < 0 || from.numerator < 1 || from.denominator < 1 || to.numerator < 1 || to.denominator < 1) return length;
  // Worked out in double, since the products of a length and two rate terms could overflow 64-bit
  // integers.
  const double converted = static_cast<double>(length) * to.numerator * from.denominator /
                           (static_cast<double>(to.denominator) * from.numerator) + 0.5;
  // The limit lies just below 2^63; converting a double beyond the range of int64_t is undefined,
  // so the test must come before the cast.
  if (converted < 0 || converted > 9.2e18) return length;
  return static_cast<int64_t>(converted);
}

MetadataSet* segment_of(const MetadataSet& track) {
  return track.has("TrackSegment") ? track.getRef("TrackSegment") : nullptr;
}

// A track without a segment or a data definition counts as no timecode track, so the callers pass
// over it instead of failing.
int track_is_timecode(const MetadataSet& track) {
  const MetadataSet* segment = segment_of(track);
  if (segment == nullptr || !segment->has("ComponentDataDefinition")) return 0;
  return is_timecode_data_def(segment->getUL("ComponentDataDefinition"));
}

// Appends a segment but overwrites the base and the drop-frame flag, so after a Sequence of
// several components those of the last one hold for the whole index.
void read_timecode_component(const MetadataSet& component, TimecodeIndex* index) {
  index->roundedTimecodeBase = static_cast<uint16_t>(component.getUInt("FramesPerSecond"));
  index->isDropFrame = component.getBool("DropFrame") ? 1 : 0;
  TimecodeSegment segment;
  // A component without a length gets -1, which convert_position_to_timecode takes as running to
  // the end.
  segment.duration = component.has("ComponentLength") ? component.getInt("ComponentLength") : -1;
  segment.startTimecode = component.getInt("StartTimecode");
  index->segments.push_back(segment);
}

// The components of a timecode track's segment: the segment itself or the
// components of its Sequence.
std::vector<MetadataSet*> timecode_components(const MetadataSet& track) {
  MetadataSet* segment = segment_of(track);
  if (segment == nullptr) return {};
  if (segment->isA("Sequence")) return segment->getRefArray("ComponentObjects");
  return {segment};
}

// A failure part way can leave the segments read so far in the index, so callers pass a local one
// and keep it only on success.
int read_timecode_track(const MetadataSet& track, TimecodeIndex* index) {
  return attempt([&] {
    for (MetadataSet* c : timecode_components(track)) {
      if (c == nullptr || !c->isA("Timecode")) throw mxf::Error("not a timecode component");
      read_timecode_component(*c, index);
    }
  });
}

// Follows the clip to its package, moves the clip's start position to the rate of that package's
// timecode track and stores the time code found there as the start of a new index. Finding no such
// time code is still a 1; the caller treats 0 as a failure of the whole read.
int referenced_source_timecode(MXFReader* reader, const mxf::HeaderMetadata& header, const MetadataSet& package,
                               int* done) {
  // The first SourceClip of the first picture or sound track whose
  // referenced package has a single-component timecode track.
  for (MetadataSet* track : package.getRefArray("PackageTracks")) {
    if (track == nullptr) continue;
    MetadataSet* segment = segment_of(*track);
    if (segment == nullptr || !segment->has("ComponentDataDefinition")) continue;
    const UL def = segment->getUL("ComponentDataDefinition");
    if (!is_picture_data_def(def) && !is_sound_data_def(def)) continue;
    MetadataSet* clip = nullptr;
    if (!segment->isA("Sequence")) {
      // A track may hold its clip directly, without a Sequence around it.
      clip = segment->isA("SourceClip") ? segment : nullptr;
    } else {
      for (MetadataSet* c : segment->getRefArray("ComponentObjects"))
        if (c != nullptr && c->isA("SourceClip")) {
          clip = c;
          break;
        }
    }
    if (clip == nullptr) continue;
    const Rational clipRate = track->getRational("EditRate");
    const int64_t startPosition = clip->getInt("StartPosition");
    const mxf::Umid id = clip->getUmid("SourcePackageID");
    // A default ID ends the search with success; later tracks are not tried, and the same goes for
    // a package that is not found below.
    if (id == mxf::Umid{}) return (*done = 1), 1;
    // The loop does not stop at a match, so among packages with the same ID the last one listed is
    // used.
    MetadataSet* referenced = nullptr;
    // Among the packages the Preface's content storage holds, as the file
    // package is found.
    for (MetadataSet* p : mxf::contentPackages(const_cast<mxf::HeaderMetadata&>(header)))
      if (p->has("PackageID") && p->getUmid("PackageID") == id) referenced = p;
    if (referenced == nullptr) return (*done = 1), 1;
    bool spoilt = false;
    for (MetadataSet* tc : referenced->getRefArray("PackageTracks")) {
      if (tc == nullptr || !track_is_timecode(*tc)) continue;
      std::vector<MetadataSet*> components = timecode_components(*tc);
      // A track of several components is passed over, but a later timecode track of the same
      // package may still serve.
      if (components.size() != 1) {
        spoilt = true;
        continue;
      }
      MetadataSet* component = components[0];
      if (component == nullptr || !component->isA("Timecode")) return (*done = 1), 1;
      const Rational tcRate = tc->getRational("EditRate");
      TimecodeIndex index;
      index.type = SOURCE_TIMECODE_REFERENCED;
      index.count = 1;
      read_timecode_component(*component, &index);
      // The start position counts in the clip track's edit units: 96000 on a 48000/1 sound track
      // is position 50 on a 25/1 timecode track. If either rate is not positive the position is
      // used unconverted.
      int64_t position = startPosition;
      if (clipRate.numerator > 0 && clipRate.denominator > 0 && tcRate.numerator > 0 && tcRate.denominator > 0)
        position = static_cast<int64_t>(static_cast<double>(startPosition) * tcRate.numerator * clipRate.denominator /
                                            (static_cast<double>(tcRate.denominator) * clipRate.numerator) + 0.5);
      MXFTimecode t;
      CHK_ORET(convert_position_to_timecode(index, position, &t));
      const int64_t base = index.roundedTimecodeBase;
      // The time code goes back into a frame count, the form segments store. At base 25 without
      // drop frame, 10:00:01:00 becomes 36001 * 25 = 900025, so position 0 of this index is the
      // clip's first frame.
      index.segments[0].startTimecode = (int64_t{t.hour} * 3600 + t.min * 60 + t.sec) * base + t.frame;
      reader->sourceTimecodeIndexes.push_back(index);
      return (*done = 1), 1;
    }
    // Once a package had a timecode track that could not be used, the search ends here and does
    // not go on to the next picture or sound track.
    if (spoilt) return (*done = 1), 1;
  }
  return 1;
}

}  // namespace

uint16_t rounded_timecode_base(const Rational& rate) {
  if (rate.denominator <= 0) return 0;
  // 30000/1001 gives 29.97 + 0.5 = 30.47 and so 30; 25/1 gives 25.
  const double rounded = static_cast<double>(rate.numerator) / rate.denominator + 0.5;
  // The range is tested before the cast, as a double that does not fit uint16_t has no defined
  // conversion.
  return rounded >= 0 && rounded < 65536 ? static_cast<uint16_t>(rounded) : 0;
}

// Either of two labels makes a timecode track; picture and sound likewise have two each, data only
// one.
int is_timecode_data_def(const UL& def) { return is(def, kTimecodeDef) || is(def, kAvidTimecodeDef); }
int is_picture_data_def(const UL& def) { return is(def, kPictureDef) || is(def, kAvidPictureDef); }
int is_sound_data_def(const UL& def) { return is(def, kSoundDef) || is(def, kAvidSoundDef); }
int is_data_data_def(const UL& def) { return is(def, kDataDef); }

// Answers 1 in every case: without a readable timecode track a default index is built from the
// clip. The clip's rate and duration must therefore be set before this call.
int read_playout_timecode(MXFReader* reader, const MetadataSet& material) {
  TimecodeIndex& index = reader->playoutTimecodeIndex;
  index = TimecodeIndex{};
  index.type = PLAYOUT_TIMECODE;
  bool found = false;
  attempt([&] {
    for (MetadataSet* track : material.getRefArray("PackageTracks")) {
      if (track == nullptr || !track_is_timecode(*track)) continue;
      // Tested after the track's kind, so the warning comes only for a second timecode track, not
      // for picture or sound tracks after the first.
      if (found) {
        LEGACY_LOG_WARN("Multiple playout timecode tracks present in Material Package - use first encountered, in %s:%d\n",
                        __FILE__, __LINE__);
        break;
      }
      if (timecode_components(*track).size() > 1)
        LEGACY_LOG_WARN("Material Package playout timecode has multiple components, in %s:%d\n", __FILE__, __LINE__);
      TimecodeIndex read;
      read.type = PLAYOUT_TIMECODE;
      // An unreadable first track ends the search, and the default below is used even if another
      // timecode track follows.
      if (!read_timecode_track(*track, &read)) break;
      index = read;
      found = true;
    }
  });
  if (found) return 1;
  // The default: not drop frame, the rounded clip rate, from 0 for the clip.
  index = TimecodeIndex{};
  // A clip without a usable rate gives base 0 here, and convert_position_to_timecode then answers
  // 0 for this index.
  index.roundedTimecodeBase = rounded_timecode_base(reader->clip.frameRate);
  // An unknown clip duration of -1 makes the segment open-ended.
  index.segments.push_back({0, reader->clip.duration});
  return 1;
}

// The package's own timecode tracks come first; only when it has none is the time code looked for
// through a source clip. One unreadable track fails the whole call.
int read_source_timecodes(MXFReader* reader, const mxf::HeaderMetadata& header, const MetadataSet& package) {
  return attempt([&] {
    int count = 0;
    for (MetadataSet* track : package.getRefArray("PackageTracks")) {
      if (track == nullptr || !track_is_timecode(*track)) continue;
      TimecodeIndex index;
      index.type = SOURCE_TIMECODE_TRACK;
      // Counts from 1 over the timecode tracks alone; with the type it tells the entries of the
      // list apart.
      index.count = ++count;
      if (!read_timecode_track(*track, &index)) throw mxf::Error("source timecode track");
      reader->sourceTimecodeIndexes.push_back(index);
    }
    if (count > 0) return;
    int done = 0;
    if (!referenced_source_timecode(reader, header, package, &done)) throw mxf::Error("referenced timecode");
  });
}

// The clip is as long as its shortest track, counted at the rate of the first picture track. Track
// order matters, because sound ahead of any picture is measured at 25/1 until a picture brings its
// own rate. An empty list gives rate 0/0 and duration -1, and still answers 1.
int get_clip_duration(const std::vector<TrackTiming>& tracks, Rational* rate, int64_t* duration, int* hasVideo) {
  Rational clipRate{0, 0};
  int64_t clipDuration = -1;
  bool pictureSeen = false;
  for (const TrackTiming& t : tracks) {
    if (t.isPicture) {
      if (!pictureSeen) {
        // No positive length has been found yet, so the picture's own rate and duration are taken
        // as they are.
        if (clipDuration <= 0) {
          clipRate = t.editRate;
          clipDuration = t.duration;
        } else {
          // The length found so far moves to the picture's rate before the two are compared: 50
          // frames at 25/1 become 60 at 30000/1001 (59.94 + 0.5, cut), so a picture of 70 frames
          // gives a clip of 60.
          const int64_t converted = convert_length(clipRate, t.editRate, clipDuration);
          clipRate = t.editRate;
          clipDuration = std::min(converted, t.duration);
        }
        pictureSeen = true;
      } else {
        // Later pictures can shorten the clip but never change its rate.
        const int64_t converted = convert_length(t.editRate, clipRate, t.duration);
        if (converted < clipDuration) clipDuration = converted;
      }
    } else if (!pictureSeen) {
      const Rational pal{25, 1};
      const int64_t converted = t.editRate == pal ? t.duration : convert_length(t.editRate, pal, t.duration);
      // A length of zero or less counts as not yet set, so the next track replaces it whatever its
      // own length.
      if (clipDuration <= 0 || converted < clipDuration) {
        clipRate = pal;
        clipDuration = converted;
      }
    } else {
      const int64_t converted = convert_length(t.editRate, clipRate, t.duration);
      if (converted < clipDuration) clipDuration = converted;
    }
  }
  *rate = clipRate;
  *duration = clipDuration;
  *hasVideo = pictureSeen ? 1 : 0;
  return 1;
}

// ------------------------------------------------------------ tracks string

namespace {

struct Range {
  int first, last;
};

// Keeps the ranges sorted, inclusive and apart from each other, and does nothing for a number
// already covered. At most 64 ranges are held; a number that would need another is dropped, while
// existing ranges can still grow.
void add_to_ranges(std::vector<Range>& ranges, int n) {
  for (size_t i = 0; i < ranges.size(); ++i) {
    Range& r = ranges[i];
    if (n == r.first || n == r.last || (n > r.first && n < r.last)) return;
    // No join with the range before is needed: had that one ended at n - 1, the loop would already
    // have taken n there by extending its end.
    if (n == r.first - 1) {
      r.first = n;
      return;
    }
    if (n == r.last + 1) {
      r.last = n;
      // The number may close a gap: adding 3 to 1-2 and 4-5 extends the first range to 1-3, then
      // joins both into 1-5.
      if (i + 1 < ranges.size() && ranges[i + 1].first == n + 1) {
        r.last = ranges[i + 1].last;
        ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      } else if (i + 1 < ranges.size() && ranges[i + 1].first == n) {
        r.last = ranges[i + 1].last;
        ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      }
      return;
    }
    // The ranges are in order, so the first one that starts beyond n marks the place to insert it.
    if (n < r.first) {
      if (ranges.size() < 64) ranges.insert(ranges.begin() + static_cast<std::ptrdiff_t>(i), Range{n, n});
      return;
    }
  }
  if (ranges.size() < 64) ranges.push_back({n, n});
}

void print_ranges(std::string& out, size_t capacity, const std::vector<Range>& ranges) {
  for (size_t i = 0; i < ranges.size(); ++i) {
    // The min keeps the unsigned subtraction from wrapping when the text is already longer than
    // the capacity.
    if (capacity - std::min(capacity, out.size()) < 4) return;
    // The longest text is a comma, two numbers of up to 11 characters and a dash, 24 in all with 1
    // more for the terminator.
    char text[32];
    if (ranges[i].first == ranges[i].last)
      std::snprintf(text, sizeof text, "%s%d", i ? "," : "", ranges[i].first);
    else
      std::snprintf(text, sizeof text, "%s%d-%d", i ? "," : "", ranges[i].first, ranges[i].last);
    out += text;
  }
}

}  // namespace

// Uses the files' track numbers while each track has one and each sound track is mono; otherwise
// it counts pictures and sound channels from 1. A picture numbered 1 with mono tracks 1 to 4 gives
// "V1 A1-4"; a picture with one stereo track gives "V1 A1-2".
std::string create_tracks_string(const std::vector<MXFTrack>& tracks) {
  std::vector<Range> video, audio;
  bool byNumber = true;
  for (const MXFTrack& t : tracks) {
    if (t.trackNumber == 0) {
      byNumber = false;
      break;
    }
    if (t.isPicture) {
      add_to_ranges(video, static_cast<int>(t.trackNumber));
    } else if (t.audio.channelCount == 1) {
      add_to_ranges(audio, static_cast<int>(t.trackNumber));
    } else {
      // One number cannot stand for several channels. A track that is no picture and has no
      // channels, such as a data track, also ends up here.
      byNumber = false;
      break;
    }
  }
  if (!byNumber) {
    // The first loop may have added some numbers before it gave up; they must not mix with the
    // counted ones.
    video.clear();
    audio.clear();
    int pictures = 0, channels = 0;
    for (const MXFTrack& t : tracks) {
      if (t.isPicture) {
        add_to_ranges(video, ++pictures);
      } else if (!t.isData) {
        // The channel count is a 32-bit value, so the cap bounds both the loop and the counter.
        for (uint32_t c = 0; c < t.audio.channelCount && channels < 100000; ++c) add_to_ranges(audio, ++channels);
      }
    }
  }
  constexpr size_t kCapacity = 256;
  std::string out;
  if (!video.empty()) {
    out = "V";
    print_ranges(out, kCapacity, video);
  }
  if (!audio.empty()) {
    if (!video.empty() && kCapacity - out.size() >= 4) out += " ";
    if (kCapacity - out.size() >= 4) out += "A";
    print_ranges(out, kCapacity, audio);
  }
  // print_ranges asks for 4 free characters but a range can take more, so the text can pass the
  // limit; the cut may fall inside the last range.
  if (out.size() > kCapacity - 1) out.resize(kCapacity - 1);
  return out;
}

// ------------------------------------------------------------ timecodes

int convert_position_to_timecode(const TimecodeIndex& index, int64_t position, MXFTimecode* timecode) {
  // The position counts frames from the start of the first segment, at the index's own timecode
  // base and not the clip's rate.
  CHK_ORET(position >= 0);
  bool foundTimecodeSegment = false;
  int64_t count = 0, start = 0;
  // Starts and durations come from the file: start never passes the
  // position, so neither the offset nor the next start can overflow, and a
  // count beyond 64 bits is no time code.
  bool countOverflows = false;
  // With segments of start 900000 lasting 100 and of start 0 without an end, position 120 passes
  // the first, leaves start at 100 and gives count 0 + 20.
  for (const TimecodeSegment& s : index.segments) {
    // A duration of zero or less takes in all remaining positions, so segments after it are not
    // reached.
    if (s.duration <= 0 || position - start < s.duration) {
      countOverflows = __builtin_add_overflow(s.startTimecode, position - start, &count);
      foundTimecodeSegment = true;
      break;
    }
    start += s.duration;
  }
  CHK_ORET(foundTimecodeSegment);
  CHK_ORET(!countOverflows);
  const int64_t base = index.roundedTimecodeBase;
  CHK_ORET(base > 0);
  const int64_t drop = index.isDropFrame ? (base == 60 ? 4 : 2) : 0;
  const int64_t perHour = base * 3600 - drop * 54, perTen = base * 600 - drop * 9, perMinute = base * 60 - drop;
  CHK_ORET(perHour > 0 && perTen > 0 && perMinute > 0 && count >= 0);
  // The hour is stored in an int, and a larger quotient would not survive the cast.
  CHK_ORET(count / perHour <= INT32_MAX);
  // Written only after the last check, so on a 0 the caller's time code is unchanged.
  timecode->isDropFrame = index.isDropFrame;
  timecode->hour = static_cast<int>(count / perHour);
  // Without drop frame at base 25, count 917528 is 10 hours with 17528 left; that is one
  // ten-minute block and one minute, then 1028 frames, or 41 seconds and 3 frames: 10:11:41:03.
  const int64_t r = count % perHour;
  timecode->min = static_cast<int>((r / perTen) * 10 + (r % perTen) / perMinute);
  const int64_t s = (r % perTen) % perMinute;
  timecode->sec = static_cast<int>(s / base);
  timecode->frame = static_cast<int>(s % base);
  return 1;
}

// Holds one entry for each pair of type and count and overwrites it on later calls, so only the
// latest value is kept, with the frame it belongs to.
int add_system_item_timecode(MXFReader* reader, int type, int count, int64_t position, const MXFTimecode& timecode) {
  for (TimecodeIndex& index : reader->sourceTimecodeIndexes) {
    if (index.type == type && index.count == count) {
      index.position = position;
      index.timecode = timecode;
      return 1;
    }
  }
  // The new entry gets no segments, so source_timecode_start answers 0 for it.
  TimecodeIndex index;
  index.type = type;
  index.count = count;
  index.isDropFrame = timecode.isDropFrame;
  index.position = position;
  index.timecode = timecode;
  reader->sourceTimecodeIndexes.push_back(index);
  return 1;
}

// ------------------------------------------------------------ open and close

namespace {

// Leaves the reader half built when it fails; open_reader then hands it to close_reader.
int open_impl(const wchar_t* path, MXFReader* reader) {
  reader->dataModel = std::make_unique<mxf::DataModel>();
  reader->ownDataModel = true;
  const std::string name = vorlan::toUtf8(path);
  try {
    // Caught here so that the message can name the path; other exceptions go up to open_reader.
    reader->mxfFile = std::make_unique<mxf::File>(std::filesystem::path(name));
  } catch (const std::exception&) {
    LEGACY_LOG_ERROR("Failed to open '%s', in %s:%d\n", name.c_str(), __FILE__, __LINE__);
    return 0;
  }
  mxf::File* file = reader->mxfFile.get();
  reader->isSeekable = file->seekable() ? 1 : 0;
  // Its function pointers and data start out null, which is what close_reader checks for if a
  // later step fails.
  reader->essenceReader = std::make_unique<EssenceReader>();

  Kl kl;
  CHK_ORET(mxf_read_kl(file, &kl));
  // Only the first key is looked at, so the header partition pack has to stand at the very start
  // of the file.
  if (!mxf_is_partition_pack(&kl.key) || kl.key.bytes[13] != 0x02) {
    LEGACY_LOG_ERROR("Could not find header partition pack key, in %s:%d\n", __FILE__, __LINE__);
    return 0;
  }
  auto header = std::make_shared<mxf::PartitionPack>();
  CHK_ORET(mxf_read_partition(file, &kl, header.get()));
  const UL& op = header->operationalPattern;
  if (std::memcmp(op.bytes.data(), kOp1aPrefix, 14) != 0) {
    LEGACY_LOG_ERROR("MXF format not supported, in %s:%d\n", __FILE__, __LINE__);
    return 0;
  }
  CHK_ORET(op1a_initialise_reader(reader, header));
  // Has to follow the initialisation, as the track list of a new reader is empty until then.
  reader->clip.tracksString = create_tracks_string(reader->clip.tracks);
  return 1;
}

}  // namespace

// The caller owns the reader it gets and gives it back through close_reader. With valid arguments,
// a failure leaves a null in the caller's pointer.
int open_reader(const wchar_t* path, MXFReader** out) {
  if (out == nullptr || path == nullptr) return 0;
  *out = nullptr;
  auto* reader = new (std::nothrow) MXFReader();
  if (reader == nullptr) return 0;
  int ok = 0;
  try {
    ok = open_impl(path, reader);
  } catch (const std::exception& e) {
    LEGACY_LOG_ERROR("'%s' failed, in %s:%d\n", e.what(), __FILE__, __LINE__);
    ok = 0;
  }
  if (!ok) {
    close_reader(&reader);
    return 0;
  }
  *out = reader;
  return 1;
}

// Accepts a null, and sets the caller's pointer to null so that a second call does nothing.
void close_reader(MXFReader** reader) {
  if (reader == nullptr || *reader == nullptr) return;
  MXFReader* r = *reader;
  // The file goes first, so the close function called next gets a reader without one and must not
  // use it.
  r->mxfFile.reset();
  // Without data the essence reader was not set up, and there is nothing for its close function to
  // release.
  if (r->essenceReader && r->essenceReader->close && r->essenceReader->data) r->essenceReader->close(r);
  delete r;
  *reader = nullptr;
}

// ------------------------------------------------------------ frames

namespace {

// Gives -1 while the essence reader has no data, which last_frame_number turns into -2.
int64_t next_frame_number(MXFReader* reader) {
  EssenceReader& e = *reader->essenceReader;
  return e.data && e.get_next_frame_number ? e.get_next_frame_number(reader) : -1;
}

}  // namespace

// Positions the reader so that the next read_next_package delivers this frame. Beside 1 and 0 it
// can pass on -1, the end of the essence met while skipping.
int move_to_frame(MXFReader* reader, int64_t frameNumber) {
  if (reader == nullptr || reader->noEssence || frameNumber < 0) return 0;
  // With a duration of -1 the length is unknown, and the bound is left to the essence reader.
  if (reader->clip.duration >= 0 && frameNumber >= reader->clip.duration) return 0;
  int64_t next = next_frame_number(reader);
  // Reading in order ends here without a seek, which also lets a file that cannot seek be read
  // from frame to frame.
  if (frameNumber == next) return 1;
  try {
    if (!reader->isSeekable) {
      // Forward only, one content package at a time.
      if (frameNumber < next) return 0;
      for (; next < frameNumber; next = next_frame_number(reader)) {
        if (reader->clip.duration >= 0 && next >= reader->clip.duration) return -1;
        const int skipped = reader->essenceReader->skip_next_frame(reader);
        // Passes the skip's own answer on, so the caller can tell a failure from the end of the
        // essence.
        if (skipped != 1) return skipped;
      }
      return 1;
    }
    return reader->essenceReader->position_at_frame(reader, frameNumber);
  } catch (const std::exception&) {
    return 0;
  }
}

int read_next_package(MXFReader* reader, FrameListener* listener) {
  if (reader == nullptr || reader->noEssence) return -1;
  // The known duration ends the reading even if the file holds more content packages.
  if (reader->clip.duration >= 0 && next_frame_number(reader) >= reader->clip.duration) return -1;
  int result = 0;
  try {
    result = reader->essenceReader->read_next_frame(reader, listener);
  } catch (const std::exception&) {
    return 0;
  }
  // The essence ending before a known duration is an error.
  if (result == -1 && reader->clip.duration >= 0) return 0;
  return result;
}

// Answers 1 with a time code, 0 on failure, and -1 when a system item's value does not belong to
// the frame last read; type and count are set then too, and the time code is cleared.
int lookup_source_timecode(MXFReader* reader, int index, MXFTimecode* timecode, int* type, int* count) {
  TimecodeIndex* timecodeIndex = nullptr;
  // The order of the conditions matters: the element's address is taken only after the index has
  // passed the range check.
  CHK_ORET(reader != nullptr && index >= 0 &&
           static_cast<size_t>(index) < reader->sourceTimecodeIndexes.size() &&
           (timecodeIndex = &reader->sourceTimecodeIndexes[static_cast<size_t>(index)]) != nullptr);
  const int64_t lastFrame = last_frame_number(reader);
  if (timecodeIndex->type == SOURCE_TIMECODE_TRACK || timecodeIndex->type == SOURCE_TIMECODE_REFERENCED) {
    // The last frame is rescaled from the clip's rounded rate to the timecode's base: frame 10 of
    // a 25 clip is position 20 at base 50.
    const int64_t rounded = rounded_timecode_base(reader->clip.frameRate);
    CHK_ORET(rounded > 0);
    // A clip's last frame comes from the file: a position past what a
    // frame number holds is no time code.
    const double exact = static_cast<double>(lastFrame) * timecodeIndex->roundedTimecodeBase / rounded + 0.5;
    CHK_ORET(exact > -9.0e18 && exact < 9.0e18);
    // The cast cuts toward zero, so a last frame of -1 with equal bases gives -0.5 and position 0,
    // the track's start.
    const auto position = static_cast<int64_t>(exact);
    CHK_ORET(convert_position_to_timecode(*timecodeIndex, position, timecode));
    *type = timecodeIndex->type;
    *count = timecodeIndex->count;
    return 1;
  }
  CHK_ORET(timecodeIndex->type == SYSTEM_ITEM_TC_ARRAY_TIMECODE || timecodeIndex->type == SYSTEM_ITEM_SDTI_CREATION_TIMECODE ||
           timecodeIndex->type == SYSTEM_ITEM_SDTI_USER_TIMECODE);
  *type = timecodeIndex->type;
  *count = timecodeIndex->count;
  // The second condition matters because an entry's position defaults to -1, the same as the last
  // frame before any has been read.
  if (timecodeIndex->position == lastFrame && lastFrame >= 0) {
    *timecode = timecodeIndex->timecode;
    return 1;
  }
  *timecode = MXFTimecode{};
  return -1;
}

// Gives the first segment's start as a frame count, independent of how far the reader has got.
int source_timecode_start(MXFReader* reader, int index, int64_t* start) {
  if (reader == nullptr || index < 0 || static_cast<size_t>(index) >= reader->sourceTimecodeIndexes.size()) return 0;
  const TimecodeIndex& t = reader->sourceTimecodeIndexes[static_cast<size_t>(index)];
  if (t.segments.empty()) return 0;
  *start = t.segments[0].startTimecode;
  return 1;
}

// The frame last read is the one before the next: -1 while the next is frame 0, and also -1
// without essence.
int64_t last_frame_number(MXFReader* reader) {
  if (reader == nullptr || reader->noEssence) return -1;
  return next_frame_number(reader) - 1;
}

}  // namespace vorlan::op1a::legacy
