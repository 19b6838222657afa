// The caption XML of what one CEA-608 channel or CEA-708 service shows: a
// cc element with a window per caption window on screen, its placement and
// style, and its rows as runs of equally styled characters.
#pragma once

#include <string>

#include "cea608_channel.h"
#include "cea708_service.h"

namespace vorlan::ccdecoder {

std::wstring cea608ChannelXml(const Cea608Channel& channel);
std::wstring cea708ServiceXml(const Cea708Service& service);

// The pieces, each appended to out.
void appendCea608Style(std::wstring& out, Cea608Attribute attribute);
void appendCea708PenStyle(std::wstring& out, const PenAttributes& pen);
void appendCea708WindowStyle(std::wstring& out, const WindowAttributes& attributes);

}  // namespace vorlan::ccdecoder
