// Audio as the file holds it: each track at its own width and byte order,
// delayed tracks with their lead-in of silence, rates the 48 kHz chain
// cannot carry refused, channel bitmaps as labels, and the cadence of every
// frame rate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "engine.h"
#include "trv/glue/aac_units.h"
#include "trv/glue/timecode.h"
#include "trv/property_payloads.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace movtest {
namespace {

// One audio stream decoded by ffmpeg to little-endian PCM of the given format.
// filters: ffmpeg's "-af" (none when empty).
std::string decoded(const std::filesystem::path& file, const std::string& stream, const std::string& format,
                    const std::string& filters = "") {
  fx::TempDir dir;
  const auto out = dir / "pcm.raw";
  std::vector<std::string> args = {"-v", "error", "-i", file.string(), "-map", stream};
  if (!filters.empty()) args.insert(args.end(), {"-af", filters});
  args.insert(args.end(), {"-f", format, out.string()});
  const auto r = fx::runProgram("/usr/bin/ffmpeg", args);
  EXPECT_EQ(r.rawStatus, 0) << r.err;
  return fx::readFile(out);
}

// The audio of frames [0, frames) read through the reader, concatenated.
std::string readAudio(TRVReader* reader, int32_t frames, std::vector<uint32_t>* sizes = nullptr) {
  std::string all;
  for (int32_t f = 0; f < frames; ++f) {
    TRVSample* s = nullptr;
    EXPECT_EQ(reader->read(f, &s, 2), kStatusOk) << f;
    if (s == nullptr) break;
    TRVDataSample* audio = s->getAudio();
    if (audio != nullptr) {
      all.append(static_cast<const char*>(audio->getBuffer(0)), audio->getSize(0));
      if (sizes) sizes->push_back(audio->getSize(0));
    }
    trv::safeRelease(&s);
  }
  return all;
}

fx::FixtureRecipe withAudio(const std::string& name, const std::string& rate, int frames,
                            const std::vector<std::string>& more) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=" + rate, "-f", "lavfi", "-i",
                                   "sine=frequency=1000:sample_rate=48000"};
  args.insert(args.end(), more.begin(), more.end());
  args.insert(args.end(), {"-frames:v", std::to_string(frames), "-r", rate, "-c:v", "prores_ks"});
  return {name, args};
}

TEST(MovAudio, LeadingEmptyEditIsSilenceBeforeTheTrack) {
  const auto file = fx::fixture({"audio_lead.mov",
                                 {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25", "-itsoffset", "0.5", "-f",
                                  "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-map", "0:v", "-map", "1:a",
                                  "-frames:v", "30", "-t", "1.2", "-c:v", "prores_ks", "-c:a", "pcm_s16le"}});
  const auto streams = probeStreams(file);
  ASSERT_EQ(streams.size(), 2u);
  const size_t lead = static_cast<size_t>(std::stod(streams[1]["start_time"]) * 48000 + 0.5);
  ASSERT_EQ(lead, 24000u);
  TRVReader* r = reader(file);
  ASSERT_NE(r, nullptr);
  const std::string ours = readAudio(r, 30);
  r->release();
  const std::string pcm = decoded(file, "0:a", "s16le");
  ASSERT_GT(ours.size(), lead * 2 + 2000);  // mono 16-bit
  EXPECT_EQ(ours.substr(0, lead * 2), std::string(lead * 2, '\0'));
  const size_t n = std::min(ours.size() - lead * 2, pcm.size());
  ASSERT_GT(n, 1000u);
  EXPECT_EQ(ours.substr(lead * 2, n), pcm.substr(0, n));
}

// PCM in movie fragments: each fragment sample is a run of frames.
TEST(MovAudio, PcmInFragmentsIsReadAsFfmpegDecodesIt) {
  struct Case {
    std::string name, flags, codec, format;
    size_t frameBytes;  // two channels
  };
  for (const Case& c : std::vector<Case>{{"audio_frag_empty_moov.mov", "frag_keyframe+empty_moov", "pcm_s16le", "s16le", 4},
                                         {"audio_frag_keyframe.mov", "frag_keyframe", "pcm_s24le", "s24le", 6}}) {
    SCOPED_TRACE(c.name);
    const auto file = fx::fixture(withAudio(c.name, "25", 50, {"-c:a", c.codec, "-ac", "2", "-t", "2", "-movflags", c.flags}));
    TRVFileInfo* info = fileInfo(file);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getDuration(), 50);
    EXPECT_EQ(info->getAudioChannels(), 2);
    info->release();
    TRVReader* r = reader(file);
    ASSERT_NE(r, nullptr);
    const std::string ours = readAudio(r, 50);
    r->release();
    const std::string pcm = decoded(file, "0:a", c.format);
    ASSERT_EQ(ours.size(), size_t{96000} * c.frameBytes);
    ASSERT_GT(pcm.size(), ours.size() / 2);
    ASSERT_LE(pcm.size(), ours.size());
    EXPECT_TRUE(ours.substr(0, pcm.size()) == pcm);
    EXPECT_EQ(ours.substr(pcm.size()), std::string(ours.size() - pcm.size(), '\0'));
  }
}

// A sound track that ends before the picture: the frames after its end are
// silent (frames read before them held sound), the frame it ends in is its
// sound and then silence. The movie's length is its duration: cut at a
// number of pictures, FFmpeg keeps as much sound as its queues held then,
// which varies from run to run.
TEST(MovAudio, SoundThatEndsBeforeThePictureIsSilenceAfterIt) {
  const auto file = fx::fixture(
      {"audio_short.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25", "-f", "lavfi", "-i",
        "sine=frequency=1000:sample_rate=48000:duration=0.51", "-t", "1", "-c:v", "prores_ks", "-c:a",
        "pcm_s24le", "-ac", "2"}});
  TRVReader* r = reader(file);
  ASSERT_NE(r, nullptr);
  const std::string ours = readAudio(r, 25);
  r->release();
  const std::string pcm = decoded(file, "0:a", "s24le");
  ASSERT_EQ(ours.size(), size_t{48000} * 6);
  ASSERT_EQ(pcm.size(), size_t{24480} * 6);
  EXPECT_TRUE(ours.substr(0, pcm.size()) == pcm);
  EXPECT_EQ(ours.substr(pcm.size()), std::string(ours.size() - pcm.size(), '\0'));
}

// PCM in fragments whose time stamps jump by 0.4 s after 1 s: the fragment
// after the jump has a "tfdt" past the frames before it. The gap is silence,
// as ffmpeg fills it when it keeps the sound in step (aresample async), so
// the sound after it stays where ffprobe's packets put it.
TEST(MovAudio, GapBetweenPcmFragmentsIsSilence) {
  const auto file = fx::fixture(withAudio("audio_frag_gap.mov", "25", 50,
                                          {"-af", "asetpts=N/SR/TB+gte(N\\,48000)*0.4/TB", "-c:a", "pcm_s16le", "-ac",
                                           "2", "-t", "2", "-movflags", "frag_keyframe"}));
  TRVReader* r = reader(file);
  ASSERT_NE(r, nullptr);
  const std::string ours = readAudio(r, 50);
  r->release();
  // The sound ends before the picture, where depends on how ffmpeg
  // interleaves its two generated inputs under -t: silence after it.
  const std::string pcm = decoded(file, "0:a", "s16le", "aresample=async=1:first_pts=0");
  // The jump comes after the packet that holds frame 48000.
  constexpr size_t kGapStart = 48128 * 4, kGap = 19200 * 4;
  ASSERT_GT(pcm.size(), kGapStart + kGap);
  ASSERT_EQ(pcm.size() % 4, 0u);
  ASSERT_EQ(pcm.substr(kGapStart, kGap), std::string(kGap, '\0'));
  ASSERT_EQ(ours.size(), size_t{96000} * 4);
  EXPECT_TRUE(ours.substr(0, pcm.size()) == pcm);
  EXPECT_EQ(ours.substr(pcm.size()), std::string(ours.size() - pcm.size(), '\0'));
}

// A picture delayed by a leading empty edit (a stream copy with -itsoffset
// 0.48 on it): its 12 frames of lead-in carry no picture (the decoding chain
// shows black), the picture's packets follow, and the sound is not moved.
TEST(MovAudio, PictureLeadInFramesComeBeforeThePicture) {
  const auto picture = fx::fixture({"picture_for_lead.mov",
                                    {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25", "-frames:v", "20", "-c:v",
                                     "prores_ks"}});
  const auto sound = fx::fixture(
      {"sound_for_lead.mov", {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-t", "1.28", "-c:a", "pcm_s16le"}});
  const auto file = fx::fixture({"picture_lead.mov",
                                 {"-itsoffset", "0.48", "-i", picture.string(), "-i", sound.string(), "-map", "0:v",
                                  "-map", "1:a", "-c", "copy"}});
  const auto streams = probeStreams(file);
  ASSERT_EQ(streams.size(), 2u);
  ASSERT_EQ(streams[0]["start_time"], "0.480000");
  ASSERT_EQ(streams[1]["start_time"], "0.000000");
  TRVFileInfo* info = fileInfo(file);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->getDuration(), 32);
  EXPECT_EQ(info->getEssenceDuration(), 32);
  info->release();
  TRVReader* r = reader(file);
  ASSERT_NE(r, nullptr);
  const auto sizes = packetSizes(file, "v:0");
  ASSERT_EQ(sizes.size(), 20u);
  for (int32_t f = 0; f < 32; ++f) {
    TRVSample* s = nullptr;
    ASSERT_EQ(r->read(f, &s, 1), kStatusOk) << f;
    if (f < 12) EXPECT_EQ(s->getVideo(), nullptr) << f;
    else EXPECT_EQ(s->getVideo() ? s->getVideo()->getSize(0) : -1, sizes[size_t(f - 12)]) << f;
    trv::safeRelease(&s);
  }
  const std::string ours = readAudio(r, 32);
  r->release();
  const std::string pcm = decoded(file, "0:a", "s16le");
  ASSERT_EQ(ours.size(), size_t{32} * 1920 * 2);
  EXPECT_TRUE(ours.substr(0, std::min(ours.size(), pcm.size())) == pcm.substr(0, std::min(ours.size(), pcm.size())));
}

TEST(MovAudio, TracksOfDifferentWidthsAreReadEachAtItsOwn) {
  // A 16-bit little-endian track, then a 24-bit one, 16-bit big-endian,
  // 8-bit unsigned ("raw ") and 8-bit signed ("sowt"): each comes out as
  // ffmpeg decodes it to 24 bits.
  const std::vector<std::string> codecs = {"pcm_s16le", "pcm_s24le", "pcm_s16be", "pcm_u8", "pcm_s8"};
  std::vector<std::string> args = {"-map", "0:v"};
  for (size_t t = 0; t < codecs.size(); ++t)
    args.insert(args.end(), {"-map", "1:a", "-c:a:" + std::to_string(t), codecs[t]});
  args.insert(args.end(), {"-ac", "1", "-t", "0.2"});
  const auto file = fx::fixture(withAudio("audio_widths_8bit.mov", "25", 5, args));
  TRVFileInfo* info = fileInfo(file);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->getAudioBitsPerSample(), 24);
  info->release();
  TRVReader* r = reader(file);
  ASSERT_NE(r, nullptr);
  const std::string ours = readAudio(r, 5);
  r->release();
  const size_t row = 3 * codecs.size();
  ASSERT_EQ(ours.size(), size_t{5} * 1920 * row);
  for (size_t track = 0; track < codecs.size(); ++track) {
    SCOPED_TRACE(codecs[track]);
    const std::string pcm = decoded(file, "0:a:" + std::to_string(track), "s24le");
    std::string column;
    for (size_t at = 0; at < ours.size(); at += row) column += ours.substr(at + 3 * track, 3);
    const size_t n = std::min(column.size(), pcm.size());
    ASSERT_GT(n, 3000u);
    EXPECT_TRUE(column.substr(0, n) == pcm.substr(0, n));
  }
}

// The bytes this process has read from files so far.
uint64_t bytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    uint64_t value = 0;
    io >> value;
    if (key == "rchar:") return value;
  }
  return 0;
}

// Eight mono tracks interleaved with large pictures, as ffmpeg lays them
// out (each track's chunk beside the others' between two pictures): the
// sound of every frame comes out as ffmpeg decodes it, and reading it reads
// little more than the sound, not the pictures between.
TEST(MovAudio, InterleavedTracksAreReadWithoutThePicturesBetween) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25"};
  for (int c = 0; c < 8; ++c)
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=sample_rate=48000:frequency=" + std::to_string(200 + 100 * c)});
  args.insert(args.end(), {"-map", "0:v"});
  for (int c = 1; c <= 8; ++c) args.insert(args.end(), {"-map", std::to_string(c) + ":a"});
  // Cut by time alone: with a frame count as well, where the sound ends
  // depends on how ffmpeg's input threads ran (83,968 to 92,160 samples).
  args.insert(args.end(), {"-t", "2", "-c:v", "rawvideo", "-pix_fmt", "uyvy422", "-c:a", "pcm_s24le"});
  const auto file = fx::fixture({"eight_tracks_between_pictures.mov", args});
  TRVReader* r = reader(file);
  ASSERT_NE(r, nullptr);
  // A first pass, and then the reads of a second one once the reader has
  // found its way through the file.
  EXPECT_EQ(readAudio(r, 50).size(), size_t{50} * 1920 * 3 * 8);
  const uint64_t before = bytesReadSoFar();
  const std::string ours = readAudio(r, 50);
  const uint64_t read = bytesReadSoFar() - before;
  r->release();
  ASSERT_EQ(ours.size(), size_t{50} * 1920 * 3 * 8);
  // The pictures between take 50 x 460,800 bytes, five times the sound.
  EXPECT_LT(read, 3 * ours.size());
  for (int track : {0, 7}) {
    SCOPED_TRACE(track);
    const std::string pcm = decoded(file, "0:a:" + std::to_string(track), "s24le");
    std::string column;
    for (size_t row = 0; row * 24 < ours.size(); ++row) column += ours.substr(row * 24 + 3 * track, 3);
    // Sound for every frame; were it to end early, silence after it.
    ASSERT_GT(pcm.size(), column.size() * 9 / 10);
    ASSERT_LE(pcm.size(), column.size());
    EXPECT_EQ(column.substr(0, pcm.size()), pcm);
    EXPECT_EQ(column.find_first_not_of('\0', pcm.size()), std::string::npos);
  }
}

// G.711 tracks come out as the 16-bit values ffmpeg decodes.
TEST(MovAudio, MuLawAndALawAreExpandedTo16Bits) {
  for (const auto& [name, codec] : std::vector<std::pair<std::string, std::string>>{
           {"audio_ulaw.mov", "pcm_mulaw"}, {"audio_alaw.mov", "pcm_alaw"}}) {
    SCOPED_TRACE(name);
    const auto file = fx::fixture(withAudio(name, "25", 5, {"-c:a", codec, "-ac", "2", "-t", "0.2"}));
    TRVFileInfo* info = fileInfo(file);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getAudioBitsPerSample(), 16);
    info->release();
    TRVReader* r = reader(file);
    ASSERT_NE(r, nullptr);
    const std::string ours = readAudio(r, 5);
    r->release();
    const std::string pcm = decoded(file, "0:a", "s16le");
    ASSERT_EQ(ours.size(), size_t{5} * 1920 * 4);
    const size_t n = std::min(ours.size(), pcm.size());
    ASSERT_GT(n, 4000u);
    EXPECT_EQ(ours.substr(0, n), pcm.substr(0, n));
  }
}

// 8-bit sound travels unsigned (silence is 128): ffmpeg's signed 8-bit
// ("sowt") and its unsigned 8-bit ("raw " under the sound handler) are
// read as ffmpeg decodes them to unsigned bytes, and the frames after the
// sound ends (0.1 s of sound beside 0.2 s of pictures) are silent at 128.
TEST(MovAudio, EightBitSoundIsReadAsUnsignedBytes) {
  for (const auto& [name, codec] : std::vector<std::pair<std::string, std::string>>{
           {"audio_short_s8.mov", "pcm_s8"}, {"audio_short_u8.mov", "pcm_u8"}}) {
    SCOPED_TRACE(name);
    const auto file = fx::fixture({name,
                                   {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=0.2", "-f", "lavfi", "-i",
                                    "sine=frequency=1000:sample_rate=48000:duration=0.1", "-c:v", "prores_ks", "-c:a",
                                    codec, "-ac", "2"}});
    TRVFileInfo* info = fileInfo(file);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getAudioChannels(), 2);
    EXPECT_EQ(info->getAudioBitsPerSample(), 8);
    info->release();
    TRVReader* r = reader(file);
    ASSERT_NE(r, nullptr);
    const std::string ours = readAudio(r, 5);
    r->release();
    ASSERT_EQ(ours.size(), size_t{5} * 1920 * 2);
    const std::string pcm = decoded(file, "0:a", "u8");
    ASSERT_GT(pcm.size(), 4000u);
    ASSERT_LT(pcm.size(), ours.size());
    EXPECT_TRUE(ours.substr(0, pcm.size()) == pcm);
    EXPECT_EQ(ours.substr(pcm.size()), std::string(ours.size() - pcm.size(), '\x80'));
  }
}

TEST(MovAudio, RatesTheChainCannotCarryAreRefused) {
  for (const auto& [name, codec] : std::vector<std::pair<std::string, std::string>>{
           {"audio_44k_pcm.mov", "pcm_s16le"}, {"audio_44k_aac.mov", "aac"}}) {
    SCOPED_TRACE(name);
    const auto file = fx::fixture(withAudio(name, "25", 5, {"-c:a", codec, "-ar", "44100", "-t", "0.2"}));
    TRVFileInfo* info = fileInfo(file);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getAudioSampleRate(), 44100);
    info->release();
    TRVReader* r = reader(file);
    ASSERT_NE(r, nullptr);
    TextLogger* logger = new TextLogger;
    TRVProperty record = trv::makeProperty(kPropLogger);
    record.write<TRVLogger*>(4, logger);
    r->setProperty(&record);
    TRVSample* s = nullptr;
    EXPECT_EQ(r->read(0, &s, 3), kStatusUnsupportedFile);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s->getVideo(), nullptr);
    trv::safeRelease(&s);
    EXPECT_TRUE(logger->holds("unsupported sample rate 44100 Hz"));
    r->release();
    logger->release();
  }
}

TEST(MovAudio, ChannelBitmapBecomesLabels) {
  const auto file = fx::fixture(withAudio("audio_51.mov", "25", 3, {"-c:a", "pcm_s16le", "-ac", "6", "-t", "0.12"}));
  EXPECT_EQ(probeStreams(file)[1]["channel_layout"], "5.1");
  TRVReader* r = reader(file);
  ASSERT_NE(r, nullptr);
  TRVProperty record = trv::makeProperty(kPropAudioTrack);
  ASSERT_EQ(r->getProperty(&record), kStatusOk);
  const auto info = record.get<trv::prop::AudioTrack>();
  EXPECT_EQ(info.channels, 6);
  // FL FR FC LFE BL BR as the CoreAudio labels 1 to 6.
  for (int32_t c = 0; c < 6; ++c) EXPECT_EQ(info.map[c], c + 1) << c;
  r->release();
}

TEST(MovAudio, EveryFrameRateHandsOutTheTrackAtItsCadence) {
  for (const auto& [rate, num, den] : std::vector<std::tuple<std::string, int32_t, int32_t>>{
           {"15", 15000, 1000}, {"48000/1001", 48000, 1001}, {"120000/1001", 120000, 1001}, {"12", 12000, 1000}}) {
    SCOPED_TRACE(rate);
    const std::string name = "audio_rate_" + std::to_string(num) + "_" + std::to_string(den) + ".mov";
    const double fps = double(num) / den;
    // Two seconds: long enough that the rate reads back exactly.
    const int frames = static_cast<int>(fps * 2);
    const auto file = fx::fixture(withAudio(name, rate, frames,
                                            {"-c:a", "pcm_s16le", "-t", std::to_string(frames / fps)}));
    TRVReader* r = reader(file);
    ASSERT_NE(r, nullptr);
    std::vector<uint32_t> sizes;
    const std::string ours = readAudio(r, frames, &sizes);
    r->release();
    for (int32_t f = 0; f < frames; ++f)
      EXPECT_EQ(sizes[f], uint32_t(trv::audioSamplesPerFrame(f, num, den)) * 2) << f;
    const std::string pcm = decoded(file, "0:a", "s16le");
    const size_t n = std::min(ours.size(), pcm.size());
    ASSERT_GT(n, pcm.size() * 9 / 10);
    EXPECT_EQ(ours.substr(0, n), pcm.substr(0, n));
  }
}

}  // namespace
}  // namespace movtest

namespace movtest {
namespace {

// Adds delta to every "tfdt" of one track's fragments.
std::string withLaterFragments(std::string bytes, uint32_t trackId, uint64_t delta) {
  auto get = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int k = 0; k < n; ++k) v = (v << 8) | uint8_t(bytes[at + size_t(k)]);
    return v;
  };
  auto put = [&](size_t at, int n, uint64_t v) {
    for (int k = n - 1; k >= 0; --k, v >>= 8) bytes[at + size_t(k)] = char(v & 0xFF);
  };
  for (size_t at = bytes.find("tfdt"); at != std::string::npos; at = bytes.find("tfdt", at + 4)) {
    const size_t tfhd = bytes.rfind("tfhd", at);
    if (tfhd == std::string::npos || get(tfhd + 8, 4) != trackId) continue;
    const int width = bytes[at + 4] == 1 ? 8 : 4;
    put(at + 8, width, get(at + 8, width) + delta);
  }
  return bytes;
}

// Sound in movie fragments whose "tfdt" times all lie 0.5 s later than the
// picture's (as ffprobe's start times give it): its sound starts that much
// into the picture. PCM is the track's own sound after as much silence; AAC
// units are placed that much later on the frames, the frame the sound begins
// in giving the silence before it.
TEST(MovAudio, SoundWhoseFragmentsStartLateIsDelayed) {
  const struct Case {
    const char* name;
    const char* codec;
  } cases[] = {{"audio_frag_empty_moov.mov", "pcm_s16le"}, {"audio_frag_aac_empty_moov.mov", "aac"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto made = fx::fixture(
        withAudio(c.name, "25", 50, {"-c:a", c.codec, "-ac", "2", "-t", "2", "-movflags", "frag_keyframe+empty_moov"}));
    fx::TempDir dir;
    const auto file = dir / "late.mov";
    fx::writeFile(file, withLaterFragments(fx::readFile(made), 2, 24000));
    const double start = std::stod(probeStreams(file)[1]["start_time"]) - std::stod(probeStreams(made)[1]["start_time"]);
    const int64_t lead = std::llround(start * 48000);
    ASSERT_EQ(lead, 24000);
    TRVReader* early = reader(made);
    TRVReader* late = reader(file);
    ASSERT_NE(early, nullptr);
    ASSERT_NE(late, nullptr);
    if (std::string(c.codec) != "aac") {
      const std::string before = readAudio(early, 50), after = readAudio(late, 50);
      ASSERT_EQ(after.size(), before.size());
      const size_t silent = size_t(lead) * 4;
      EXPECT_EQ(after.substr(0, silent), std::string(silent, '\0'));
      EXPECT_TRUE(after.substr(silent) == before.substr(0, before.size() - silent));
    } else {
      for (int32_t f = 0; f < 50; ++f) {
        TRVSample* s = nullptr;
        ASSERT_EQ(late->read(f, &s, 2), kStatusOk) << f;
        const trv::AacUnitNumbers units = trv::aacUnitNumbers(s->getAudio());
        const int64_t from = trv::audioSamplesBeforeFrame(f, 25000, 1000) - lead;
        const int64_t to = trv::audioSamplesBeforeFrame(f + 1, 25000, 1000) - lead;
        if (to <= 0) {
          EXPECT_EQ(units.buffers, 1) << f;  // the PCM buffer alone
        } else {
          ASSERT_GE(units.buffers, 2) << f;
          EXPECT_EQ(int64_t{units.unit(1)} * 1024 + units.lead(1), std::max<int64_t>(from, 0)) << f;
          EXPECT_EQ(units.silenceBefore(1), std::max<int64_t>(-from, 0)) << f;
        }
        trv::safeRelease(&s);
      }
    }
    early->release();
    late->release();
  }
}

}  // namespace
}  // namespace movtest
