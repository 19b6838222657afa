/*
 * Gives adaptor tests both ends of a filter chain: readers and filters made by a loader over one
 * plug-in folder, samples and property records to send in, and a sink that records what comes out.
 * The sink's lists are filled and copied out under one mutex, so a test can look at them while
 * other threads still deliver. Threads are followed by id: take the set before a chain starts,
 * take the difference while it runs, then wait for those ids to leave the listing. Byte
 * comparisons go through MD5 text, which matches the hashes ffprobe prints for a file's packets.
 */
#include "vorlan/adaptortest/chain_testing.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "trv/glue/sample.h"
#include "trv/exports.h"
#include "vorlan/core/dynamic_library.h"
#include "vorlan/core/lib_loader.h"
#include "vorlan/testsupport/fixtures.h"

namespace vorlan::adaptortest {

// The counter is a function-local static, so it is ready on first use even if a test object is
// built during another file's static initialisation.
std::atomic<int32_t>& liveTestObjects() {
  static std::atomic<int32_t> count{0};
  return count;
}

std::set<int32_t> threadIds() {
  std::set<int32_t> ids;
  // Each entry is named by its thread id in decimal, and the iterator leaves out "." and "..", so
  // stol meets numbers only.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(static_cast<int32_t>(std::stol(entry.path().filename().string())));
  return ids;
}

// With 10 and 11 before and 10, 11 and 15 now, the result is 15. A thread that started and ended
// between the two listings does not show.
std::set<int32_t> threadsSince(const std::set<int32_t>& before) {
  std::set<int32_t> started;
  for (const int32_t id : threadIds())
    if (!before.contains(id)) started.insert(id);
  return started;
}

LibEntries libEntries(const std::string& library) {
  LibEntries result;
  core::DynamicLibrary lib(std::string(ADAPTOR_PLUGIN_FOLDER) + "/" + library + ".so");
  auto create = lib.function<TRVCreateLibInfoFunction>(kCreateLibInfoExport);
  // Without the export both statuses keep kStatusNotInitialized and the entries stay empty, so a
  // test that expects kStatusOk fails here too.
  if (create == nullptr) return result;
  result.nullOutStatus = create(nullptr);
  TRVLibInfo* info = nullptr;
  result.status = create(&info);
  if (info == nullptr) return result;
  // The name is copied into a string before the info that supplied it is released.
  result.name = info->getName();
  for (int32_t i = 0; i < info->getCount(); ++i)
    result.entries.emplace_back(info->getKind(static_cast<uint32_t>(i)), info->getSubType(static_cast<uint32_t>(i)));
  info->release();
  return result;
}

bool waitForThreadsGone(const std::set<int32_t>& threads) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Takes a fresh listing at each call. An empty set matches nothing, so the wait then returns
  // true at once.
  const auto listed = [&] {
    const std::set<int32_t> now = threadIds();
    return std::any_of(threads.begin(), threads.end(), [&](int32_t id) { return now.contains(id); });
  };
  while (listed()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

Plugins::Plugins() {
  // A load that reports failure throws, so the methods below can use loader_ without checking it.
  if (core::createLibLoader(&loader_, ADAPTOR_PLUGIN_FOLDER, nullptr, nullptr) != kStatusOk)
    throw std::runtime_error("the plug-in folder did not load");
}

Plugins::~Plugins() { trv::safeRelease(&loader_); }

// The loader's status is dropped here and in the four methods below. The pointer starts as null,
// so a loader that writes nothing on failure gives the test null.
TRVReader* Plugins::reader(int32_t fileKind, const wchar_t* path) const {
  TRVReader* r = nullptr;
  loader_->createReader(&r, path, fileKind);
  return r;
}

TRVFilter* Plugins::filter(int32_t filterType) const {
  TRVFilter* f = nullptr;
  loader_->createFilter(&f, filterType);
  return f;
}

TRVFilter* Plugins::decoder(int32_t codec) const {
  TRVFilter* f = nullptr;
  loader_->createDecoder(&f, codec, 0);
  return f;
}

TRVFilter* Plugins::encoder(int32_t codec) const {
  TRVFilter* f = nullptr;
  loader_->createEncoder(&f, codec);
  return f;
}

TRVFilter* Plugins::codedEditor(int32_t codec) const {
  TRVFilter* f = nullptr;
  loader_->createCodedEditor(&f, codec);
  return f;
}

TRVStatus Sink::setProperty(TRVProperty* record) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the id is kept, so the sink never holds on to a pointer carried in the record.
  propertyIds_.push_back(record->id());
  return kStatusOk;
}

TRVStatus Sink::process(TRVSample* sample) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (sample == nullptr) {
    ++nullSamples_;
    return kStatusOk;
  }
  // The bytes are copied, so the sink needs no reference on the sample. The frame is recorded
  // before the answer is chosen, so a frame set to fail still appears in received().
  received_.push_back({sample->getFrameNumber(), sample->getType(), videoBytes(sample)});
  // Until failAt is called, failStatus_ is kStatusOk, so even a sample numbered -1, the initial
  // failFrame_, is accepted.
  return sample->getFrameNumber() == failFrame_ ? failStatus_ : kStatusOk;
}

TRVStatus Sink::endOfStream(int32_t flag, int32_t status) {
  std::lock_guard<std::mutex> lock(mutex_);
  ends_.emplace_back(flag, status);
  return kStatusOk;
}

// One frame can fail at a time: a second call replaces the first.
void Sink::failAt(int32_t frameNumber, TRVStatus status) {
  std::lock_guard<std::mutex> lock(mutex_);
  failFrame_ = frameNumber;
  failStatus_ = status;
}

std::vector<Sink::Received> Sink::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::vector<int32_t> Sink::frameNumbers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int32_t> numbers;
  for (const auto& r : received_) numbers.push_back(r.frameNumber);
  return numbers;
}

std::vector<int32_t> Sink::propertyIds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return propertyIds_;
}

std::vector<std::pair<int32_t, int32_t>> Sink::ends() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ends_;
}

int32_t Sink::nullSamples() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return nullSamples_;
}

TRVSample* makeSample(int32_t frameNumber, const Bytes& video, int32_t type) {
  TRVDataSample* data = nullptr;
  if (!video.empty()) {
    // The bytes form a single row, so size and stride are equal: five bytes give 5 and 5.
    const uint32_t size = static_cast<uint32_t>(video.size()), stride = size;
    if (trv::createDataSample(&data, nullptr, &size, &stride, 1, nullptr, nullptr) != kStatusOk) return nullptr;
    std::memcpy(data->getBuffer(0), video.data(), video.size());
  }
  TRVSample* sample = nullptr;
  trv::createSample(&sample, data, nullptr, nullptr, nullptr, type, 0, 1, frameNumber, frameNumber);
  trv::safeRelease(&data);
  return sample;
}

Bytes videoBytes(TRVSample* sample) {
  TRVDataSample* v = sample != nullptr ? sample->getVideo() : nullptr;
  // A null sample, a missing video part and a null buffer all give an empty result, so callers
  // cannot tell them apart by it.
  if (v == nullptr || v->getBuffer(0) == nullptr) return {};
  const auto* p = static_cast<const uint8_t*>(v->getBuffer(0));
  return Bytes(p, p + v->getSize(0));
}

std::string md5(const Bytes& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string text;
  // The high four bits come first: 0xa7 gives 'a' (10) and then '7'. MD5's 16 bytes become 32
  // characters.
  for (unsigned int i = 0; i < length; ++i) text += {hex[digest[i] >> 4], hex[digest[i] & 15]};
  return text;
}

std::vector<Packet> probePackets(const std::filesystem::path& file) {
  // The csv option p=0 leaves out the section name, so each line starts with the flags, which the
  // key test below relies on.
  const std::string out = vorlan::test::ffprobe(
      file, {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags,data_hash", "-show_data_hash",
             "MD5", "-of", "csv=p=0"});
  std::vector<Packet> packets;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // For a line "K__,MD5:ab12" the find gives 4, the hash starts at 8 and the leading K marks a
    // key packet. Lines without a hash are skipped.
    const auto hash = line.find("MD5:");
    if (hash == std::string::npos) continue;
    packets.push_back({line[0] == 'K', line.substr(hash + 4)});
  }
  return packets;
}

TRVProperty pointerProperty(int32_t id, const void* pointer) {
  TRVProperty record = trv::makeProperty(id);
  // No reference is taken here, so the caller keeps the object alive while the record is in use.
  record.write(4, pointer);
  return record;
}

TRVProperty valueProperty(int32_t id, int32_t value) {
  TRVProperty record = trv::makeProperty(id);
  record.write(4, value);
  return record;
}

}  // namespace vorlan::adaptortest
