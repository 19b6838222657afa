#include "edit_check.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "op1a_file_info.h"
#include "op1a_metadata_editor.h"
#include "trv/glue/lib_info.h"
#include "trv/glue/sample.h"
#include "trv/property_payloads.h"
#include "vorlan/mxf/in_place_header.h"
#include "vorlan/testsupport/run_program.h"

namespace vorlan::op1aedit::test {

EditResult runEdit(const fs::path& file, const std::function<void(TRVFilter&)>& records, TRVFilter* behind) {
  EditResult result;
  auto* info = new op1a::Op1aFileInfo();
  if (!info->open(file.wstring().c_str())) {
    info->release();
    throw std::runtime_error("no file info for " + file.string());
  }
  TRVFilter* editor = nullptr;
  result.open = trv::createOpenedObject<Op1aMetadataEditor>(
      &editor, file.wstring().c_str(), [](Op1aMetadataEditor& e, const wchar_t* p) { return e.open(p); });
  if (result.open != kStatusOk) {
    info->release();
    return result;
  }
  if (behind != nullptr) editor->append(behind);
  send(*editor, trv::prop::FileInfo{kPropFileInfo, info});
  records(*editor);
  result.check = editor->process(nullptr);
  TRVSample* sample = nullptr;
  trv::createSample(&sample, nullptr, nullptr, nullptr, nullptr, 0, 0, 1000, 0, 0);
  result.first = editor->process(sample);
  sample->release();
  editor->endOfStream(1, int32_t(result.first));
  editor->release();
  info->release();
  return result;
}

fs::path copyInto(const fs::path& fixture, const fs::path& folder, const std::string& name) {
  const fs::path out = folder / name;
  fs::copy_file(fixture, out, fs::copy_options::overwrite_existing);
  return out;
}

std::vector<uint8_t> fileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<uint64_t> changedOffsets(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
  if (before.size() != after.size()) throw std::runtime_error("the file changed size");
  std::vector<uint64_t> out;
  for (size_t i = 0; i < before.size(); ++i)
    if (before[i] != after[i]) out.push_back(i);
  return out;
}

std::pair<uint64_t, uint64_t> headerRegion(const fs::path& file) {
  mxf::InPlaceHeader header(file);
  return {header.start(), header.end()};
}

std::string mediainfo(const fs::path& file) {
  return vorlan::test::runProgram("/usr/bin/mediainfo", {"--Output=JSON", file.string()}).out;
}

}  // namespace vorlan::op1aedit::test
