#pragma once
// The object key of an upload: the source's path below the root, compared
// element by element (after "." and ".." are resolved), joined by "/". An
// empty root takes the whole source, without its leading "/". A source that
// does not lie below the root has no key.
#include <optional>
#include <string>

namespace vorlan::s3 {

std::optional<std::string> objectKey(const std::string& source, const std::string& root);

}  // namespace vorlan::s3
