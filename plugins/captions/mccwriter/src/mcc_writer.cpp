#include "mcc_writer.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cctype>
#include <cstring>
#include <ctime>

#include "trv/file_info.h"
#include "trv/glue/captions.h"
#include "trv/identifiers.h"
#include "trv/property_ids.h"
#include "trv/property_payloads.h"
#include "trv/sample.h"
#include "vorlan/captions/mcc_codes.h"

namespace vorlan::mccwriter {

namespace {

constexpr const char* kCrLf = "\r\n";
constexpr int32_t kHighestRate = 60;

}  // namespace

const std::vector<std::string>& mccHeaderLines() {
  static const std::vector<std::string> lines = [] {
    const std::string slashes(83, '/');
    std::vector<std::string> header = {
        "File Format=MacCaption_MCC V1.0",
        "",
        slashes,
        "// Computer Prompting and Captioning Company",
        "// Ancillary Data Packet Transfer File",
        "//",
        "// Permission to generate this format is granted provided that",
        "//   1. This ANC Transfer file format is used on an as-is basis and no warranty is given, and",
        "//   2. This entire descriptive information text is included in a generated .mcc file.",
        "//",
        "// General file format:",
        "//   HH:MM:SS:FF(tab)[Hexadecimal ANC data in groups of 2 characters]",
        "//     Hexadecimal data starts with the Ancillary Data Packet DID (Data ID defined in S291M)",
        "//       and concludes with the Check Sum following the User Data Words.",
        "//     Each time code line must contain at most one complete ancillary data packet.",
        "//     To transfer additional ANC Data successive lines may contain identical time code.",
        "//     Time Code Rate=[24, 25, 30, 30DF, 50, 60]",
        "//",
        "//   ANC data bytes may be represented by one ASCII character according to the following schema:",
    };
    // The code table, from the codes themselves: "G  FAh 00h 00h", "H  2 x (FAh 00h 00h)".
    for (char letter : std::string("GHIJKLMNOPQRSTUZ")) {
      for (const captions::MccCode& code : captions::mccCodes()) {
        if (code.letter != letter) continue;
        const bool run = letter > 'G' && letter <= 'O';
        const size_t shown = run ? 3 : code.bytes.size();
        std::string bytes;
        char hex[8];
        for (size_t i = 0; i < shown; ++i) {
          std::snprintf(hex, sizeof(hex), "%s%02Xh", i == 0 ? "" : " ", code.bytes[i]);
          bytes += hex;
        }
        std::string line = std::string("//     ") + letter + "  ";
        line += run ? std::to_string(code.bytes.size() / 3) + " x (" + bytes + ")" : bytes;
        header.push_back(line);
      }
    }
    header.insert(header.end(), {"//", slashes, ""});
    return header;
  }();
  return lines;
}

std::string uuidLine() {
  static thread_local boost::uuids::random_generator_mt19937 generate;
  std::string text = boost::uuids::to_string(generate());
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "UUID=" + text;
}

std::string creationDateLine(const std::tm& local) {
  static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
  return std::string("Creation Date=") + kDays[local.tm_wday % 7] + ", " + kMonths[local.tm_mon % 12] + " " +
         std::to_string(local.tm_mday) + ", " + std::to_string(local.tm_year + 1900);
}

std::string creationTimeLine(const std::tm& local) {
  return "Creation Time=" + std::to_string(local.tm_hour) + ":" + std::to_string(local.tm_min) + ":" +
         std::to_string(local.tm_sec);
}

namespace {

// Copies n bytes sixteen at a time, the last sixteen overlapping the ones
// before: a packet's length varies, and a copy of a length the compiler
// knows to be short becomes a slow string instruction.
void copyBytes(uint8_t* to, const uint8_t* from, size_t n) {
  if (n < 16) {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
    return;
  }
  for (size_t i = 0; i + 16 < n; i += 16) std::memcpy(to + i, from + i, 16);
  std::memcpy(to + n - 16, from + n - 16, 16);
}

// The packet's bytes in one piece (a code may span the header and the
// payload), its checksum last; their count.
size_t packetBytes(uint8_t* bytes, uint8_t did, uint8_t sdid, const uint8_t* payload, uint8_t count) {
  bytes[0] = did;
  bytes[1] = sdid;
  bytes[2] = count;
  copyBytes(bytes + 3, payload, count);
  // Summed from the source, not from the bytes just stored.
  uint8_t sum = static_cast<uint8_t>(did + sdid + count);
  for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + payload[i]);
  bytes[3 + count] = sum;
  return 4u + count;
}

char* endLine(char* out) {
  *out++ = '\r';
  *out++ = '\n';
  return out;
}

}  // namespace

char* writePacketLine(char* out, uint8_t did, uint8_t sdid, const uint8_t* payload, uint8_t count) {
  uint8_t bytes[captions::MccPacketText::kMaxBytes];
  const size_t size = packetBytes(bytes, did, sdid, payload, count);
  return endLine(captions::compressMccBytes(bytes, size, out));
}

MccWriter::MccWriter() : CaptionFileWriter("MCCWriter", kWriterMcc) {}

TRVStatus MccWriter::process(TRVSample* sample) {
  return processWith(sample, [this](TRVSample* s) { return writeSample(s); });
}

bool MccWriter::takeRecord(const TRVProperty& record) {
  if (!CaptionFileWriter::takeRecord(record)) return false;
  if (record.id() != kPropFileInfo) return true;
  const int32_t timebase = record.get<trv::prop::FileInfo>().value->getTimebase();
  if (timebase <= 0) return false;
  rate_ = timebase;
  // The format knows no rate above 60, and no drop-frame counting at 60.
  return !(rate_ > kHighestRate || (rate_ == kHighestRate && drop_));
}

bool MccWriter::startFile() {
  std::string header;
  for (const std::string& line : mccHeaderLines()) header += line + kCrLf;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  header += uuidLine() + kCrLf;
  header += std::string("Creation Program=Fennotools") + kCrLf;
  header += creationDateLine(local) + kCrLf;
  header += creationTimeLine(local) + kCrLf;
  header += "Time Code Rate=" + std::to_string(rate_) + (drop_ ? "DF" : "") + kCrLf;
  header += kCrLf;
  // The header starts the first block, so that every block goes to the
  // file whole from where it was written.
  if (out_ == nullptr) out_.reset(new char[kOutputSize + kLineRoom]);
  used_ = 0;
  if (header.size() >= kOutputSize) return target_.write(header);
  std::memcpy(out_.get(), header.data(), header.size());
  used_ = header.size();
  return true;
}

bool MccWriter::writeSample(TRVSample* sample) {
  TRVDataSample* data = sample->getData();
  const auto* buffer = data != nullptr ? static_cast<const uint8_t*>(data->getBuffer(0)) : nullptr;
  int32_t payload = 0, count = 0;
  if (buffer == nullptr || trv::findCaptionAncPacket(buffer, data->getSize(0), &payload, &count, nullptr) != 1) {
    return true;
  }
  const uint8_t* header = buffer + payload - trv::kAncHeaderSize;
  char* at = writeTimecode(out_.get() + used_, sample->getTimecode());
  *at++ = '\t';
  at = endLine(packetText_.writePacket(header[0], header[1], buffer + payload, static_cast<uint8_t>(count), at));
  used_ = static_cast<size_t>(at - out_.get());
  return used_ < kOutputSize || writeBlock();
}

bool MccWriter::writeBlock() {
  const bool written = target_.write(std::string_view(out_.get(), kOutputSize));
  used_ -= kOutputSize;
  std::memmove(out_.get(), out_.get() + kOutputSize, used_);
  return written;
}

bool MccWriter::finishFile() {
  const bool written = used_ == 0 || target_.write(std::string_view(out_.get(), used_));
  used_ = 0;
  return written;
}

}  // namespace vorlan::mccwriter
