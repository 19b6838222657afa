/*
 * Recording filters, readers and file infos for job tests, steered by one shared scenario and
 * writing what happens to them into one shared journal. A sample or property enters a chain at its
 * head, and a node journals it before passing it to the next, so the journal shows how far it got.
 * Tests fill the scenario first, run a job, wait on the sink for the end and then query the
 * journal. Journal lines and records are guarded by a mutex because jobs call in from pool
 * threads; the scenario fields are mostly read without it, so they must be set before a job
 * starts.
 */
#include "chain_journal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "trv/glue/sample.h"
#include "vorlan/common/text_encoding.h"

namespace chaintest {

// The function-local static is built on first use, and the language makes that safe when several
// threads arrive at once. Nodes, readers and file infos all reach the same instance.
Journal& Journal::get() {
  static Journal journal;
  return journal;
}

// Clears the record of the previous test and puts the scenario back to its defaults. The live
// count is left alone, so an object leaked earlier still shows up in a later check for zero. No
// job may be running here, since its threads read the scenario without this mutex.
void Journal::reset() {
  std::lock_guard lock(mutex_);
  lines_.clear();
  records_.clear();
  Scenario fresh;
  scenario.codec = fresh.codec;
  scenario.colorSpace = fresh.colorSpace;
  scenario.wrapper = fresh.wrapper;
  scenario.audioCodec = fresh.audioCodec;
  scenario.audioChannels = fresh.audioChannels;
  scenario.audioBits = fresh.audioBits;
  scenario.audioTracks = fresh.audioTracks;
  scenario.audioSampleRate = fresh.audioSampleRate;
  scenario.width = fresh.width;
  scenario.height = fresh.height;
  scenario.interlaced = fresh.interlaced;
  scenario.duration = fresh.duration;
  scenario.captions = fresh.captions;
  scenario.timecode = fresh.timecode;
  scenario.rateNumerator = fresh.rateNumerator;
  scenario.rateDenominator = fresh.rateDenominator;
  scenario.vendor = fresh.vendor;
  scenario.otherTimebase = fresh.otherTimebase;
  scenario.otherWidth = fresh.otherWidth;
  scenario.otherHeight = fresh.otherHeight;
  scenario.otherAudioRate = fresh.otherAudioRate;
  scenario.otherAudioChannels = fresh.otherAudioChannels;
  scenario.otherAudioBits = fresh.otherAudioBits;
  scenario.tapeId = fresh.tapeId;
  scenario.refused.clear();
  scenario.failProcess.clear();
  scenario.answerProcess.clear();
  scenario.readFailAt = -1;
  scenario.readFailStatus = kStatusReadError;
  scenario.readNullAt = -1;
  scenario.gopLength = fresh.gopLength;
  scenario.holdReads = false;
  scenario.holdFrom = 0;
}

void Journal::add(const std::string& name, const std::string& event) {
  std::lock_guard lock(mutex_);
  lines_.emplace_back(name, event);
}

// Keeps two views of one property: the map holds the latest record per name and id, while the
// lines keep each arrival in order. Setting id 5 twice on "head" thus leaves one record but two
// "set 5" lines.
void Journal::keepRecord(const std::string& name, const TRVProperty& record) {
  std::lock_guard lock(mutex_);
  records_[{name, record.id()}] = record;
  lines_.emplace_back(name, "set " + std::to_string(record.id()));
}

std::vector<std::string> Journal::lines() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (auto& [name, event] : lines_) out.push_back(name + " " + event);
  return out;
}

std::vector<std::string> Journal::eventsOf(const std::string& name) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (auto& [who, event] : lines_)
    if (who == name) out.push_back(event);
  return out;
}

// Takes no lock itself, because eventsOf locks and hands back a copy. The prefix "set " is four
// characters long, so substr(4) leaves the number: "set 12" gives 12.
std::vector<int32_t> Journal::idsAt(const std::string& name) {
  std::vector<int32_t> ids;
  for (const std::string& event : eventsOf(name))
    if (event.rfind("set ", 0) == 0) ids.push_back(std::stoi(event.substr(4)));
  return ids;
}

// An id of -1 in the answer means that this name never received the property since the last reset;
// callers test for it instead of getting an error.
TRVProperty Journal::lastRecord(const std::string& name, int32_t id) {
  std::lock_guard lock(mutex_);
  auto it = records_.find({name, id});
  if (it != records_.end()) return it->second;
  TRVProperty none;
  none.reset(-1);
  return none;
}

// Lists names by their first process event, each name once. The match is on the prefix because a
// plain node writes "process 3 tc ..." while a parallel node writes the bare word.
std::vector<std::string> Journal::processOrder() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> order;
  for (auto& [name, event] : lines_)
    if (event.rfind("process", 0) == 0 && std::find(order.begin(), order.end(), name) == order.end())
      order.push_back(name);
  return order;
}

// Blocks the reading thread until holdReads is false. The condition is checked under the mutex, so
// a release that came before the wait is seen and the call returns at once.
void Journal::waitReadRelease() {
  std::unique_lock lock(mutex_);
  released_.wait(lock, [this] { return !scenario.holdReads.load(); });
}

void Journal::releaseReads() {
  {
    // The flag changes under the waiters' mutex. Otherwise a reader could test the old value, miss
    // the notification and then sleep for good.
    std::lock_guard lock(mutex_);
    scenario.holdReads = false;
  }
  released_.notify_all();
}

// The live count rises here and falls in the destructor, which lets a fixture prove that a job
// gave back all its references.
Node::Node(std::string name) : name_(std::move(name)) { Journal::get().live++; }

Node::~Node() {
  trv::safeRelease(&next_);
  Journal::get().live--;
}

// Records first and forwards second, so a property set at the head is found under the name of each
// plain node down the chain. The last node ends the walk with kStatusOk.
TRVStatus Node::setProperty(TRVProperty* record) {
  if (!record) return kStatusWrongPointer;
  Journal::get().keepRecord(name_, *record);
  return next_ ? next_->setProperty(record) : kStatusOk;
}

TRVStatus Node::getProperty(TRVProperty* record) {
  if (!record) return kStatusWrongPointer;
  Journal::get().add(name_, "get " + std::to_string(record->id()));
  return kStatusOk;
}

// Walks to the tail and links there, so appending to the head extends the whole chain. The journal
// line therefore carries the name of the old tail, not of the node that was called. The link is
// released again in the destructor.
TRVStatus Node::append(TRVFilter* next) {
  if (next_) return next_->append(next);
  Journal::get().add(name_, std::string("append ") + (next ? next->getName() : "null"));
  trv::holdReference(next_, next);
  return kStatusOk;
}

// Journals the sample, then lets the scenario cut the chain short. A null sample is written with
// -1 for frame, timecode and type.
TRVStatus Node::process(TRVSample* sample) {
  Journal& journal = Journal::get();
  const int32_t frame = sample ? sample->getFrameNumber() : -1;
  journal.add(name_, "process " + std::to_string(frame) + " tc " +
                         std::to_string(sample ? sample->getTimecode() : -1) + " type " +
                         std::to_string(sample ? sample->getType() : -1));
  // A failure applies to one frame of one node: an entry for "head" with frame 2 lets 0 and 1
  // through and returns its status at 2, which nodes further down never see.
  if (auto it = journal.scenario.failProcess.find(name_);
      it != journal.scenario.failProcess.end() && it->second.first == frame)
    return it->second.second;
  // A fixed answer holds for all frames at this node and also keeps the sample from going on. It
  // is checked after failProcess, so a failure set for the same frame wins.
  if (auto it = journal.scenario.answerProcess.find(name_); it != journal.scenario.answerProcess.end())
    return it->second;
  return next_ ? next_->process(sample) : kStatusOk;
}

TRVStatus Node::endOfStream(int32_t flag, int32_t status) {
  Journal::get().add(name_, "eos " + std::to_string(flag) + "," + std::to_string(status));
  return next_ ? next_->endOfStream(flag, status) : kStatusOk;
}

ParallelNode::~ParallelNode() {
  for (TRVFilter* worker : workers_) worker->release();
}

// Worker and ordering records are meant for this node and stop here. Others go to the workers
// added so far and then down the chain; a worker added later does not get earlier properties
// replayed.
TRVStatus ParallelNode::setProperty(TRVProperty* record) {
  if (!record) return kStatusWrongPointer;
  Journal::get().keepRecord(name_, *record);
  if (record->id() == kPropParallelWorker) {
    TRVFilter* worker = record->read<TRVFilter*>(4);
    if (worker) {
      // The list owns one reference per entry, matched by the release in the destructor. A worker
      // handed over twice is listed and released twice.
      worker->addRef();
      workers_.push_back(worker);
      Journal::get().add(name_, std::string("worker ") + worker->getName());
    }
    return kStatusOk;
  }
  if (record->id() == kPropParallelOrdered) return kStatusOk;
  for (TRVFilter* worker : workers_) worker->setProperty(record);
  return next_ ? next_->setProperty(record) : kStatusOk;
}

// Runs the sample through the first worker on the calling thread; the remaining workers get none.
// If that worker fails, its status is returned and the next node is not reached.
TRVStatus ParallelNode::process(TRVSample* sample) {
  Journal::get().add(name_, "process");
  if (!workers_.empty())
    if (TRVStatus status = workers_.front()->process(sample); status != kStatusOk) return status;
  return next_ ? next_->process(sample) : kStatusOk;
}

WriterNode::WriterNode(const wchar_t* path) : Node("writer") {
  const std::string name = vorlan::pathToUtf8(path);
  Journal::get().add(name_, "path " + name);
  // Appends, as an insert writer leaves what its file holds.
  file_ = std::fopen(name.c_str(), "ab");
}

WriterNode::~WriterNode() {
  if (file_) std::fclose(file_);
}

// Leaves one byte per sample, so the growth of the file counts the samples that arrived, including
// those the scenario then makes fail. After the end of the stream, or if the file could not be
// opened, nothing is written.
TRVStatus WriterNode::process(TRVSample* sample) {
  if (file_) std::fputc('f', file_);
  return Node::process(sample);
}

TRVStatus WriterNode::endOfStream(int32_t flag, int32_t status) {
  // Closing before the end is passed on means that whoever hears of it from the sink finds the
  // bytes already flushed to the file. Clearing the pointer keeps the destructor from closing it a
  // second time.
  if (file_) std::fclose(file_);
  file_ = nullptr;
  return Node::endOfStream(flag, status);
}

// The end is journalled before the count goes up, so a test woken by waitEnds can already find the
// eos line. Later ends overwrite the status but still add to the count.
TRVStatus Sink::endOfStream(int32_t flag, int32_t status) {
  Node::endOfStream(flag, status);
  {
    std::lock_guard lock(mutex_);
    ++ends_;
    status_ = status;
  }
  ended_.notify_all();
  return kStatusOk;
}

int32_t Sink::waitEnd() { return waitEnds(1); }

// Waits without a time limit until count ends have arrived in total, not since the call. The
// result is the status of the latest end, which may be a later one than the end waited for.
int32_t Sink::waitEnds(int32_t count) {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this, count] { return ends_ >= count; });
  return status_;
}

int32_t Sink::ends() {
  std::lock_guard lock(mutex_);
  return ends_;
}

namespace {

// Answers from the scenario at the time of each call, so a change made after creation still shows
// through an existing object.
class FileInfo final : public trv::RefCounted<TRVFileInfo> {
 public:
  explicit FileInfo(bool other) : other_(other) { Journal::get().live++; }
  ~FileInfo() override { Journal::get().live--; }
  const char* getName() override { return "fileinfo"; }
  bool open(const wchar_t*) override { return true; }
  Scenario& s() { return Journal::get().scenario; }
  // Lets a second file differ from the first. With width 1920 and otherWidth 1280, the other file
  // reports 1280 and a normal one 1920; a negative otherWidth makes both report 1920. Zero counts
  // as a set value.
  int32_t otherOr(int32_t other, int32_t value) const { return other_ && other >= 0 ? other : value; }
  int32_t getWidth() override { return otherOr(s().otherWidth, s().width); }
  int32_t getHeight() override { return otherOr(s().otherHeight, s().height); }
  int32_t getAspectRatioNumerator() override { return 16; }
  int32_t getAspectRatioDenominator() override { return 9; }
  int32_t getPixelAspectRatio() override { return 3; }
  int32_t getAfd() override { return 0; }
  int32_t getRateNumerator() override { return s().rateNumerator; }
  int32_t getRateDenominator() override { return s().rateDenominator; }
  int32_t getColorSpace() override { return s().colorSpace; }
  int32_t getCodec() override { return s().codec; }
  int32_t getQuality() override { return 3; }
  int32_t getFourCC() override { return 0; }
  int32_t getCaptions() override { return s().captions; }
  int32_t getDuration() override { return s().duration; }
  int32_t getEssenceDuration() override { return s().duration; }
  int32_t getStartOffset() override { return 0; }
  int32_t getWrapper() override { return s().wrapper; }
  int32_t getBitrate() override { return 0; }
  int32_t getTimecode() override { return s().timecode; }
  int32_t getTimebase() override { return otherOr(s().otherTimebase, 25); }
  int32_t getDropFlag() override { return 0; }
  int32_t isInterlaced() override { return s().interlaced; }
  int32_t getFieldDominance() override { return 0; }
  int32_t getStreamId(int32_t, int32_t) override { return -1; }
  int32_t getStreamValue(int32_t, int32_t) override { return 0; }
  const char* getStreamName(int32_t, int32_t) override { return nullptr; }
  int32_t getColorPrimaries() override { return 1; }
  int32_t getTransferCharacteristics() override { return 1; }
  int32_t getMatrixCoefficients() override { return 1; }
  float getGamma() override { return 0; }
  int32_t getLeftPadding() override { return 0; }
  int32_t getRightPadding() override { return 0; }
  int32_t getTopPadding() override { return 0; }
  int32_t getBottomPadding() override { return 0; }
  int32_t getColorRange() override { return 0; }
  bool getVideoTrackFlag() override { return true; }
  int32_t getAudioChannels() override { return otherOr(s().otherAudioChannels, s().audioChannels); }
  int32_t getAudioTracks() override { return s().audioTracks; }
  const char* getTrackName(int32_t) override { return nullptr; }
  int32_t getAudioCodec() override { return s().audioCodec; }
  int32_t getTrackCodec(int32_t) override { return s().audioCodec; }
  int32_t getAudioBitsPerSample() override { return otherOr(s().otherAudioBits, s().audioBits); }
  int32_t getAudioSampleRate() override { return otherOr(s().otherAudioRate, s().audioSampleRate); }
  int32_t getEndianness() override { return 0; }
  int32_t getAudioType() override { return 0; }
  int32_t getChannelType(int32_t) override { return -1; }
  // The pointer leads into the scenario's own string, so it holds only until that string is
  // changed or reset.
  const char* getTapeId() override { return s().tapeId.c_str(); }
  int32_t getChannelsInTrack(int32_t) override { return getAudioChannels(); }
  int32_t getTcTimebase() override { return 25; }
  const char* getVendor() override { return s().vendor.c_str(); }
  TRVStatus getProperty(TRVProperty*) override { return kStatusUnsupportedProperty; }
  TRVStatus setProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus getDPPInfo(TRVDPPInfo** out) override {
    if (out) *out = nullptr;
    return kStatusUnsupportedFile;
  }

 private:
  bool other_;
};

class Reader : public trv::RefCounted<TRVReader> {
 public:
  explicit Reader(std::string name) : name_(std::move(name)) { Journal::get().live++; }
  ~Reader() override { Journal::get().live--; }
  const char* getName() override { return name_.c_str(); }
  TRVStatus getProperty(TRVProperty* record) override {
    if (!record) return kStatusWrongPointer;
    Journal::get().add(name_, "get " + std::to_string(record->id()));
    record->write<int32_t>(2000, 7);  // a mark the consumer's copy shows
    return kStatusOk;
  }
  TRVStatus setProperty(TRVProperty* record) override {
    if (!record) return kStatusWrongPointer;
    Journal::get().keepRecord(name_, *record);
    if (record->id() == kPropGopInfo) {
      // Closed GOPs of the scenario's length (four frames unless set).
      const int32_t length = Journal::get().scenario.gopLength;
      // Integer division rounds down to the start of the group: with length 4, frame 6 gives 6 / 4
      // * 4 = 4. The record then carries 4 at offsets 8 and 12, and 8, the first frame of the next
      // group, at 16.
      const int32_t key = record->read<int32_t>(4) / length * length;
      record->write<int32_t>(8, key);
      record->write<int32_t>(12, key);
      record->write<int32_t>(16, key + length);
    }
    return kStatusOk;
  }
  TRVStatus open(const wchar_t*) override {
    Journal::get().add(name_, "open");
    return kStatusOk;
  }
  TRVStatus seek(uint32_t* frame) override { return frame ? kStatusOk : kStatusWrongPointer; }
  TRVStatus read(int32_t frame, TRVSample** out, int32_t mask) override {
    // The output is cleared before anything can fail, so a failed or empty read never leaves the
    // caller with an old pointer.
    if (!out) return kStatusWrongPointer;
    *out = nullptr;
    Journal& journal = Journal::get();
    journal.add(name_, "read " + std::to_string(frame) + " mask " + std::to_string(mask));
    // The read is journalled before it blocks, which lets a test watch for that line to know the
    // loop is held inside a read. With holdFrom 1, frame 0 still passes.
    if (journal.scenario.holdReads && frame >= journal.scenario.holdFrom) journal.waitReadRelease();
    if (frame == journal.scenario.readFailAt) return journal.scenario.readFailStatus;
    // Success without a sample is a case of its own, distinct from the failure above, so that
    // callers can be tested on both.
    if (frame == journal.scenario.readNullAt) return kStatusOk;
    TRVDataSample* video = nullptr;
    trv::createVideoDataSample(&video, nullptr, 16, 8, 12);
    const TRVStatus status = trv::createSample(out, video, nullptr, nullptr, nullptr, 0, 0, 1, frame, 0);
    trv::safeRelease(&video);
    return status;
  }

 protected:
  std::string name_;
};

// Wraps a source reader and runs what it reads through a decoder chain. Both arrive as properties,
// so the source must be set before the first read.
class GopReader final : public Reader {
 public:
  GopReader() : Reader("gop") {}
  ~GopReader() override {
    trv::safeRelease(&chain_);
    trv::safeRelease(&source_);
    trv::safeRelease(&info_);
  }
  TRVStatus setProperty(TRVProperty* record) override {
    if (!record) return kStatusWrongPointer;
    Journal::get().keepRecord(name_, *record);
    if (record->id() == kPropFileInfo) trv::holdReference(info_, record->read<TRVFileInfo*>(4));
    if (record->id() == kPropSourceReader) trv::holdReference(source_, record->read<TRVReader*>(4));
    if (record->id() == kPropDecoderChain) trv::holdReference(chain_, record->read<TRVFilter*>(4));
    // Forwarding comes after the fields are updated, so a new source also receives the very record
    // that installed it. It is also how a GOP query gets its answer, which the source writes into
    // the same record.
    if (source_) source_->setProperty(record);
    return kStatusOk;
  }
  TRVStatus read(int32_t frame, TRVSample** out, int32_t mask) override {
    if (!out) return kStatusWrongPointer;
    *out = nullptr;
    Journal::get().add(name_, "read " + std::to_string(frame));
    if (!source_) return kStatusNotInitialized;
    const TRVStatus status = source_->read(frame, out, mask);
    // The chain sees the sample before the caller does. Its status is dropped, so the caller
    // learns only how the source's read went.
    if (status == kStatusOk && *out && chain_) chain_->process(*out);
    return status;
  }

 private:
  TRVFileInfo* info_ = nullptr;
  TRVReader* source_ = nullptr;
  TRVFilter* chain_ = nullptr;
};

}  // namespace

TRVStatus makeFileInfo(TRVFileInfo** out, const wchar_t* path) {
  if (!out) return kStatusWrongPointer;
  // A path containing "other" in lower case selects the variant with the scenario's other values;
  // a null path gives the normal one.
  const bool other = path != nullptr && std::wstring(path).find(L"other") != std::wstring::npos;
  *out = Journal::get().scenario.refused.count("fileinfo") ? nullptr : new FileInfo(other);
  return *out ? kStatusOk : kStatusUnsupportedFile;
}

// The name serves both as the journal name and as the key in the refused set, so a test can make
// the creation of one particular reader fail. On success the caller owns the reference.
TRVStatus makeReader(TRVReader** out, const std::string& name) {
  if (!out) return kStatusWrongPointer;
  *out = Journal::get().scenario.refused.count(name) ? nullptr : new Reader(name);
  return *out ? kStatusOk : kStatusUnsupportedFile;
}

TRVStatus makeGopReader(TRVReader** out) {
  if (!out) return kStatusWrongPointer;
  *out = Journal::get().scenario.refused.count("gop") ? nullptr : new GopReader;
  return *out ? kStatusOk : kStatusUnsupportedFile;
}

}  // namespace chaintest
