#include "odrin_files.h"

#include <random>
#include <stdexcept>

#include "vorlan/common/durable_file.h"

namespace vorlan::odrin {
namespace {

std::filesystem::path writeTemporaryFile(const std::string& prefix, const std::string& text) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / (prefix + randomUuid() + ".txt");
  // A file cut short (a full disk) would pass for a whole one: none is left.
  if (!vorlan::writeNewFileDurably(path.string(), text)) throw std::runtime_error("cannot write " + path.string());
  return path;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::string randomUuid() {
  static std::mt19937_64 random{std::random_device{}()};
  uint8_t bytes[16];
  for (int i = 0; i < 16; i += 8) {
    const uint64_t n = random();
    for (int b = 0; b < 8; ++b) bytes[i + b] = static_cast<uint8_t>(n >> (8 * b));
  }
  bytes[6] = (bytes[6] & 0x0F) | 0x40;
  bytes[8] = (bytes[8] & 0x3F) | 0x80;
  static const char* const hex = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += hex[bytes[i] >> 4];
    text += hex[bytes[i] & 15];
  }
  return text;
}

std::string formatSpecText(int32_t width, int32_t height, int32_t bitDepth, const std::string& fps) {
  return "colourScaling=smpte\r\n[output]\r\nwidth=" + std::to_string(width) + "\r\nheight=" + std::to_string(height) +
         "\r\naspectRatio=" + (height >= 720 ? "16/9" : "4/3") + "\r\nconvertMode=Center\r\nbitDepth=" +
         std::to_string(bitDepth) + "\r\nfps=" + fps;
}

std::string batchText(const OdrinBatchParams& p) {
  return "--remove-project \"Temp\"\r\n--project \"Temp\" --format-spec " + quoted(p.specPath) +
         "\r\n--project \"Temp\" --composition \"Temp\"\r\n--record-in " + std::to_string(p.recordIn) +
         "\r\n--set-note " + quoted(p.note) + "\r\n--splice " + quoted(p.splicePath) +
         "\r\n--export-mode single --export " + quoted(p.exportPath) + " --export-format " + quoted(p.exportFormat);
}

std::filesystem::path writeFormatSpec(int32_t width, int32_t height, int32_t bitDepth, const std::string& fps) {
  return writeTemporaryFile("spec_", formatSpecText(width, height, bitDepth, fps));
}

std::filesystem::path writeBatchFile(const OdrinBatchParams& params) {
  return writeTemporaryFile("batch_", batchText(params));
}

}  // namespace vorlan::odrin
