// Editing OP-Atom clips in place: a 10 s insert of pictures and sound into
// clips of two lengths next to dd writing the same bytes (conv=notrunc), and
// the restripe of a one-hour clip next to ffmpeg re-muxing its picture file
// with a new time code. Short clips by default; VORLAN_BENCH_FULL=1 inserts
// into a one-hour clip.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mini_opatom.h"
#include "opatom_insert_writer.h"
#include "opatom_restriper.h"
#include "trv/glue/file_info_base.h"
#include "trv/glue/sample.h"
#include "trv/property_payloads.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace fs = std::filesystem;
using namespace vorlan;

namespace {

// Size of each inserted picture and, through m.frameBytes, of the picture units in the clips.
// process() refuses a picture larger than its unit's room, so the two sizes have to stay together.
constexpr uint32_t kPictureBytes = 4096;
constexpr uint32_t kInsertFrames = 250;  // 10 s at 25

class Target final : public trv::FileInfoBase {
 public:
  explicit Target(int32_t frames) {
    v_.codec = 2;
    v_.duration = frames;
    v_.rateNumerator = 25000;
    v_.rateDenominator = 1000;
    v_.timebase = 25;
    // 24 bits in one channel make a stride of 3 bytes, so writeHeldAudio() counts the 5760 bytes
    // of each frame's sound as 1920 samples.
    v_.bitsPerSample = 24;
    v_.channelsPerTrack = {1};
    v_.audioTracks = v_.audioChannels = 1;
  }
  const char* getName() override { return "target"; }
  bool open(const wchar_t*) override { return true; }
};

// Offset 4 is where takeProperty() reads the insert position and type. The audio route carries
// further fields and is built by hand in insert().
void send(TRVFilter& f, int32_t id, int32_t value) {
  TRVProperty r = trv::makeProperty(id);
  r.write<int32_t>(4, value);
  f.setProperty(&r);
}

// Inserts 10 s from frame 100 into the clip at picture.
void insert(const fs::path& picture, int32_t frames, const std::vector<TRVSample*>& samples) {
  auto* writer = new opatom::OpAtomInsertWriter();
  auto* target = new Target(frames);
  if (writer->open(fromUtf8(picture.string()).c_str())) {
    TRVProperty r = trv::makeProperty(trv::prop::FileInfo{.value = target});
    writer->setProperty(&r);
    r = trv::makeProperty(kPropAudioRoute);
    r.write<int32_t>(12, 1);
    writer->setProperty(&r);
    // Frames 100 to 349 are overwritten. The shortest clip has 3000 frames, so process() does not
    // reach its end-of-target return.
    send(*writer, kPropInsertPosition, 100);
    // 3 is the picture bit (1) and the sound bit (2) together.
    send(*writer, kPropInsertType, 3);
    for (TRVSample* s : samples) writer->process(s);
    // The writer holds each frame's sound until the next one comes, so the last frame is written
    // only here, along with the gathered runs and the flush. Without this call the timing would
    // leave out part of the work.
    writer->endOfStream(1, 0);
  }
  writer->release();
  target->release();
}

}  // namespace

int main() {
  const bool full = test::fullBenchmark();
  test::TempDir dir("opatom-edit-bench");
  // The samples are built once, ahead of the timed passes, so that filling them does not count
  // against the writer.
  std::vector<TRVSample*> samples;
  for (uint32_t f = 0; f < kInsertFrames; ++f) {
    const uint32_t sizes[] = {kPictureBytes, 1920 * 3}, one = 1;
    TRVDataSample *video = nullptr, *audio = nullptr;
    trv::createDataSample(&video, nullptr, &sizes[0], &one, 1, nullptr, nullptr);
    trv::createDataSample(&audio, nullptr, &sizes[1], &one, 1, nullptr, nullptr);
    std::memset(video->getBuffer(0), int(f), sizes[0]);
    std::memset(audio->getBuffer(0), int(f + 1), sizes[1]);
    TRVSample* s = nullptr;
    trv::createSample(&s, video, audio, nullptr, nullptr, 0, 0, 1000, int32_t(f), 0);
    video->release();
    audio->release();
    samples.push_back(s);
  }
  // 250 * (4096 + 5760) bytes give 2.464 MB, the amount both speeds are worked out from.
  const double insertedMb = kInsertFrames * (kPictureBytes + 1920.0 * 3) / 1e6;
  for (const int minutes : {full ? 10 : 2, full ? 60 : 10}) {
    opatom::test::MiniOpAtom m;
    m.frames = uint32_t(minutes) * 60 * 25;
    m.frameBytes = kPictureBytes;
    m.soundChannels = {1};
    const fs::path picture = opatom::test::writeMiniOpAtom(m, dir / std::to_string(minutes), "Clip");
    // Each pass opens the clip again, so the time covers open(), the checks in setUp() and the
    // journal's copies as well as the writing.
    const double ours = test::bestSeconds(3, [&] { insert(picture, int32_t(m.frames), samples); });
    // dd writing the same bytes into the two files in place.
    const fs::path bytes = dir / "insert.bin";
    // The 1,440,000 bytes cover the larger of the two blocks: the sound takes 250 * 5760 =
    // 1,440,000 and the pictures 250 * 4096 = 1,024,000.
    test::runProgram("/usr/bin/dd", {"if=/dev/zero", "of=" + bytes.string(), "bs=1440000", "count=1", "status=none"});
    const std::string pictureBytes = std::to_string(kInsertFrames * kPictureBytes);
    const std::string soundBytes = std::to_string(kInsertFrames * 1920 * 3);
    const double dd = test::bestSeconds(3, [&] {
      // The arguments after the script become $0 to $4: source, picture file, sound file and the
      // two block sizes. seek=1 skips one whole block, so the pictures land at byte 1,024,000 and
      // the sound at byte 1,440,000, inside the existing files.
      test::runProgram("/bin/sh", {"-c",
                                   "dd if=\"$0\" of=\"$1\" bs=$3 count=1 seek=1 conv=notrunc status=none && "
                                   "dd if=\"$0\" of=\"$2\" bs=$4 count=1 seek=1 conv=notrunc status=none",
                                   bytes.string(), picture.string(), (dir / std::to_string(minutes) / "Clip_A01.mxf").string(),
                                   pictureBytes, soundBytes});
    });
    // The ratio is dd's time over the writer's: 0.018 s against 0.020 s gives 0.9 and meets the
    // bound.
    test::printFigure("insert 10 s of pictures and sound into a " + std::to_string(minutes) + "-minute OP-Atom clip",
                      insertedMb / ours, insertedMb / dd, "MB/s", "dd conv=notrunc of the same bytes", dd / ours,
                      ">= 0.85");
  }
  for (TRVSample* s : samples) s->release();

  // One hour of pictures: the restripe rewrites the headers only.
  opatom::test::MiniOpAtom hour;
  hour.frames = 90000;
  // Tiny pictures keep the hour at 90000 * 16 = 1.44 MB of essence.
  hour.frameBytes = 16;
  const fs::path clip = opatom::test::writeMiniOpAtom(hour, dir / "hour", "Hour");
  bool restriped = false;
  const double restripe = test::bestSeconds(3, [&] {
    auto* r = new opatom::OpAtomRestriper();
    r->setPath(fromUtf8(clip.string()).c_str());
    TRVSample* s = nullptr;
    trv::createSample(&s, nullptr, nullptr, nullptr, nullptr, 0, 0, 1000, 0, 90000);
    restriped = r->process(s) == kStatusOk;
    s->release();
    r->release();
  });
  const double ffmpeg = test::bestSeconds(3, [&] {
    test::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", clip.string(), "-map", "0:v", "-c", "copy", "-timecode",
                                         "01:00:00:00", "-f", "mxf_opatom", (dir / "remux.mxf").string()});
  });
  if (!restriped) std::printf("the restripe failed\n");
  // The bound is on the restripe's own time, with 50 ms as 1.0: 0.04 s prints as 40 ms and 0.8.
  // The ffmpeg time is shown for comparison and does not enter the ratio.
  test::printFigure("restripe a one-hour OP-Atom clip", restripe * 1000, ffmpeg * 1000, "ms",
                    "ffmpeg -c copy -timecode into OP-Atom", restripe / 0.05, "<= 1.0 (50 ms)");
  return 0;
}
