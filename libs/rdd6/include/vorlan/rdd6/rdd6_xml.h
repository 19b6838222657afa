// The system's XML form of a metadata frame: root "rdd6" in the namespace
// kXmlNamespace, a "first_subframe" and a "second_subframe" element (each
// optional) holding a "sync" element with the sync segment's fields, one
// "segment" element per data segment (id and stored checksum as attributes,
// the payload as hexadecimal text) and, in the first, a "descr_text" element
// with one "program" element per description text. Reading what was written
// gives the same frame, so the same bytes.
#pragma once

#include <string>
#include <string_view>

#include "vorlan/rdd6/rdd6_frame.h"

namespace vorlan::rdd6 {

inline constexpr const char* kXmlNamespace = "urn:vorlan:rdd6:1";

std::string frameToXml(const Frame& frame);
// False (frame emptied) when the text is not such a document; the reason
// goes to warn.
bool frameFromXml(std::string_view text, Frame& frame, const WarningSink& warn);

// By UTF-8 path. Writing: false when the file cannot be opened or written.
bool saveFrameXml(const Frame& frame, const std::string& path, const WarningSink& warn);
bool loadFrameXml(const std::string& path, Frame& frame, const WarningSink& warn);

}  // namespace vorlan::rdd6
