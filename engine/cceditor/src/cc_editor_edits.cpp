// The block edits: every change re-encodes its channel (or every service,
// which share one DTVCC schedule) at once and, when that succeeds, becomes
// the committed state that revert returns to.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "vorlan/cceditor/cc_editor.h"

namespace vorlan::cceditor {

using enginecaptions::kBlockColumns;
using enginecaptions::kBlockRows;
using enginecaptions::kCea608;
using enginecaptions::kCea708;

namespace {

// The text and style writers fill columns 0 to 42 of a row. kBlockColumns stays the distance
// between rows in the arrays, so the two must not be swapped in an offset.
constexpr int32_t kStyledColumns = 43;

// CEA-608 channels count from 0 to 3, CEA-708 services from 1 to 63, so service 0 is refused.
// encodeList treats whatever is not CEA-708 as CEA-608, so a kind has to pass here before it gets
// that far.
bool validKind(int32_t kind, int32_t number) {
  if (kind == kCea608) return number >= 0 && number <= 3;
  if (kind == kCea708) return number >= 1 && number <= 63;
  return false;
}

}  // namespace

// Expects lock_ to be held and commands to be cleared by the caller. A channel without a list is
// encoded as an empty one. On failure the encoder's own report is copied to errorReport_, where
// the caller of the edit finds the reason.
bool CCEditor::encodeChannel(uint8_t channel, enginecaptions::FieldCommands& commands) {
  const CaptionBlockList empty;
  const auto it = cea608Blocks_.find(channel);
  if (cea608Encoder_.encodeBlocks(channel, frameCount(), it == cea608Blocks_.end() ? empty : it->second, commands))
    return true;
  enginecaptions::copyReport(cea608Encoder_.report(), &errorReport_);
  return false;
}

// Encodes all services into one command list, then lets the scheduler place it within dtvccBudget_
// over the frames of the media. The first service that fails ends the work. dtvccSchedule_ is
// replaced only after the scheduler succeeds, while cea708Commands_ has been cleared by then and
// may hold part of the services.
bool CCEditor::encodeServices() {
  cea708Commands_.clear();
  for (const auto& [service, list] : cea708Blocks_) {
    if (!enginecaptions::CEA708Encoder::encode(cea708Report_, list, cea708Commands_)) {
      enginecaptions::copyReport(cea708Report_, &errorReport_);
      return false;
    }
  }
  enginecaptions::DtvccScheduler scheduler(dtvccBudget_, frameCount());
  if (!scheduler.schedule(cea708Commands_, cea708Blocks_, errorReport_)) return false;
  dtvccSchedule_ = scheduler.result();
  return true;
}

// An edit of one service re-encodes them all, because they compete for the same room. For CEA-608,
// channels 0 and 1 write to the commands of field 1 and channels 2 and 3 to those of field 2.
bool CCEditor::encodeList(int32_t kind, int32_t number) {
  if (kind == kCea708) return encodeServices();
  enginecaptions::FieldCommands& commands = number < 2 ? field1Commands_ : field2Commands_;
  commands.clear();
  return encodeChannel(static_cast<uint8_t>(number), commands);
}

// The copy is made after the encoding has succeeded. When it fails, the edited list stays in the
// working lists and the committed one keeps its former content, which is what revert() needs.
bool CCEditor::commitList(int32_t kind, int32_t number) {
  if (!encodeList(kind, number)) return false;
  ChannelLists& committed = kind == kCea708 ? cea708Committed_ : cea608Committed_;
  committed[static_cast<uint8_t>(number)] = listFor(kind, number);
  return true;
}

// The frame shared by the block edits: check, lock, change, mark, encode, commit. The change runs
// with lock_ held, so it must not take lock_ itself. If it returns an error, nothing is marked or
// encoded, but what it already altered stays, so a change has to test before it writes.
template <typename Change>
TRVStatus CCEditor::edit(int32_t kind, int32_t number, uint32_t count, const uint32_t* blocks, Change change) {
  if (busy()) return kStatusFileIsBusy;
  if (!validKind(kind, number)) return kStatusWrongData;
  if (count != 0 && blocks == nullptr) return kStatusWrongPointer;
  std::lock_guard<std::mutex> hold(lock_);
  // Asked again because a pass can be claimed while this call waits for lock_.
  if (busy()) return kStatusFileIsBusy;
  CaptionBlockList& list = listFor(kind, number);
  const TRVStatus changed = change(list);
  if (changed != kStatusOk) return changed;
  // This takes passLock_ while lock_ is held. The autosave loop lets go of passLock_ before its
  // save takes lock_, and that order keeps the two threads from waiting on each other. The mark
  // comes before the encoding, so a change that cannot be encoded is still saved.
  markModified();
  return commitList(kind, number) ? kStatusOk : kStatusWrongData;
}

namespace {

// Applies step to each given block that lies inside the list.
template <typename Step>
void eachBlock(CaptionBlockList& list, uint32_t count, const uint32_t* blocks, Step step) {
  // An index past the end is skipped without an error, and an index given twice has step applied
  // twice. Setters of a fixed value do not mind; a step that adds to a value must sort out
  // duplicates first, as moveBlocks does.
  for (uint32_t i = 0; i < count; ++i)
    if (blocks[i] < list.size()) step(list[blocks[i]], blocks[i]);
}

// Writes through byte offsets: with width 4, row 1 column 2 lies 4 * (kBlockColumns + 2) bytes
// after the array's start. With width 1 the copy takes the first byte of value in memory, its low
// byte on a little-endian machine.
void fillStyle(CaptionBlock& block, size_t arrayOffset, size_t width, uint32_t value) {
  for (int32_t r = 0; r < kBlockRows; ++r)
    for (int32_t c = 0; c < kStyledColumns; ++c)
      std::memcpy(block.bytes() + arrayOffset + width * static_cast<size_t>(r * kBlockColumns + c), &value, width);
}

}  // namespace

TRVStatus CCEditor::setHorizontal(int32_t kind, int32_t number, uint32_t count, const uint32_t* blocks,
                                  uint8_t value) {
  return edit(kind, number, count, blocks, [&](CaptionBlockList& list) {
    eachBlock(list, count, blocks, [&](CaptionBlock& b, uint32_t) { b.setHorizontal(value); });
    return kStatusOk;
  });
}

TRVStatus CCEditor::setVertical(int32_t kind, int32_t number, uint32_t count, const uint32_t* blocks,
                                uint8_t value) {
  return edit(kind, number, count, blocks, [&](CaptionBlockList& list) {
    eachBlock(list, count, blocks, [&](CaptionBlock& b, uint32_t) { b.setVertical(value); });
    return kStatusOk;
  });
}

TRVStatus CCEditor::setAnchor(int32_t kind, int32_t number, uint32_t count, const uint32_t* blocks, uint8_t anchor) {
  if (anchor > 8 && !busy()) return kStatusWrongData;
  // The anchor's point of the screen: left, centre, right by column and
  // top, middle, bottom by row.
  const uint8_t across[2][3] = {{0, 15, 31}, {0, 49, 99}};
  const uint8_t down[2][3] = {{0, 7, 14}, {0, 49, 99}};
  return edit(kind, number, count, blocks, [&](CaptionBlockList& list) {
    const int32_t s = kind == kCea708 ? 1 : 0;
    eachBlock(list, count, blocks, [&](CaptionBlock& b, uint32_t) {
      b.setAnchorPoint(anchor);
      // The remainder gives the column and the quotient the row. Anchor 5 has 5 % 3 = 2 and 5 / 3
      // = 1, the right edge at middle height: 31 and 7 for CEA-608, 99 and 49 for CEA-708.
      b.setHorizontal(across[s][anchor % 3]);
      b.setVertical(down[s][anchor / 3]);
    });
    return kStatusOk;
  });
}

TRVStatus CCEditor::setJustify(int32_t kind, int32_t number, uint32_t count, const uint32_t* blocks,
                               uint8_t justify) {
  // The range test is passed over while a pass runs, so that edit() answers kStatusFileIsBusy
  // instead of kStatusWrongData.
  if (justify > 2 && !busy()) return kStatusWrongData;
  return edit(kind, number, count, blocks, [&](CaptionBlockList& list) {
    eachBlock(list, count, blocks, [&](CaptionBlock& b, uint32_t) { b.setJustify(justify); });
    return kStatusOk;
  });
}

TRVStatus CCEditor::setMode(int32_t kind, int32_t number, uint32_t count, const uint32_t* blocks, uint8_t mode) {
  if (mode > 4 && !busy()) return kStatusWrongData;
  return edit(kind, number, count, blocks, [&](CaptionBlockList& list) {
    eachBlock(list, count, blocks, [&](CaptionBlock& b, uint32_t i) {
      // Modes 0 and 1 work with a duration, modes 2 to 4 start without one. Both tests read the
      // old mode, so setMode has to come last. On the way back a missing duration is taken from
      // the next block: starts 100 and 160 give 59 frames. The last block has no successor and
      // keeps 0.
      if (b.mode() < 2 && mode >= 2) b.setDuration(0);
      if (b.mode() >= 2 && mode < 2 && i + 1 < list.size() && b.duration() == 0)
        b.setDuration(list[i + 1].startFrame() - b.startFrame() - 1);
      b.setMode(mode);
    });
    return kStatusOk;
  });
}

TRVStatus CCEditor::setDuration(int32_t kind, int32_t number, uint32_t count, const uint32_t* blocks,
                                uint32_t duration, int32_t durationMode) {
  // The modes other than 0 shift neighbouring blocks around one block, so more than one is refused
  // with report code 15. A busy editor or a bad kind falls through to the checks further down,
  // which answer with their own status.
  if (!busy() && validKind(kind, number) && durationMode != 0 && count > 1) {
    std::lock_guard<std::mutex> hold(lock_);
    setReportCode(15);
    return kStatusWrongData;
  }
  // A mode outside 0 to 2 touches no block, yet it passes the same busy and kind checks and counts
  // as a change for the autosave.
  if (durationMode != 0 && durationMode != 1 && durationMode != 2) {
    if (busy()) return kStatusFileIsBusy;
    if (!validKind(kind, number)) return kStatusWrongData;
    markModified();
    return kStatusOk;
  }
  return edit(kind, number, count, blocks, [&](CaptionBlockList& list) -> TRVStatus {
    if (durationMode == 0) {
      eachBlock(list, count, blocks, [&](CaptionBlock& b, uint32_t) { b.setDuration(duration); });
      return kStatusOk;
    }
    // count is tested first because blocks may be null when it is 0.
    if (count == 0 || blocks[0] >= list.size()) return kStatusOk;
    const uint32_t i = blocks[0];
    // Mode 1 keeps the block's end and moves its start; mode 2 keeps the start and moves what
    // follows.
    if (durationMode == 1) {
      const uint32_t delta = duration - list[i].duration();
      const uint32_t firstStart = list.front().startFrame();
      // The first block can move back no further than frame 0. With a first start of 10 and a
      // duration going from 50 to 65, delta is 15 and the edit is refused, 5 frames short. The
      // test stands before the loop, so a refused edit leaves the list as it was.
      if (delta > firstStart) {
        uint8_t* r = errorReport_.bytes().data();
        storeField<uint32_t>(r, 0, 3);
        // The two standards have different report layouts: the first block goes to byte 24 for
        // CEA-608 and to byte 8 for CEA-708, and only the former carries the number of missing
        // frames, at byte 16.
        if (kind == kCea608) {
          storeField<uint32_t>(r, 4, 0);
          storeField<uint64_t>(r, 8, 0);
          storeField<uint32_t>(r, 16, delta - firstStart);
          storeField<uint32_t>(r, 20, 4);
          std::memcpy(r + 24, list.front().bytes(), CaptionBlock::kSize);
        } else {
          storeField<uint32_t>(r, 4, 0);
          std::memcpy(r + 8, list.front().bytes(), CaptionBlock::kSize);
          storeField<uint32_t>(r, 8123, 0);
          storeField<uint32_t>(r, 8127, 0);
          r[56845] = 0;
        }
        return kStatusWrongData;
      }
      // Blocks 0 to i move together, so the gaps between them stay. A block at 200 lasting 50 that
      // is set to 65 now starts at 185 and still ends at 250.
      for (uint32_t j = 0; j <= i; ++j) list[j].setStartFrame(list[j].startFrame() - delta);
      list[i].setDuration(list[i].duration() + delta);
    } else {
      const uint32_t old = list[i].duration();
      list[i].setDuration(duration);
      // The unsigned arithmetic also works for a shorter duration, since the wrap-around cancels
      // out: a start of 300 with old 50 and new 20 becomes 270.
      for (size_t j = i + 1; j < list.size(); ++j) list[j].setStartFrame(list[j].startFrame() + duration - old);
    }
    return kStatusOk;
  });
}

// Replaces the text of each given block as a whole: rows from rowCount on are emptied and lose
// their styles. Text ends at its zero character, while rowLengths decides how many columns receive
// styles and is what the length limit is checked against.
TRVStatus CCEditor::setText(int32_t kind, int32_t number, uint32_t count, const uint32_t* blocks, int32_t rowCount,
                            const int32_t* rowLengths, const wchar_t* const* texts, const uint8_t* const* underline,
                            const uint8_t* const* italic, const uint32_t* const* foreground,
                            const uint32_t* const* background) {
  if (rowCount > 0 && (rowLengths == nullptr || texts == nullptr)) return kStatusWrongPointer;
  const int32_t limit = kind == kCea708 ? 42 : 32;
  // The rows as every given block gets them.
  const auto apply = [&](CaptionBlock& b) {
    for (int32_t r = 0; r < kBlockRows; ++r) {
      const bool given = r < rowCount && r < kBlockRows;
      const wchar_t* text = given ? texts[r] : nullptr;
      int32_t length = 0;
      for (int32_t c = 0; c < kBlockColumns; ++c) {
        // c == length holds until the first zero character and fails from then on, before text[c]
        // is read. For "AB", columns 0 and 1 are copied, column 2 finds the zero, and later
        // columns are filled with 0 without touching the caller's string.
        const bool copy = text != nullptr && c < kStyledColumns && c == length && text[c] != 0;
        const wchar_t unit = copy ? text[c] : 0;
        if (copy) ++length;
        // A cell holds one 16-bit unit. Where wchar_t is wider, a character above 0xFFFF does not
        // fit and is stored as a question mark.
        b.setText(r, c, unit > 0xFFFF ? u'?' : static_cast<char16_t>(unit));
      }
      // In a given row the styles past its length keep their old values, and a negative length
      // counts as 0. In a row not given all 43 columns are reset. A missing style array writes
      // false or 0.
      const int32_t styled = given ? std::clamp(rowLengths[r], 0, kStyledColumns) : kStyledColumns;
      for (int32_t c = 0; c < styled; ++c) {
        b.setUnderline(r, c, given && underline && underline[r] ? underline[r][c] != 0 : false);
        b.setItalic(r, c, given && italic && italic[r] ? italic[r][c] != 0 : false);
        b.setForeground(r, c, given && foreground && foreground[r] ? foreground[r][c] : 0);
        b.setBackground(r, c, given && background && background[r] ? background[r][c] : 0);
      }
    }
  };
  // Fills errorReport_ with the first given block as it would look with the new text, leaving the
  // list itself unchanged. With too many rows the block is reported with its present text. It
  // takes lock_, so it cannot be called from inside an edit.
  const auto report = [&](uint32_t code, uint32_t third, uint32_t fourth, uint32_t fifth, bool withLimit) {
    std::lock_guard<std::mutex> hold(lock_);
    CaptionBlock first;
    const CaptionBlockList* list = findList(kind, number);
    if (list != nullptr && count > 0 && blocks != nullptr && blocks[0] < list->size()) first = (*list)[blocks[0]];
    if (rowCount <= kBlockRows) apply(first);
    uint8_t* r = errorReport_.bytes().data();
    storeField<uint32_t>(r, 0, code);
    std::memcpy(r + 4, first.bytes(), CaptionBlock::kSize);
    storeField<uint32_t>(r, 8119, count > 0 && blocks != nullptr ? blocks[0] : 0);
    storeField<uint32_t>(r, 8123, third);
    storeField<uint32_t>(r, 8127, fourth);
    if (withLimit) storeField<uint32_t>(r, 8131, fifth);
    return kStatusWrongData;
  };
  // These checks run before edit(), so a refused text changes no block and marks nothing. A
  // CEA-608 row of length 32 passes; one of 33 gives code 6 with the row, 33 and the limit 32.
  if (!busy() && validKind(kind, number)) {
    if (rowCount > kBlockRows) return report(7, static_cast<uint32_t>(rowCount), 15, 0, false);
    for (int32_t r = 0; r < rowCount; ++r)
      if (rowLengths[r] > limit)
        return report(6, static_cast<uint32_t>(r), static_cast<uint32_t>(rowLengths[r]), limit, true);
  }
  return edit(kind, number, count, blocks, [&](CaptionBlockList& list) {
    eachBlock(list, count, blocks, [&](CaptionBlock& b, uint32_t) { apply(b); });
    return kStatusOk;
  });
}

// Positions 0 to 42 of every row of one style array of each given block.
#define VORLAN_STYLE_EDIT(name, type, array, width)                                                         \
  TRVStatus CCEditor::name(int32_t kind, int32_t number, uint32_t count, const uint32_t* blocks, type value) { \
    return edit(kind, number, count, blocks, [&](CaptionBlockList& list) {                                     \
      eachBlock(list, count, blocks, [&](CaptionBlock& b, uint32_t) { fillStyle(b, array, width, value); });  \
      return kStatusOk;                                                                                        \
    });                                                                                                        \
  }
// The last argument is the byte size of one cell and must match the array: 1 for the flags, 4 for
// the colours. It scales the offset as well as the copy, so a wrong one would hit other cells.
VORLAN_STYLE_EDIT(setUnderline, uint8_t, CaptionBlock::kUnderline, 1)
VORLAN_STYLE_EDIT(setItalic, uint8_t, CaptionBlock::kItalic, 1)
VORLAN_STYLE_EDIT(setForeground, uint32_t, CaptionBlock::kForeground, 4)
VORLAN_STYLE_EDIT(setBackground, uint32_t, CaptionBlock::kBackground, 4)
#undef VORLAN_STYLE_EDIT

TRVStatus CCEditor::moveBlocks(int32_t kind, int32_t number, uint32_t count, const uint32_t* blocks,
                               int32_t* newIndices, int32_t frameOffset) {
  if (count != 0 && newIndices == nullptr) return kStatusWrongPointer;
  return edit(kind, number, count, blocks, [&](CaptionBlockList& list) {
    // Each block moves once, however often it is given.
    std::vector<bool> given(list.size(), false);
    eachBlock(list, count, blocks, [&](CaptionBlock&, uint32_t i) { given[i] = true; });
    // The cast lets a negative offset work through wrap-around: adding -10 to start 100 gives 90.
    for (size_t i = 0; i < list.size(); ++i)
      if (given[i]) list[i].setStartFrame(list[i].startFrame() + static_cast<uint32_t>(frameOffset));
    std::vector<uint32_t> order(list.size());
    std::iota(order.begin(), order.end(), 0u);
    // Sorts indices, so the old places stay known. Being stable, it keeps blocks with the same
    // start in their former order.
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return list[a].startFrame() < list[b].startFrame(); });
    std::vector<uint32_t> placeOf(list.size());
    CaptionBlockList sorted;
    for (uint32_t k = 0; k < order.size(); ++k) {
      // order maps a new place to the old index; placeOf is its inverse. Starts 10, 20, 30 with
      // block 0 moved by 15 become 25, 20, 30, so order is 1, 0, 2 and block 0 is found at place
      // 1.
      placeOf[order[k]] = k;
      sorted.push_back(list[order[k]]);
    }
    list.swap(sorted);
    // Answers in the order of the caller's indices, with -1 for one outside the list. This happens
    // before the encoding, so the new places are filled in even when that fails.
    for (uint32_t j = 0; j < count; ++j)
      newIndices[j] = blocks[j] < placeOf.size() ? static_cast<int32_t>(placeOf[blocks[j]]) : -1;
    return kStatusOk;
  });
}

TRVStatus CCEditor::deleteBlocks(int32_t kind, int32_t number, uint32_t count, const uint32_t* blocks) {
  return edit(kind, number, count, blocks, [&](CaptionBlockList& list) {
    std::vector<uint32_t> doomed(blocks, blocks + count);
    std::sort(doomed.begin(), doomed.end());
    doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
    // Erasing from the highest index down leaves the lower ones valid. Without the removal of
    // duplicates, 1, 3, 1 would also delete the block that slides into place 1.
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
      if (*it < list.size()) list.erase(list.begin() + *it);
    return kStatusOk;
  });
}

// Follows the steps of edit() by itself, because the list to change is named inside the block. The
// caller's memory must hold CaptionBlock::kSize bytes in the block's own layout.
TRVStatus CCEditor::addBlock(int32_t* index, const void* block) {
  if (busy()) return kStatusFileIsBusy;
  if (index == nullptr || block == nullptr) return kStatusWrongPointer;
  CaptionBlock added;
  std::memcpy(added.bytes(), block, CaptionBlock::kSize);
  if (!validKind(added.standard(), added.channel())) return kStatusWrongData;
  std::lock_guard<std::mutex> hold(lock_);
  if (busy()) return kStatusFileIsBusy;
  CaptionBlockList& list = listFor(added.standard(), added.channel());
  // The new block goes before the first one that starts no earlier, which keeps an ordered list
  // ordered. Among starts 10, 20, 20, 30 a new block at 20 gets index 1, ahead of its equals.
  const auto at = std::find_if(list.begin(), list.end(),
                               [&](const CaptionBlock& b) { return b.startFrame() >= added.startFrame(); });
  *index = static_cast<int32_t>(at - list.begin());
  list.insert(at, added);
  markModified();
  return commitList(added.standard(), added.channel()) ? kStatusOk : kStatusWrongData;
}

TRVStatus CCEditor::clearChannel(int32_t standard, int32_t channel) {
  if (busy()) return kStatusFileIsBusy;
  std::lock_guard<std::mutex> hold(lock_);
  if (busy()) return kStatusFileIsBusy;
  CaptionBlockList* list = findList(standard, channel);
  if (list == nullptr || !validKind(standard, channel)) return kStatusWrongData;
  // Empties the list but keeps its entry in the map, so a save still hands this channel to
  // addChannel, with no blocks.
  list->clear();
  markModified();
  return commitList(standard, channel) ? kStatusOk : kStatusWrongData;
}

// Rebuilds the commands of both fields and the DTVCC schedule from the working lists. The caller
// holds lock_. The frame table must cover the whole media first; otherwise it returns before
// anything is cleared.
TRVStatus CCEditor::encodeAllLocked() {
  if (frameTable_.size() < frameCount()) return kStatusWrongData;
  cea708Commands_.clear();
  field1Commands_.clear();
  field2Commands_.clear();
  for (const auto& [service, list] : cea708Blocks_) {
    // Services with blocks need a media whose getCaptions() is 1; empty lists do not count.
    if (fileInfo_->getCaptions() != 1 && !list.empty()) {
      setReportCode(9);
      return kStatusUnsupportedSymbol;
    }
  }
  if (!encodeServices()) return kStatusWrongData;
  const auto nonEmpty = [this](uint8_t ch) {
    const auto it = cea608Blocks_.find(ch);
    return it != cea608Blocks_.end() && !it->second.empty();
  };
  // Each field is encoded from one channel: the second of a pair gets its turn only when the first
  // has no blocks. With blocks in channels 0 and 1, field 1 carries channel 0.
  for (const auto& [first, second, commands] :
       {std::tuple{uint8_t{0}, uint8_t{1}, &field1Commands_}, std::tuple{uint8_t{2}, uint8_t{3}, &field2Commands_}}) {
    if (nonEmpty(first)) {
      if (!encodeChannel(first, *commands)) return kStatusWrongData;
    } else if (nonEmpty(second)) {
      if (!encodeChannel(second, *commands)) return kStatusWrongData;
    }
  }
  return kStatusOk;
}

// Has no busy check, so it can run beside a pass; lock_ keeps it apart from the moment the
// decoding pass swaps its lists in.
TRVStatus CCEditor::encodeAll() {
  std::lock_guard<std::mutex> hold(lock_);
  return encodeAllLocked();
}

// Puts back the lists of all channels and services, not just the last one edited. The commands
// have to be built anew because a failed edit may have left them cleared or half filled. lock_ is
// already held here, hence encodeAllLocked() instead of encodeAll(), which would lock it a second
// time.
TRVStatus CCEditor::revert() {
  if (busy()) return kStatusFileIsBusy;
  std::lock_guard<std::mutex> hold(lock_);
  if (busy()) return kStatusFileIsBusy;
  cea608Blocks_ = cea608Committed_;
  cea708Blocks_ = cea708Committed_;
  return encodeAllLocked();
}

}  // namespace vorlan::cceditor
