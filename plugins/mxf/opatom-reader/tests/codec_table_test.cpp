// The file info over clips of every codec the reader reads, from our
// writer (rewrapped or transcoded) and from FFmpeg's "-f mxf_opatom": each
// value as ffprobe and MediaInfo see the picture file, and every picture
// as FFmpeg copies it out.
#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <filesystem>
#include <string>
#include <vector>

#include "opatom_clips.h"
#include "opatom_file_info.h"
#include "opatom_parser.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;
using vorlan::opatom::OpAtomFileInfo;
using vorlan::opatom::OpAtomParser;
using vorlan::opatom::test::Clip;

// How the clip is made: the writer is given the source movie without options, the writer is given
// it with transcoder options, or FFmpeg writes the OP-Atom file directly.
enum class Made { Rewrap, Transcode, Ffmpeg };

struct CodecCase {
  const char* name;
  std::vector<std::string> coding;  // ffmpeg's video options for the source
  Made made;
  // Passed on only for Transcode; the other cases leave it empty.
  std::vector<std::string> transcode;  // the transcoder's options
  // Expected from getCodec, getQuality and getColorSpace, in the numbering of the rule table.
  int32_t codec, quality, pixelFormat;
};

// Lets GoogleTest name a failing case instead of dumping the bytes of the struct.
void PrintTo(const CodecCase& c, std::ostream* out) { *out << c.name; }

// The 1080i case expects 107, which the DNxHD table gives at 25000 for id 1237 or 1242. The IMX
// case starts from a ProRes source because the transcoder makes the D-10 picture, and 802 is the
// quality of the containers ending 01.02.7f and 01.01.7f.
const CodecCase kCodecCases[] = {
    {"prores_hq", {"-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10"}, Made::Rewrap, {}, 0, 3, 2},
    {"prores_4444", {"-c:v", "prores_ks", "-profile:v", "4", "-pix_fmt", "yuv444p10"}, Made::Rewrap, {}, 0, 4, 3},
    {"dnxhd_1080i", {"-c:v", "dnxhd", "-b:v", "120M", "-pix_fmt", "yuv422p", "-flags", "+ildct"}, Made::Rewrap, {}, 2, 107, 0},
    {"dnxhr_sq", {"-c:v", "dnxhd", "-profile:v", "dnxhr_sq", "-pix_fmt", "yuv422p"}, Made::Rewrap, {}, 3, 201, 0},
    {"dnxhr_hqx", {"-c:v", "dnxhd", "-profile:v", "dnxhr_hqx", "-pix_fmt", "yuv422p10"}, Made::Rewrap, {}, 3, 203, 2},
    {"imx50", {"-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10"}, Made::Transcode,
     {"--codec=IMX", "--quality=IMX50", "--resolution=SD 4x3 PAL"}, 10, 802, 0},
    {"ffmpeg_dnxhr_sq", {"-c:v", "dnxhd", "-profile:v", "dnxhr_sq", "-pix_fmt", "yuv422p"}, Made::Ffmpeg, {}, 3, 201, 0},
    {"ffmpeg_prores_hq", {"-c:v", "prores", "-profile:v", "3", "-pix_fmt", "yuv422p10"}, Made::Ffmpeg, {}, 0, 3, 2},
};

// MediaInfo lists its tracks in one array told apart by @type. Returns the first video entry, or
// null when there is none, which the test asserts against.
Poco::JSON::Object::Ptr mediainfoVideo(const fs::path& file) {
  const auto r = fx::runProgram("/usr/bin/mediainfo", {"--Output=JSON", file.string()});
  const auto root = Poco::JSON::Parser().parse(r.out).extract<Poco::JSON::Object::Ptr>();
  const auto tracks = root->getObject("media")->getArray("track");
  for (size_t i = 0; i < tracks->size(); ++i) {
    const auto t = tracks->getObject(static_cast<unsigned>(i));
    if (t->getValue<std::string>("@type") == "Video") return t;
  }
  return nullptr;
}

// Asks for the bare value of one video stream field and strips the line end, so that "1920"
// compares equal to a number turned into text.
std::string probe(const fs::path& file, const std::string& entry) {
  std::string v = fx::ffprobe(file, {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=" + entry, "-of",
                                     "default=nw=1:nk=1"});
  while (!v.empty() && v.back() == '\n') v.pop_back();
  return v;
}

class OpAtomCodecs : public ::testing::TestWithParam<CodecCase> {};

// Makes a clip of one codec, compares the file info with what outside tools report for the picture
// file, and then compares every picture the parser hands out with FFmpeg's packets.
TEST_P(OpAtomCodecs, FileInfoAgreesWithFfprobeAndMediainfoAndPicturesWithFfmpeg) {
  const CodecCase& c = GetParam();
  fx::TempDir dir("opatom-codecs");
  const std::string tag = std::string(c.name).substr(0, 7) == "ffmpeg_" ? std::string(c.name).substr(7) : c.name;
  // 0.12 seconds at 25 frames a second make 3 pictures, and at 48000 Hz they make 5760 samples in
  // each of two channels.
  std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=0.12", "-f", "lavfi",
                                "-i", "aevalsrc=0.3*sin(997*2*PI*t)|0.2*sin(1499*2*PI*t):s=48000:d=0.12"};
  args.insert(args.end(), c.coding.begin(), c.coding.end());
  args.insert(args.end(), {"-c:a", "pcm_s24le", "-timecode", "10:00:00:00"});
  Clip clip;
  if (c.made == Made::Ffmpeg) {
    const fs::path folder = dir / "ffmpeg";
    fs::create_directories(folder);
    std::vector<std::string> a{"-v", "error", "-y"};
    // The first four arguments are the picture source alone. The sound input and the time code
    // option stay out, so the file holds a single picture stream.
    a.insert(a.end(), args.begin(), args.begin() + 4);
    a.insert(a.end(), c.coding.begin(), c.coding.end());
    a.insert(a.end(), {"-f", "mxf_opatom", (folder / "V01.mxf").string()});
    const auto r = fx::runProgram("/usr/bin/ffmpeg", a);
    ASSERT_EQ(r.code, 0) << r.err;
    clip.folder = folder;
    clip.pictures = {folder / "V01.mxf"};
    clip.frames = 3;
  } else {
    const fs::path movie = fx::fixture({"opatom_" + tag + ".mov", args});
    clip = vorlan::opatom::test::writerClipOf(movie, dir / "made", 3, c.made == Made::Transcode ? c.transcode
                                                                                               : std::vector<std::string>{});
  }
  const fs::path picture = clip.pictures[0];
  auto* info = new OpAtomFileInfo();
  // The folder is opened rather than a file, so finding the clip inside it is tested as well.
  ASSERT_TRUE(info->open(vorlan::fromUtf8(clip.folder.string()).c_str()));
  EXPECT_EQ(info->getCodec(), c.codec);
  EXPECT_EQ(info->getQuality(), c.quality);
  EXPECT_EQ(info->getColorSpace(), c.pixelFormat);
  EXPECT_EQ(std::to_string(info->getWidth()), probe(picture, "width"));
  const auto mi = mediainfoVideo(picture);
  ASSERT_TRUE(mi);
  // D-10 stores 608 lines of which MediaInfo shows the 576 of the picture.
  EXPECT_EQ(std::to_string(info->getHeight()), mi->getValue<std::string>("Height"));
  if (c.codec != 10) EXPECT_EQ(std::to_string(info->getHeight()), probe(picture, "height"));
  const std::string order = probe(picture, "field_order");
  // The condition covers both comparisons: either field order gives 1, while "progressive" or an
  // empty answer gives 0.
  EXPECT_EQ(info->isInterlaced(), order == "tt" || order == "bb" ? 1 : 0) << order;
  // The key is tested first because Poco's getValue throws when it is missing.
  EXPECT_EQ(info->isInterlaced(), mi->has("ScanType") && mi->getValue<std::string>("ScanType") == "Interlaced" ? 1 : 0);
  EXPECT_EQ(probe(picture, "r_frame_rate"), "25/1");
  // Rates are held in thousandths, so 25 frames a second reads as 25000, the form dnxhdQuality
  // looks up.
  EXPECT_EQ(info->getRateNumerator(), 25000);
  EXPECT_EQ(info->getDuration(), clip.frames);
  EXPECT_EQ(mi->getValue<std::string>("FrameCount"), std::to_string(clip.frames));
  const std::string timecode = fx::ffprobe(picture, {"-v", "error", "-show_entries", "stream_tags=timecode", "-of",
                                                     "default=nw=1:nk=1"});
  // Ten hours at 25 frames a second are 10 * 3600 * 25 = 900000 frames. Only the start of the text
  // is compared, as the tag may be printed for more than one stream; without a tag the start has
  // to be 0.
  EXPECT_EQ(info->getTimecode(), timecode.rfind("10:00:00:00", 0) == 0 ? 900000 : 0) << timecode;
  info->release();

  auto* reader = new OpAtomParser();
  ASSERT_EQ(reader->open(vorlan::fromUtf8(clip.folder.string()).c_str()), kStatusOk);
  const auto md5s = vorlan::opatom::test::packetMd5s(picture);
  // Has to be an assertion that stops the test, since the loop below indexes md5s by frame number.
  ASSERT_EQ(md5s.size(), static_cast<size_t>(clip.frames));
  for (int32_t f = 0; f < clip.frames; ++f) {
    TRVSample* sample = nullptr;
    ASSERT_EQ(reader->read(f, &sample, 3), kStatusOk);
    TRVDataSample* v = sample->getVideo();
    // Equal hashes mean that the parser passes the stored picture on byte for byte. The buffer is
    // read before the sample is released.
    EXPECT_EQ(vorlan::opatom::test::md5Of(v->getBuffer(0), v->getSize(0)), md5s[static_cast<size_t>(f)]) << f;
    sample->release();
  }
  reader->release();
}

// The case names become part of the test names, so they have to be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Codecs, OpAtomCodecs, ::testing::ValuesIn(kCodecCases),
                         [](const ::testing::TestParamInfo<CodecCase>& info) { return std::string(info.param.name); });

}  // namespace
