// Caption XML: what the captions of a file show at one frame, as text. The
// window writers turn one CEA-608 channel's or CEA-708 service's block list
// into the content of its cc element; the document writer puts the XDS
// fragment and those elements into the frame's document.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vorlan/enginecaptions/caption_block.h"

namespace vorlan::enginecaptions {

// The row element of row r of a block. budget in: the most characters to
// write after the row's leading spaces; out: how many were written after
// them.
std::wstring captionRowXml(const CaptionBlock& block, int32_t row, uint32_t* budget);

// The windows on screen at frame of one CEA-608 channel's list; empty when
// nothing is on screen.
std::wstring cea608WindowXml(const CaptionBlockList& channel, uint32_t frame);
// The same for one CEA-708 service's list.
std::wstring cea708WindowXml(const CaptionBlockList& service, uint32_t frame);

// One channel or service of a frame's document: its number and its cc
// element (as written by ccElement, or a decoder's fragment that already
// holds its own cc lines).
struct CaptionXmlSection {
  int32_t id;
  std::wstring cc;
};
// "<cc>", the window content, "</cc>".
std::wstring ccElement(const std::wstring& windowContent);
// The frame's document: the declaration, data, the XDS fragment as given
// ("<xds></xds>" when empty), then the channels and the services in the
// order given.
std::wstring captionFrameXml(const std::wstring& xdsFragment, const std::vector<CaptionXmlSection>& channels,
                             const std::vector<CaptionXmlSection>& services);

}  // namespace vorlan::enginecaptions
