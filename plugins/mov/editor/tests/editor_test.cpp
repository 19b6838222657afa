// The metadata editor on QuickTime files made by ffmpeg: each change read
// back by ffprobe, the media data and every byte before the movie box
// unchanged, a movie box that no longer fits moved behind the media data.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <array>
#include <limits>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "box_view.h"
#include "moov_placement.h"
#include "mov_metadata_editor.h"
#include "trv/glue/lib_info.h"
#include "trv/glue/sample.h"
#include "trv/sdk.h"
#include "edit_checks.h"
#include "edit_driver.h"
#include "vorlan/testsupport/failing_write.h"
#include "vorlan/testsupport/file_size_limit.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;
using vorlan::moveditor::code;

using moveditchecks::expectOnlyMovieChanged;
using moveditchecks::framemd5;
using moveditchecks::nextAndTrackIds;
using moveditchecks::probe;
using moveditchecks::topBox;
using moveditdriver::edit;
using moveditdriver::Records;

fx::FixtureRecipe movie(const std::string& name, const std::vector<std::string>& extra = {}) {
  fx::FixtureRecipe r{name,
                      {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-f", "lavfi", "-i",
                       "sine=sample_rate=48000", "-frames:v", "10", "-c:v", "prores_ks", "-c:a", "pcm_s24le",
                       "-shortest", "-timecode", "10:00:00:00"}};
  r.ffmpegArgs.insert(r.ffmpegArgs.end(), extra.begin(), extra.end());
  return r;
}

template <typename T>
Records set(int32_t id, std::vector<std::pair<size_t, T>> fields) {
  return [id, fields](TRVFilter& f) {
    TRVProperty r = trv::makeProperty(id);
    for (const auto& [at, v] : fields) r.write(at, v);
    f.setProperty(&r);
  };
}

Records record(int32_t id, const std::function<void(TRVProperty&)>& fill) {
  return [id, fill](TRVFilter& f) {
    TRVProperty r = trv::makeProperty(id);
    fill(r);
    f.setProperty(&r);
  };
}

const char* const kTape = "REEL_042";
const char* const kName = "Main mix";
const char* const kLanguage = "fra";
const char* const kTitleKey = "com.apple.quicktime.displayname";
const char kTitle[] = "An edited title";

// What a peer reads back: ffprobe's entries of a stream, or a MediaInfo
// template where ffprobe reads no such field (or takes it from the codec).
using Reading = std::function<std::string(const fs::path&)>;
Reading ffprobe(const std::string& entries, const std::string& stream = "") {
  return [=](const fs::path& file) { return probe(file, entries, stream); };
}
Reading mediainfo(const std::string& inform) {
  return [=](const fs::path& file) {
    std::string out = fx::runProgram("/usr/bin/mediainfo", {"--Output=" + inform, file.string()}).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  };
}

// No peer reads the colour-range box (the ProRes decoder sets the range of
// its own): its body in the movie box as words, after its type.
Reading boxBody(const char* type) {
  return [=](const fs::path& file) {
    const std::string bytes = fx::readFile(file);
    const auto [moov, size] = topBox(bytes, code("moov"));
    const size_t at = bytes.find(std::string(type, 4), moov);
    if (at == std::string::npos || at < 4) return std::string("none");
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at - 4);
    std::string words;
    char word[10];
    for (uint32_t i = 8; i + 4 <= vorlan::moveditor::be32(p); i += 4) {
      std::snprintf(word, sizeof word, i == 8 ? "%08x" : " %08x", vorlan::moveditor::be32(p + i));
      words += word;
    }
    return words;
  };
}

struct Case {
  const char* name;
  Records records;
  Reading read;
  std::string expected;
};

std::vector<Case> cases() {
  return {
      {"colour", record(kPropColorDescription, [](TRVProperty& r) {
         r.write<uint8_t>(4, 1);
         r.write<int32_t>(5, 4);
         r.write<int32_t>(9, 3);
         r.write<int32_t>(13, 3);
       }),
       mediainfo("Video;%colour_primaries%|%transfer_characteristics%|%matrix_coefficients%"),
       "BT.709|BT.709|BT.709"},
      {"pixel aspect", set<int32_t>(kPropPixelAspectRatio, {{4, 10}}), ffprobe("stream=sample_aspect_ratio", "v:0"),
       "sample_aspect_ratio=16:9\n"},
      {"tape name", record(kPropTapeName, [](TRVProperty& r) { r.write(4, kTape); }), ffprobe("stream_tags=reel_name", "d:0"),
       "TAG:reel_name=REEL_042\n"},
      {"track name", record(kPropAudioTrackName, [](TRVProperty& r) {
         r.write<int32_t>(4, 0);
         r.write(8, kName);
       }),
       mediainfo("Audio;%Title%"), "Main mix"},
      {"language", record(kPropAudioLanguage, [](TRVProperty& r) {
         r.write<int32_t>(4, 0);
         r.write(8, kLanguage);
         r.write<uint8_t>(16, 1);
       }),
       ffprobe("stream_tags=language", "a:0"), "TAG:language=fra\n"},
      {"channel labels", record(kPropAudioLabels, [](TRVProperty& r) {
         r.write<int32_t>(4, 0);
         r.write<int32_t>(8, 1);
         r.write<int32_t>(12, 5);  // left surround
       }),
       mediainfo("Audio;%ChannelLayout%"), "Ls"},
      {"title", record(kPropMetadataItem, [](TRVProperty& r) {
         r.write<int32_t>(4, 0);
         r.write(20, kTitleKey);
         r.write<int32_t>(28, 1);
         r.write(32, reinterpret_cast<const uint8_t*>(kTitle));
         r.write<int32_t>(40, int32_t(std::strlen(kTitle)));
       }),
       ffprobe("format_tags=com.apple.quicktime.displayname"), "TAG:com.apple.quicktime.displayname=An edited title\n"},
      {"sound track item", record(kPropMetadataItem, [](TRVProperty& r) {
         r.write<int32_t>(4, 2);
         r.write<int32_t>(8, 0);
         r.write(20, kTitleKey);
         r.write<int32_t>(28, 1);
         r.write(32, reinterpret_cast<const uint8_t*>(kTitle));
         r.write<int32_t>(40, int32_t(std::strlen(kTitle)));
       }),
       // FFmpeg reads a track's user-data texts into the file's tags (and no
       // track-level keys); the mirrored ©nam of the sound track is the one.
       ffprobe("format_tags=title"), "TAG:title=An edited title\n"},
      {"mastering display", record(kPropMasteringDisplay, [](TRVProperty& r) {
         r.write<int32_t>(4, 3);  // BT.2020 primaries, D65
         r.write<int32_t>(24, 10000000);
         r.write<int32_t>(28, 50);
       }),
       ffprobe("side_data=max_luminance,min_luminance", "v:0"), "min_luminance=50/10000\nmax_luminance=10000000/10000\n"},
      {"content light", record(kPropContentLightLevel, [](TRVProperty& r) {
         r.write<uint8_t>(4, 1);
         r.write<uint16_t>(5, 1000);
         r.write<uint16_t>(7, 400);
       }),
       ffprobe("side_data=max_content,max_average", "v:0"), "max_content=1000\nmax_average=400\n"},
      {"fields", set<int32_t>(kPropFieldLayout, {{4, 9}}), mediainfo("Video;%ScanType%|%ScanOrder%"),
       "Interlaced|TFF"},
      {"colour range", set<int32_t>(kPropColorRange, {{4, 2}}), boxBody("ACLR"), "41434c52 00000001 00000002 00000000"},
      {"gamma", record(kPropGamma, [](TRVProperty& r) {
         r.write<uint8_t>(4, 1);
         r.write<float>(5, 2.2f);
       }),
       mediainfo("Video;%Gamma%"), "2.200"},
      {"clean aperture", record(kPropScreenPadding, [](TRVProperty& r) {
         r.write<uint8_t>(4, 1);
         r.write<int32_t>(5, 8);
         r.write<int32_t>(9, 8);
       }),
       mediainfo("Video;%Width_CleanAperture%"), "144"},
      {"frame rate", set<int32_t>(kPropFrameRate, {{4, 30000}, {8, 1001}}),
       ffprobe("stream=r_frame_rate,duration", "v:0"), "r_frame_rate=30000/1001\nduration=0.333667\n"},
      {"track aperture", record(kPropApertureDimensions, [](TRVProperty& r) {
         r.write<uint8_t>(4, 1);
         for (size_t i = 0; i < 6; ++i) r.write<float>(5 + 4 * i, i % 2 ? 90.0f : 159.5f);
       }),
       boxBody("prof"), "00000000 009f8000 005a0000"},
      {"time-code track removed", set<uint8_t>(kPropMetadataFlag, {{4, 0}}), ffprobe("stream=codec_type", "d"), ""},
  };
}

// The source movie copied into dir, to be edited there.
fs::path copyOfSource(const fx::TempDir& dir) {
  const fs::path file = dir / "target.mov";
  fs::copy_file(fx::fixture(movie("edit_source.mov")), file);
  return file;
}

TEST(MovMetadataEditor, EachSettingReadsBackAndOnlyTheMovieBoxChanges) {
  const fs::path source = fx::fixture(movie("edit_source.mov"));
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir("movedit");
    const fs::path file = dir / "target.mov";
    fs::copy_file(source, file);
    TRVStatus check = 99;
    EXPECT_EQ(edit(file, c.records, &check), 0);
    EXPECT_EQ(check, kStatusOk);
    EXPECT_EQ(c.read(file), c.expected);
    expectOnlyMovieChanged(source, file);
    // The file still decodes cleanly.
    EXPECT_EQ(std::system(("ffmpeg -v error -xerror -i '" + file.string() + "' -f null - ").c_str()), 0);
  }
}

TEST(MovMetadataEditor, NoSettingLeavesTheFileAsItWas) {
  const fs::path source = fx::fixture(movie("edit_source.mov"));
  fx::TempDir dir("movedit");
  const fs::path file = dir / "target.mov";
  fs::copy_file(source, file);
  EXPECT_EQ(edit(file, [](TRVFilter&) {}), 0);
  EXPECT_EQ(fx::readFile(source), fx::readFile(file));
}

// With the movie box in front of the media data, a larger one goes behind
// it and its old place becomes a 'free' box; the media data stays in place.
TEST(MovMetadataEditor, MovieBoxThatNoLongerFitsMovesBehindTheMedia) {
  const fs::path source = fx::fixture(movie("edit_faststart.mov", {"-movflags", "+faststart"}));
  fx::TempDir dir("movedit");
  const fs::path file = dir / "target.mov";
  fs::copy_file(source, file);
  EXPECT_EQ(edit(file, cases()[6].records), 0);
  const std::string a = fx::readFile(source), b = fx::readFile(file);
  const auto [oldMoov, oldSize] = topBox(a, code("moov"));
  const auto [mdat, mdatSize] = topBox(a, code("mdat"));
  ASSERT_LT(oldMoov, mdat);
  EXPECT_EQ(topBox(b, code("free")).first, oldMoov);
  EXPECT_GE(topBox(b, code("free")).second, oldSize);
  EXPECT_GT(topBox(b, code("moov")).first, mdat);
  EXPECT_EQ(a.compare(mdat, mdatSize, b, mdat, mdatSize), 0);
  EXPECT_EQ(probe(file, "format_tags=com.apple.quicktime.displayname"),
            "TAG:com.apple.quicktime.displayname=An edited title\n");
  EXPECT_EQ(framemd5(source), framemd5(file));
}

// The disk is full where the file ends: a movie box that grows past the end
// of a movie whose box comes last (as ffmpeg writes it) is refused with a
// write error before anything of the file is overwritten.
TEST(MovMetadataEditor, MovieBoxThatGrowsOnAFullDiskLeavesTheFileAsItWas) {
  fx::TempDir dir("movedit");
  const fs::path file = copyOfSource(dir);
  const std::string before = fx::readFile(file);
  ASSERT_EQ(topBox(before, code("moov")).first + topBox(before, code("moov")).second, before.size());
  // The engine and its log are up before the limit holds.
  ASSERT_NE(moveditdriver::engine().core, nullptr);
  // No byte may be written past the file's end (the write fails instead of
  // raising SIGXFSZ).
  int32_t status = 0;
  {
    const fx::FileSizeLimit full(rlim_t(before.size()));
    status = edit(file, cases()[6].records);
  }
  EXPECT_EQ(status, int32_t(kStatusWriteError));
  EXPECT_TRUE(fx::readFile(file) == before) << "the file changed";
}

// A disk that fails under one of the edit's writes, the zeros that claim
// the room past the file's end among them: the n-th write gets half its
// bytes into the file, then fails. The edit ends with a write error and
// the file is put back byte for byte, its old length too, and still opens;
// no journal stays beside it. Each case runs with n from the first write
// until the edit has no n-th write (and then succeeds).
unsigned& failingWrite = vorlan::test::FailingWrite::failing;
bool& writeFailed = vorlan::test::FailingWrite::failed;

TEST(MovMetadataEditor, AWriteThatFailsPartWayLeavesTheFileAsItWas) {
  fx::FixtureRecipe noTimecode = movie("edit_no_tc.mov");
  noTimecode.ffmpegArgs.resize(noTimecode.ffmpegArgs.size() - 2);  // no -timecode
  // A trailing media-data box whose size field reads 0 (to the end of the
  // file) gets its real size once the movie box follows it.
  const std::string last = fx::readFile(fx::fixture(movie("edit_source.mov")));
  const std::string front = fx::readFile(fx::fixture(movie("edit_faststart.mov", {"-movflags", "+faststart"})));
  std::string toTheEnd = front;
  const uint64_t mdat = topBox(toTheEnd, code("mdat")).first;
  ASSERT_EQ(mdat + topBox(toTheEnd, code("mdat")).second, toTheEnd.size());
  toTheEnd.replace(size_t(mdat), 4, 4, '\0');
  auto crop = set<uint32_t>(kPropCropRange, {{4, 2}, {8, 5}});
  const Records removeTimecode = cases()[16].records, title = cases()[6].records;
  const struct {
    const char* name;
    std::string source;
    Records records;
  } runs[] = {
      {"movie box last, grown", last, title},
      {"movie box last, shrunk", last, removeTimecode},
      {"crop behind the cut", last,
       [&](TRVFilter& f) {
         removeTimecode(f);
         crop(f);
       }},
      {"movie box moved behind the media", front, title},
      {"media data to the end of the file", toTheEnd, title},
      {"time-code track added", fx::readFile(fx::fixture(noTimecode)), set<uint8_t>(kPropMetadataFlag, {{4, 1}})},
  };
  const moveditdriver::Create here = [](TRVFilter** out, const wchar_t* path) {
    return trv::createOpenedObject<vorlan::moveditor::MovMetadataEditor>(
        out, path, [](vorlan::moveditor::MovMetadataEditor& editor, const wchar_t* p) { return editor.open(p); });
  };
  struct Fault {
    Fault() { vorlan::JournaledFile::setWriteFault(vorlan::test::FailingWrite::halfOfIt); }
    ~Fault() { vorlan::JournaledFile::setWriteFault(nullptr); }
  } fault;
  for (const auto& run : runs) {
    for (failingWrite = 0;; ++failingWrite) {
      SCOPED_TRACE(std::string(run.name) + ", write " + std::to_string(failingWrite));
      ASSERT_LT(failingWrite, 100u) << "the edit does not end";
      fx::TempDir dir("movedit");
      const fs::path file = dir / "target.mov";
      fx::writeFile(file, run.source);
      const std::string streams = probe(file, "stream=codec_type");
      ASSERT_NE(streams, "");
      writeFailed = false;
      const int32_t status = edit(file, run.records, nullptr, here);
      if (!writeFailed) {
        EXPECT_EQ(status, 0);
        EXPECT_GT(failingWrite, 0u) << "the edit wrote nothing";
        break;
      }
      EXPECT_EQ(status, int32_t(kStatusWriteError));
      EXPECT_TRUE(fx::readFile(file) == run.source) << "the file is not as it was";
      EXPECT_EQ(probe(file, "stream=codec_type"), streams);
      EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
  }
}

// A file without time code gains a track that ffprobe reads, starting at the
// time code the job sends; removing it again leaves the media as it was.
TEST(MovMetadataEditor, TimecodeTrackAddedAndRemoved) {
  fx::FixtureRecipe recipe = movie("edit_no_tc.mov");
  recipe.ffmpegArgs.resize(recipe.ffmpegArgs.size() - 2);  // no -timecode
  const fs::path source = fx::fixture(recipe);
  ASSERT_EQ(probe(source, "stream=codec_type", "d"), "");
  fx::TempDir dir("movedit");
  const fs::path file = dir / "target.mov";
  fs::copy_file(source, file);
  auto add = [](TRVFilter& f) {
    TRVProperty flag = trv::makeProperty(kPropMetadataFlag);
    flag.write<uint8_t>(4, 1);
    f.setProperty(&flag);
    TRVProperty tc = trv::makeProperty(kPropTimecode);
    tc.write<int32_t>(12, 25 * 3600 + 25 * 2);  // 01:00:02:00
    f.setProperty(&tc);
  };
  EXPECT_EQ(edit(file, add), 0);
  // The new track takes the id after the others', and the movie's next id
  // lies beyond it.
  EXPECT_EQ(nextAndTrackIds(file), (std::vector<uint32_t>{4, 1, 2, 3}));
  EXPECT_EQ(probe(file, "stream_tags=timecode", "d:0"), "TAG:timecode=01:00:02:00\n");
  EXPECT_EQ(probe(file, "stream=nb_frames", "d:0"), "nb_frames=10\n");
  EXPECT_EQ(framemd5(source), framemd5(file));
  EXPECT_EQ(std::system(("ffmpeg -v error -xerror -i '" + file.string() + "' -map 0 -f null - ").c_str()), 0);
  EXPECT_EQ(edit(file, set<uint8_t>(kPropMetadataFlag, {{4, 0}})), 0);
  EXPECT_EQ(probe(file, "stream=codec_type", "d"), "");
  EXPECT_EQ(framemd5(source), framemd5(file));
}

// Two sound tracks, mono then stereo: a new order swaps them, a negative
// place removes one; the pictures and the kept sound stay as they were. An
// order that gives both tracks one place is refused and changes nothing.
TEST(MovMetadataEditor, SoundTracksReorderedAndRemoved) {
  const fs::path source = fx::fixture(
      {"edit_two_sound.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25", "-f", "lavfi", "-i", "sine=frequency=440", "-f", "lavfi",
        "-i", "sine=frequency=1000", "-map", "0:v", "-map", "1:a", "-map", "2:a", "-ac:a:1", "2", "-t", "0.4",
        "-c:v", "prores_ks", "-c:a", "pcm_s16le"}});
  auto order = [](int32_t first, int32_t second) {
    return [=](TRVFilter& f) {
      for (int32_t track : {0, 1}) {
        TRVProperty r = trv::makeProperty(kPropTrackOrder);
        r.write<int32_t>(4, track);
        r.write<int32_t>(8, track == 0 ? first : second);
        f.setProperty(&r);
      }
    };
  };
  struct OrderCase {
    int32_t first, second;
    std::string channels;
    int32_t status = 0;
  } cases[] = {{1, 0, "channels=2\nchannels=1\n"},
               {-1, 0, "channels=2\n"},
               {1, 1, "channels=1\nchannels=2\n", kStatusWrongData}};
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "," + std::to_string(c.second));
    fx::TempDir dir("movedit");
    const fs::path file = dir / "target.mov";
    fs::copy_file(source, file);
    EXPECT_EQ(edit(file, order(c.first, c.second)), c.status);
    if (c.status != 0) {
      EXPECT_TRUE(fx::readFile(file) == fx::readFile(source)) << "the file changed";
    }
    EXPECT_EQ(probe(file, "stream=channels", "a"), c.channels);
    EXPECT_EQ(std::system(("ffmpeg -v error -xerror -i '" + file.string() + "' -map 0 -f null - ").c_str()), 0);
  }
}

// A crop of shown frames 2 to 5: ffmpeg presents those four frames, the
// first of them the source's third; a range past the end changes nothing.
TEST(MovMetadataEditor, CropThroughTheEditLists) {
  const fs::path source = fx::fixture(movie("edit_source.mov"));
  auto crop = [](uint32_t start, uint32_t end) {
    return set<uint32_t>(kPropCropRange, {{4, start}, {8, end}});
  };
  fx::TempDir dir("movedit");
  const fs::path file = dir / "target.mov";
  fs::copy_file(source, file);
  TRVStatus check = 99;
  EXPECT_EQ(edit(file, crop(2, 5), &check), 0);
  EXPECT_EQ(check, kStatusOk);
  auto decoded = [](const fs::path& f) {
    return fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", f.string(), "-map", "0:v", "-f", "framemd5", "-"})
        .out;
  };
  auto hashes = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty() && line[0] != '#') out.push_back(line.substr(line.rfind(',') + 1));
    return out;
  };
  const auto before = hashes(decoded(source)), after = hashes(decoded(file));
  ASSERT_EQ(after.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(after[i], before[i + 2]) << i;

  fx::TempDir other("movedit");
  const fs::path untouched = other / "target.mov";
  fs::copy_file(source, untouched);
  EXPECT_EQ(edit(untouched, crop(8, 40), &check), int32_t(kStatusOutOfRange));
  EXPECT_EQ(check, kStatusNotEnoughSpace);
  EXPECT_EQ(fx::readFile(untouched), fx::readFile(source));
}

// Both ends of a crop are kept frames, so a range must end after it starts;
// one that does not is refused with a status and leaves the file alone
// rather than being dropped while the edit reports success.
TEST(MovMetadataEditor, CropRangeThatDoesNotEndAfterItsStartIsRefused) {
  const fs::path source = fx::fixture(movie("edit_source.mov"));
  const std::pair<uint32_t, uint32_t> ranges[] = {{3, 3}, {0, 0}, {5, 3}};
  for (const auto& [start, end] : ranges) {
    SCOPED_TRACE(std::to_string(start) + ":" + std::to_string(end));
    fx::TempDir dir("movedit");
    const fs::path file = dir / "target.mov";
    fs::copy_file(source, file);
    TRVStatus check = 99;
    EXPECT_EQ(edit(file, set<uint32_t>(kPropCropRange, {{4, start}, {8, end}}), &check), int32_t(kStatusOutOfRange));
    EXPECT_EQ(check, kStatusNotEnoughSpace);
    EXPECT_EQ(fx::readFile(file), fx::readFile(source));
    EXPECT_EQ(std::system(("ffmpeg -v error -xerror -i '" + file.string() + "' -map 0 -f null - ").c_str()), 0);
  }
}

TEST(MovMetadataEditor, LyingMovieBoxEndsWithAStatusAndChangesNothing) {
  const fs::path source = fx::fixture(movie("edit_source.mov"));
  fx::TempDir dir("movedit");
  const fs::path file = dir / "target.mov";
  std::string bytes = fx::readFile(source);
  const auto [moov, size] = topBox(bytes, code("moov"));
  // The first child of the movie box claims more than the box holds.
  bytes[moov + 8] = char(0x7F);
  fx::writeFile(file, bytes);
  EXPECT_EQ(edit(file, cases()[2].records), int32_t(kStatusUnsupportedFile));
  EXPECT_EQ(fx::readFile(file), bytes);

  // A chunk that the sample tables place inside the movie box: that space
  // is media, so the box can be neither reused nor freed.
  std::string pointing = fx::readFile(source);
  const auto [at, length] = topBox(pointing, code("moov"));
  const size_t stco = pointing.find("stco", at);
  ASSERT_NE(stco, std::string::npos);
  const uint32_t inside = uint32_t(at + 16);
  for (int i = 0; i < 4; ++i) pointing[stco + 12 + size_t(i)] = char(inside >> (24 - 8 * i));
  fx::writeFile(file, pointing);
  EXPECT_EQ(edit(file, cases()[2].records), int32_t(kStatusUnsupportedFile));
  EXPECT_EQ(fx::readFile(file), pointing);

  // A file cut short inside its last box: where the media ends is unknown.
  const std::string cut = fx::readFile(source).substr(0, size_t(fs::file_size(source)) - 100);
  fx::writeFile(file, cut);
  EXPECT_EQ(edit(file, cases()[2].records), int32_t(kStatusUnsupportedFile));
  EXPECT_EQ(fx::readFile(file), cut);

  // A sound track whose samples of one size claim about 2 TB: the media
  // would end far past the file, which is not padded out to it. (The limit
  // only keeps a run that pads from filling the disk.)
  std::string claiming = fx::readFile(source);
  size_t stsz = claiming.find("stsz", topBox(claiming, code("moov")).first);
  while (stsz != std::string::npos && vorlan::moveditor::be32(
                                          reinterpret_cast<const uint8_t*>(claiming.data() + stsz + 8)) == 0)
    stsz = claiming.find("stsz", stsz + 4);
  ASSERT_NE(stsz, std::string::npos);
  vorlan::moveditor::putBe32(reinterpret_cast<uint8_t*>(claiming.data() + stsz + 8), 0x7FFFFFFFu);
  fx::writeFile(file, claiming);
  ASSERT_NE(moveditdriver::engine().core, nullptr);
  int32_t status = 0;
  {
    const fx::FileSizeLimit limit(rlim_t(claiming.size()) + (rlim_t(1) << 20));
    status = edit(file, cases()[2].records);
  }
  EXPECT_EQ(status, int32_t(kStatusUnsupportedFile));
  EXPECT_TRUE(fx::readFile(file) == claiming) << "the file changed";
}

// A fragmented movie (as ffmpeg writes it with frag_keyframe+empty_moov) is
// read front to back: a reader meets the fragments before a movie box placed
// behind them and finds no tracks. An edit that fits the old movie box is
// made; one whose movie box (or an added time-code track's) no longer fits
// in front of the first fragment is refused for want of room, the file left
// as it was; so is a new frame rate, which the fragments would not follow,
// and a crop, which they would not show.
TEST(MovMetadataEditor, FragmentedMovieKeepsItsMovieBoxInFront) {
  fx::FixtureRecipe recipe = movie("edit_fragmented.mov");
  recipe.ffmpegArgs.resize(recipe.ffmpegArgs.size() - 2);  // no -timecode
  recipe.ffmpegArgs.insert(recipe.ffmpegArgs.end(), {"-movflags", "frag_keyframe+empty_moov"});
  const fs::path source = fx::fixture(recipe);
  const std::string before = fx::readFile(source);
  ASSERT_LT(topBox(before, code("moov")).first, topBox(before, code("moof")).first);
  const std::string longName(3000, 'n');
  const struct {
    const char* name;
    Records records;
    int32_t status;
  } cases[] = {
      {"fields", set<int32_t>(kPropFieldLayout, {{4, 9}}), 0},
      {"long track name", record(kPropAudioTrackName, [&](TRVProperty& r) {
         r.write<int32_t>(4, 0);
         r.write(8, longName.c_str());
       }),
       int32_t(kStatusNotEnoughSpace)},
      {"time-code track added", set<uint8_t>(kPropMetadataFlag, {{4, 1}}), int32_t(kStatusNotEnoughSpace)},
      // The fragments time their samples in the media's old scale.
      {"frame rate", set<int32_t>(kPropFrameRate, {{4, 50}, {8, 1}}), int32_t(kStatusNotSupportedByWrapping)},
      {"crop", set<uint32_t>(kPropCropRange, {{4, 2}, {8, 5}}), int32_t(kStatusNotSupportedByWrapping)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir("movedit");
    const fs::path file = dir / "target.mov";
    fs::copy_file(source, file);
    EXPECT_EQ(edit(file, c.records), c.status);
    const std::string after = fx::readFile(file);
    if (c.status != 0) {
      EXPECT_TRUE(after == before) << "the file changed";
      continue;
    }
    EXPECT_LT(topBox(after, code("moov")).first, topBox(after, code("moof")).first);
    EXPECT_EQ(mediainfo("Video;%ScanType%|%ScanOrder%")(file), "Interlaced|TFF");
    EXPECT_EQ(framemd5(source), framemd5(file));
  }
}

// A language packed as three letters needs three: a shorter text (read no
// further than its end) is no language, and the file stays as it was.
TEST(MovMetadataEditor, APackedLanguageShorterThanThreeLettersChangesNothing) {
  // The bytes behind the end of the empty text must not be taken as letters.
  const char empty[] = {'\0', 'z', 'z', '\0'};
  for (const char* text : {"fr", empty}) {
    SCOPED_TRACE(text);
    fx::TempDir dir("movedit");
    const fs::path file = copyOfSource(dir);
    const std::string before = fx::readFile(file);
    EXPECT_EQ(edit(file, record(kPropAudioLanguage, [&](TRVProperty& r) {
                r.write<int32_t>(4, 0);
                r.write(8, text);
                r.write<uint8_t>(16, 1);
              })),
              0);
    EXPECT_TRUE(fx::readFile(file) == before) << probe(file, "stream_tags=language", "a:0");
  }
}

// A tape name's box counts its bytes in 16 bits: a longer name is refused
// rather than told with a count that wraps.
TEST(MovMetadataEditor, ATapeNameNoTextBoxCanCountIsRefused) {
  fx::TempDir dir("movedit");
  const fs::path file = copyOfSource(dir);
  const std::string before = fx::readFile(file);
  const std::string longest(0x10000, 'T');
  EXPECT_EQ(edit(file, record(kPropTapeName, [&](TRVProperty& r) { r.write(4, longest.c_str()); })),
            int32_t(kStatusUnsupportedValue));
  EXPECT_TRUE(fx::readFile(file) == before) << "the file changed";
}

// The clean aperture of a 160 x 90 picture from its padding: one that leaves
// no picture, or whose sizes or offsets a 32-bit field cannot hold, is
// refused and the file stays as it was; one that leaves a picture writes
// its box, offsets of odd sums in halves.
TEST(MovMetadataEditor, APaddingThatLeavesNoPictureIsRefused) {
  const struct {
    const char* name;
    std::array<int32_t, 4> padding;  // left, right, top, bottom
    TRVStatus status;
    std::string clap;  // the box's words, or MediaInfo's clean aperture
  } cases[] = {
      {"wider than the picture", {1, 2000, 0, 0}, kStatusUnsupportedValue, ""},
      {"as wide as the picture", {80, 80, 0, 0}, kStatusUnsupportedValue, ""},
      {"as tall as the picture", {0, 0, 45, 45}, kStatusUnsupportedValue, ""},
      {"a width past 32 bits", {INT32_MIN, INT32_MIN, 0, 0}, kStatusUnsupportedValue, ""},
      {"an offset past 32 bits", {INT32_MAX, -INT32_MAX, 0, 0}, kStatusUnsupportedValue, ""},
      {"a height past 32 bits", {0, 0, INT32_MIN, -10}, kStatusUnsupportedValue, ""},
      {"one pixel left", {80, 79, 44, 45}, kStatusOk,
       "00000001 00000001 00000001 00000001 00000001 00000002 ffffffff 00000002|1|1"},
      {"odd sums", {1, 2, 3, 4}, kStatusOk,
       "0000009d 00000001 00000053 00000001 ffffffff 00000002 ffffffff 00000002|157|83"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir("movedit");
    const fs::path file = copyOfSource(dir);
    const std::string before = fx::readFile(file);
    EXPECT_EQ(edit(file, record(kPropScreenPadding,
                                [&](TRVProperty& r) {
                                  r.write<uint8_t>(4, 1);
                                  for (size_t i = 0; i < 4; ++i) r.write<int32_t>(5 + 4 * i, c.padding[i]);
                                })),
              int32_t(c.status));
    if (c.status != kStatusOk) {
      EXPECT_TRUE(fx::readFile(file) == before) << "the file changed";
      continue;
    }
    EXPECT_EQ(boxBody("clap")(file) + "|" + mediainfo("Video;%Width_CleanAperture%|%Height_CleanAperture%")(file),
              c.clap);
    expectOnlyMovieChanged(fx::fixture(movie("edit_source.mov")), file);
  }
}

// Gamma and aperture values the file's 16.16 fields cannot hold are
// refused whoever sends them, and the file is left as it was.
TEST(MovMetadataEditor, ValuesPastTheirFixedPointFieldsAreRefused) {
  const float kNan = std::numeric_limits<float>::quiet_NaN(), kInf = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    bool gamma;  // else an aperture dimension
    float value;
  } cases[] = {
      {"gamma 32768", true, 32768.0f},      {"gamma NaN", true, kNan},
      {"aperture -1", false, -1.0f},        {"aperture 65536", false, 65536.0f},
      {"aperture infinite", false, kInf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fx::TempDir dir("movedit");
    const fs::path file = copyOfSource(dir);
    const std::string before = fx::readFile(file);
    const float v = c.value;
    const Records change = c.gamma ? record(kPropGamma,
                                            [v](TRVProperty& r) {
                                              r.write<uint8_t>(4, 1);
                                              r.write<float>(5, v);
                                            })
                                   : record(kPropApertureDimensions, [v](TRVProperty& r) {
                                       r.write<uint8_t>(4, 1);
                                       for (size_t i = 0; i < 6; ++i) r.write<float>(5 + 4 * i, i == 3 ? v : 90.0f);
                                     });
    EXPECT_EQ(edit(file, change), int32_t(kStatusUnsupportedValue));
    EXPECT_TRUE(fx::readFile(file) == before) << "the file changed";
  }
}

}  // namespace

namespace {

// A picture that starts 0.48 s (12 frames) after its sound, as a stream copy
// with -itsoffset writes it (edit list: empty 0.48 s, then the media):
// retimed to 30000/1001, the lead-in keeps its 12 frames and the pictures
// their 10, so ffprobe starts the picture at 12 frames of the new rate.
TEST(MovMetadataEditor, FrameRateOfAPictureWithALeadIn) {
  const fs::path picture = fx::fixture(movie("edit_lead_picture.mov"));
  const fs::path source = fx::fixture({"edit_lead.mov",
                                       {"-itsoffset", "0.48", "-i", picture.string(), "-f", "lavfi", "-i",
                                        "sine=sample_rate=48000", "-t", "0.88", "-map", "0:v", "-map", "1:a", "-c:v",
                                        "copy", "-c:a", "pcm_s24le"}});
  ASSERT_EQ(probe(source, "stream=start_time", "v:0"), "start_time=0.480000\n");
  fx::TempDir dir("movedit");
  const fs::path file = dir / "target.mov";
  fs::copy_file(source, file);
  TRVStatus check = 99;
  EXPECT_EQ(edit(file, set<int32_t>(kPropFrameRate, {{4, 30000}, {8, 1001}}), &check), 0);
  EXPECT_EQ(check, kStatusOk);
  EXPECT_EQ(probe(file, "stream=r_frame_rate,start_time,nb_frames", "v:0"),
            "r_frame_rate=30000/1001\nstart_time=0.400400\nnb_frames=10\n");
  // The movie lasts to the picture's end at the new rate: 22 frames.
  EXPECT_EQ(probe(file, "format=duration"), "duration=0.734067\n");
  expectOnlyMovieChanged(source, file);
  EXPECT_EQ(framemd5(source), framemd5(file));
}

}  // namespace

namespace {

// H.264 with B-frames as libx264 and ffmpeg write it: composition offsets in
// 'ctts' and an edit list whose media time skips the reorder delay. A new
// frame rate keeps every picture in its place of the presentation order and
// the first presented picture first, as a file written at the new rate has.
struct ReorderedCase {
  std::string name, sourceRate;
  bool faststart;
  int32_t numerator, denominator;
  std::string readRate;
};

// Each video packet's presentation time in frames of the track's sample
// duration (the step of the decoding times; ffprobe's packet duration may
// come from the stream's own timing instead).
std::vector<std::string> presentationFrames(const fs::path& file) {
  std::istringstream lines(fx::ffprobe(
      file, {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts,dts", "-of", "csv=p=0"}));
  std::vector<std::pair<long long, long long>> times;
  for (std::string line; std::getline(lines, line);) {
    const size_t comma = line.find(',');
    times.emplace_back(std::stoll(line.substr(0, comma)), std::stoll(line.substr(comma + 1)));
  }
  const long long step = times.size() < 2 ? 0 : times[1].second - times[0].second;
  std::vector<std::string> frames;
  for (const auto& [pts, dts] : times)
    frames.push_back(step > 0 && pts % step == 0 ? std::to_string(pts / step)
                                                 : std::to_string(pts) + " (not on a frame of " + std::to_string(step) + ")");
  return frames;
}

// The first track's edit, where its media starts, in frames of its sample
// duration: players other than ffmpeg show the media from there.
std::string editStartInFrames(const fs::path& file) {
  const std::string text = fx::readFile(file);
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  const auto child = [&](const vorlan::moveditor::Box& parent, uint32_t type, size_t fixed = 0) {
    for (const auto& k : vorlan::moveditor::childBoxes(bytes, parent.body() + fixed, parent.end()))
      if (k.type == type) return k;
    return vorlan::moveditor::Box{};
  };
  const auto [at, size] = topBox(text, code("moov"));
  if (at == UINT64_MAX) return "no movie box";
  const vorlan::moveditor::Box trak = child({code("moov"), size_t(at), 8, size_t(size)}, code("trak"));
  const vorlan::moveditor::Box elst = child(child(trak, code("edts")), code("elst"));
  const vorlan::moveditor::Box stts =
      child(child(child(child(trak, code("mdia")), code("minf")), code("stbl")), code("stts"));
  if (elst.size < 28 || stts.size < 24) return "no edit or sample duration";
  const uint32_t media = vorlan::moveditor::be32(&bytes[elst.body() + 12]);
  const uint32_t step = vorlan::moveditor::be32(&bytes[stts.body() + 12]);
  return step && media % step == 0 ? std::to_string(media / step)
                                   : std::to_string(media) + " (not on a frame of " + std::to_string(step) + ")";
}

// The decoded pictures' checksums in the order they are presented.
std::vector<std::string> pictureHashes(const fs::path& file) {
  std::istringstream lines(
      fx::runProgram("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-i", file.string(), "-map", "0:v", "-f",
                                         "framemd5", "-"})
          .out);
  std::vector<std::string> hashes;
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 1));
  return hashes;
}

TEST(MovMetadataEditor, FrameRateOfReorderedPicturesKeepsThePresentationOrder) {
  const std::vector<ReorderedCase> cases = {
      {"25 to 30000/1001", "25", false, 30000, 1001, "r_frame_rate=30000/1001\n"},
      {"30000/1001 to 25", "30000/1001", false, 25, 1, "r_frame_rate=25/1\n"},
      {"25 to 30000/1001, movie box in front", "25", true, 30000, 1001, "r_frame_rate=30000/1001\n"},
      {"30000/1001 to 25, movie box in front", "30000/1001", true, 25, 1, "r_frame_rate=25/1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=" + c.sourceRate,
                                     "-f", "lavfi", "-i", "sine=sample_rate=48000", "-frames:v", "30",
                                     "-c:v", "libx264", "-g", "12", "-c:a", "pcm_s16le", "-shortest"};
    if (c.faststart) args.insert(args.end(), {"-movflags", "+faststart"});
    const std::string rate = c.sourceRate == "25" ? "25" : "2997";
    const fs::path source = fx::fixture({"edit_bframes_" + rate + (c.faststart ? "_faststart" : "") + ".mov", args});
    const std::vector<std::string> order = presentationFrames(source);
    ASSERT_EQ(order.size(), 30u);
    ASSERT_NE(order, [] {
      std::vector<std::string> straight;
      for (int i = 0; i < 30; ++i) straight.push_back(std::to_string(i));
      return straight;
    }()) << "the source has no reordered pictures";
    fx::TempDir dir("movedit");
    const fs::path file = dir / "target.mov";
    fs::copy_file(source, file);
    TRVStatus check = 99;
    EXPECT_EQ(edit(file, set<int32_t>(kPropFrameRate, {{4, c.numerator}, {8, c.denominator}}), &check), 0);
    EXPECT_EQ(check, kStatusOk);
    EXPECT_EQ(probe(file, "stream=r_frame_rate", "v:0"), c.readRate);
    EXPECT_EQ(presentationFrames(file), order);
    EXPECT_EQ(probe(file, "stream=start_time", "v:0"), probe(source, "stream=start_time", "v:0"));
    EXPECT_EQ(editStartInFrames(file), editStartInFrames(source));
    EXPECT_NE(editStartInFrames(source), "0") << "the source's edit skips no reorder delay";
    const fx::RunResult decoded =
        fx::runProgram("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-i", file.string(), "-f", "null", "-"});
    EXPECT_EQ(decoded.err, "");
    EXPECT_EQ(decoded.out, "");
    const std::vector<std::string> pictures = pictureHashes(source);
    ASSERT_EQ(pictures.size(), 30u);
    EXPECT_EQ(pictureHashes(file), pictures);
    expectOnlyMovieChanged(source, file);
  }
}

}  // namespace
