// Files made by ffmpeg, read through the SDK's file reader and the cached
// reader, against what ffprobe reports: the atom tree of its trace, values
// by path, and every packet's position, size, times and key flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "box_builder.h"
#include "probe.h"
#include "trv/glue/file_reader.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mp4/cached_reader.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::mp4::test {
namespace {

using vorlan::test::FixtureRecipe;

// Makes media files with ffmpeg and holds the library's reading of them against what ffprobe says
// of the same file. The test skips a case whose encoder ffmpeg lacks, otherwise gets the fixture
// and hands it to checkFile(), which opens and probes the file and compares atom tree, streams and
// packets. The packets are compared again with the tables left in the file and with fragments read
// in small parts, so three ways of loading must give the same samples. The metadata case also
// compares tags, then repeats the whole check on a copy with an altered "meta" box.
struct Case {
  const char* name;
  const char* encoder;  // needed by the recipe, or null
  // The file name, whose extension tells ffmpeg which container to write, and the arguments that
  // make it: inputs first, then output options.
  FixtureRecipe recipe;
  bool quickTimeMeta = false;  // also check a copy whose ISO "meta" is turned into the QuickTime form
};

// At 25 pictures a second the duration sets the picture count: 0.48 s gives 12 pictures and 480 s
// gives 12,000.
std::vector<std::string> lavfiVideo(const std::string& size, double seconds) {
  return {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25:duration=" + std::to_string(seconds)};
}
// The sine source has one channel, so stereo and 5.1 are asked for with -ac. At 48000 Hz, 0.3 s is
// 14,400 samples per channel.
std::vector<std::string> lavfiAudio(double seconds, int channels = 2) {
  return {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds), "-ac",
          std::to_string(channels)};
}
// Appends in order, which matters because ffmpeg applies an option to the next file named on its
// command line. A braced list cannot stand as an operand of +, which is why the table spells out
// std::vector<std::string> before its lists.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// To add a case, name the encoder if an ffmpeg build may lack it, so that the test is skipped
// there instead of failing. The cases vary what the sample tables and fragments must express:
// "-bf" brings composition offsets, "-g" limits the distance between key frames, and "-movflags"
// chooses how samples are spread over fragments.
const std::vector<Case>& Cases() {
  // In the setpts expressions the comma is escaped because a bare one would end the filter; the
  // C++ literal doubles the backslash. With gte(N,5)*0.2, picture 5 moves from 0.2 s to 0.4 s
  // while picture 4 stays at 0.16 s, so one sample lasts longer than its neighbours.
  static const std::vector<Case> cases = {
      {"prores with time code", nullptr, vorlan::test::recipes::proresMovWithTimecode(5)},
      {"h264 with b-frames in mov", "libx264",
       {"mp4_h264.mov", lavfiVideo("64x48", 0.48) + lavfiAudio(0.48) +
                            std::vector<std::string>{"-c:v", "libx264", "-bf", "2", "-g", "6", "-pix_fmt", "yuv420p",
                                                     "-c:a", "aac"}}},
      {"h264 and aac in mp4", "libx264",
       {"mp4_h264.mp4", lavfiVideo("64x48", 0.48) + lavfiAudio(0.48) +
                            std::vector<std::string>{"-c:v", "libx264", "-bf", "2", "-g", "6", "-pix_fmt", "yuv420p",
                                                     "-c:a", "aac"}}},
      {"hevc in mp4", "libx265",
       {"mp4_hevc.mp4", lavfiVideo("64x64", 0.2) + std::vector<std::string>{"-c:v", "libx265", "-tag:v", "hvc1",
                                                                             "-x265-params", "log-level=error",
                                                                             "-pix_fmt", "yuv420p"}}},
      {"dnxhr", nullptr,
       {"mp4_dnxhr.mov", lavfiVideo("256x144", 0.12) +
                             std::vector<std::string>{"-c:v", "dnxhd", "-profile:v", "dnxhr_lb", "-pix_fmt", "yuv422p"}}},
      {"pcm s16le", nullptr, {"mp4_pcm_s16le.mov", lavfiAudio(0.3) + std::vector<std::string>{"-c:a", "pcm_s16le"}}},
      {"pcm s16be", nullptr, {"mp4_pcm_s16be.mov", lavfiAudio(0.3, 1) + std::vector<std::string>{"-c:a", "pcm_s16be"}}},
      {"pcm s24le", nullptr, {"mp4_pcm_s24le.mov", lavfiAudio(0.3) + std::vector<std::string>{"-c:a", "pcm_s24le"}}},
      {"pcm s24be 5.1", nullptr,
       {"mp4_pcm_s24be.mov", lavfiAudio(0.3, 6) + std::vector<std::string>{"-c:a", "pcm_s24be"}}},
      {"pcm s32le", nullptr, {"mp4_pcm_s32le.mov", lavfiAudio(0.3) + std::vector<std::string>{"-c:a", "pcm_s32le"}}},
      {"pcm f32le", nullptr, {"mp4_pcm_f32le.mov", lavfiAudio(0.3) + std::vector<std::string>{"-c:a", "pcm_f32le"}}},
      {"aac in mov", nullptr, {"mp4_aac.mov", lavfiAudio(0.3) + std::vector<std::string>{"-c:a", "aac"}}},
      {"metadata tags", nullptr,
       {"mp4_mdta.mov", lavfiVideo("64x48", 0.08) +
                            std::vector<std::string>{"-c:v", "prores_ks", "-movflags", "use_metadata_tags",
                                                     "-metadata", "title=Hello", "-metadata",
                                                     "com.vorlan.test=Some value"}},
       true},
      {"fragmented mp4", "libx264",
       {"mp4_frag.mp4", lavfiVideo("64x48", 0.48) +
                            std::vector<std::string>{"-c:v", "libx264", "-g", "6", "-pix_fmt", "yuv420p",
                                                     "-movflags", "frag_keyframe+empty_moov"}}},
      // A picture whose time stamps jump by 0.4 s after frame 10: a "tfdt"
      // past the end of the fragment before.
      {"fragments with a gap", "libx264",
       {"mp4_frag_gap.mp4", lavfiVideo("64x48", 1) +
                                std::vector<std::string>{"-vf", "setpts=N/25/TB+gte(N\\,10)*0.4/TB", "-fps_mode",
                                                         "passthrough", "-c:v", "libx264", "-g", "5", "-bf", "0",
                                                         "-pix_fmt", "yuv420p", "-movflags", "frag_keyframe+empty_moov"}}},
      // One fragment of 12,000 pictures: a moof larger than the block its
      // boxes are parsed from.
      {"one long fragment", "libx264",
       {"mp4_frag_long.mp4", lavfiVideo("32x32", 480) +
                                 std::vector<std::string>{"-c:v", "libx264", "-g", "20000", "-bf", "2", "-pix_fmt",
                                                          "yuv420p", "-movflags", "frag_keyframe+empty_moov"}}},
      {"faststart with b-frames and aac", "libx264",
       {"mp4_faststart.mp4", lavfiVideo("64x48", 0.96) + lavfiAudio(0.96) +
                                 std::vector<std::string>{"-c:v", "libx264", "-bf", "3", "-g", "12", "-pix_fmt",
                                                          "yuv420p", "-c:a", "aac", "-movflags", "+faststart"}}},
      {"negative composition offsets", "libx264",
       {"mp4_negcts.mp4", lavfiVideo("64x48", 0.96) +
                              std::vector<std::string>{"-c:v", "libx264", "-bf", "3", "-g", "12", "-pix_fmt", "yuv420p",
                                                       "-movflags", "+negative_cts_offsets"}}},
      {"fragments based on their moof", "libx264",
       {"mp4_frag_moof.mp4", lavfiVideo("64x48", 0.96) + lavfiAudio(0.96) +
                                 std::vector<std::string>{"-c:v", "libx264", "-bf", "2", "-g", "6", "-pix_fmt",
                                                          "yuv420p", "-c:a", "aac", "-movflags",
                                                          "frag_keyframe+empty_moov+default_base_moof"}}},
      {"fragments by duration", "libx264",
       {"mp4_frag_duration.mp4", lavfiVideo("64x48", 0.96) + lavfiAudio(0.96) +
                                     std::vector<std::string>{"-c:v", "libx264", "-bf", "2", "-g", "12", "-pix_fmt",
                                                              "yuv420p", "-c:a", "aac", "-frag_duration", "200000",
                                                              "-movflags", "empty_moov+default_base_moof"}}},
      {"separate moofs", "libx264",
       {"mp4_frag_separate.mp4", lavfiVideo("64x48", 0.96) + lavfiAudio(0.96) +
                                     std::vector<std::string>{"-c:v", "libx264", "-bf", "2", "-g", "6", "-pix_fmt",
                                                              "yuv420p", "-c:a", "aac", "-movflags",
                                                              "frag_keyframe+empty_moov+separate_moof+omit_tfhd_offset"}}},
      {"cmaf", "libx264",
       {"mp4_cmaf.mp4", lavfiVideo("64x48", 0.96) + lavfiAudio(0.96) +
                            std::vector<std::string>{"-c:v", "libx264", "-bf", "2", "-g", "6", "-pix_fmt", "yuv420p",
                                                     "-c:a", "aac", "-movflags", "frag_keyframe+cmaf"}}},
      {"fragments with negative offsets", "libx264",
       {"mp4_frag_negcts.mp4", lavfiVideo("64x48", 0.96) +
                                   std::vector<std::string>{"-c:v", "libx264", "-bf", "3", "-g", "6", "-pix_fmt",
                                                            "yuv420p", "-movflags",
                                                            "frag_keyframe+empty_moov+negative_cts_offsets"}}},
      {"interleaved chunks", "libx264",
       {"mp4_interleave.mov", lavfiVideo("64x48", 2) + lavfiAudio(2) +
                                  std::vector<std::string>{"-c:v", "libx264", "-bf", "2", "-g", "12", "-pix_fmt",
                                                           "yuv420p", "-c:a", "pcm_s16le"}}},
      {"drop-frame time code", nullptr,
       {"mp4_tc_2997df.mov", std::vector<std::string>{"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30000/1001:duration=0.4"} +
                                 std::vector<std::string>{"-c:v", "prores_ks", "-timecode", "00:59:59;28"}}},
      {"two sound tracks", nullptr,
       {"mp4_two_sound.mov", lavfiVideo("64x48", 0.4) + lavfiAudio(0.4) + lavfiAudio(0.4, 1) +
                                 std::vector<std::string>{"-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v",
                                                          "prores_ks", "-c:a:0", "pcm_s24le", "-c:a:1", "aac"}}},
      {"variable frame rate", "libx264",
       {"mp4_vfr.mp4", lavfiVideo("64x48", 0.48) +
                           std::vector<std::string>{"-vf", "setpts=N/25/TB+gte(N\\,5)*0.2/TB", "-vsync", "vfr", "-c:v",
                                                    "libx264", "-pix_fmt", "yuv420p"}}},
      {"rotation matrix", "libx264",
       {"mp4_rotate.mp4", lavfiVideo("64x48", 0.2) + std::vector<std::string>{"-c:v", "libx264", "-pix_fmt", "yuv420p",
                                                                               "-metadata:s:v", "rotate=90"}}},
      {"odd frame rate", "libx264",
       {"mp4_5994.mp4", std::vector<std::string>{"-f", "lavfi", "-i", "testsrc=size=64x48:rate=60000/1001:duration=0.2"} +
                            std::vector<std::string>{"-c:v", "libx264", "-pix_fmt", "yuv420p"}}},
      {"empty sound track in fragments", nullptr,
       {"mp4_empty_sound.mov", lavfiVideo("64x48", 0.2) + lavfiAudio(0.2) +
                                   std::vector<std::string>{"-af", "atrim=start_sample=100000", "-c:v", "prores_ks",
                                                            "-c:a", "pcm_s16le", "-movflags", "frag_keyframe+empty_moov"}}},
      {"hevc in mov", "libx265",
       {"mp4_hevc.mov", lavfiVideo("64x64", 0.2) + std::vector<std::string>{"-c:v", "libx265", "-tag:v", "hvc1",
                                                                             "-x265-params", "log-level=error",
                                                                             "-pix_fmt", "yuv420p"}}},
      {"pcm in fragments", nullptr,
       {"mp4_frag_pcm.mov", lavfiVideo("64x48", 0.48) + lavfiAudio(0.48) +
                                std::vector<std::string>{"-c:v", "prores_ks", "-c:a", "pcm_s16le", "-movflags",
                                                         "frag_keyframe"}}},
  };
  return cases;
}

// The file object over the SDK's file reader.
struct OpenedFile {
  // The order of the members matters: the cached reader points to the reader and the file reads
  // through the cached reader, so each is destroyed before what it depends on.
  trv::FileReader reader;
  // Held by pointer because it is made in the constructor's body, after the reader has been
  // opened.
  std::unique_ptr<CachedReader> cached;
  MP4File file;
  // fragmentsPerPart: the fewest fragments a part of a run read side by side.
  explicit OpenedFile(const std::filesystem::path& path, bool tablesInFile = false, uint64_t fragmentsPerPart = 1024) {
    // A file that does not open throws, which gtest reports as a failure of the running test.
    if (!reader.open(vorlan::fromUtf8(path.string()).c_str())) throw std::runtime_error("cannot open " + path.string());
    cached = std::make_unique<CachedReader>(&reader);
    // Both settings are made before Read, which is where the file is parsed.
    file.SetTablesStayInFile(tablesInFile);
    file.SetFragmentsPerPart(fragmentsPerPart);
    // Unlike Opened::read(), this lets an MP4Error pass through: a file made by ffmpeg is expected
    // to parse without one.
    file.Read(cached.get());
  }
};

// Fetches bytes straight from the file, past the parsed properties, so a payload can be compared
// as stored. It leaves the file's position after the bytes it read.
std::string rawBytes(MP4File& file, uint64_t position, uint64_t size) {
  std::string bytes(size, '\0');
  file.SetPosition(position);
  file.ReadBytes(reinterpret_cast<uint8_t*>(bytes.data()), size);
  return bytes;
}

// True for a direct child of "stsd", whatever its own type. Null and the root atom, which has no
// parent, give false, so callers need no test beforehand.
bool isSampleEntry(MP4Atom* atom) {
  return atom && atom->GetParentAtom() && std::memcmp(atom->GetParentAtom()->GetType(), "stsd", 4) == 0;
}

// Every atom of the trace is in our tree with its type, offset and size.
void expectTreeMatchesTrace(MP4File& file, const std::vector<TraceAtom>& trace) {
  struct Frame {
    std::string type;
    MP4Atom* atom;  // null: an atom we keep opaque, whose inside we do not compare
  };
  // The trace is a flat list in file order that names just the parent's type, not its depth. The
  // stack holds the path of open atoms from which the actual parent is recovered.
  std::vector<Frame> stack;
  size_t compared = 0;
  for (const TraceAtom& t : trace) {
    // Closes levels until the top one has the type of the parent. After a "trak" is done, the next
    // "trak" names "moov", and all levels of the first are popped. For "root" no frame matches and
    // the stack empties. A sample entry on top is kept when the parent is given as "stsd", since
    // its extension boxes are listed that way.
    while (!stack.empty() && stack.back().type != t.parent &&
           !(t.parent == "stsd" && stack.back().atom && isSampleEntry(stack.back().atom)))
      stack.pop_back();
    MP4Atom* parent = file.GetRootAtom();
    if (t.parent != "root") {
      if (stack.empty()) continue;  // a level of the trace we did not follow
      parent = stack.back().atom;
      if (parent && t.parent == "stsd" && !isSampleEntry(parent)) {
        // Extension boxes of a sample description: ffmpeg names the stsd as their parent.
        parent = parent->GetNumberOfChildAtoms() ? parent->GetChildAtom(0) : nullptr;
      }
      // An unknown atom has no children in our tree, so its inside has nothing to be compared
      // with. The null is passed on to the levels below it through the stack.
      if (parent && parent->IsUnknownType()) parent = nullptr;
      // A fragment's boxes are read into records, not atoms: they are
      // compared through the samples the tracks then have.
      if (parent && std::memcmp(parent->GetType(), "moof", 4) == 0) parent = nullptr;
    }
    MP4Atom* found = nullptr;
    if (parent) {
      // ffmpeg counts the children of a sample description from its first
      // child, and those of an ISO "meta" box after its version and flags.
      const bool isoMeta = std::memcmp(parent->GetType(), "meta", 4) == 0 && parent->GetNumberOfChildAtoms() &&
                           parent->GetChildAtom(0)->GetStart() == parent->GetStart() + parent->GetHeaderSize() + 4;
      const bool entryRegion = (isSampleEntry(parent) && t.parent == "stsd") || isoMeta;
      // The start from which the trace counts the offsets of this parent's children. For the root
      // it is 0 and otherwise the parent's payload, except in the two layouts where the first
      // child begins later than that. Without children the value is not used, as the loop below
      // does not run.
      const uint64_t region = entryRegion ? (parent->GetNumberOfChildAtoms() ? parent->GetChildAtom(0)->GetStart() : 0)
                                          : parent == file.GetRootAtom() ? 0
                                                                          : parent->GetStart() + parent->GetHeaderSize();
      for (uint32_t i = 0; i < parent->GetNumberOfChildAtoms(); ++i) {
        MP4Atom* c = parent->GetChildAtom(i);
        const uint64_t whole = c->GetEnd() - c->GetStart();
        // An atom that runs to the end of the file is printed with size 0. One with a 64-bit size
        // has a 16-byte header, of which 8 bytes are taken off the printed size: 1016 bytes in all
        // are printed as 1008.
        const int64_t printedSize = c->HasSizeToEnd() ? 0 : c->HasLargeSize() ? int64_t(whole) - 8 : int64_t(whole);
        // The printed offset is that of the payload, not of the header: a first child with a plain
        // header stands at 0 + 8 = 8, and with a 64-bit size at 16.
        const int64_t printedOffset = int64_t(c->GetStart() - region) + (c->HasLargeSize() ? 16 : 8);
        // The type alone would not do, since siblings such as two "trak" atoms share it; offset
        // and size tell them apart.
        if (std::memcmp(c->GetType(), t.type.c_str(), 4) == 0 && printedOffset == t.offset && printedSize == t.size) {
          found = c;
          break;
        }
      }
      EXPECT_NE(found, nullptr) << "atom '" << t.type << "' in '" << t.parent << "' size " << t.size << " at "
                                << t.offset;
      if (found) ++compared;
    }
    // Pushed even when nothing was found. The null then keeps the children of a missing atom from
    // adding failures of their own.
    stack.push_back({t.type, found});
  }
  // Guards against a pass with nothing compared, as when the trace is empty or its levels could
  // not be followed.
  EXPECT_GT(compared, 5u);
}

// A missing field and ffprobe's "N/A" both give INT64_MIN, which callers test for where a value
// may be absent. Other text that is not a number makes std::stoll throw.
int64_t toInt(const Fields& f, const char* key) {
  const auto it = f.find(key);
  return it == f.end() || it->second == "N/A" ? INT64_MIN : std::stoll(it->second);
}

// Pairs streams and tracks by position, not by track id, so the counts must agree first. ASSERT
// leaves only this function, which has to return void for it; checkFile() then still goes on to
// the packets.
void expectStreamsMatch(MP4File& file, const std::vector<Fields>& streams) {
  ASSERT_EQ(file.GetTrackIds().Size(), streams.size());
  for (size_t s = 0; s < streams.size(); ++s) {
    const Fields& st = streams[s];
    const uint32_t id = file.GetTrackIds()[static_cast<uint32_t>(s)];
    SCOPED_TRACE("stream " + std::to_string(s));
    const std::string timeBase = st.at("time_base");
    // The time base of a stream is one tick of its track's media time scale: a scale of 48000 must
    // read "1/48000".
    EXPECT_EQ(timeBase, "1/" + std::to_string(file.GetTrackIntegerProperty(id, "mdia.mdhd.timeScale")));
    const char* entryType = file.GetTrackSampleEntryType(id);
    ASSERT_NE(entryType, nullptr);
    const std::string tag(entryType, 4);
    // ffprobe writes bytes of the tag that are not printable as numbers in square brackets; such a
    // tag cannot be compared with the four raw bytes.
    if (st.at("codec_tag_string").find('[') == std::string::npos) {
      EXPECT_EQ(st.at("codec_tag_string"), tag);
    }
    // "*[0]" takes the first sample description whatever its type, so one path serves all codecs.
    MP4Atom* entry = file.FindAtom(file.GetTrackPath(id, "mdia.minf.stbl.stsd.*[0]"));
    ASSERT_NE(entry, nullptr);
    const std::string extradata = st.count("extradata") ? st.at("extradata") : "";
    // An unknown entry, such as that of a time code track, is kept opaque and has no properties to
    // ask for.
    if (st.at("codec_type") == "video" && !entry->IsUnknownType()) {
      EXPECT_EQ(std::to_string(file.GetTrackIntegerProperty(id, "mdia.minf.stbl.stsd.*[0].width")), st.at("width"));
      EXPECT_EQ(std::to_string(file.GetTrackIntegerProperty(id, "mdia.minf.stbl.stsd.*[0].height")), st.at("height"));
    }
    if (tag == "avc1") {
      // A path given to an atom's own FindAtom starts with that atom's type, hence "avc1.avcC" and
      // not "avcC".
      MP4Atom* avcC = entry->FindAtom("avc1.avcC");
      ASSERT_NE(avcC, nullptr);
      // ffprobe's extradata is the payload of the box, which begins after the 8 bytes of size and
      // type.
      EXPECT_EQ(rawBytes(file, avcC->GetStart() + 8, avcC->GetSize()), extradata);
      uint8_t profile = 0, level = 0;
      file.GetTrackAVCProfileLevel(id, &profile, &level);
      // In this payload byte 1 is the profile and byte 3 the level. Bytes 6 and 7 hold the length
      // of the first sequence parameter set, so its data begins at byte 8, where the comparison
      // below takes it.
      EXPECT_EQ(profile, static_cast<uint8_t>(extradata.at(1)));
      EXPECT_EQ(level, static_cast<uint8_t>(extradata.at(3)));
      std::unique_ptr<uint8_t[]> sps;
      uint32_t spsSize = 0;
      file.GetTrackBytesProperty(id, "mdia.minf.stbl.stsd.*[0].avcC.sequenceEntries[0].sequenceParameterSetNALUnit",
                                 &sps, &spsSize);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(sps.get()), spsSize), extradata.substr(8, spsSize));
    }
    if (tag == "hvc1") {
      MP4Atom* hvcC = entry->FindAtom("hvc1.hvcC");
      ASSERT_NE(hvcC, nullptr);
      EXPECT_EQ(rawBytes(file, hvcC->GetStart() + 8, hvcC->GetSize()), extradata);
    }
    if (st.at("codec_name") == "aac") {
      std::unique_ptr<uint8_t[]> config;
      uint32_t size = 0;
      file.GetTrackESConfiguration(id, &config, &size);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(config.get()), size), extradata);
      // The "esds" stands inside a "wave" box in one layout and directly under the entry in the
      // other; the path has to follow the one found.
      const bool inWave = entry->FindAtom("mp4a.wave.esds") != nullptr;
      EXPECT_EQ(file.GetTrackIntegerProperty(id, inWave ? "mdia.minf.stbl.stsd.*[0].wave.esds.decConfigDescr.objectTypeId"
                                                         : "mdia.minf.stbl.stsd.*[0].esds.decConfigDescr.objectTypeId"),
                0x40u);
    }
    // "mp4a" is left out here. The remaining known entries, PCM among them, must state the
    // channels and rate that ffprobe reports.
    if (st.at("codec_type") == "audio" && tag != "mp4a" && !entry->IsUnknownType()) {
      EXPECT_EQ(std::to_string(file.GetTrackIntegerProperty(id, "mdia.minf.stbl.stsd.*[0].channels")),
                st.at("channels"));
      // The rate is read as a floating-point number and cut to an integer to match ffprobe's text,
      // so 48000.0 becomes "48000".
      EXPECT_EQ(std::to_string(static_cast<int>(file.GetTrackFloatProperty(id, "mdia.minf.stbl.stsd.*[0].sampleRate"))),
                st.at("sample_rate"));
    }
  }
}

void expectPacketsMatch(MP4File& file, const std::vector<Fields>& packets) {
  for (uint32_t s = 0; s < file.GetTrackIds().Size(); ++s) {
    const uint32_t id = file.GetTrackIds()[s];
    MP4Track* track = file.GetTrack(id);
    // Points into the caller's packets and keeps their order, so that in the one-to-one case below
    // packet n - 1 belongs to sample n.
    std::vector<const Fields*> mine;
    for (const Fields& p : packets)
      if (toInt(p, "stream_index") == s) mine.push_back(&p);
    SCOPED_TRACE("track " + std::to_string(id) + " of type " + std::string(track->GetType()));
    if (track->GetNumberOfSamples() == 0) continue;  // fragmented: samples live in the fragments
    ASSERT_FALSE(mine.empty());
    // PCM: ffmpeg makes packets of many samples (also of PCM entries the
    // catalogue does not know, such as in32 and fl32, whose samples have the
    // fixed size of the table).
    if (track->IsPcm() || (track->HasFixedSampleSize() && mine.size() < track->GetNumberOfSamples())) {
      // Times of these tracks count samples, so a packet's distance from the first packet gives
      // its first sample, numbered from 1: with a first pts of 0, the packet at pts 1024 begins at
      // sample 1025.
      const int64_t firstPts = toInt(*mine.front(), "pts");
      for (const Fields* p : mine) {
        const uint32_t sample = static_cast<uint32_t>(toInt(*p, "pts") - firstPts + 1);
        uint32_t size = 0, toEnd = 0;
        EXPECT_EQ(int64_t(track->GetSampleFileOffset(sample, &size, &toEnd)), toInt(*p, "pos")) << sample;
        EXPECT_EQ(size, track->GetSampleSize(sample));
        // A packet covers many samples, so its size is not compared with that of one sample; it
        // must fit within the bytes that toEnd reports from its first sample on.
        EXPECT_LE(toInt(*p, "size"), int64_t(toEnd));
      }
      continue;
    }
    // Checked first because the loops below pair packets and samples one to one.
    ASSERT_EQ(mine.size(), track->GetNumberOfSamples());
    // ffmpeg moves every decode time back by the largest negative
    // composition offset, so that no picture is shown before it is decoded;
    // presentation times it leaves alone.
    int64_t leastOffset = 0;
    // Starts from 0, so it stays 0 when no offset is negative and the later correction then
    // changes nothing.
    for (uint32_t n = 1; n <= mine.size(); ++n) leastOffset = std::min(leastOffset, track->GetSampleCompositionOffset(n));
    // INT64_MIN means that no sample has set the shift yet.
    int64_t shift = INT64_MIN;
    for (uint32_t n = 1; n <= mine.size(); ++n) {
      const Fields& p = *mine[n - 1];
      uint32_t size = 0, toEnd = 0;
      EXPECT_EQ(int64_t(track->GetSampleFileOffset(n, &size, &toEnd)), toInt(p, "pos")) << n;
      EXPECT_EQ(int64_t(size), toInt(p, "size")) << n;
      uint64_t start = 0, duration = 0;
      track->GetSampleTimes(n, &start, &duration);
      // ffprobe's decode times may begin elsewhere than the table's, for instance below zero. The
      // first sample fixes the distance and the others must keep it: with start 0 and dts -1024
      // the shift is 1024, and a sample starting at 512 needs dts -512.
      if (shift == INT64_MIN) shift = int64_t(start) - toInt(p, "dts");
      EXPECT_EQ(int64_t(start) - toInt(p, "dts"), shift) << n;
      if (toInt(p, "pts") != INT64_MIN) {
        // Undoes the moved decode times. With a least offset of -512, a sample of offset 0 shows
        // pts - dts = 512 in ffprobe, and 512 - 512 gives 0 again.
        EXPECT_EQ(track->GetSampleCompositionOffset(n), toInt(p, "pts") - toInt(p, "dts") + leastOffset) << n;
      }
      // ffprobe marks a key packet with a K among its flags, which must agree with the track's
      // sync samples.
      EXPECT_EQ(track->IsSyncSample(n), p.at("flags").find('K') != std::string::npos) << n;
      std::vector<uint8_t> buffer(size);
      // Handed in with the size of the buffer, and must come back as the size of the sample.
      uint32_t got = size;
      uint64_t readStart = 0, offset = 0;
      bool sync = false;
      track->ReadSample(n, buffer.data(), &got, &readStart, nullptr, &offset, &sync);
      EXPECT_EQ(got, size);
      EXPECT_EQ(readStart, start);
    }
  }
}

// The keys and items of "moov.udta.meta" (where ffmpeg writes them, in
// either form) or "moov.meta" equal ffprobe's format tags.
void expectMetadataMatches(MP4File& file, const Fields& tags) {
  // The presence of "keys" decides which of the two places is used; when it is in neither, the
  // assertions below fail on the second path.
  const std::string meta = file.FindAtom("moov.udta.meta.keys") ? "moov.udta.meta" : "moov.meta";
  MP4Atom* keys = file.FindAtom((meta + ".keys").c_str());
  MP4Atom* ilst = file.FindAtom((meta + ".ilst").c_str());
  ASSERT_NE(keys, nullptr);
  ASSERT_NE(ilst, nullptr);
  size_t compared = 0;
  for (uint32_t j = 0; j < keys->GetNumberOfChildAtoms(); ++j) {
    const std::string key = valueAt(*file.GetRootAtom(), meta + ".keys.mdta[" + std::to_string(j) + "].Key_value");
    std::string keyText;
    // Keys and values come from valueAt() as hex, two digits a byte: "6b32" becomes "k2". The test
    // on i + 1 also covers an empty string.
    for (size_t i = 0; i + 1 < key.size(); i += 2) keyText.push_back(char(std::stoi(key.substr(i, 2), nullptr, 16)));
    for (uint32_t i = 0; i < ilst->GetNumberOfChildAtoms(); ++i) {
      MP4Atom* item = ilst->GetChildAtom(i);
      const uint8_t* t = reinterpret_cast<const uint8_t*>(item->GetType());
      // An item's type is not text but the number of its key, big-endian and counted from 1, so
      // the item typed 00 00 00 02 belongs to key index 1. The bytes are read as unsigned so that
      // high values are not sign-extended.
      if (((uint32_t(t[0]) << 24) | (t[1] << 16) | (t[2] << 8) | t[3]) != j + 1) continue;
      MP4Atom* data = item->GetNumberOfChildAtoms() ? item->GetChildAtom(0) : nullptr;
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(valueAt(*data, "data.Type"), "1");
      const std::string hex = valueAt(*data, "data.Value");
      std::string value;
      for (size_t k = 0; k + 1 < hex.size(); k += 2) value.push_back(char(std::stoi(hex.substr(k, 2), nullptr, 16)));
      // Stops before at(), which would throw for an absent key. Comparison runs from the file's
      // keys to ffprobe's tags, so a tag that has no key in the file is not noticed.
      ASSERT_TRUE(tags.count(keyText)) << keyText;
      EXPECT_EQ(tags.at(keyText), value);
      ++compared;
    }
  }
  // The recipe sets two tags, a title and a key of its own, so fewer matches mean that keys and
  // items were not paired.
  EXPECT_GE(compared, 2u);
}

// ffmpeg writes "moov.udta.meta" in the ISO form (version and flags before
// "hdlr"). The copy drops those four bytes, giving the QuickTime form, whose
// keys and items the library reads; ffprobe reads both forms.
std::filesystem::path quickTimeMetaCopy(const std::filesystem::path& path, const std::filesystem::path& folder) {
  std::string bytes = vorlan::test::readFile(path);
  // Each char goes through uint8_t first, as a signed char of 0x80 or more would fill the upper
  // bits of the sum.
  auto at32 = [&](size_t p) {
    return (uint32_t(uint8_t(bytes[p])) << 24) | (uint32_t(uint8_t(bytes[p + 1])) << 16) |
           (uint32_t(uint8_t(bytes[p + 2])) << 8) | uint8_t(bytes[p + 3]);
  };
  auto put32 = [&](size_t p, uint32_t v) { bytes.replace(p, 4, be(v, 4)); };
  // Walks the boxes in [from, to) by their sizes and gives the position of the first one with this
  // type, or npos. A size below 8 stops the walk: 0 would never advance, and 1 announces a 64-bit
  // size that is not read here. The type is compared before that, so such a box can itself be
  // found.
  auto child = [&](size_t from, size_t to, const char* type) -> size_t {
    for (size_t p = from; p + 8 <= to; p += at32(p)) {
      if (bytes.compare(p + 4, 4, type) == 0) return p;
      if (at32(p) < 8) break;
    }
    return std::string::npos;
  };
  const size_t moov = child(0, bytes.size(), "moov");
  const size_t udta = child(moov + 8, moov + at32(moov), "udta");
  const size_t meta = child(udta + 8, udta + at32(udta), "meta");
  if (moov == std::string::npos || udta == std::string::npos || meta == std::string::npos) return {};
  // Position 8 is the first payload byte of "meta", where the version and flags stand.
  bytes.erase(meta + 8, 4);
  // The bytes lay inside all three boxes, so each size shrinks by 4. Their headers stand before
  // the removed bytes, which keeps the positions valid. Chunk offsets are left alone: without
  // faststart ffmpeg writes the media data ahead of "moov", so no sample moves.
  for (size_t p : {moov, udta, meta}) put32(p, at32(p) - 4);
  const auto copy = folder / "quicktime_meta.mov";
  vorlan::test::writeFile(copy, bytes);
  return copy;
}

// Compares tree and streams once, for the default way of loading, and the packets for all three.
// The probe result is returned so that the caller can use its format tags without running ffprobe
// again.
Probe checkFile(const std::filesystem::path& path) {
  OpenedFile opened(path);
  MP4File& file = opened.file;
  Probe probed = probe(path);
  expectTreeMatchesTrace(file, probed.trace);
  expectStreamsMatch(file, probed.streams);
  expectPacketsMatch(file, probed.packets);
  // With the tables left in the file, chunk offsets are fetched when a sample is asked for and
  // must lead to the same positions.
  OpenedFile tablesInFile(path, true);
  expectPacketsMatch(tablesInFile.file, probed.packets);
  // Fragments read in parts side by side, as many parts as "mfra" allows.
  OpenedFile inParts(path, false, 1);
  expectPacketsMatch(inParts.file, probed.packets);
  return probed;
}

// Holds no state; the parameter is an index into Cases().
class FfmpegFiles : public ::testing::TestWithParam<size_t> {};

TEST_P(FfmpegFiles, MatchFfprobe) {
  const Case& c = Cases()[GetParam()];
  // Comes before the fixture is requested, since without the encoder the recipe could not be
  // carried out.
  if (c.encoder && !ffmpegHasEncoder(c.encoder)) GTEST_SKIP() << "ffmpeg has no " << c.encoder;
  const auto path = vorlan::test::fixture(c.recipe);
  const Probe original = checkFile(path);
  if (!c.quickTimeMeta) return;
  {
    OpenedFile opened(path);
    expectMetadataMatches(opened.file, original.formatTags);
  }
  // Declared before the file opened on the copy, so the folder is destroyed after that file has
  // been closed.
  vorlan::test::TempDir folder("mp4-meta");
  const auto copy = quickTimeMetaCopy(path, folder.path());
  ASSERT_FALSE(copy.empty());
  // The copy is probed anew, so its tags and positions are compared with ffprobe's reading of the
  // copy and not of the original.
  const Probe probed = checkFile(copy);
  OpenedFile opened(copy);
  expectMetadataMatches(opened.file, probed.formatTags);
}

// Tests are numbered by the case's place in the list, so a case added in the middle shifts the
// numbers of those after it.
INSTANTIATE_TEST_SUITE_P(Cases, FfmpegFiles, ::testing::Range<size_t>(0, Cases().size()));

}  // namespace
}  // namespace vorlan::mp4::test
