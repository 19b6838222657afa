// The caption editor through the engine of the runnable tree on
// ffmpeg-made "c608" MOVs: SCC exports read by FFmpeg's scc demuxer and
// cc_dec and by MediaInfo, MCC exports at 25 fps and 29.97 drop frame with
// CC3 and service 1 added, read by FFmpeg and, as a second source, by our
// MCC reader; edits written back into the movie and into an OP1a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cwchar>
#include <memory>
#include <regex>

#include "caption_xml_cases.h"
#include "editor_testing.h"
#include "media_info_field.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/core/core_impl.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace vt = vorlan::test;
using namespace vorlan::cceditor::test;
using namespace vorlan::enginecaptions;
using namespace vorlan::enginecaptions::testcases;

// Runs the editor inside the engine on captions made from this one SCC text, and has other
// programs judge the results. The fixture writes the text to a file, has FFmpeg put it into a
// movie and opens an editor on that through the core. The tests then edit, write back or export,
// and compare what FFmpeg and MediaInfo read with what they read in the source. Opening, exporting
// and writing are asynchronous and report their ends to one shared filter, so ends_ must go up
// once for each end waited for; otherwise a wait could be met by an earlier operation's status.
const char kScc[] =
    "Scenarist_SCC V1.0\r\n\r\n"
    "00:00:01;00\t9420 9420 94ae 94ae 9452 9452 c845 4c4c 4f20 54c8 4552 4580 942f 942f\r\n\r\n"
    "00:00:03;00\t942c 942c\r\n\r\n"
    "00:00:04;00\t9420 9420 94ae 94ae 94d0 94d0 574f 524c c480 942f 942f\r\n\r\n"
    "00:00:06;00\t942c 942c\r\n\r\n";

// FFmpeg prints the captions as SRT, and counters, time lines, blank lines, styling and trailing
// spaces are dropped, so that only plain texts are compared. The extra arguments follow the input
// and so act on the output, such as a -map that picks the subtitle stream. A caption of two rows
// would give two entries, and one made of digits alone would be dropped as a counter. A failed run
// is noted with EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<std::string> cues(const fs::path& file, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"-v", "error", "-i", file.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"-f", "srt", "-"});
  const vt::RunResult srt = vt::runProgram("/usr/bin/ffmpeg", args);
  EXPECT_EQ(srt.rawStatus, 0) << srt.err;
  std::vector<std::string> texts;
  std::istringstream lines(srt.out);
  // Matches anything in angle brackets, and an alignment mark with its single digit.
  const std::regex markup(R"(<[^>]*>|\{\\an\d\})");
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = std::regex_replace(line, markup, "");
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty() || line.find("-->") != std::string::npos || std::all_of(line.begin(), line.end(), ::isdigit))
      continue;
    texts.push_back(line);
  }
  return texts;
}

class EditorPeer : public ::testing::Test {
 protected:
  // Binary mode keeps the CR LF pairs as written. The file is written anew on each call, so a test
  // may ask for it at any point.
  fs::path sourceScc() {
    const fs::path scc = dir_ / "source.scc";
    std::ofstream(scc, std::ios::binary) << kScc;
    return scc;
  }
  // The movie lasts 7 seconds, one more than the last SCC entry at 6, so the final clearing is
  // inside it. The subtitle stream is copied, which keeps its pairs as they are instead of
  // encoding them again. extra comes last among the arguments and can add output options, such as
  // a start time code.
  fs::path mov(const std::string& name, const std::string& rate, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=" + rate, "-i",
                                     sourceScc().string(), "-map", "0:v", "-map", "1:s", "-t", "7",
                                     "-c:v", "prores_ks", "-c:s", "copy"};
    args.insert(args.end(), extra.begin(), extra.end());
    return vt::fixture({name, args});
  }
  // Returns once the decoding pass is over, so the caller can query and edit at once. Null comes
  // back when the core made no editor; if the pass fails, the test is marked as failed but the
  // editor is still returned. The caller checks for null and releases the editor.
  TRVCCEditor* open(const fs::path& media) {
    TRVCCEditor* editor = nullptr;
    EXPECT_EQ(core_.getCCEditor(&editor, vorlan::fromUtf8(media.string()).c_str()), kStatusOk);
    if (editor == nullptr) return nullptr;
    EXPECT_EQ(editor->open(filter_), kStatusOk);
    EXPECT_EQ(filter_->waitEnd(++ends_), 0);
    return editor;
  }
  // Starts an export and waits for its end; its status.
  int32_t exportTo(TRVCCEditor* e, const fs::path& target) {
    const TRVStatus started = e->exportCaptions(filter_, vorlan::fromUtf8(target.string()).c_str());
    // An export that did not start is not waited for: its start status is returned in place of an
    // end status, and ends_ stays as it was.
    if (started != kStatusOk) return static_cast<int32_t>(started);
    return filter_->waitEnd(++ends_);
  }
  void TearDown() override { filter_->release(); }

  vt::TempDir dir_;
  // Must stay below dir_: members are made in the order of their declaration, and the log path is
  // built from dir_. In turn the core is destroyed before the directory that holds its log.
  vorlan::core::TRVCoreImpl core_{(dir_ / "engine.log").wstring().c_str(),
                                  (vt::distDir() / "plugins" / "plugin").string(), {}};
  ResultFilter* filter_ = new ResultFilter();
  // Ends waited for so far on filter_. A test that opens a movie and then exports waits for end 1
  // and then for end 2.
  size_t ends_ = 0;
};

TEST_F(EditorPeer, AnSccExportOfCc1ReadsAsTheSourceInFFmpegAndMediaInfo) {
  const fs::path source = mov("editor_peer_2997.mov", "30000/1001");
  TRVCCEditor* e = open(source);
  ASSERT_NE(e, nullptr);
  // The arguments are the standard (0 for CEA-608, 1 for CEA-708), the channel, and on or off.
  // CEA-608 channels count from 0, so 0 is CC1 and 2 is CC3, while service 1 is channel 1.
  e->selectForExport(0, 0, 1);
  const fs::path scc = dir_ / "out.scc";
  ASSERT_EQ(exportTo(e, scc), 0);
  EXPECT_EQ(cues(scc), cues(source, {"-map", "0:s"}));
  // Without this fixed list, the comparison above would also hold if FFmpeg found no captions in
  // either file.
  EXPECT_EQ(cues(scc), (std::vector<std::string>{"HELLO THERE", "WORLD"}));
  using vorlan::enginecaptions::test::mediaInfoField;
  const vt::RunResult ours = vt::runProgram("/usr/bin/mediainfo", {"--Output=JSON", scc.string()});
  const vt::RunResult theirs = vt::runProgram("/usr/bin/mediainfo", {"--Output=JSON", sourceScc().string()});
  // The times agree within MediaInfo's rounding of drop-frame (source) and
  // plain (ours) time codes to the same frames.
  EXPECT_EQ(mediaInfoField(ours.out, "Events_Total"), mediaInfoField(theirs.out, "Events_Total"));
  for (const char* key : {"Duration_Start", "Duration_End"})
    EXPECT_NEAR(std::stod(mediaInfoField(ours.out, key)), std::stod(mediaInfoField(theirs.out, key)), 0.001) << key;
  // An edited text goes out as edited.
  const uint32_t first[] = {0};
  const wchar_t* rows[] = {L"EDITED"};
  const int32_t lengths[] = {6};
  // One caption, index 0, gets one row. rows and lengths run side by side, with the length counted
  // in characters.
  ASSERT_EQ(e->setText(0, 0, 1, first, 1, lengths, rows, nullptr, nullptr, nullptr, nullptr), kStatusOk);
  // The path is the same as before, so the new export has to replace the first file's content.
  ASSERT_EQ(exportTo(e, scc), 0);
  EXPECT_EQ(cues(scc), (std::vector<std::string>{"EDITED", "WORLD"}));
  e->release();
}

// Each rate goes the whole way round: CC1 from the movie and two added captions are exported, the
// file is checked as text and, where possible, by FFmpeg, and then it is loaded as the second
// source and copied into unused channels of the same editor.
TEST_F(EditorPeer, MccExportsCarryCc1Cc3AndService1AndReadBackAsASecondSource) {
  struct Rate {
    const char* name;
    std::string rate;
    std::vector<std::string> extra;
    bool peerReadsIt;  // FFmpeg 5.1's mcc demuxer skips ';' time codes
  };
  const Rate rates[] = {{"editor_peer_25.mov", "25", {}, true},
                        {"editor_peer_2997df.mov", "30000/1001", {"-timecode", "00:00:00;00"}, false}};
  for (const Rate& rate : rates) {
    SCOPED_TRACE(rate.name);
    const fs::path source = mov(rate.name, rate.rate, rate.extra);
    TRVCCEditor* e = open(source);
    ASSERT_NE(e, nullptr);
    int32_t index = -1;
    // Shown from frame 40 for 30 frames. The block itself carries its standard and channel, and
    // addBlock files it by these, so the channel has to be set before the call.
    CaptionBlock cc3 = popOn608(2, 0, 0, {u"THIRD"}, 40, 30);
    cc3.setChannel(2);
    ASSERT_EQ(e->addBlock(&index, cc3.bytes()), kStatusOk);
    CaptionBlock s1 = popOn708(80, 50, 7, {u"SERVICE ONE"}, 60);
    s1.setDuration(40);
    s1.setChannel(1);
    ASSERT_EQ(e->addBlock(&index, s1.bytes()), kStatusOk);
    for (int32_t ch : {0, 2}) e->selectForExport(0, ch, 1);
    e->selectForExport(1, 1, 1);
    const fs::path mcc = dir_ / "out.mcc";
    ASSERT_EQ(exportTo(e, mcc), 0);
    std::ifstream text(mcc);
    const std::string body((std::istreambuf_iterator<char>(text)), {});
    EXPECT_NE(body.find(rate.peerReadsIt ? "Time Code Rate=25" : "Time Code Rate=30DF"), std::string::npos);
    // A semicolon marks a drop-frame time code, so the file must hold one at 29.97 and none
    // anywhere at 25.
    EXPECT_EQ(body.find(";") != std::string::npos, !rate.peerReadsIt);
    // The file carries THIRD and SERVICE ONE as well, but FFmpeg gives the CC1 texts alone.
    if (rate.peerReadsIt) EXPECT_EQ(cues(mcc), (std::vector<std::string>{"HELLO THERE", "WORLD"}));
    // Our MCC reader gives back the three lists.
    ASSERT_EQ(e->openSecondSource(filter_, vorlan::fromUtf8(mcc.string()).c_str()), kStatusOk);
    EXPECT_EQ(filter_->waitEnd(++ends_), 0);
    for (const auto& [standard, channel] : {std::pair{0, 0}, std::pair{0, 2}, std::pair{1, 1}}) {
      int32_t present = 0;
      EXPECT_EQ(e->secondSourceHasChannel(standard, channel, &present), kStatusOk);
      EXPECT_EQ(present, 1) << standard << " " << channel;
    }
    // CC2 was neither filled nor chosen. present starts at 1, so the 0 has to come from the call.
    int32_t present = 1;
    e->secondSourceHasChannel(0, 1, &present);
    EXPECT_EQ(present, 0);
    // Source standard and channel come first, then the target's; the final 1 takes the list from
    // the second source instead of the editor's own. Service 5 was unused until now, so the block
    // at index 0 can only be the copied one.
    ASSERT_EQ(e->copyChannel(1, 1, 1, 5, 1), kStatusOk);
    CaptionBlock back;
    ASSERT_EQ(e->getBlock(1, 5, 0, back.bytes()), kStatusOk);
    EXPECT_EQ(back.rowText(0), u"SERVICE ONE");
    // Frame 60 here and 40 below are the starts given to addBlock: the way through time codes and
    // back must not shift a caption by a single frame at either rate.
    EXPECT_EQ(back.startFrame(), 60u);
    ASSERT_EQ(e->copyChannel(0, 2, 0, 3, 1), kStatusOk);
    ASSERT_EQ(e->getBlock(0, 3, 0, back.bytes()), kStatusOk);
    EXPECT_EQ(back.rowText(0), u"THIRD");
    EXPECT_EQ(back.startFrame(), 40u);
    e->release();
  }
}

// writeCaptions into an ffmpeg-made "c608" MOV with sound: an edited text
// goes into the movie's caption track in place. FFmpeg reads the new text
// and MediaInfo the same events; pictures and sound stay as they were, and
// so does the file's size. FFmpeg's samples hold just their SCC lines'
// pairs, so a longer text, whose loading starts before its line's frame,
// no longer fits: it is refused and leaves the movie as it was.
TEST_F(EditorPeer, WriteCaptionsPutsTheEditedTextIntoTheMovie) {
  const fs::path made = vt::fixture(
      {"editor_peer_write.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=30000/1001", "-f", "lavfi", "-i", "sine=frequency=1000", "-i",
        sourceScc().string(), "-map", "0:v", "-map", "1:a", "-map", "2:s", "-t", "7", "-c:v", "prores_ks", "-c:a",
        "pcm_s16le", "-c:s", "copy"}});
  // The write changes the file in place, so it gets a copy, and made stays as the reference.
  const fs::path movie = dir_ / "edited.mov";
  fs::copy_file(made, movie);
  // FFmpeg decodes the stream and prints a checksum with the times of each frame, so equal output
  // means the same pictures or samples at the same times.
  const auto essence = [](const fs::path& file, const char* stream) {
    return vt::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", stream, "-f", "framemd5", "-"}).out;
  };
  using vorlan::enginecaptions::test::mediaInfoField;
  // Counts and times but no text, so the values must agree with the unedited movie even though the
  // words differ.
  const auto events = [](const fs::path& file) {
    const std::string json = vt::runProgram("/usr/bin/mediainfo", {"--Output=JSON", file.string()}).out;
    return std::vector<std::string>{mediaInfoField(json, "Events_Total"), mediaInfoField(json, "Events_PopOn"),
                                    mediaInfoField(json, "Lines_Count"), mediaInfoField(json, "Duration_Start"),
                                    mediaInfoField(json, "Duration_End")};
  };
  ASSERT_EQ(cues(made, {"-map", "0:s"}), (std::vector<std::string>{"HELLO THERE", "WORLD"}));
  struct Edit {
    const wchar_t* text;
    bool fits;
  };
  // The order counts: the second text is tried on the movie that already holds GOODBYE. Its 28
  // characters are within the 32 of a row, so setText accepts it and the refusal has to come from
  // the write.
  for (const Edit& edit : {Edit{L"GOODBYE", true}, Edit{L"HELLO THERE, HOW ARE YOU ALL", false}}) {
    const std::string text = vorlan::toUtf8(edit.text);
    SCOPED_TRACE(text);
    const std::string before = vt::readFile(movie);
    // An editor is given back with release, not delete. Leaving the loop body, also through
    // continue, releases it before the movie is opened again.
    const std::unique_ptr<TRVCCEditor, void (*)(TRVCCEditor*)> e(open(movie), [](TRVCCEditor* p) { p->release(); });
    ASSERT_NE(e, nullptr);
    const uint32_t first[] = {0};
    const wchar_t* rows[] = {edit.text};
    const int32_t lengths[] = {int32_t(std::wcslen(edit.text))};
    ASSERT_EQ(e->setText(0, 0, 1, first, 1, lengths, rows, nullptr, nullptr, nullptr, nullptr), kStatusOk);
    // Even the text that does not fit gets past the start; only the end status tells the outcome.
    ASSERT_EQ(e->writeCaptions(filter_), kStatusOk);
    const int32_t status = filter_->waitEnd(++ends_);
    if (!edit.fits) {
      EXPECT_NE(status, 0);
      // The whole file is compared, so a write broken off halfway would show.
      EXPECT_EQ(vt::readFile(movie), before);
      continue;
    }
    EXPECT_EQ(status, 0) << vt::readFile(dir_ / "engine.log");
    EXPECT_EQ(cues(movie, {"-map", "0:s"}), (std::vector<std::string>{text, "WORLD"}));
    EXPECT_EQ(events(movie), events(made));
    EXPECT_EQ(essence(movie, "0:v"), essence(made, "0:v"));
    EXPECT_EQ(essence(movie, "0:a"), essence(made, "0:a"));
    EXPECT_EQ(fs::file_size(movie), fs::file_size(made));
  }
}

// writeCaptions into an OP1a file through the OP1a insert writer: the
// ffmpeg-made c608 movie rewrapped into OP1a by the rewrap tool carries a
// caption packet a frame. A longer text goes in; an editor opened on the
// file afterwards decodes it, its SCC export reads in FFmpeg with the new
// text, MediaInfo counts the same events, and pictures, sound and the
// file's size stay.
TEST_F(EditorPeer, WriteCaptionsPutsTheEditedTextIntoAnOp1aFile) {
  const fs::path made = vt::fixture(
      {"editor_peer_op1a_source.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=30000/1001", "-f", "lavfi", "-i", "sine=frequency=1000", "-i",
        sourceScc().string(), "-map", "0:v", "-map", "1:a", "-map", "2:s", "-t", "7", "-c:v", "prores_ks", "-c:a",
        "pcm_s24le", "-c:s", "copy"}});
  const fs::path in = dir_ / "in", out = dir_ / "out", home = dir_ / "home";
  for (const fs::path& d : {in, out, home}) fs::create_directories(d);
  fs::copy_file(made, in / "source.mov");
  const vt::RunResult rewrap = vt::runProgram(
      vt::distDir() / "plugins" / "vorlan_rewrap",
      {"--source=" + (in / "source.mov").string(), "--targetDirectory=" + out.string(), "--filenamePattern=op1a",
       "--root=" + in.string(), "-cbr=0", "--dstWrapper=op1A MXF"},
      {.home = home});
  ASSERT_EQ(rewrap.rawStatus, 0) << rewrap.out << rewrap.err;
  // The copy is taken after the rewrap and before the edit, since the MXF, not the fixture movie,
  // is what the result is compared with.
  const fs::path mxf = out / "op1a.mxf", before = dir_ / "before.mxf";
  fs::copy_file(mxf, before);
  const auto essence = [](const fs::path& file, const char* stream) {
    return vt::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", stream, "-f", "framemd5", "-"}).out;
  };
  using vorlan::enginecaptions::test::mediaInfoField;
  const auto events = [](const fs::path& file) {
    return mediaInfoField(vt::runProgram("/usr/bin/mediainfo", {"--Output=JSON", file.string()}).out, "Events_Total");
  };
  {
    // The inner block releases this editor before the file is opened again, so what the next one
    // shows was decoded from the file and is not left over from the edit.
    const std::unique_ptr<TRVCCEditor, void (*)(TRVCCEditor*)> e(open(mxf), [](TRVCCEditor* p) { p->release(); });
    ASSERT_NE(e, nullptr);
    const uint32_t first[] = {0};
    const wchar_t* rows[] = {L"GOODBYE AND SEE YOU SOON"};
    // 24 characters against the 11 of HELLO THERE: longer than the text it replaces, yet still one
    // row.
    const int32_t lengths[] = {int32_t(std::wcslen(rows[0]))};
    ASSERT_EQ(e->setText(0, 0, 1, first, 1, lengths, rows, nullptr, nullptr, nullptr, nullptr), kStatusOk);
    ASSERT_EQ(e->writeCaptions(filter_), kStatusOk);
    ASSERT_EQ(filter_->waitEnd(++ends_), 0);
  }
  const std::unique_ptr<TRVCCEditor, void (*)(TRVCCEditor*)> e(open(mxf), [](TRVCCEditor* p) { p->release(); });
  ASSERT_NE(e, nullptr);
  CaptionBlock back;
  ASSERT_EQ(e->getBlock(0, 0, 0, back.bytes()), kStatusOk);
  EXPECT_EQ(back.rowText(0), u"GOODBYE AND SEE YOU SOON");
  e->selectForExport(0, 0, 1);
  const fs::path scc = dir_ / "op1a.scc";
  ASSERT_EQ(exportTo(e.get(), scc), 0);
  EXPECT_EQ(cues(scc), (std::vector<std::string>{"GOODBYE AND SEE YOU SOON", "WORLD"}));
  EXPECT_EQ(events(mxf), events(before));
  EXPECT_EQ(essence(mxf, "0:v"), essence(before, "0:v"));
  EXPECT_EQ(essence(mxf, "0:a"), essence(before, "0:a"));
  EXPECT_EQ(fs::file_size(mxf), fs::file_size(before));
}

// A null on either side is a wrong pointer. Media that can be named but not edited, such as a
// sound file, is an unsupported file and leaves the editor pointer null.
TEST_F(EditorPeer, TheCoreRefusesWhatItCannotEdit) {
  TRVCCEditor* e = nullptr;
  EXPECT_EQ(core_.getCCEditor(nullptr, L"/x.mov"), kStatusWrongPointer);
  EXPECT_EQ(core_.getCCEditor(&e, nullptr), kStatusWrongPointer);
  const fs::path wav = vt::fixture({"editor_peer.wav", {"-f", "lavfi", "-i", "sine=duration=0.2"}});
  EXPECT_EQ(core_.getCCEditor(&e, vorlan::fromUtf8(wav.string()).c_str()), kStatusUnsupportedFile);
  EXPECT_EQ(e, nullptr);
  // A project whose media is gone.
  const fs::path project = dir_ / "gone.cce";
  {
    std::ofstream out(project, std::ios::binary);
    // The project is a header alone: a 15-character mark at byte 0 and the media path from byte
    // 20, two bytes a character with the low byte first. Character 2 of the path, for example,
    // goes to byte 24. The zeros already there serve as high bytes and end the path, so this way
    // of writing it suits ASCII paths only.
    std::string header(1053, '\0');
    header.replace(0, 15, "trv cce project");
    const std::string media = (dir_ / "gone.mov").string();
    for (size_t i = 0; i < media.size(); ++i) header[20 + 2 * i] = media[i];
    out << header;
  }
  EXPECT_EQ(core_.getCCEditor(&e, vorlan::fromUtf8(project.string()).c_str()), kStatusUnsupportedFile);
}

}  // namespace
