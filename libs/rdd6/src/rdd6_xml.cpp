/*
 * Writes a frame as XML by joining strings, and reads it back with expat. For reading, a Reader
 * passes the whole text to expat, whose callbacks move a state through the nested elements and
 * fill a frame on the way. The first broken rule stops the parser, and its message becomes the
 * reported reason. The caller's frame is replaced only after a complete read and emptied
 * otherwise. The file functions wrap these two conversions and add the path to their warnings.
 */
#include "vorlan/rdd6/rdd6_xml.h"

#include <expat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "vorlan/common/hex_digit.h"

namespace vorlan::rdd6 {

namespace {

// Also keeps the document length well within the int that XML_Parse takes.
constexpr size_t kLargestDocument = 1 << 20;
constexpr char kHex[] = "0123456789ABCDEF";

// Works on one source character at a time, so the ampersand of an inserted entity is not escaped
// again: "a<b" becomes "a&lt;b".
void escapeInto(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

// The order sync, segments, descr_text is the one Reader insists on. texts is null for the second
// sub-frame, and an empty list writes no descr_text element.
void writeSubFrame(std::string& out, const char* name, const SubFrame& sub, const std::vector<std::string>* texts) {
  out += "  <";
  out += name;
  out += ">\n";
  out += "    <sync rev_id=\"" + std::to_string(sub.sync.revision) + "\" orig_id=\"" +
         std::to_string(sub.sync.originatorId) + "\" orig_addr=\"" + std::to_string(sub.sync.originatorAddress) +
         "\" frame_count=\"" + std::to_string(sub.sync.frameCount) + "\" reserved=\"" +
         std::to_string(sub.sync.reserved) + "\"/>\n";
  for (const DataSegment& s : sub.segments) {
    out += "    <segment id=\"" + std::to_string(s.id) + "\" checksum=\"" + std::to_string(s.checksum) + "\">";
    for (uint8_t b : s.payload) {
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
    out += "</segment>\n";
  }
  if (texts != nullptr && !texts->empty()) {
    out += "    <descr_text>\n";
    for (const std::string& t : *texts) {
      out += "      <program>";
      escapeInto(out, t);
      out += "</program>\n";
    }
    out += "    </descr_text>\n";
  }
  out += "  </";
  out += name;
  out += ">\n";
}

// Element names as expat reports them with namespace processing: the
// namespace, a space, the local name; no namespace for unqualified names.
std::string_view localName(const char* name, bool& ours) {
  std::string_view n(name);
  const size_t space = n.rfind(' ');
  // Attributes without a prefix arrive this way even under a default namespace, and elements of a
  // document that declares no namespace are accepted too.
  if (space == std::string_view::npos) {
    ours = true;
    return n;
  }
  ours = n.substr(0, space) == kXmlNamespace;
  return n.substr(space + 1);
}

// Decimal digits only, with no sign or space. Testing against max after each digit stops long
// input before v can overflow: with max 15, "16" fails at its second digit. value is set only on
// success.
bool parseNumber(const char* text, uint32_t max, uint32_t& value) {
  if (text == nullptr || *text == 0) return false;
  uint64_t v = 0;
  for (const char* p = text; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > max) return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

void clearFrame(Frame& frame) {
  frame.first.reset();
  frame.second.reset();
  frame.descriptionTexts.clear();
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Good for one read, since the state is not reset. at_ names the innermost open element:
// startElement sees the parent there, endElement the element being closed.
class Reader {
 public:
  explicit Reader(Frame& frame) : frame_(frame) {}

  bool read(std::string_view text, std::string& error) {
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
        XML_ParserCreateNS(nullptr, ' '), &XML_ParserFree);
    if (!parser) {
      error = "out of memory";
      return false;
    }
    XML_SetUserData(parser.get(), this);
    XML_SetElementHandler(parser.get(), &Reader::start, &Reader::end);
    XML_SetCharacterDataHandler(parser.get(), &Reader::characters);
    // fail() stops the parser through this pointer, so it must be set before parsing starts.
    parser_ = parser.get();
    if (text.size() > kLargestDocument) {
      error = "document larger than " + std::to_string(kLargestDocument) + " bytes";
      return false;
    }
    // The text goes in as one final piece, so expat itself reports an empty document or an element
    // left open.
    if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_ERROR) {
      // After fail() expat knows only that parsing was aborted; the real reason is in error_.
      error = error_.empty() ? XML_ErrorString(XML_GetErrorCode(parser.get())) : error_;
      if (error_.empty()) error += " at line " + std::to_string(XML_GetCurrentLineNumber(parser.get()));
      return false;
    }
    if (!error_.empty()) {
      error = error_;
      return false;
    }
    return true;
  }

 private:
  enum class At { kDocument, kRoot, kSubFrame, kSync, kSegment, kTexts, kProgram, kDone };

  // expat can still deliver a callback after being stopped, such as the end of an empty element,
  // so the first message is kept.
  void fail(const std::string& message) {
    if (error_.empty()) error_ = message;
    XML_StopParser(parser_, XML_FALSE);
  }

  static void start(void* self, const char* name, const char** attributes) {
    static_cast<Reader*>(self)->startElement(name, attributes);
  }
  static void end(void* self, const char*) { static_cast<Reader*>(self)->endElement(); }
  static void characters(void* self, const char* text, int length) {
    static_cast<Reader*>(self)->text(std::string_view(text, static_cast<size_t>(length)));
  }

  const char* attribute(const char** attributes, std::string_view wanted) {
    for (const char** a = attributes; a[0] != nullptr; a += 2) {
      bool ours = false;
      if (localName(a[0], ours) == wanted) return a[1];
    }
    return nullptr;
  }

  void startElement(const char* name, const char** attributes) {
    bool ours = false;
    const std::string_view local = localName(name, ours);
    if (!ours) return fail("element '" + std::string(local) + "' outside the rdd6 namespace");
    // Each segment or program collects its text from empty.
    text_.clear();
    switch (at_) {
      case At::kDocument:
        if (local != "rdd6") return fail("Root element name should be 'rdd6', not '" + std::string(local) + "'");
        at_ = At::kRoot;
        return;
      case At::kRoot:
        // The first sub-frame may come once and not after the second; either may be left out.
        if (local == "first_subframe" && !frame_.first && !frame_.second) {
          frame_.first.emplace();
          sub_ = &*frame_.first;
          isFirst_ = true;
        } else if (local == "second_subframe" && !frame_.second) {
          frame_.second.emplace();
          sub_ = &*frame_.second;
          isFirst_ = false;
        } else {
          return fail("unexpected element '" + std::string(local) + "' in rdd6");
        }
        sawSync_ = false;
        at_ = At::kSubFrame;
        return;
      case At::kSubFrame:
        if (local == "sync" && !sawSync_ && sub_->segments.empty()) {
          sawSync_ = true;
          uint32_t rev = 0, id = 0, address = 0, count = 0, reserved = 0;
          // The limits match the widths of 4, 8, 16, 16 and 12 bits in the byte form, so no
          // accepted value is cut when written there.
          if (!parseNumber(attribute(attributes, "rev_id"), 15, rev) ||
              !parseNumber(attribute(attributes, "orig_id"), 255, id) ||
              !parseNumber(attribute(attributes, "orig_addr"), 65535, address) ||
              !parseNumber(attribute(attributes, "frame_count"), 65535, count) ||
              !parseNumber(attribute(attributes, "reserved"), 4095, reserved)) {
            return fail("sync needs rev_id, orig_id, orig_addr, frame_count and reserved in range");
          }
          sub_->sync = {static_cast<uint8_t>(rev), static_cast<uint8_t>(id), static_cast<uint16_t>(address),
                        static_cast<uint16_t>(count), static_cast<uint16_t>(reserved)};
          at_ = At::kSync;
        } else if (local == "segment" && sawSync_ && !sawTexts_) {
          uint32_t id = 0, checksum = 0;
          if (!parseNumber(attribute(attributes, "id"), 255, id) || id == 0 ||
              !parseNumber(attribute(attributes, "checksum"), 255, checksum)) {
            return fail("segment needs an id of 1-255 and a checksum of 0-255");
          }
          // The payload is filled in when the element ends. The checksum is taken as given,
          // without comparing, so a wrong stored one survives the trip through XML.
          sub_->segments.push_back({static_cast<uint8_t>(id), {}, static_cast<uint8_t>(checksum)});
          at_ = At::kSegment;
        } else if (local == "descr_text" && isFirst_ && sawSync_ && !sawTexts_) {
          sawTexts_ = true;
          at_ = At::kTexts;
        } else {
          return fail("unexpected element '" + std::string(local) + "' in a sub-frame");
        }
        return;
      case At::kTexts:
        // Counts finished programs: with eight stored, the start of a ninth fails.
        if (local != "program" || frame_.descriptionTexts.size() >= kMaxPrograms) {
          return fail("descr_text holds up to 8 program elements only");
        }
        at_ = At::kProgram;
        return;
      default:
        return fail("unexpected element '" + std::string(local) + "'");
    }
  }

  void text(std::string_view chunk) {
    if (at_ == At::kSegment || at_ == At::kProgram) {
      // expat may deliver one run of text in several pieces, so they are joined and examined only
      // at the end of the element.
      text_.append(chunk);
      return;
    }
    for (char c : chunk) {
      if (!isSpace(c)) return fail("unexpected text");
    }
  }

  // Needs no element name, because expat has already matched the end tag to its start tag.
  void endElement() {
    switch (at_) {
      case At::kRoot: at_ = At::kDone; return;
      case At::kSubFrame:
        if (!sawSync_) return fail("a sub-frame needs its sync element");
        sub_ = nullptr;
        sawTexts_ = false;
        at_ = At::kRoot;
        return;
      case At::kSync: at_ = At::kSubFrame; return;
      case At::kSegment: {
        std::vector<uint8_t>& payload = sub_->segments.back().payload;
        // Holds the first digit of a byte until its partner comes, -1 when none is waiting. "4F
        // 0A" gives 0x4f and 0x0a; white space is skipped wherever it stands.
        int high = -1;
        for (char c : text_) {
          if (isSpace(c)) continue;
          const int v = hexDigitValue(c);
          if (v < 0) return fail("segment payload is not hexadecimal");
          if (high < 0) {
            high = v;
          } else {
            payload.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
          }
        }
        // A digit still waiting here means an odd number of digits.
        if (high >= 0 || payload.empty() || payload.size() > kMaxSegmentPayload) {
          return fail("segment payload must be 1 to 256 whole bytes");
        }
        at_ = At::kSubFrame;
        return;
      }
      case At::kTexts: at_ = At::kSubFrame; return;
      case At::kProgram:
        for (char c : text_) {
          // Bytes of multi-byte UTF-8 characters fail here whether char is signed (below 0x20) or
          // unsigned (above 0x7e). An empty text passes and keeps its place in the list.
          if (c < 0x20 || c > 0x7e) return fail("description text holds a character that is not printable ASCII");
        }
        frame_.descriptionTexts.push_back(text_);
        at_ = At::kTexts;
        return;
      default: return;
    }
  }

  Frame& frame_;
  XML_Parser parser_ = nullptr;
  At at_ = At::kDocument;
  // Points into frame_ while a sub-frame is open, null between sub-frames.
  SubFrame* sub_ = nullptr;
  bool isFirst_ = false, sawSync_ = false, sawTexts_ = false;
  std::string text_, error_;
};

}  // namespace

std::string frameToXml(const Frame& frame) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rdd6 xmlns=\"";
  out += kXmlNamespace;
  out += "\">\n";
  if (frame.first) writeSubFrame(out, "first_subframe", *frame.first, &frame.descriptionTexts);
  if (frame.second) writeSubFrame(out, "second_subframe", *frame.second, nullptr);
  out += "</rdd6>\n";
  return out;
}

bool frameFromXml(std::string_view text, Frame& frame, const WarningSink& warn) {
  // Reading into a local frame keeps a half-read document from reaching the caller.
  Frame read;
  Reader reader(read);
  std::string error;
  if (!reader.read(text, error)) {
    clearFrame(frame);
    if (warn) warn(error);
    return false;
  }
  frame = std::move(read);
  return true;
}

bool saveFrameXml(const Frame& frame, const std::string& path, const WarningSink& warn) {
  const std::string text = frameToXml(frame);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    if (warn) warn("Failed to open XML file '" + path + "' for writing: " + std::strerror(errno));
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Buffered data may reach the disk only on closing, so a full disk can show up first here. The
  // file is closed before either result is tested, even after a short write.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    if (warn) warn("Failed to write XML file '" + path + "'");
    return false;
  }
  return true;
}

bool loadFrameXml(const std::string& path, Frame& frame, const WarningSink& warn) {
  // Emptied first, so the early returns below leave no old content.
  clearFrame(frame);
  std::ifstream in(path, std::ios::binary);
  std::string text;
  if (in) {
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0);
    // Measured before reading, so an oversized file is not loaded into memory.
    if (size >= 0 && static_cast<uint64_t>(size) <= kLargestDocument) {
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
      if (warn) warn("Failed to parse RDD-6 XML file '" + path + "': larger than " + std::to_string(kLargestDocument) + " bytes");
      return false;
    }
  }
  // A file that could not be opened skips the block above and is reported here, not as an empty
  // document.
  if (!in && !in.eof()) {
    if (warn) warn("Failed to parse RDD-6 XML file '" + path + "': cannot be read");
    return false;
  }
  std::string error;
  // The reason is caught first so that the warning can put the path in front of it.
  const bool ok = frameFromXml(text, frame, [&](const std::string& m) { error = m; });
  if (!ok && warn) warn("Failed to parse RDD-6 XML file '" + path + "': " + error);
  return ok;
}

}  // namespace vorlan::rdd6
