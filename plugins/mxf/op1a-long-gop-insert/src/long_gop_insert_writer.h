// The OP1a long-GOP insert writer: replaces whole GOPs of an existing MPEG-2
// long-GOP (XDCAM) OP1a file in place. The new coded frames arrive in coded
// order, one per target frame, and are kept until the end of the stream;
// then they are packed one after the other into the bytes of the content
// packages they replace (each package keeping the target's system item,
// sound and data elements and KAG alignment, a fill item closing the gap to
// the next untouched package), and the index entries of the replaced edit
// units are rewritten from the MPEG-2 picture analysis. The insert must
// begin at a GOP of the target with a closed GOP and end where a target GOP
// begins (or at the end); an open GOP behind the insert gets the broken_link
// flag in its GOP header, as its leading pictures lost their references. New
// frames that do not fit the old bytes, or any failure, leave the file as it
// was. An insert of sound or ancillary data alone leaves every picture and
// the index as they are: it is the insert writer of intra files that
// rewrites those elements in place, frame by frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "op1a_reader.h"
#include "trv/file_info.h"
#include "trv/glue/chain_filter.h"
#include "trv/logger.h"
#include "vorlan/mxf/file.h"

namespace vorlan::op1axdcam {

class LongGopInsertWriter final : public trv::ChainFilter {
 public:
  LongGopInsertWriter();
  const char* getName() override { return "op1a insert writer"; }
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus getProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

  bool open(const wchar_t* path);

 protected:
  ~LongGopInsertWriter() override;
  void takeProperty(const TRVProperty& record) override;

 private:
  TRVStatus rewrite();
  // The writer of sound and data elements, made at the first sample of an
  // insert without pictures and given every property this writer took.
  TRVStatus openElementWriter();
  void log(int32_t level, const std::string& text);

  std::filesystem::path path_;
  op1a::Op1aReader core_;
  std::unique_ptr<mxf::File> file_;
  TRVFileInfo* info_ = nullptr;
  TRVLogger* logger_ = nullptr;
  std::vector<std::vector<uint8_t>> frames_;
  int32_t insertType_ = 0;
  int64_t position_ = -1;
  bool failed_ = false;
  std::vector<TRVProperty> properties_;
  TRVFilter* elementWriter_ = nullptr;
};

}  // namespace vorlan::op1axdcam
