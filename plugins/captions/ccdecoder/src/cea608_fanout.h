// One CEA-608 channel's commands handed to two processors in turn: the
// engine's block generator and, once set, the decoder's own screen.
#pragma once

#include "vorlan/captions/cea608_processor.h"

namespace vorlan::ccdecoder {

class Cea608Fanout final : public captions::cea608::CEA608Processor {
 public:
  using Processor = captions::cea608::CEA608Processor;
  explicit Cea608Fanout(Processor* first) : a_(first) {}
  // From now on the commands go to second too.
  void setSecond(Processor* second) { b_ = second; }

  void reset() override { both([](Processor* p) { p->reset(); }); }
  void preambleColor(int32_t row, bool underline, bool italic, int32_t colour) override {
    both([&](Processor* p) { p->preambleColor(row, underline, italic, colour); });
  }
  void preambleIndent(int32_t row, bool underline, int32_t column) override {
    both([&](Processor* p) { p->preambleIndent(row, underline, column); });
  }
  void backgroundAttribute(int32_t colour, bool semiTransparent) override {
    both([&](Processor* p) { p->backgroundAttribute(colour, semiTransparent); });
  }
  void midRowCode(bool italic, bool underline, int32_t colour) override {
    both([&](Processor* p) { p->midRowCode(italic, underline, colour); });
  }
  void character(char16_t c) override { both([&](Processor* p) { p->character(c); }); }
  void resumeCaptionLoading() override { both([](Processor* p) { p->resumeCaptionLoading(); }); }
  void backspace() override { both([](Processor* p) { p->backspace(); }); }
  void alarmOff() override { both([](Processor* p) { p->alarmOff(); }); }
  void alarmOn() override { both([](Processor* p) { p->alarmOn(); }); }
  void deleteToEndOfRow() override { both([](Processor* p) { p->deleteToEndOfRow(); }); }
  void rollUp(int32_t rows) override { both([&](Processor* p) { p->rollUp(rows); }); }
  void flashOn() override { both([](Processor* p) { p->flashOn(); }); }
  void resumeDirectCaptioning() override { both([](Processor* p) { p->resumeDirectCaptioning(); }); }
  void textRestart() override { both([](Processor* p) { p->textRestart(); }); }
  void resumeTextDisplay() override { both([](Processor* p) { p->resumeTextDisplay(); }); }
  void eraseDisplayedMemory() override { both([](Processor* p) { p->eraseDisplayedMemory(); }); }
  void carriageReturn() override { both([](Processor* p) { p->carriageReturn(); }); }
  void eraseNonDisplayedMemory() override { both([](Processor* p) { p->eraseNonDisplayedMemory(); }); }
  void endOfCaption() override { both([](Processor* p) { p->endOfCaption(); }); }
  void tabOffset(int32_t columns) override { both([&](Processor* p) { p->tabOffset(columns); }); }
  void setFrame(int32_t frame) override { both([&](Processor* p) { p->setFrame(frame); }); }
  void endOfFrame() override { both([](Processor* p) { p->endOfFrame(); }); }

 private:
  template <typename Call>
  void both(Call call) {
    call(a_);
    if (b_ != nullptr) call(b_);
  }
  Processor* a_;
  Processor* b_ = nullptr;
};

}  // namespace vorlan::ccdecoder
