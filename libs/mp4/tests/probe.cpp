/*
 * Runs ffprobe once on a file and sorts its text into data that tests can compare. Standard output
 * is walked row by row: a bracketed tag selects the section being filled, key=value rows go into
 * it, and hex dump rows are turned back into bytes. Standard error is searched for the demuxer's
 * atom lines, which become the trace. A second entry point asks ffmpeg whether it has an encoder
 * and remembers the answer for the process.
 */
#include "probe.h"

#include <cctype>
#include <sstream>

#include "vorlan/testsupport/run_program.h"

namespace vorlan::mp4::test {

namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// "00000000: 0164 000a ffe1 ...  text" rows of a hex dump, appended as bytes.
bool appendHexRow(const std::string& line, std::string& bytes) {
  if (line.size() < 10 || line[8] != ':') return false;
  // Sixteen bytes print as eight groups of four digits and a space, 8 * 5 = 40 columns, so the cut
  // leaves the text column out.
  const std::string hex = line.substr(10, 40);
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(hex[i]))) break;
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return true;
}

// av_fourcc2str: printable characters as they are, others as "[n]".
std::string decodeFourcc(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t close = text.find(']', i);
    if (text[i] == '[' && close != std::string::npos && close > i + 1 &&
        text.find_first_not_of("0123456789", i + 1) == close) {
      // "[169]nam" at i = 0 has close = 4, so 169 becomes one byte and the loop goes on at "n".
      // Empty brackets or other content stay as text.
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, close - i - 1))));
      i = close;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

Probe probe(const std::filesystem::path& file) {
  const auto result = vorlan::test::runProgram(
      "/usr/bin/ffprobe", {"-v", "trace", "-show_streams", "-show_data", "-show_format", "-show_packets", file.string()});
  Probe out;
  const auto rows = lines(result.out);
  Fields* section = nullptr;
  bool inFormat = false;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string& line = rows[i];
    // Growing the vector can move its elements, so section is set anew by the same statement that
    // adds one.
    if (line == "[STREAM]") section = &out.streams.emplace_back();
    else if (line == "[PACKET]") section = &out.packets.emplace_back();
    else if (line == "[FORMAT]") inFormat = true;
    else if (line.size() > 2 && line[0] == '[' && line[1] == '/') section = nullptr, inFormat = false;
    if (line == "extradata=" || line == "data=") {
      std::string bytes;
      while (i + 1 < rows.size() && appendHexRow(rows[i + 1], bytes)) ++i;
      // A packet's dump is read past but dropped, so that its rows are not taken for fields.
      if (section && line == "extradata=") (*section)["extradata"] = bytes;
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (inFormat && line.rfind("TAG:", 0) == 0) out.formatTags.emplace(line.substr(4, eq - 4), line.substr(eq + 1));
    else if (section) section->emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  for (const std::string& line : lines(result.err)) {
    const size_t t = line.find("] type:'");
    const size_t p = line.find("' parent:'");
    const size_t s = line.find("' sz: ");
    if (t == std::string::npos || p == std::string::npos || s == std::string::npos) continue;
    TraceAtom a;
    a.type = decodeFourcc(line.substr(t + 8, p - t - 8));
    a.parent = decodeFourcc(line.substr(p + 10, s - p - 10));
    std::istringstream numbers(line.substr(s + 6));
    int64_t parentSize = 0;
    numbers >> a.size >> a.offset >> parentSize;
    out.trace.push_back(a);
  }
  return out;
}

bool ffmpegHasEncoder(const std::string& name) {
  static std::map<std::string, bool> known;
  auto it = known.find(name);
  if (it != known.end()) return it->second;
  const auto result = vorlan::test::runProgram("/usr/bin/ffmpeg", {"-hide_banner", "-encoders"});
  // The spaces keep a name from matching inside a longer one, as "x264" would in "libx264".
  const bool has = result.out.find(" " + name + " ") != std::string::npos;
  known[name] = has;
  return has;
}

}  // namespace vorlan::mp4::test
