#pragma once
// The two text files the Odrin converter is handed: the format spec of the
// output picture and the batch of converter commands. Both are written
// into the temporary folder under names of their own run, with CR LF line
// ends and none after the last line.
#include <cstdint>
#include <filesystem>
#include <string>

namespace vorlan::odrin {

struct OdrinBatchParams {
  std::string specPath;
  int32_t recordIn = 0;
  std::string note;
  std::string splicePath;
  std::string exportPath;
  std::string exportFormat;
};

std::string formatSpecText(int32_t width, int32_t height, int32_t bitDepth, const std::string& fps);
std::string batchText(const OdrinBatchParams& params);

// Write the files and return their paths ("spec_<uuid>.txt" and
// "batch_<uuid>.txt" in the temporary folder). Throw when the temporary
// folder cannot be had or a file cannot be written whole.
std::filesystem::path writeFormatSpec(int32_t width, int32_t height, int32_t bitDepth, const std::string& fps);
std::filesystem::path writeBatchFile(const OdrinBatchParams& params);

// A new random (version 4) UUID in its 36-character lower-case form.
std::string randomUuid();

}  // namespace vorlan::odrin
