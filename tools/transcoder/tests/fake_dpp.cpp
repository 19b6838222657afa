/*
 * Plays both directions of DPP metadata for tests: reading, from a text held in an environment
 * variable, and writing, as lines in a log. The record parses its text once, when it is made, and
 * each getter then looks up its own name in the result. The editor stores nothing; a setter turns
 * its name and value into a log line, and commit reports the end to the client it keeps
 * referenced. Both objects start with one reference for the caller and delete themselves at the
 * last release.
 */
#include "fake_dpp.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "trv/filter.h"
#include "vorlan/common/text_encoding.h"

namespace fake {
namespace {

// The stream is a temporary, so the file is opened for appending and closed again for each line.
// The line is therefore on disk before the next call, and lines other code appends to the same
// file keep their order. Without the variable nothing is written.
void logLine(const std::string& line) {
  const char* log = std::getenv("VORLAN_FAKE_ENGINE_LOG");
  if (log != nullptr) std::ofstream(log, std::ios::app) << line << "\n";
}

// Unset and non-numeric values both give 0, which the callers take as success.
int32_t statusFrom(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::atoi(value) : 0;
}

// A null pointer is logged as "(null)", so a test can tell it from an empty text.
std::string textOf(const wchar_t* text) { return text ? vorlan::toUtf8(std::wstring_view(text)) : "(null)"; }

// The zero defaults matter twice: they fill fields missing from a parsed item and answer for an
// index out of range.
struct Segment {
  int32_t partNumber = 0, start = 0, duration = 0;
};

class FakeDppInfo final : public TRVDPPInfo {
 public:
  // Splits at the first '=' only, so "getSynopsis=a=b" stores "a=b". A line without '=' is
  // skipped. A getter named twice keeps its last value, while a second "segments" line adds to the
  // list of the first.
  explicit FakeDppInfo(const std::string& lines) {
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
      const size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
      if (key == "segments")
        readSegments(value);
      else
        values_[key] = vorlan::fromUtf8(value);
    }
  }
  void addRef() override { ++count_; }
  int32_t release() override {
    const int32_t left = --count_;
    if (left == 0) delete this;
    return left;
  }
  const char* getName() override { return "fake dpp info"; }

// The method's own name, turned into a string, is the lookup key. The names in the test's text
// must therefore match the interface exactly; a misspelt one is stored but not found.
#define TEXT(name) \
  const wchar_t* name() override { return text(#name); }
#define NUMBER(name) \
  int32_t name() override { return number(#name); }
  TEXT(getShimName)
  NUMBER(getShimVersionMajor)
  NUMBER(getShimVersionMinor)
  TEXT(getSeriesTitle)
  TEXT(getProgrammeTitle)
  TEXT(getEpisodeTitleNumber)
  NUMBER(getAudioTrackLayout)
  TEXT(getPrimaryAudioLanguage)
  NUMBER(getClosedCaptionsPresent)
  NUMBER(getClosedCaptionsType)
  TEXT(getClosedCaptionsLanguage)
  TEXT(getProductionNumber)
  TEXT(getSynopsis)
  TEXT(getOriginator)
  NUMBER(getCopyrightYear)
  TEXT(getOtherIdentifier)
  TEXT(getOtherIdentifierType)
  TEXT(getGenre)
  TEXT(getDistributor)
  NUMBER(getPictureRatio)
  NUMBER(get3D)
  NUMBER(get3DType)
  NUMBER(getProductPlacement)
  NUMBER(getFPAPass)
  TEXT(getFPAManufacturer)
  TEXT(getFPAVersion)
  TEXT(getVideoComments)
  TEXT(getSecondaryAudioLanguage)
  TEXT(getTertiaryAudioLanguage)
  NUMBER(getAudioLoudnessStandard)
  TEXT(getAudioComments)
  NUMBER(getLineUpStart)
  NUMBER(getIdentClockStart)
  NUMBER(getTotalNumberOfParts)
  NUMBER(getTotalProgrammeDuration)
  NUMBER(getAudioDescriptionPresent)
  NUMBER(getAudioDescriptionType)
  NUMBER(getOpenCaptionsPresent)
  NUMBER(getOpenCaptionsType)
  TEXT(getOpenCaptionsLanguage)
  NUMBER(getSigningPresent)
  NUMBER(getSignLanguage)
  NUMBER(getCompletionYear)
  NUMBER(getCompletionMonth)
  NUMBER(getCompletionDay)
  NUMBER(getCompletionHour)
  NUMBER(getCompletionMinute)
  NUMBER(getCompletionSecond)
  NUMBER(getCompletionQmsec)
  NUMBER(getTextlessElementsExistPresent)
  NUMBER(getTextlessElementsExist)
  NUMBER(getProgrammeHasText)
  TEXT(getProgrammeTextLanguage)
  TEXT(getContactEmail)
  TEXT(getContactTelephoneNumber)
  NUMBER(getPartTotal)
  NUMBER(getAFD)
#undef TEXT
#undef NUMBER

  int32_t getSegmentCount() override {
    // A count given outright wins over the parsed list, so a test can announce more segments than
    // it describes. With "getSegmentCount=3" and two listed segments, index 2 answers zeros.
    return values_.count("getSegmentCount") ? number("getSegmentCount") : static_cast<int32_t>(segments_.size());
  }
  int32_t getSegmentPartNumber(int32_t i) override { return segment(i).partNumber; }
  int32_t getSegmentStart(int32_t i) override { return segment(i).start; }
  int32_t getSegmentDuration(int32_t i) override { return segment(i).duration; }

 private:
  // Private, so that the object can only end through release.
  ~FakeDppInfo() = default;

  void readSegments(const std::string& list) {
    std::istringstream in(list);
    for (std::string item; std::getline(in, item, ',');) {
      Segment s;
      // Parsing stops at the first field that does not match and leaves the rest at 0: "3:100"
      // gives part 3, start 100, duration 0. The item is added even then, so positions in the list
      // follow the text.
      std::sscanf(item.c_str(), "%d:%d:%d", &s.partNumber, &s.start, &s.duration);
      segments_.push_back(s);
    }
  }
  Segment segment(int32_t i) const {
    return i >= 0 && static_cast<size_t>(i) < segments_.size() ? segments_[static_cast<size_t>(i)] : Segment{};
  }
  const wchar_t* text(const char* key) {
    // The lookup adds an empty entry for a missing key, so the returned pointer refers to a string
    // the map owns. Map entries do not move when others are added, so the pointer holds until the
    // record is destroyed.
    return values_[key].c_str();  // absent getters give the empty text
  }
  int32_t number(const char* key) const {
    const auto it = values_.find(key);
    // Reads a leading decimal number: "25p" gives 25, and text without one gives 0.
    return it == values_.end() ? 0 : static_cast<int32_t>(std::wcstol(it->second.c_str(), nullptr, 10));
  }

  int32_t count_ = 1;
  std::map<std::string, std::wstring> values_;
  std::vector<Segment> segments_;
};

class FakeDppEditor final : public TRVDPPInfoEditor {
 public:
  // The client must not be null. The reference keeps it alive until the editor's destructor, as
  // commit calls back into it.
  explicit FakeDppEditor(TRVBase* client) : client_(client) { client_->addRef(); }
  void addRef() override { ++count_; }
  int32_t release() override {
    const int32_t left = --count_;
    if (left == 0) delete this;
    return left;
  }
  const char* getName() override { return "fake dpp editor"; }

// Each text setter logs its name, a space and the text, as in "setSeriesTitle Hills".
#define TEXT(name) \
  void name(const wchar_t* text) override { logLine(std::string(#name " ") + textOf(text)); }
// The type is a parameter because the setters differ in width and sign, and an override must match
// its interface exactly.
#define NUMBER(name, type) \
  void name(type value) override { logLine(std::string(#name " ") + std::to_string(value)); }
  TEXT(setShimName)
  NUMBER(setShimVersionMajor, int32_t)
  NUMBER(setShimVersionMinor, int32_t)
  TEXT(setSeriesTitle)
  TEXT(setProgrammeTitle)
  TEXT(setEpisodeTitleNumber)
  NUMBER(setAudioTrackLayout, int32_t)
  TEXT(setPrimaryAudioLanguage)
  NUMBER(setClosedCaptionsPresent, int32_t)
  NUMBER(setClosedCaptionsType, int32_t)
  TEXT(setClosedCaptionsLanguage)
  TEXT(setProductionNumber)
  TEXT(setSynopsis)
  TEXT(setOriginator)
  NUMBER(setCopyrightYear, int32_t)
  TEXT(setOtherIdentifier)
  TEXT(setOtherIdentifierType)
  NUMBER(setTotalNumberOfParts, int32_t)
  NUMBER(setTotalProgrammeDuration, int64_t)
  TEXT(setGenre)
  TEXT(setDistributor)
  NUMBER(setPictureRatio, int32_t)
  NUMBER(set3D, int32_t)
  NUMBER(set3DType, int32_t)
  NUMBER(setProductPlacement, int32_t)
  NUMBER(setFPAPass, int32_t)
  TEXT(setFPAManufacturer)
  TEXT(setFPAVersion)
  TEXT(setVideoComments)
  TEXT(setSecondaryAudioLanguage)
  TEXT(setTertiaryAudioLanguage)
  NUMBER(setAudioLoudnessStandard, int32_t)
  TEXT(setAudioComments)
  NUMBER(setLineUpStart, uint32_t)
  NUMBER(setIdentClockStart, uint32_t)
  NUMBER(setAudioDescriptionPresent, int32_t)
  NUMBER(setAudioDescriptionType, int32_t)
  NUMBER(setOpenCaptionsPresent, int32_t)
  NUMBER(setOpenCaptionsType, int32_t)
  TEXT(setOpenCaptionsLanguage)
  NUMBER(setSigningPresent, int32_t)
  NUMBER(setSignLanguage, int32_t)
  NUMBER(setCompletionYear, int32_t)
  NUMBER(setCompletionMonth, int32_t)
  NUMBER(setCompletionDay, int32_t)
  NUMBER(setCompletionHour, int32_t)
  NUMBER(setCompletionMinute, int32_t)
  NUMBER(setCompletionSecond, int32_t)
  NUMBER(setCompletionQmsec, int32_t)
  NUMBER(setTextlessElementsExistPresent, int32_t)
  NUMBER(setTextlessElementsExist, int32_t)
  NUMBER(setProgrammeHasText, int32_t)
  TEXT(setProgrammeTextLanguage)
  TEXT(setContactEmail)
  TEXT(setContactTelephoneNumber)
  NUMBER(setAFD, int32_t)
  NUMBER(setPartTotal, int32_t)
#undef TEXT
#undef NUMBER

  void setSegmentPartNumber(int32_t i, int32_t value) override { segmentCall("setSegmentPartNumber", i, value); }
  void setSegmentStart(int32_t i, int32_t value) override { segmentCall("setSegmentStart", i, value); }
  void setSegmentDuration(int32_t i, int32_t value) override { segmentCall("setSegmentDuration", i, value); }

  void commit() override {
    logLine("commit");
    // The cast is not checked at run time: the client arrives as a TRVBase but has to be a
    // TRVFilter. The end is reported before commit returns, and after the "commit" line is in the
    // log.
    static_cast<TRVFilter*>(client_)->endOfStream(0, statusFrom("VORLAN_FAKE_END_STATUS"));
  }

 private:
  ~FakeDppEditor() {
    // Logged when the last reference goes, not at each release, and before the client is let go.
    logLine("release editor");
    client_->release();
  }
  static void segmentCall(const char* name, int32_t i, int32_t value) {
    logLine(std::string(name) + " " + std::to_string(i) + " " + std::to_string(value));
  }

  int32_t count_ = 1;
  TRVBase* client_;
};

}  // namespace

// The out-pointer is cleared first, so a file without a record leaves null and status 3. A
// variable that is set but describes nothing still makes a record, whose numbers are 0 and whose
// texts are empty.
TRVStatus makeDppInfo(TRVDPPInfo** out) {
  *out = nullptr;
  const char* lines = std::getenv("VORLAN_FAKE_DPP");
  if (lines == nullptr) return 3;
  *out = new FakeDppInfo(lines);
  return 0;
}

TRVStatus makeDppEditor(TRVDPPInfoEditor** out, TRVBase* client, const wchar_t* path, int32_t startTimecode) {
  // Logged before the status is looked at, so a refused request shows in the log too.
  logLine("getDPPEditor " + vorlan::pathToUtf8(path) + " " + std::to_string(startTimecode));
  if (const int32_t status = statusFrom("VORLAN_FAKE_NO_EDITOR")) {
    // The engine leaves the out-pointer as it was: the tool must not use it.
    return status;
  }
  *out = new FakeDppEditor(client);
  return 0;
}

}  // namespace fake
