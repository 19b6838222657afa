// The OP1a metadata editor: takes new picture-descriptor values, sound track
// names, channel labels and languages as property records and, on the first
// sample, writes the file's header metadata back over its old place. The
// edit is measured first and refused, with nothing written, when the new
// header metadata does not fit or a value could not be set.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "audio_reorder.h"
#include "descriptor_edits.h"
#include "mca_labels.h"
#include "trv/file_info.h"
#include "trv/glue/chain_filter.h"
#include "trv/logger.h"
#include "vorlan/mxf/in_place_header.h"

namespace vorlan::op1aedit {


class Op1aMetadataEditor final : public trv::ChainFilter {
 public:
  Op1aMetadataEditor();
  const char* getName() override { return "op1a metadata editor"; }
  // A null sample asks whether the edit can be made: 0, 5, 14 or 18.
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t flag, int32_t status) override;

  // Reads the file's header metadata; false when the file is no OP1a file
  // this editor can change.
  bool open(const wchar_t* path);

 protected:
  ~Op1aMetadataEditor() override;
  void takeProperty(const TRVProperty& record) override;

 private:
  // process without a frame, or for the first one (the edits are written).
  __attribute__((noinline)) TRVStatus applyFirst(TRVSample* sample);
  void findPackages();
  // Brings the in-memory model up to date with the requests (labels, order).
  void prepare();
  TRVStatus checkFit();
  TRVStatus apply();
  // Takes a written edit back, after a run that failed behind it.
  void putBack();
  PictureFacts facts() const;

  bool reorderRequested() const;

  std::filesystem::path path_;
  std::unique_ptr<mxf::InPlaceHeader> header_;
  std::unique_ptr<EssenceReorder> essence_;
  SoundTracks sound_;
  TRVFileInfo* info_ = nullptr;
  TRVLogger* logger_ = nullptr;
  bool pending_ = true;
  bool applied_ = false;  // the edit is written and can still be put back
  bool renamedBehind_ = false;  // a restripe entry renamed the clip since the open
  TRVStatus refused_ = kStatusOk;  // a value that could not be set refuses the edit

  mxf::MetadataSet* pictureDescriptor_ = nullptr;
  mxf::MetadataSet* dppFramework_ = nullptr;
  std::vector<mxf::MetadataSet*> materialAudio_;  // the material package's sound tracks
  std::vector<mxf::MetadataSet*> fileAudio_;      // the file packages' sound tracks
  std::vector<mxf::MetadataSet*> soundDescriptors_;
  LabelRequests labels_;
  std::vector<int32_t> order_;  // new position of each sound track
};

}  // namespace vorlan::op1aedit
