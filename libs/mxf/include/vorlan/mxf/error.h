#pragma once
// The one error idiom of the MXF library: malformed, truncated or unreadable
// input raises mxf::Error. Code above the library (plug-ins, the engine)
// catches it at its own boundary and turns it into a status.
#include <stdexcept>
#include <string>

namespace vorlan::mxf {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vorlan::mxf
