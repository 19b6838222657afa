#include "audio_reorder.h"

#include <algorithm>

#include "trv/status.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/klv.h"

namespace vorlan::op1aedit {

namespace {

using mxf::MetadataSet;

std::vector<int32_t> inverseOf(const std::vector<int32_t>& order) {
  std::vector<int32_t> inverse(order.size());
  for (size_t k = 0; k < order.size(); ++k) inverse[size_t(order[k])] = int32_t(k);
  return inverse;
}

// The list item with the entries of moved (in their order) placed at the
// places of the entries given by order.
void reorderList(MetadataSet& owner, const char* item, const std::vector<MetadataSet*>& moved,
                 const std::vector<int32_t>& order) {
  std::vector<MetadataSet*> list = owner.getRefArray(item);
  std::vector<size_t> places;
  for (MetadataSet* m : moved) {
    const auto it = std::find(list.begin(), list.end(), m);
    if (it == list.end()) throw mxf::Error(std::string("a sound entry is missing from ") + item);
    places.push_back(size_t(it - list.begin()));
  }
  std::vector<MetadataSet*> out = list;
  for (size_t k = 0; k < moved.size(); ++k) out[places[size_t(order[k])]] = moved[k];
  owner.remove(item);
  for (MetadataSet* s : out) owner.appendRef(item, *s);
}

}  // namespace

bool isPermutation(const std::vector<int32_t>& order) {
  std::vector<bool> seen(order.size(), false);
  for (int32_t v : order) {
    if (v < 0 || size_t(v) >= order.size() || seen[size_t(v)]) return false;
    seen[size_t(v)] = true;
  }
  return true;
}

void reorderHeaderTracks(const SoundTracks& t, const std::vector<int32_t>& order) {
  if (t.material.size() != order.size() || t.file.size() != order.size() || !t.materialPackage || !t.filePackage)
    throw mxf::Error("the packages' sound tracks do not match");
  std::vector<uint64_t> numbers;
  for (MetadataSet* track : t.file) numbers.push_back(track->getUInt("EssenceTrackNumber"));
  reorderList(*t.materialPackage, "PackageTracks", t.material, order);
  reorderList(*t.filePackage, "PackageTracks", t.file, order);
  for (size_t k = 0; k < order.size(); ++k) t.file[k]->setUInt("EssenceTrackNumber", numbers[size_t(order[k])]);
  if (t.multipleDescriptor == nullptr) return;
  std::vector<MetadataSet*> sound;
  for (MetadataSet* d : t.multipleDescriptor->getRefArray("FileDescriptors"))
    if (d != nullptr && d->isA("SoundDescriptor")) sound.push_back(d);
  if (sound.size() == order.size()) reorderList(*t.multipleDescriptor, "FileDescriptors", sound, order);
}

EssenceReorder::EssenceReorder(const std::filesystem::path& path, const std::vector<MetadataSet*>& fileTracks) {
  opened_ = core_.open(path);
  if (!opened_) return;
  for (MetadataSet* track : fileTracks) {
    const uint32_t id = static_cast<uint32_t>(track->getUInt("TrackID"));
    uint32_t found = UINT32_MAX;
    for (uint32_t i = 0; i < core_.soundElementCount(); ++i)
      if (core_.soundTrackId(int32_t(i)) == id) found = i;
    coreIndex_.push_back(found);
  }
}

TRVStatus EssenceReorder::check(mxf::File& file) {
  if (!opened_ || coreIndex_.empty()) return kStatusNotSupportedByWrapping;
  for (uint32_t i : coreIndex_)
    if (i == UINT32_MAX) return kStatusNotSupportedByWrapping;
  for (uint32_t f = 0; f < core_.duration(); ++f) {
    uint64_t length = 0;
    for (size_t m = 0; m < coreIndex_.size(); ++m) {
      const int64_t at = core_.soundElementOffset(f, coreIndex_[m]);
      if (at < 0) return kStatusNotSupportedByWrapping;
      file.seek(uint64_t(at));
      const mxf::KlvHeader klv = mxf::readKlvHeader(file);
      if (m > 0 && klv.length != length) return kStatusNotSupportedByWrapping;
      length = klv.length;
    }
    if (length > op1a::kMaxElementBytes) return kStatusNotSupportedByWrapping;
  }
  return kStatusOk;
}

void EssenceReorder::permuteFrame(mxf::File& file, uint32_t f, const std::vector<int32_t>& from) {
  std::vector<mxf::KlvHeader> klvs;
  std::vector<std::vector<uint8_t>> values;
  for (uint32_t i : coreIndex_) {
    const int64_t at = core_.soundElementOffset(f, i);
    if (at < 0) throw mxf::Error("a sound element is missing");
    file.seek(uint64_t(at));
    klvs.push_back(mxf::readKlvHeader(file));
    values.push_back(mxf::readKlvValue(file, klvs.back(), op1a::kMaxElementBytes));
  }
  for (size_t m = 0; m < klvs.size(); ++m)
    if (values[size_t(from[m])].size() != klvs[m].length) throw mxf::Error("sound elements of different sizes");
  try {
    for (size_t m = 0; m < klvs.size(); ++m) {
      file.seek(klvs[m].valueOffset());
      file.write(values[size_t(from[m])].data(), values[size_t(from[m])].size());
    }
    file.flush();
  } catch (const mxf::Error&) {
    // The frame as it was, then the failure.
    for (size_t m = 0; m < klvs.size(); ++m) {
      file.seek(klvs[m].valueOffset());
      file.write(values[m].data(), values[m].size());
    }
    file.flush();
    throw;
  }
}

void EssenceReorder::apply(mxf::File& file, const std::vector<int32_t>& order) {
  // Element m takes the audio of the track that moves to it.
  const std::vector<int32_t> inverse = inverseOf(order);
  uint32_t done = 0;
  try {
    for (; done < core_.duration(); ++done) permuteFrame(file, done, inverse);
  } catch (const mxf::Error&) {
    for (uint32_t f = 0; f < done; ++f) permuteFrame(file, f, order);
    file.flush();
    throw;
  }
}

void EssenceReorder::undo(mxf::File& file, const std::vector<int32_t>& order) {
  for (uint32_t f = 0; f < core_.duration(); ++f) permuteFrame(file, f, order);
  file.flush();
}

}  // namespace vorlan::op1aedit
