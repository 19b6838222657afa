#include "zvbi_captions.h"

#include <libzvbi.h>

namespace vorlan::enginecaptions::test {

std::string utf8(char16_t unit) {
  std::string text;
  if (unit < 0x80) {
    text += static_cast<char>(unit);
  } else if (unit < 0x800) {
    text += static_cast<char>(0xC0 | (unit >> 6));
    text += static_cast<char>(0x80 | (unit & 0x3F));
  } else {
    text += static_cast<char>(0xE0 | (unit >> 12));
    text += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (unit & 0x3F));
  }
  return text;
}

struct ZvbiEvents {
  static void programInfo(vbi_event* event, void* self) {
    const vbi_program_info* info = event->ev.prog_info;
    if (info == nullptr || info->rating_auth == VBI_RATING_AUTH_NONE) return;
    static_cast<ZvbiCaptions*>(self)->ratings_.push_back(
        {static_cast<int32_t>(info->rating_auth), info->rating_id,
         info->rating_auth == VBI_RATING_AUTH_TV_US ? info->rating_dlsv : 0, info->future != 0});
  }
};

ZvbiCaptions::ZvbiCaptions() : decoder_(vbi_decoder_new()) {
  vbi_event_handler_register(decoder_, VBI_EVENT_PROG_INFO, &ZvbiEvents::programInfo, this);
}
ZvbiCaptions::~ZvbiCaptions() { vbi_decoder_delete(decoder_); }

void ZvbiCaptions::frame(int32_t index, uint16_t field1, uint16_t field2) {
  vbi_sliced sliced[2] = {};
  sliced[0].id = VBI_SLICED_CAPTION_525_F1;
  sliced[0].line = 21;
  sliced[0].data[0] = static_cast<uint8_t>(field1 >> 8);
  sliced[0].data[1] = static_cast<uint8_t>(field1);
  sliced[1].id = VBI_SLICED_CAPTION_525_F2;
  sliced[1].line = 284;
  sliced[1].data[0] = static_cast<uint8_t>(field2 >> 8);
  sliced[1].data[1] = static_cast<uint8_t>(field2);
  vbi_decode(decoder_, sliced, 2, index * 1001.0 / 30000.0);
}

std::vector<std::pair<int32_t, std::string>> ZvbiCaptions::rows(int32_t page) const {
  std::vector<std::pair<int32_t, std::string>> rows;
  vbi_page pg{};
  if (!vbi_fetch_cc_page(decoder_, &pg, page, 1)) return rows;
  for (int r = 0; r < pg.rows; ++r) {
    std::string row;
    for (int c = 0; c < pg.columns; ++c) {
      const unsigned u = pg.text[r * pg.columns + c].unicode;
      row += u < 0x20 ? std::string(" ") : utf8(static_cast<char16_t>(u));
    }
    const size_t first = row.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    rows.emplace_back(r, row.substr(first, row.find_last_not_of(' ') + 1 - first));
  }
  vbi_unref_page(&pg);
  return rows;
}

}  // namespace vorlan::enginecaptions::test
