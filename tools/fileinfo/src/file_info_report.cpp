/*
 * Turns the answers of one TRVFileInfo into report text in two forms. A table pairs each key with
 * the way its value is fetched and printed: jsonReport walks that table from top to bottom, while
 * xmlReport walks its own list of attribute names and looks each one up in the table, so a scalar
 * is defined once for both. Array members come from loops over channels and tracks, and the two
 * forms treat missing values differently. ReportText does the quoting and layout of the JSON side;
 * the XML side escapes and joins its text here. The remaining reports are small objects that need
 * no file info.
 */
#include "file_info_report.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "report_text.h"
#include "trv/file_info.h"
#include "trv/property.h"
#include "trv/property_payloads.h"
#include "vorlan/common/text_encoding.h"

namespace vorlan::fileinfo {

namespace {

// Signed and Unsigned both call a getter that returns int32_t and differ only in how the bits are
// printed: -1 comes out as -1 or as 4294967295. The kinds from ChannelTypes on stand for arrays,
// which have no getter in the table and are collected by the helpers below.
enum class Kind { Signed, Unsigned, Gamma, Text, ChannelTypes, TrackNames, TrackCodecs, TrackChannels, OpAtomFiles };

using IntGetter = int32_t (TRVFileInfo::*)();
using TextGetter = const char* (TRVFileInfo::*)();

// The kind decides which pointer is set: integer for Signed and Unsigned, text for Text, neither
// for the rest. A row whose kind and pointer disagree would call through a null member pointer.
struct Member {
  const char* key;
  Kind kind;
  IntGetter integer = nullptr;
  TextGetter text = nullptr;
};

// Every member of the report, in ascending byte order of the keys.
const Member kMembers[] = {
    {"afd", Kind::Signed, &TRVFileInfo::getAfd},
    {"aspectRatioDenominator", Kind::Unsigned, &TRVFileInfo::getAspectRatioDenominator},
    {"aspectRatioNumerator", Kind::Unsigned, &TRVFileInfo::getAspectRatioNumerator},
    {"audioBPS", Kind::Unsigned, &TRVFileInfo::getAudioBitsPerSample},
    {"audioChannels", Kind::Unsigned, &TRVFileInfo::getAudioChannels},
    {"audioCodec", Kind::Signed, &TRVFileInfo::getAudioCodec},
    {"audioSampleRate", Kind::Unsigned, &TRVFileInfo::getAudioSampleRate},
    {"audioTracks", Kind::Unsigned, &TRVFileInfo::getAudioTracks},
    {"audioType", Kind::Signed, &TRVFileInfo::getAudioType},
    {"bitrate", Kind::Signed, &TRVFileInfo::getBitrate},
    {"bottomPadding", Kind::Signed, &TRVFileInfo::getBottomPadding},
    {"captions", Kind::Signed, &TRVFileInfo::getCaptions},
    {"channelsType", Kind::ChannelTypes},
    {"chansInTrack", Kind::TrackChannels},
    {"codec", Kind::Signed, &TRVFileInfo::getCodec},
    {"codecIds", Kind::TrackCodecs},
    {"colorPrimaries", Kind::Signed, &TRVFileInfo::getColorPrimaries},
    {"colorRange", Kind::Signed, &TRVFileInfo::getColorRange},
    {"colorSpace", Kind::Signed, &TRVFileInfo::getColorSpace},
    {"denominator", Kind::Unsigned, &TRVFileInfo::getRateDenominator},
    {"dropFlag", Kind::Signed, &TRVFileInfo::getDropFlag},
    {"duration", Kind::Unsigned, &TRVFileInfo::getDuration},
    {"endianness", Kind::Signed, &TRVFileInfo::getEndianness},
    {"fieldDominance", Kind::Signed, &TRVFileInfo::getFieldDominance},
    {"fourCC", Kind::Signed, &TRVFileInfo::getFourCC},
    {"gamma", Kind::Gamma},
    {"height", Kind::Unsigned, &TRVFileInfo::getHeight},
    {"interlaced", Kind::Signed, &TRVFileInfo::isInterlaced},
    {"leftPadding", Kind::Signed, &TRVFileInfo::getLeftPadding},
    {"matrixCoefficients", Kind::Signed, &TRVFileInfo::getMatrixCoefficients},
    {"numerator", Kind::Unsigned, &TRVFileInfo::getRateNumerator},
    {"opAtomFiles", Kind::OpAtomFiles},
    {"pixelAspectRatio", Kind::Unsigned, &TRVFileInfo::getPixelAspectRatio},
    {"quality", Kind::Signed, &TRVFileInfo::getQuality},
    {"rightPadding", Kind::Signed, &TRVFileInfo::getRightPadding},
    {"tapeId", Kind::Text, nullptr, &TRVFileInfo::getTapeId},
    {"tcTimebase", Kind::Unsigned, &TRVFileInfo::getTcTimebase},
    {"timebase", Kind::Unsigned, &TRVFileInfo::getTimebase},
    {"timecode", Kind::Unsigned, &TRVFileInfo::getTimecode},
    {"topPadding", Kind::Signed, &TRVFileInfo::getTopPadding},
    {"tracksName", Kind::TrackNames},
    {"transferCharacteristics", Kind::Signed, &TRVFileInfo::getTransferCharacteristics},
    {"vendor", Kind::Text, nullptr, &TRVFileInfo::getVendor},
    {"width", Kind::Unsigned, &TRVFileInfo::getWidth},
    {"wrapper", Kind::Signed, &TRVFileInfo::getWrapper},
};

// The attributes of the XML form's root element, in the order they are set.
const char* const kXmlAttributes[] = {
    "width", "height", "aspectRatioNumerator", "aspectRatioDenominator", "pixelAspectRatio", "afd", "numerator",
    "denominator", "colorSpace", "codec", "quality", "fourCC", "duration", "wrapper", "captions", "bitrate",
    "timecode", "timebase", "dropFlag", "interlaced", "fieldDominance", "colorPrimaries", "transferCharacteristics",
    "matrixCoefficients", "gamma", "leftPadding", "rightPadding", "topPadding", "bottomPadding", "colorRange",
    "audioChannels", "audioTracks", "audioCodec", "audioBPS", "audioSampleRate", "endianness", "audioType", "tapeId",
    "tcTimebase", "vendor"};

// The key must be in kMembers, because the search result is dereferenced as it is. A name added to
// kXmlAttributes therefore needs a row in the table too.
const Member& member(std::string_view key) {
  return *std::find_if(std::begin(kMembers), std::end(kMembers), [&](const Member& m) { return m.key == key; });
}

// File infos promise a text, never null; a plug-in that breaks the promise
// reads as an empty text.
std::string textOf(TRVFileInfo& info, TextGetter getter) {
  const char* text = (info.*getter)();
  return text ? text : "";
}

// Asks for the list through the property interface. A status other than 0 gives an empty list,
// which the JSON form shows as an empty array and not as an error.
std::vector<std::string> opAtomFiles(TRVFileInfo& info) {
  TRVProperty record;
  record.reset(kPropOpAtomFiles);
  std::vector<std::string> files;
  if (info.getProperty(&record) != 0) return files;
  const auto list = record.get<trv::prop::OpAtomFiles>();
  // The count comes from the other side of the interface, so it is held to 0..kMaxOpAtomFiles
  // before it is used as an index: -1 reads no path, and a count that is too large stops at the
  // limit.
  const int32_t count = std::clamp(list.count, 0, trv::prop::kMaxOpAtomFiles);
  for (int32_t i = 0; i < count; ++i) files.push_back(pathToUtf8(list.paths[i]));
  return files;
}

// Yields exactly one element per channel, zeros included, so the position in the list is the
// channel number. No channels, as with a picture sequence, gives an empty list.
std::vector<int64_t> channelTypes(TRVFileInfo& info) {
  std::vector<int64_t> types;
  for (int32_t i = 0; i < info.getAudioChannels(); ++i) types.push_back(info.getChannelType(i));
  return types;
}

// The three lists can differ in length, since each leaves out its own missing values. With three
// tracks of which only the first and last are named, names has two elements, and names[1] belongs
// to track 2.
struct TrackArrays {
  std::vector<std::string> names;
  std::vector<int64_t> codecs, channels;
};

// One pass over the tracks; a missing name, a codec of 0 or a channel count
// of 0 adds no element.
TrackArrays trackArrays(TRVFileInfo& info) {
  TrackArrays arrays;
  for (int32_t i = 0; i < info.getAudioTracks(); ++i) {
    if (const char* name = info.getTrackName(i)) arrays.names.push_back(name);
    if (const int32_t codec = info.getTrackCodec(i)) arrays.codecs.push_back(codec);
    // Going through uint32_t keeps the value unsigned when it widens to int64_t: -1 is stored as
    // 4294967295, the same number the XML form prints.
    if (const int32_t channels = info.getChannelsInTrack(i)) arrays.channels.push_back(static_cast<uint32_t>(channels));
  }
  return arrays;
}

// Makes any bytes fit for a double-quoted attribute value in a UTF-8 document. Tab, line feed and
// carriage return become character references because an XML parser turns the plain characters
// into spaces when it normalizes an attribute. A stray byte 0xFF becomes "&#255;".
std::string xmlEscape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default:
        if (byte < 0x20) break;  // other control characters cannot stand in an XML 1.0 document
        if (byte < 0x80) {
          out += c;
        } else if (const size_t length = utf8SequenceLength(text.substr(i))) {
          // U+FFFE and U+FFFF are no XML characters either.
          const std::string_view sequence = text.substr(i, length);
          if (sequence != "\xef\xbf\xbe" && sequence != "\xef\xbf\xbf") out.append(sequence);
          // The loop's own ++i takes the last byte of the sequence. For the two bytes C3 BC, i
          // moves by 1 here and by 1 there, also when the sequence was dropped.
          i += length - 1;
        } else {
          // A byte that is no part of UTF-8 would make the document unreadable
          // (it says it is UTF-8): it stands for the Latin-1 character of the
          // same value, as in the JSON form.
          out += "&#" + std::to_string(byte) + ";";
        }
    }
  }
  return out;
}

// Starts with the space that separates it from what stands before, so calls can be chained
// straight after an element name. Only the value is escaped; the name must already be a valid XML
// name.
std::string attribute(std::string_view name, std::string_view value) {
  std::string out = " ";
  out.append(name).append("=\"").append(xmlEscape(value)).append("\"");
  return out;
}

// Attribute names may not begin with a digit, so each index is written
// after an underscore ("_0", "_1" ...).
std::string indexedElement(const char* name, const std::vector<std::string>& values) {
  // Without values the result is an empty element such as " <channels/>", so the element is
  // present in every document.
  std::string out = " <" + std::string(name);
  for (size_t i = 0; i < values.size(); ++i) {
    std::string index = "_";
    index += std::to_string(i);
    out += attribute(index, values[i]);
  }
  return out + "/>\n";
}

// Handles scalar members only. An array kind would fall into the default branch, meant for Signed,
// and call through its null integer pointer, so array keys must stay out of kXmlAttributes.
std::string xmlValue(TRVFileInfo& info, const Member& m) {
  switch (m.kind) {
    case Kind::Unsigned: return std::to_string(static_cast<uint32_t>((info.*m.integer)()));
    case Kind::Text: return textOf(info, m.text);
    case Kind::Gamma: {
      char buffer[32];
      // %g keeps at most six significant digits, so a float 2.2 prints as "2.2" and not with the
      // digits that widening to double brings out. The JSON form uses shortestFloat instead, so
      // the two texts can differ in precision.
      std::snprintf(buffer, sizeof buffer, "%g", double(info.getGamma()));
      return buffer;
    }
    default: return std::to_string((info.*m.integer)());
  }
}

}  // namespace

std::string jsonReport(TRVFileInfo& info) {
  // The arrays are collected before the walk because one pass over the tracks fills three members
  // that lie apart in key order.
  const std::vector<std::string> files = opAtomFiles(info);
  const std::vector<int64_t> channels = channelTypes(info);
  const TrackArrays tracks = trackArrays(info);
  ReportText report;
  for (const Member& m : kMembers) {
    switch (m.kind) {
      case Kind::Signed: report.integer(m.key, (info.*m.integer)()); break;
      case Kind::Unsigned: report.unsignedInteger(m.key, (info.*m.integer)()); break;
      case Kind::Gamma: report.number(m.key, info.getGamma()); break;
      case Kind::Text: report.string(m.key, textOf(info, m.text)); break;
      case Kind::ChannelTypes: report.integers(m.key, channels); break;
      case Kind::TrackNames: report.strings(m.key, tracks.names); break;
      case Kind::TrackCodecs: report.integers(m.key, tracks.codecs); break;
      case Kind::TrackChannels: report.integers(m.key, tracks.channels); break;
      case Kind::OpAtomFiles: report.strings(m.key, files); break;
    }
  }
  return report.text();
}

std::string xmlReport(TRVFileInfo& info) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<root";
  for (const char* name : kXmlAttributes) out += attribute(name, xmlValue(info, member(name)));
  out += ">\n";
  std::vector<std::string> channels, names, codecs, counts;
  // Unlike trackArrays, these loops add an element for every track, with "" for a missing name and
  // "0" for a codec of 0. An index such as _1 thus means the same track in tracksName, codecIds
  // and chansInTrack.
  for (int32_t i = 0; i < info.getAudioChannels(); ++i) channels.push_back(std::to_string(info.getChannelType(i)));
  for (int32_t i = 0; i < info.getAudioTracks(); ++i) {
    const char* name = info.getTrackName(i);
    names.push_back(name ? name : "");
    codecs.push_back(std::to_string(info.getTrackCodec(i)));
    counts.push_back(std::to_string(static_cast<uint32_t>(info.getChannelsInTrack(i))));
  }
  out += indexedElement("channels", channels) + indexedElement("tracksName", names) +
         indexedElement("codecIds", codecs) + indexedElement("chansInTrack", counts);
  return out + "</root>\n";
}

// The code is 1 whatever status the engine gave; the tool carries the engine's own status in its
// exit code.
std::string errorReport() {
  ReportText report;
  report.integer("errorCode", 1);
  report.string("message", "getFileInfo error");
  return report.text();
}

// Uses the same constant that the tool adds to its exit code base, so the report and the exit code
// agree. The path goes through string(), so quotes in it cannot break the object.
std::string writeErrorReport(const std::string& path) {
  ReportText report;
  report.integer("errorCode", kStatusWriteError);
  report.string("message", "cannot write " + path);
  return report.text();
}

std::string checkReport(bool exists) {
  ReportText report;
  report.integer("value", exists ? 1000 : 0);
  return report.text();
}

}  // namespace vorlan::fileinfo
