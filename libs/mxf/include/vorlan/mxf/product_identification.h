#pragma once
// The Identification this system writes into the files it makes or changes:
// company, product name and version, the product's fixed identifier and the
// platform text.
#include <string>

#include "vorlan/mxf/header_metadata.h"
#include "vorlan/mxf/types.h"
#include "vorlan/mxf/ul.h"

namespace vorlan::mxf {

inline constexpr int kProductMajor = 1;
inline constexpr int kProductMinor = 801;
// "fennotools 1.801".
const std::string& productName();
// The product's identifier, the same in every file.
const UL& productUid();

// Fills an Identification set: generation, date, company, product, versions
// and platform.
void fillProductIdentification(MetadataSet& identification, const Uuid& generation, const Timestamp& when);

}  // namespace vorlan::mxf
