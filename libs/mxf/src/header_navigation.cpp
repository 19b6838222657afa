#include "vorlan/mxf/header_navigation.h"

namespace vorlan::mxf {

std::vector<MetadataSet*> referencedSets(const MetadataSet& set, const char* item) {
  std::vector<MetadataSet*> out;
  if (set.has(item))
    for (MetadataSet* s : set.getRefArray(item))
      if (s != nullptr) out.push_back(s);
  return out;
}

MetadataSet* contentStorage(HeaderMetadata& header) {
  MetadataSet* preface = header.preface();
  return preface && preface->has("ContentStorageObject") ? preface->getRef("ContentStorageObject") : nullptr;
}

std::vector<MetadataSet*> contentPackages(HeaderMetadata& header) {
  MetadataSet* storage = contentStorage(header);
  return storage ? referencedSets(*storage, "Packages") : std::vector<MetadataSet*>{};
}

}  // namespace vorlan::mxf
