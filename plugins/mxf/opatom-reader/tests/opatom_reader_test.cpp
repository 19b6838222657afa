// The OP-Atom file info and reader over our writer's clips and FFmpeg's
// "-f mxf_opatom" files, named by any of their files, the AAF or the
// folder: the same clip each time, pictures as FFmpeg copies them out,
// sound as FFmpeg decodes each file, interleaved in track order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "opatom_clips.h"
#include "opatom_file_info.h"
#include "opatom_parser.h"
#include "trv/glue/ref_counted.h"
#include "trv/glue/timecode.h"
#include "trv/property_payloads.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vorlan::opatom::OpAtomFileInfo;
using vorlan::opatom::OpAtomParser;
using vorlan::opatom::test::Clip;

// Opens clips through the file info and the reader, two objects tried apart on the same name, and
// checks both against what FFmpeg makes of the same files. Clips are made in a temporary
// directory, and the reader's bytes are gathered frame by frame, then compared with packet hashes
// or with separately decoded and interleaved sound. Objects and samples are counted references: a
// sample's buffers are compared or copied before its release, and the reader is released after its
// samples. Further tests cover refused names, the order of a folder's files, sample widths and
// track counts.
std::wstring wide(const fs::path& p) { return vorlan::fromUtf8(p.string()); }

std::vector<fs::path> opAtomFiles(TRVFileInfo& info) {
  TRVProperty record = trv::makeProperty(kPropOpAtomFiles);
  // An EXPECT here, since gtest's ASSERT macros return without a value and so cannot stand in a
  // function that returns a list.
  EXPECT_EQ(info.getProperty(&record), kStatusOk);
  const auto list = record.get<trv::prop::OpAtomFiles>();
  std::vector<fs::path> out;
  for (int32_t i = 0; i < list.count; ++i) out.emplace_back(vorlan::toUtf8(list.paths[i]));
  return out;
}

// The maker decides more than the bytes: it sets the start timecode the test expects.
enum class Maker { Writer, Ffmpeg };
enum class Name { Picture, Sound, Aaf, Folder };

// The name becomes part of the gtest name, so it must be unique and hold letters, digits and
// underscores only. The rate is handed to the clip maker as text, and the test takes any text but
// "25" for 30000/1001.
struct ClipCase {
  const char* name;
  Maker maker;
  Name by;
  const char* rate;
};

// gtest finds this by argument-dependent lookup; without it a failing case would be printed as the
// raw bytes of the struct.
void PrintTo(const ClipCase& c, std::ostream* out) { *out << c.name; }

// FFmpeg's clips are named by folder here: one of their sound files alone is refused, as a later
// test checks.
const ClipCase kClipCases[] = {
    {"writer_by_picture", Maker::Writer, Name::Picture, "25"},
    {"writer_by_sound", Maker::Writer, Name::Sound, "25"},
    {"writer_by_aaf", Maker::Writer, Name::Aaf, "25"},
    {"writer_by_folder", Maker::Writer, Name::Folder, "25"},
    {"writer_2997_by_aaf", Maker::Writer, Name::Aaf, "30000/1001"},
    {"ffmpeg_by_folder", Maker::Ffmpeg, Name::Folder, "25"},
    {"ffmpeg_2997_by_folder", Maker::Ffmpeg, Name::Folder, "30000/1001"},
};

class OpAtomClipRead : public ::testing::TestWithParam<ClipCase> {
 protected:
  Clip make() {
    const ClipCase& c = GetParam();
    return c.maker == Maker::Writer ? vorlan::opatom::test::writerClip(dir_.path(), c.rate)
                                    : vorlan::opatom::test::ffmpegClip(dir_ / "clip", c.rate);
  }
  // Gives the second sound file, not the first, so that finding the clip from a sound cannot
  // depend on its being track one. The clip must have two sounds at least.
  static fs::path nameOf(const Clip& clip, Name by) {
    switch (by) {
      case Name::Picture: return clip.pictures[0];
      case Name::Sound: return clip.sounds[1];
      case Name::Aaf: return clip.aaf;
      case Name::Folder: return clip.folder;
    }
    // Reached by no enumerator, as each returns above; it gives a value on the path past the
    // switch.
    return {};
  }
  // gtest builds a new fixture object for each case, so no case sees another's files.
  vorlan::test::TempDir dir_{"opatom-read"};
};

TEST_P(OpAtomClipRead, DescribesAndReadsTheWholeClip) {
  const ClipCase& c = GetParam();
  const Clip clip = make();
  const fs::path name = nameOf(clip, c.by);
  const bool ntsc = std::string(c.rate) != "25";

  auto* info = new OpAtomFileInfo();
  ASSERT_TRUE(info->open(wide(name).c_str()));
  EXPECT_EQ(info->getCodec(), 2);
  EXPECT_EQ(info->getQuality(), ntsc ? 108 : 107);  // compression id 1237 at 25 and 30
  EXPECT_EQ(info->getWidth(), 1920);
  EXPECT_EQ(info->getHeight(), 1080);
  EXPECT_EQ(info->isInterlaced(), 0);
  // The rate is reported in thousandths: 25 pictures a second is 25000/1000, while 29.97 is
  // 30000/1001. The timebase below is the whole number above it, 30 for 29.97.
  EXPECT_EQ(info->getRateNumerator(), ntsc ? 30000 : 25000);
  EXPECT_EQ(info->getRateDenominator(), ntsc ? 1001 : 1000);
  EXPECT_EQ(info->getTimebase(), ntsc ? 30 : 25);
  EXPECT_EQ(info->getDuration(), clip.frames);
  EXPECT_EQ(info->getWrapper(), 4);
  EXPECT_EQ(info->getAudioTracks(), 2);
  EXPECT_EQ(info->getAudioChannels(), 2);
  EXPECT_EQ(info->getAudioType(), 42);
  EXPECT_EQ(info->getAudioBitsPerSample(), 24);
  EXPECT_EQ(info->getAudioSampleRate(), 48000);
  EXPECT_EQ(info->getStreamId(1, 0), -1);
  // Our writer keeps the movie's 10:00:00:00; FFmpeg's files start at 0.
  EXPECT_EQ(info->getTimecode(), c.maker == Maker::Writer ? (ntsc ? 1078920 : 900000) : 0);
  // The list is compared in order, not as a set, so the entries are added as the clip must report
  // them. A clip without an AAF has no entry for it.
  std::vector<fs::path> expected = clip.pictures;
  expected.insert(expected.end(), clip.sounds.begin(), clip.sounds.end());
  if (!clip.aaf.empty()) expected.push_back(clip.aaf);
  // A folder's files too: pictures, then sounds in name order, then the AAF.
  EXPECT_EQ(opAtomFiles(*info), expected);
  info->release();

  auto* reader = new OpAtomParser();
  ASSERT_EQ(reader->open(wide(name).c_str()), kStatusOk);
  const std::vector<std::string> md5s = vorlan::opatom::test::packetMd5s(clip.pictures[0]);
  // An ASSERT, because the loop below indexes the hashes by frame number; a picture is one packet,
  // so the counts must agree.
  ASSERT_EQ(md5s.size(), static_cast<size_t>(clip.frames));
  std::string sound;
  for (int32_t f = 0; f < clip.frames; ++f) {
    TRVSample* sample = nullptr;
    ASSERT_EQ(reader->read(f, &sample, 3), kStatusOk) << f;
    TRVDataSample* video = sample->getVideo();
    // Hashing the buffer over its reported size checks length and content at once: the picture
    // must be the stored packet, not a decoded or rewritten one.
    EXPECT_EQ(vorlan::opatom::test::md5Of(video->getBuffer(0), video->getSize(0)), md5s[static_cast<size_t>(f)]) << f;
    TRVDataSample* audio = sample->getAudio();
    ASSERT_NE(audio, nullptr);
    // Six bytes are one 24-bit sample of both tracks. At 25 a frame has 1920 samples, 11520 bytes;
    // at 30000/1001 it would be 1601.6, so the count changes from frame to frame and has to be
    // asked for by frame number.
    EXPECT_EQ(audio->getSize(0), 6u * static_cast<uint32_t>(trv::audioSamplesPerFrame(f, ntsc ? 30000 : 25, ntsc ? 1001 : 1)));
    // Joining the frames lets the comparison at the end catch a sample lost or repeated at a frame
    // border, which would shift all that follows.
    sound.append(static_cast<const char*>(audio->getBuffer(0)), audio->getSize(0));
    // Timecodes count on from the clip's start. 10:00:00:00 is 10 * 3600 * 25 = 900000 frames at
    // 25; in drop-frame counting at 29.97 it is 1080000 less 108 dropped numbers an hour, 1078920.
    EXPECT_EQ(sample->getTimecode(), static_cast<uint32_t>(f + (c.maker == Maker::Writer ? (ntsc ? 1078920 : 900000) : 0)));
    sample->release();
  }
  TRVSample* past = nullptr;
  // Frames count from 0, so this index is the first one past the end. The read must fail and leave
  // the pointer null, with no sample to release.
  EXPECT_EQ(reader->read(clip.frames, &past, 3), kStatusReadError);
  EXPECT_EQ(past, nullptr);
  reader->release();

  // Each sound file as FFmpeg decodes it, interleaved in track order.
  std::vector<std::string> tracks;
  for (const fs::path& s : clip.sounds)
    tracks.push_back(vorlan::opatom::test::ffmpegOutput(s, {"-map", "0:a", "-c:a", "pcm_s24le", "-f", "s24le"}));
  // The length comes from what the reader gave; FFmpeg's decode of a file may run longer. The two
  // checks below keep append's start position inside each track, as it throws when past the end.
  const size_t samples = sound.size() / 6;
  ASSERT_GE(tracks[0].size(), samples * 3);
  ASSERT_GE(tracks[1].size(), samples * 3);
  std::string interleaved;
  // Sample 1, for example, takes bytes 3 to 5 of both tracks, which land at bytes 6 to 8 and 9 to
  // 11.
  for (size_t i = 0; i < samples; ++i) {
    interleaved.append(tracks[0], i * 3, 3);
    interleaved.append(tracks[1], i * 3, 3);
  }
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of raw sound, as
  // EXPECT_EQ would.
  EXPECT_TRUE(interleaved == sound);
}

INSTANTIATE_TEST_SUITE_P(Clips, OpAtomClipRead, ::testing::ValuesIn(kClipCases),
                         [](const ::testing::TestParamInfo<ClipCase>& info) { return std::string(info.param.name); });

TEST(OpAtomReader, AnswersCodecTimebaseAndGopQueriesInPlace) {
  vorlan::test::TempDir dir("opatom-props");
  // A fractional rate, so the timebase answer of 30 also shows that 29.97 is not cut down to 29.
  const Clip clip = vorlan::opatom::test::ffmpegClip(dir / "clip", "30000/1001");
  auto* reader = new OpAtomParser();
  ASSERT_EQ(reader->open(wide(clip.folder).c_str()), kStatusOk);
  TRVProperty record = trv::makeProperty(kPropTimebase);
  EXPECT_EQ(reader->getProperty(&record), kStatusOk);
  EXPECT_EQ(record.read<uint64_t>(4), 30u);
  record = trv::makeProperty(kPropVideoCodec);
  EXPECT_EQ(reader->getProperty(&record), kStatusOk);
  EXPECT_EQ(record.read<int64_t>(4), 2);
  trv::prop::GopInfo gop;
  gop.frame = 37;
  record = trv::makeProperty(gop);
  // The question goes in through setProperty and the answer comes back in the same record, so the
  // record is read again afterwards instead of gop.
  EXPECT_EQ(reader->setProperty(&record), kStatusOk);
  const auto answer = record.get<trv::prop::GopInfo>();
  // Each picture decodes by itself, so the frame asked about is its own decode start and key
  // frame, and the next key frame at or after it.
  EXPECT_EQ(answer.decodeStart, 37);
  EXPECT_EQ(answer.keyFrame, 37);
  EXPECT_EQ(answer.nextKeyFrame, 37);
  uint32_t frame = 5;
  // seek takes a pointer and may move the frame to where decoding can start; here any frame will
  // do, so 5 stays 5.
  EXPECT_EQ(reader->seek(&frame), kStatusOk);
  EXPECT_EQ(frame, 5u);
  reader->release();
}

TEST(OpAtomReader, AFileThatNamesNoClipIsRefused) {
  vorlan::test::TempDir dir("opatom-refused");
  const Clip clip = vorlan::opatom::test::ffmpegClip(dir / "clip");
  // A sound file alone is no clip; a folder without track files neither.
  fs::create_directories(dir / "empty");
  // The sound file is refused although its folder also holds the picture, and a path that does not
  // exist gets the same answer as the others. A failed open still leaves an object to release.
  for (const fs::path& p : {clip.sounds[0], dir / "empty", dir / "missing.mxf"}) {
    auto* info = new OpAtomFileInfo();
    EXPECT_FALSE(info->open(wide(p).c_str())) << p;
    info->release();
    TRVReader* reader = nullptr;
    auto* parser = new OpAtomParser();
    EXPECT_EQ(parser->open(wide(p).c_str()), kStatusUnsupportedFile) << p;
    parser->release();
    (void)reader;
  }
}

// A folder of FFmpeg's files, one per sound channel: the clip takes its
// track files in name order, whatever order the file system lists them in,
// so channel n of the clip's sound is the n-th sound file by name.
TEST(OpAtomReader, AFoldersTrackFilesAreTakenInNameOrder) {
  struct Case {
    const char* name;
    std::vector<const char*> sounds;  // the clip's sound files by name; odd ones carry the second tone
  };
  // The second case has numbers without leading zeros and sounds whose names begin unlike the
  // picture's, so the files are not tied together by a shared prefix.
  const Case cases[] = {
      {"eight", {"clip_A01.mxf", "clip_A02.mxf", "clip_A03.mxf", "clip_A04.mxf", "clip_A05.mxf", "clip_A06.mxf",
                 "clip_A07.mxf", "clip_A08.mxf"}},
      {"by number", {"take_A1.mxf", "take_A2.mxf", "take_A3.mxf", "take_A4.mxf", "take_A5.mxf", "take_A6.mxf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vorlan::test::TempDir dir("opatom-order");
    // The made clip stays in a folder of its own; the one opened holds just the renamed copies.
    const Clip made = vorlan::opatom::test::ffmpegClip(dir / "made");
    const fs::path folder = dir / "clip";
    fs::create_directories(folder);
    // The picture comes first though clip_A01 sorts before clip_V01: name order holds within a
    // kind of track, not across kinds.
    std::vector<fs::path> expected{folder / "clip_V01.mxf"};
    fs::copy_file(made.pictures[0], expected[0]);
    // Written last to first, so creation order is no help either.
    for (size_t i = c.sounds.size(); i-- > 0;) fs::copy_file(made.sounds[i % 2], folder / c.sounds[i]);
    for (const char* s : c.sounds) expected.push_back(folder / s);

    auto* info = new OpAtomFileInfo();
    ASSERT_TRUE(info->open(wide(folder).c_str()));
    EXPECT_EQ(opAtomFiles(*info), expected);
    info->release();

    const std::string tones[2] = {
        vorlan::opatom::test::ffmpegOutput(made.sounds[0], {"-map", "0:a", "-c:a", "pcm_s24le", "-f", "s24le"}),
        vorlan::opatom::test::ffmpegOutput(made.sounds[1], {"-map", "0:a", "-c:a", "pcm_s24le", "-f", "s24le"})};
    auto* reader = new OpAtomParser();
    ASSERT_EQ(reader->open(wide(folder).c_str()), kStatusOk);
    TRVSample* sample = nullptr;
    ASSERT_EQ(reader->read(0, &sample, 3), kStatusOk);
    TRVDataSample* audio = sample->getAudio();
    ASSERT_NE(audio, nullptr);
    const size_t channels = c.sounds.size();
    // Three bytes for each channel: eight channels make 24 bytes a sample, so a frame of 1920
    // samples (48000 / 25) is 46080 bytes.
    const size_t samples = audio->getSize(0) / (3 * channels);
    ASSERT_EQ(samples, 1920u);
    ASSERT_GE(tones[0].size(), samples * 3);
    ASSERT_GE(tones[1].size(), samples * 3);
    std::string interleaved;
    for (size_t i = 0; i < samples; ++i)
      for (size_t ch = 0; ch < channels; ++ch) interleaved.append(tones[ch % 2], i * 3, 3);
    EXPECT_TRUE(interleaved == std::string(static_cast<const char*>(audio->getBuffer(0)), audio->getSize(0)));
    sample->release();
    reader->release();
  }
}

// Clips of mono sound files at 16 and 24 bits, 2, 3 and 8 of them, each
// track a tone of its own: each frame's sound is the files' samples as
// FFmpeg decodes them, interleaved in track order.
struct SoundCase {
  // The bytes are those of one sample of one track: 2 selects 16-bit PCM, and the test takes any
  // other value for 24-bit.
  const char* name;
  int tracks;
  int bytes;
};

class OpAtomSoundRead : public ::testing::TestWithParam<SoundCase> {};

TEST_P(OpAtomSoundRead, InterleavesEveryTrackInTrackOrder) {
  const SoundCase c = GetParam();
  std::string tones, layout;
  // aevalsrc takes one expression per channel, parted by bars. The tones are 211, 308, 405 Hz and
  // so on up to 890 for the eighth, so two swapped tracks cannot compare equal.
  for (int t = 0; t < c.tracks; ++t)
    tones += (t == 0 ? "" : "|") + std::string("0.2*sin(") + std::to_string(211 + 97 * t) + "*2*PI*t)";
  const std::string codec = c.bytes == 2 ? "pcm_s16le" : "pcm_s24le";
  // 0.4 s at 25 is the ten pictures the clip is made with; the sound runs to 0.45 s so the last
  // frame has its full share. The case name in the file name gives each layout its own movie.
  const fs::path movie = vorlan::test::fixture(
      {"opatom_sound_" + std::string(c.name) + ".mov",
       {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:duration=0.4:rate=25", "-f", "lavfi", "-i",
        "aevalsrc=" + tones + ":s=48000:d=0.45", "-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p", "-c:a", codec}});
  vorlan::test::TempDir dir("opatom-sound");
  const Clip clip = vorlan::opatom::test::writerClipOf(movie, dir / "made", 10);
  auto* reader = new OpAtomParser();
  ASSERT_EQ(reader->open(wide(clip.pictures[0]).c_str()), kStatusOk);
  const uint32_t sampleFrame = static_cast<uint32_t>(c.tracks * c.bytes);
  std::string sound;
  for (int32_t f = 0; f < clip.frames; ++f) {
    TRVSample* sample = nullptr;
    ASSERT_EQ(reader->read(f, &sample, 3), kStatusOk) << f;
    TRVDataSample* audio = sample->getAudio();
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->getSize(0), sampleFrame * static_cast<uint32_t>(trv::audioSamplesPerFrame(f, 25, 1))) << f;
    sound.append(static_cast<const char*>(audio->getBuffer(0)), audio->getSize(0));
    sample->release();
  }
  reader->release();
  const size_t samples = sound.size() / sampleFrame;
  const size_t width = static_cast<size_t>(c.bytes);
  std::vector<std::string> tracks;
  for (int t = 1; t <= c.tracks; ++t) {
    // The files are found by their track number in the name, from 1, and not through the clip's
    // list, so the expected order does not rest on that list. The fixed "A0" fits up to nine
    // tracks.
    const fs::path file = clip.folder / (movie.stem().string() + "_rw_A0" + std::to_string(t) + ".mxf");
    // Dropping "pcm_" from the codec name leaves FFmpeg's name of the raw format: pcm_s16le gives
    // s16le.
    tracks.push_back(vorlan::opatom::test::ffmpegOutput(file, {"-map", "0:a", "-c:a", codec, "-f", codec.substr(4)}));
    ASSERT_GE(tracks.back().size(), samples * width) << file;
  }
  std::string interleaved;
  for (size_t i = 0; i < samples; ++i)
    for (const std::string& track : tracks) interleaved.append(track, i * width, width);
  EXPECT_TRUE(interleaved == sound);
}

// Three tracks of three bytes give a sample of nine bytes, which is no power of two, beside the
// even layouts of 4, 16 and 24.
const SoundCase kSoundCases[] = {
    {"two_16_bit", 2, 2}, {"three_24_bit", 3, 3}, {"eight_16_bit", 8, 2}, {"eight_24_bit", 8, 3},
};

INSTANTIATE_TEST_SUITE_P(Tracks, OpAtomSoundRead, ::testing::ValuesIn(kSoundCases),
                         [](const ::testing::TestParamInfo<SoundCase>& info) { return std::string(info.param.name); });

// Sound files of 16 and of 24 bits per sample: the clip's sound is handed on
// at one width, at which one of the files would be other samples, so the
// reader refuses the clip; the file info still describes it.
TEST(OpAtomReader, SoundFilesOfDifferentWidthsAreRefused) {
  // Each track takes a turn as the odd one, so the refusal cannot hang on whether the first or the
  // second file differs.
  for (const size_t track : {0u, 1u}) {
    SCOPED_TRACE(track);
    vorlan::test::TempDir dir("opatom-widths");
    const Clip clip = vorlan::opatom::test::ffmpegClip(dir / "clip");
    // One channel again, at 16 bits.
    const auto made = vorlan::test::runProgram(
        "/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", vorlan::opatom::test::sourceMovie("25").string(), "-map", "0:a",
                            "-af", "pan=mono|c0=c" + std::to_string(track), "-c:a", "pcm_s16le", "-mxf_audio_edit_rate",
                            "25", "-f", "mxf_opatom", clip.sounds[track].string()});
    // The run overwrites one of the clip's sound files in place. Had it failed, the reader would
    // be tried on a clip other than the one meant.
    ASSERT_EQ(made.code, 0) << made.err;
    auto* info = new OpAtomFileInfo();
    ASSERT_TRUE(info->open(wide(clip.folder).c_str()));
    EXPECT_EQ(info->getAudioTracks(), 2);
    info->release();
    auto* reader = new OpAtomParser();
    EXPECT_EQ(reader->open(wide(clip.folder).c_str()), kStatusUnsupportedFile);
    reader->release();
  }
}


// FFmpeg's picture file with its footer partition pack damaged (a key byte
// flipped): the index the footer holds is lost. Frames of one size (DNxHD)
// still lie where the essence's length and the duration place them; frames
// of varying size (ProRes) have no place without the index, and the clip is
// refused rather than read as slices of the essence of one average size.
TEST(OpAtomReader, AClipWhoseIndexIsLostReadsOnlyFramesOfOneSize) {
  const struct {
    const char* name;
    std::vector<std::string> coding;
    bool constantSize;
  } cases[] = {
      {"dnxhd", {"-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p"}, true},
      {"prores", {"-c:v", "prores", "-profile:v", "3", "-pix_fmt", "yuv422p10"}, false},
  };
  vorlan::test::TempDir dir("opatom-lost-index");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=0.2"};
    args.insert(args.end(), c.coding.begin(), c.coding.end());
    args.insert(args.end(), {"-f", "mxf_opatom"});
    const fs::path source = vorlan::test::fixture({std::string("opatom_lost_index_") + c.name + ".mxf", args});
    const auto md5s = vorlan::opatom::test::packetMd5s(source);
    ASSERT_EQ(md5s.size(), 5u);
    std::string bytes;
    {
      std::ifstream in(source, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The footer pack: a partition pack key of kind 04 (footer).
    const std::string footerKey("\x06\x0e\x2b\x34\x02\x05\x01\x01\x0d\x01\x02\x01\x01\x04", 14);
    const size_t footer = bytes.rfind(footerKey);
    ASSERT_NE(footer, std::string::npos);
    for (bool damaged : {false, true}) {
      SCOPED_TRACE(damaged ? "footer damaged" : "as written");
      std::string copy = bytes;
      if (damaged) copy[footer + 13] = '\x7f';
      const fs::path folder = dir / (std::string(c.name) + (damaged ? "_damaged" : "_whole"));
      fs::create_directories(folder);
      std::ofstream(folder / "V01.mxf", std::ios::binary).write(copy.data(), static_cast<std::streamsize>(copy.size()));
      auto* reader = new OpAtomParser();
      const TRVStatus opened = reader->open(wide(folder / "V01.mxf").c_str());
      EXPECT_EQ(opened, !damaged || c.constantSize ? kStatusOk : kStatusUnsupportedFile);
      if (opened == kStatusOk) {
        for (int32_t f = 0; f < 5; ++f) {
          TRVSample* sample = nullptr;
          ASSERT_EQ(reader->read(f, &sample, 1), kStatusOk) << f;
          TRVDataSample* v = sample->getVideo();
          EXPECT_EQ(vorlan::opatom::test::md5Of(v->getBuffer(0), v->getSize(0)), md5s[static_cast<size_t>(f)]) << f;
          sample->release();
        }
      }
      reader->release();
    }
  }
}

}  // namespace
