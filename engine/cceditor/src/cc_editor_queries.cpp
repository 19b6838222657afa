// The editor's read operations: block queries, the text search, the frame
// XML, the second source's channels, channel copies and the error report.
#include <cstring>
#include <regex>

#include "trv/property_payloads.h"
#include "vorlan/cceditor/cc_editor.h"
#include "vorlan/enginecaptions/caption_xml.h"

namespace vorlan::cceditor {

// Answers questions about the caption lists and copies channels between them. The block and text
// queries find their list through findList and work under lock_, which findList, listFor and
// setReportCode leave to their callers. Those queries refuse while busy() holds, whereas
// getFrameXml and copyChannel look only at the decoding flag. A search without a hit or a refused
// copy leaves a code in errorReport_, which getErrorReport hands out later.
bool CCEditor::validChannel(int32_t standard, int32_t channel) {
  if (standard == enginecaptions::kCea608) return channel >= 0 && channel <= 3;
  if (standard == enginecaptions::kCea708) return channel >= 1 && channel <= 63;
  return false;
}

ChannelLists* CCEditor::mapFor(int32_t standard) {
  if (standard == enginecaptions::kCea608) return &cea608Blocks_;
  if (standard == enginecaptions::kCea708) return &cea708Blocks_;
  return nullptr;
}

// Looks without creating: null stands for an unknown standard as well as for a channel without a
// list. The pointer leads into the map, so use it only while lock_ is held.
CaptionBlockList* CCEditor::findList(int32_t standard, int32_t channel) {
  ChannelLists* map = mapFor(standard);
  if (map == nullptr) return nullptr;
  const auto it = map->find(static_cast<uint8_t>(channel));
  return it == map->end() ? nullptr : &it->second;
}

// Creates the list if the channel has none. The result of mapFor is dereferenced untested, so the
// standard must already be known as valid, which copyChannel makes sure of before it calls.
CaptionBlockList& CCEditor::listFor(int32_t standard, int32_t channel) {
  return (*mapFor(standard))[static_cast<uint8_t>(channel)];
}

// Replaces only the first 4 bytes of the report; the others keep what an earlier error put there.
void CCEditor::setReportCode(uint32_t code) { storeField<uint32_t>(errorReport_.bytes().data(), 0, code); }

TRVStatus CCEditor::getBlockCount(int32_t standard, int32_t channel, int32_t* count) {
  if (busy()) return kStatusFileIsBusy;
  if (count == nullptr) return kStatusWrongPointer;
  std::lock_guard<std::mutex> hold(lock_);
  *count = 0;
  const CaptionBlockList* list = findList(standard, channel);
  if (list == nullptr) return kStatusWrongData;
  *count = static_cast<int32_t>(list->size());
  return kStatusOk;
}

TRVStatus CCEditor::getBlock(int32_t standard, int32_t channel, uint32_t index, void* block) {
  if (busy()) return kStatusFileIsBusy;
  if (block == nullptr) return kStatusWrongPointer;
  std::lock_guard<std::mutex> hold(lock_);
  const CaptionBlockList* list = findList(standard, channel);
  if (list == nullptr || index >= list->size()) return kStatusWrongData;
  std::memcpy(block, (*list)[index].bytes(), CaptionBlock::kSize);
  return kStatusOk;
}

// A channel without a list leaves index untouched, while an empty list sets it to 0; both give
// kStatusNoData. Of two blocks at the same distance the earlier in the list stays, because only a
// smaller distance replaces it.
TRVStatus CCEditor::findBlockNear(int32_t standard, int32_t channel, uint32_t frame, int32_t* index) {
  if (busy()) return kStatusFileIsBusy;
  if (index == nullptr) return kStatusWrongPointer;
  if (!validChannel(standard, channel)) return kStatusWrongData;
  std::lock_guard<std::mutex> hold(lock_);
  const CaptionBlockList* list = findList(standard, channel);
  if (list == nullptr) return kStatusNoData;
  *index = 0;
  if (list->empty()) return kStatusNoData;
  uint32_t best = UINT32_MAX;
  for (size_t i = 0; i < list->size(); ++i) {
    const uint32_t distance = (*list)[i].startFrame() - frame;
    if (i == 0 || distance < best) {
      best = distance;
      *index = static_cast<int32_t>(i);
    }
  }
  return kStatusOk;
}

namespace {

// The search text of a block: each row up to its first 0, then a space.
std::wstring searchText(const CaptionBlock& block, bool lowerCase) {
  // The space after each row lets a phrase match across a row break: rows "HELLO" and "THERE" read
  // "HELLO THERE ". An empty row adds its space too, so with one between them there are two
  // spaces.
  std::wstring text;
  for (int32_t r = 0; r < enginecaptions::kBlockRows; ++r) {
    for (char16_t c : block.rowText(r)) text.push_back(lowerCase && c >= u'A' && c <= u'Z' ? c + 32 : c);
    text.push_back(L' ');
  }
  return text;
}

}  // namespace

TRVStatus CCEditor::findText(int32_t standard, int32_t channel, const wchar_t* text, uint32_t startIndex,
                             int32_t backward, int32_t matchCase, int32_t wholeWord, int32_t* index) {
  if (busy()) return kStatusFileIsBusy;
  if (index == nullptr || text == nullptr) return kStatusWrongPointer;
  if (!validChannel(standard, channel)) return kStatusWrongData;
  std::lock_guard<std::mutex> hold(lock_);
  const CaptionBlockList* list = findList(standard, channel);
  if (list == nullptr) return kStatusNoData;
  const bool lower = (matchCase & 0xFF) == 0;
  // The text matches as written: only '$' and '|' keep their pattern
  // meaning.
  std::wstring pattern;
  // With matchCase off, "A+B" becomes "a\+b", and wholeWord then makes it "\ba\+b\b". Blocks are
  // lowered by the same ASCII rule in searchText, so both sides agree.
  for (const wchar_t* c = text; *c != 0; ++c) {
    if (std::wcschr(L"\\.[]^*{}()+?", *c) != nullptr) pattern.push_back(L'\\');
    pattern.push_back(lower && *c >= L'A' && *c <= L'Z' ? *c + 32 : *c);
  }
  if ((wholeWord & 0xFF) != 0) pattern = L"\\b" + pattern + L"\\b";
  std::wregex expression;
  try {
    expression.assign(pattern, std::regex::ECMAScript);
  } catch (const std::regex_error&) {
    return kStatusWrongData;
  }
  if (startIndex >= list->size()) {
    setReportCode(1);
    return kStatusNoData;
  }
  const bool back = (backward & 0xFF) != 0;
  // The start block is searched too, so a caller moves one past a hit before asking again. The
  // counter is signed so that a backward run can end at -1: from 2 it visits 2, 1 and 0. Neither
  // direction wraps around.
  for (int64_t i = startIndex; i >= 0 && i < static_cast<int64_t>(list->size()); i += back ? -1 : 1) {
    const std::wstring haystack = searchText((*list)[static_cast<size_t>(i)], lower);
    if (std::regex_search(haystack, expression)) {
      *index = static_cast<int32_t>(i);
      return kStatusOk;
    }
  }
  setReportCode(1);
  return kStatusNoData;
}

// The text is stored per frame in frameXmlCache_, so the returned pointer outlives the call.
// Asking for the same frame again rewrites that string, so a caller that needs the old text must
// copy it first.
const wchar_t* CCEditor::getFrameXml(uint32_t frame) {
  if ((workFlags_.load() & kFlagDecoding) != 0) return nullptr;
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<enginecaptions::CaptionXmlSection> channels, services;
  // CEA-608 channels are kept as 0 to 3 and shown as 1 to 4; CEA-708 services go out under their
  // own numbers.
  for (const auto& [channel, list] : cea608Blocks_)
    channels.push_back({channel + 1, enginecaptions::ccElement(enginecaptions::cea608WindowXml(list, frame))});
  for (const auto& [service, list] : cea708Blocks_)
    services.push_back({service, enginecaptions::ccElement(enginecaptions::cea708WindowXml(list, frame))});
  std::wstring xds;
  xdsText_.appendTo(xds, static_cast<int32_t>(frame));
  std::wstring& stored = frameXmlCache_[frame];
  stored = enginecaptions::captionFrameXml(xds, channels, services);
  return stored.c_str();
}

TRVStatus CCEditor::secondSourceHasChannel(int32_t standard, int32_t channel, int32_t* present) {
  if (present == nullptr) return kStatusWrongPointer;
  *present = 0;
  // A channel out of range counts as absent and not as an error: present is 0 and the status
  // kStatusOk.
  if (!validChannel(standard, channel)) return kStatusOk;
  std::lock_guard<std::mutex> hold(lock_);
  const ChannelLists& map = standard == enginecaptions::kCea608 ? importCea608Blocks_ : importCea708Blocks_;
  const auto it = map.find(static_cast<uint8_t>(channel));
  *present = it != map.end() && !it->second.empty() ? 1 : 0;
  return kStatusOk;
}

int32_t CCEditor::getSecondSourceStartFrame() {
  if (secondReader_ == nullptr) return 0;
  TRVProperty record = trv::makeProperty(trv::prop::Timecode{});
  if (secondReader_->getProperty(&record) == kStatusUnsupportedProperty) return 0;
  return record.get<trv::prop::Timecode>().startFrames;
}

TRVStatus CCEditor::copyChannel(int32_t sourceStandard, int32_t sourceChannel, int32_t destinationStandard,
                                int32_t destinationChannel, int32_t fromSecondSource) {
  if ((workFlags_.load() & kFlagDecoding) != 0) return kStatusFileIsBusy;
  std::lock_guard<std::mutex> hold(lock_);
  if (sourceStandard == destinationStandard && sourceChannel == destinationChannel && fromSecondSource == 0)
    return kStatusOk;
  const ChannelLists* sourceMap = nullptr;
  if (sourceStandard == enginecaptions::kCea608)
    sourceMap = fromSecondSource != 0 ? &importCea608Blocks_ : &cea608Blocks_;
  else if (sourceStandard == enginecaptions::kCea708)
    sourceMap = fromSecondSource != 0 ? &importCea708Blocks_ : &cea708Blocks_;
  // Allowed are a copy within one standard and one from CEA-608 to CEA-708; the other direction
  // ends with code 10. Either flag being true implies a known source standard, so sourceMap is not
  // null further down.
  const bool sameStandard = sourceMap != nullptr && sourceStandard == destinationStandard &&
                            validChannel(destinationStandard, destinationChannel);
  const bool toServices = sourceStandard == enginecaptions::kCea608 &&
                          validChannel(enginecaptions::kCea708, destinationChannel) &&
                          destinationStandard == enginecaptions::kCea708;
  if (!sameStandard && !toServices) {
    setReportCode(10);
    return kStatusNotEnoughPaddings;
  }
  CaptionBlockList copy;
  // A source channel without a list gives an empty copy, and the assignment at the end then
  // empties the destination, as it replaces and does not merge.
  if (const auto it = sourceMap->find(static_cast<uint8_t>(sourceChannel)); it != sourceMap->end()) copy = it->second;
  for (CaptionBlock& block : copy) {
    block.setChannel(static_cast<uint8_t>(destinationChannel));
    if (toServices) {
      block.setStandard(enginecaptions::kCea708);
      // Positions become whole percentages held at 99: horizontal 16 of 32 gives 50, 31 gives 96,
      // and 32 would give 100 and becomes 99. Vertical 14 of 15 gives 93.
      block.setHorizontal(static_cast<uint8_t>(std::min(block.horizontal() * 100 / 32, 99)));
      block.setVertical(static_cast<uint8_t>(std::min(block.vertical() * 100 / 15, 99)));
    }
  }
  listFor(destinationStandard, destinationChannel) = std::move(copy);
  return kStatusOk;
}

TRVStatus CCEditor::getErrorReport(void* report) {
  if (report == nullptr) return kStatusWrongPointer;
  std::lock_guard<std::mutex> hold(lock_);
  // Code 0 counts as no error. Reading does not clear the report, so the same one can be fetched
  // again until another code replaces it.
  if (errorReport_.code() == 0) return kStatusNoData;
  std::memcpy(report, errorReport_.bytes().data(), enginecaptions::CaptionErrorReport::kSize);
  return kStatusOk;
}

}  // namespace vorlan::cceditor
