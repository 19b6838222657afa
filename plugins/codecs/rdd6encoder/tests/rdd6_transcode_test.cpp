// The metadata plug-ins as the runnable tree has them: their exports, and an
// engine transcode into OP1a with an info object read from the system's XML
// form, whose ancillary track MediaInfo names as ST 2020 audio metadata,
// whose packets FFmpeg hands back with the frame count advancing, and from
// which the engine's caption renderer gets the same metadata back; the
// metadata editor then rewrites the packets in place.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "completion_sink.h"
#include "rdd6_test_frames.h"
#include "trv/sdk.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/core/core_impl.h"
#include "vorlan/core/dynamic_library.h"
#include "vorlan/rdd6/rdd6_frame.h"
#include "vorlan/rdd6/rdd6_xml.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace rdd6test;

// The same directory serves the direct library loads of the first test and the engine's plug-in
// search of the second, so both tests exercise the same built plug-ins.
fs::path pluginDir() { return vorlan::test::distDir() / "plugins" / "plugin"; }

// Reads a library's registrations through its CreateLibInfo export as (kind, subtype) pairs in
// registration order. A library without the export gives an empty list, so the caller's comparison
// fails instead of the call crashing.
std::vector<std::pair<int32_t, int32_t>> entriesOf(const vorlan::core::DynamicLibrary& lib) {
  std::vector<std::pair<int32_t, int32_t>> out;
  auto create = lib.function<TRVStatus (*)(TRVLibInfo**)>("CreateLibInfo");
  if (create == nullptr) return out;
  EXPECT_EQ(create(nullptr), kStatusWrongPointer);
  TRVLibInfo* info = nullptr;
  EXPECT_EQ(create(&info), 0u);
  // The EXPECT above does not stop the function when creation fails, so the loop and the release
  // both test info for null themselves.
  for (int32_t i = 0; info != nullptr && i < info->getCount(); ++i) {
    out.emplace_back(info->getKind(static_cast<uint32_t>(i)), info->getSubType(static_cast<uint32_t>(i)));
  }
  if (info != nullptr) info->release();
  return out;
}

TEST(Rdd6Exports, TheLibrariesRegisterAndCreateTheirObjects) {
  vorlan::core::DynamicLibrary decoderLib((pluginDir() / "trvrdd6decoder.so").string());
  ASSERT_TRUE(decoderLib.loaded()) << decoderLib.error();
  // Comparing whole vectors pins the number and the order of the entries too: an added
  // registration, or the same two swapped, fails here.
  EXPECT_EQ(entriesOf(decoderLib), (std::vector<std::pair<int32_t, int32_t>>{{3, 17}, {9, 0}}));
  auto createDecoder = decoderLib.function<TRVStatus (*)(TRVFilter**)>("CreateDecoder");
  auto createMisc = decoderLib.function<TRVStatus (*)(TRVMisc**, const wchar_t*)>("CreateMisc");
  // This has to be an ASSERT, since the next lines call through both pointers.
  ASSERT_TRUE(createDecoder && createMisc);
  EXPECT_EQ(createDecoder(nullptr), kStatusWrongPointer);
  TRVFilter* decoder = nullptr;
  ASSERT_EQ(createDecoder(&decoder), 0u);
  EXPECT_STREQ(decoder->getName(), "marloway rdd6 decoder filter");
  decoder->release();
  TRVMisc* misc = nullptr;
  EXPECT_EQ(createMisc(nullptr, L"/x.xml"), kStatusWrongPointer);
  EXPECT_EQ(createMisc(&misc, nullptr), kStatusWrongPointer);
  // A path that cannot be read still answers 0 and hands out an object. The failure shows only in
  // isValid and in saveXml answering kStatusWrongData, so callers must ask isValid after creating.
  ASSERT_EQ(createMisc(&misc, L"/nonexistent/rdd6.xml"), 0u);
  auto* info = static_cast<TRVRDD6Info*>(misc);
  EXPECT_FALSE(info->isValid());
  EXPECT_EQ(info->saveXml(L"/tmp/never.xml"), kStatusWrongData);
  // info and misc are one object seen through two types, so a single release covers both.
  info->release();

  vorlan::core::DynamicLibrary encoderLib((pluginDir() / "trvrdd6encoder.so").string());
  ASSERT_TRUE(encoderLib.loaded()) << encoderLib.error();
  EXPECT_EQ(entriesOf(encoderLib), (std::vector<std::pair<int32_t, int32_t>>{{4, 17}}));
  auto createEncoder = encoderLib.function<TRVStatus (*)(TRVFilter**)>("CreateEncoder");
  ASSERT_TRUE(createEncoder);
  EXPECT_EQ(createEncoder(nullptr), kStatusWrongPointer);
  TRVFilter* encoder = nullptr;
  ASSERT_EQ(createEncoder(&encoder), 0u);
  EXPECT_STREQ(encoder->getName(), "marloway rdd6 encoder filter");
  encoder->release();
}

// The end of the renderer's chain: tells when the last frame went by.
class Ended final : public trv::ChainFilter {
 public:
  Ended() : ChainFilter(trv::ChainAnswers{}) {}
  const char* getName() override { return "ended"; }
  // Samples are accepted and dropped; only the end of the stream matters to this filter.
  TRVStatus process(TRVSample*) override { return kStatusOk; }
  TRVStatus endOfStream(int32_t, int32_t) override {
    {
      std::lock_guard lock(mutex_);
      // The flag is set under the lock and stays set, so an end that arrives before waitFor is
      // called is not lost.
      ended_ = true;
    }
    cv_.notify_all();
    return kStatusOk;
  }
  // Returns true as soon as the end has been seen and false when the limit runs out. The predicate
  // is checked before sleeping and again after each wake-up, so a spurious wake-up does not pass
  // for the end.
  bool waitFor(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [this] { return ended_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ended_ = false;
};

// A file that cannot be opened gives an empty string, which carriedFrames turns into an empty
// list.
std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first sub-frames of the file's ancillary track as FFmpeg hands it back.
std::vector<vorlan::rdd6::Frame> carriedFrames(const fs::path& file, const fs::path& scratch) {
  std::vector<vorlan::rdd6::Frame> frames;
  // Copies the first data stream as raw payload, one packet straight after another with no
  // container framing. That is why the frames have to be found by searching for their sync bytes.
  const auto copy = vorlan::test::runProgram(
      "/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", file.string(), "-map", "0:d:0", "-c", "copy", "-f", "data",
                          scratch.string()});
  EXPECT_EQ(copy.rawStatus, 0) << copy.err;
  const std::string bytes = readAll(scratch);
  // The search resumes two bytes after each hit rather than after the parsed frame, so it does not
  // depend on the parser reporting a length.
  for (size_t at = bytes.find("\xCF\xFC"); at != std::string::npos; at = bytes.find("\xCF\xFC", at + 2)) {
    vorlan::rdd6::Frame carried;
    EXPECT_TRUE(vorlan::rdd6::parseFrame(carried, reinterpret_cast<const uint8_t*>(bytes.data()) + at,
                                         bytes.size() - at, nullptr, 0, nullptr));
    // A hit that parses without a first sub-frame is left out, so the result counts first
    // sub-frames.
    if (carried.first) frames.push_back(std::move(carried));
  }
  return frames;
}

// Lists an MD5 for each coded video packet. With stream copy nothing is decoded, so equal lists
// mean equal coded bytes and not just pictures that look alike.
std::string pictureMd5s(const fs::path& file) {
  return vorlan::test::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:v", "-c", "copy",
                                                      "-f", "framemd5", "-"}).out;
}

TEST(Rdd6Transcode, AnOp1aTargetCarriesTheMetadataInItsAncillaryTrack) {
  vorlan::test::TempDir dir("rdd6-transcode");
  // 0.32 seconds at 25 frames a second makes 8 pictures, the number that the expected counts and
  // the rewritten frames are held to below.
  const fs::path source = vorlan::test::fixture(
      {"rdd6_source_1080i.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t", "0.32", "-c:v", "prores_ks", "-profile:v", "2",
        "-pix_fmt", "yuv422p10le", "-flags", "+ildct+ilme", "-top", "1"}});
  // The metadata as a user keeps it: the system's XML file of one frame.
  vorlan::rdd6::Frame frame;
  // Both sub-frames carry the count 1000, from which the transcode is expected to number its
  // pictures.
  const Bytes data = subFrame(true, 1000, {{1, dolbyEComplete(18, {})}, {5, dolbyDigitalComplete(0)}}) +
                     subFrame(false, 1000, {{3, Bytes(30, 0x21)}}) + endSync();
  ASSERT_TRUE(vorlan::rdd6::parseFrame(frame, data.data(), data.size(), nullptr, 0, nullptr));
  // The text is set on the frame directly because the packets carry it one character per frame, as
  // the last check shows, so one frame's bytes could not hold "Main".
  frame.descriptionTexts = {"Main"};
  const fs::path xml = dir.path() / "metadata.xml";
  ASSERT_TRUE(vorlan::rdd6::saveFrameXml(frame, xml.string(), nullptr));

  vorlan::core::TRVCoreImpl core(vorlan::fromUtf8((dir.path() / "engine.log").string()).c_str(),
                                 pluginDir().string(), vorlan::core::engineStageMakers());
  TRVMisc* misc = nullptr;
  ASSERT_EQ(core.createMisc(&misc, vorlan::fromUtf8(xml.string()).c_str()), 0u);
  auto* info = static_cast<TRVRDD6Info*>(misc);
  // createMisc answers 0 even for an unreadable file, so this is the check that the XML was really
  // read.
  ASSERT_TRUE(info->isValid());

  TRVFileInfo* sourceInfo = nullptr;
  ASSERT_EQ(core.createFileInfo(&sourceInfo, vorlan::fromUtf8(source.string()).c_str()), 0u);
  const fs::path target = dir.path() / "target.mxf";
  auto* sink = new chaintest::Completion;
  TRVTranscoder* job = nullptr;
  ASSERT_EQ(core.createTranscoder(&job, sink, kWrapperMxfOp1a, kCodecXdcam, kPixelFormatYuv8, 24, 0,
                                  vorlan::fromUtf8(source.string()).c_str(), vorlan::fromUtf8(target.string()).c_str(),
                                  4, false),
            0u);
  job->setCodec(500, kCodecXdcam, 0);  // XDCAM HD 50
  job->setOutputSize(1920, 1080, 1);
  job->setAspectRatio(16, 9);
  job->setAfd(2);
  job->setFrameRate(25, 1);
  job->setTimecode(25, 0, 0);
  // The metadata is handed over before start, with the other settings of the job.
  ASSERT_EQ(job->setRdd6Info(info), 0u);
  ASSERT_EQ(job->start(0, static_cast<uint32_t>(sourceInfo->getDuration())), 0u);
  // Blocks until the job reports completion. The objects are released and the target is inspected
  // only after this.
  EXPECT_EQ(sink->wait(), 0);
  job->release();
  sourceInfo->release();
  info->release();
  sink->release();
  ASSERT_TRUE(fs::exists(target));

  const auto media = vorlan::test::runProgram("/usr/bin/mediainfo", {"--Full", target.string()});
  EXPECT_NE(media.out.find("Audio Metadata"), std::string::npos) << media.out;
  EXPECT_NE(media.out.find("Ancillary data / SMPTE ST 2020"), std::string::npos) << media.out;

  // FFmpeg hands the ancillary elements back; every frame's two sub-frames
  // are in them, the count running on from the file's.
  std::vector<uint16_t> counts, expected;
  for (const auto& f : carriedFrames(target, dir.path() / "anc.bin")) counts.push_back(f.first->sync.frameCount);
  for (uint16_t f = 0; f < 8; ++f) expected.push_back(static_cast<uint16_t>(1000 + f));
  // The expected list is 1000 to 1007. Comparing it whole catches a missing, repeated or reordered
  // frame as well as a wrong count.
  EXPECT_EQ(counts, expected);

  // The engine's caption renderer reads the file back through the OP1a
  // reader; its metadata decoder publishes the frame with the text whole.
  auto* end = new Ended;
  TRVCaptionsRenderer* renderer = nullptr;
  ASSERT_EQ(core.createCaptionsRenderer(&renderer, vorlan::fromUtf8(target.string()).c_str(), end), 0u);
  // The limit turns a stalled chain into a failure instead of a hang. The metadata is asked for
  // only after the end, when enough frames have gone by to gather the text.
  ASSERT_TRUE(end->waitFor(std::chrono::seconds(60)));
  TRVRDD6Info* back = nullptr;
  ASSERT_EQ(renderer->getRDD6Info(&back), 0u);
  ASSERT_TRUE(back->isValid());
  TRVProperty record = trv::makeProperty(kPropRdd6Metadata);
  back->getProperty(&record);
  // The property's payload holds a pointer to the frame, not the frame itself, so read is used
  // only while back is still held.
  const auto* read = static_cast<const vorlan::rdd6::Frame*>(record.read<void*>(kPropertyPayloadOffset));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->descriptionTexts, frame.descriptionTexts);
  // The file's counts run to 1007, yet the published frame has 1000: it is the first frame,
  // completed with the text gathered from those after it. "Main" with its opening 2 and closing 3
  // takes 6 frames, so 8 are enough.
  EXPECT_EQ(read->first->sync.frameCount, 1000);
  EXPECT_EQ(read->second->segments, frame.second->segments);
  back->release();
  renderer->release();
  end->release();

  // The metadata editor rewrites the packets in place with other metadata
  // of the same layout: the count from 2000 and the text "Alt".
  vorlan::rdd6::Frame other = frame;
  // Each sub-frame has a count of its own, so both are changed to keep the pair in step.
  other.first->sync.frameCount = other.second->sync.frameCount = 2000;
  other.descriptionTexts = {"Alt"};
  const fs::path otherXml = dir.path() / "other.xml";
  ASSERT_TRUE(vorlan::rdd6::saveFrameXml(other, otherXml.string(), nullptr));
  TRVMisc* otherMisc = nullptr;
  ASSERT_EQ(core.createMisc(&otherMisc, vorlan::fromUtf8(otherXml.string()).c_str()), 0u);
  // The editor works on the target file itself, so the picture sums and the size must be taken
  // before it starts.
  const std::string pictures = pictureMd5s(target);
  const auto size = fs::file_size(target);
  auto* edited = new chaintest::Completion;
  TRVMetadataEditor* editor = nullptr;
  ASSERT_EQ(core.createMetadataEditor(&editor, vorlan::fromUtf8(target.string()).c_str(), edited), 0u);
  ASSERT_EQ(editor->setRdd6Info(static_cast<TRVRDD6Info*>(otherMisc)), 0u);
  ASSERT_EQ(editor->start(), 0u);
  EXPECT_EQ(edited->wait(), 0);
  editor->release();
  edited->release();
  otherMisc->release();
  // An unchanged size and unchanged picture sums show that the edit moved nothing and left the
  // coded video alone.
  EXPECT_EQ(fs::file_size(target), size);
  EXPECT_EQ(pictureMd5s(target), pictures);
  const std::vector<vorlan::rdd6::Frame> rewritten = carriedFrames(target, dir.path() / "anc2.bin");
  // Must stop the test on a mismatch, because the loop below indexes the eight entries of chars by
  // frame.
  ASSERT_EQ(rewritten.size(), 8u);
  // The text goes out as 2, its characters, then 3, and starts over. "Alt" makes a cycle of 5, so
  // frames 0 to 4 carry one full pass and frames 5 to 7 begin the next with 2, 'A', 'l'.
  const uint8_t chars[] = {2, 'A', 'l', 't', 3, 2, 'A', 'l'};
  for (size_t f = 0; f < rewritten.size(); ++f) {
    // The XML gives only the starting count; the editor has to advance it per frame, from 2000 to
    // 2007.
    EXPECT_EQ(rewritten[f].first->sync.frameCount, 2000 + f);
    EXPECT_EQ((*vorlan::rdd6::descriptionCharacters(rewritten[f]))[0], chars[f]) << f;
  }
}

}  // namespace
