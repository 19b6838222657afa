#include "exception_text.h"

#include <Poco/Exception.h>

namespace vorlan::server {

std::string exceptionText(const std::exception& error) {
  if (auto* poco = dynamic_cast<const Poco::Exception*>(&error)) return poco->displayText();
  return error.what();
}

}  // namespace vorlan::server
