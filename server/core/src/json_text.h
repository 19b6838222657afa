#pragma once
// Text forms of JSON values that the contract code reads and logs.
#include <cstdint>
#include <optional>
#include <string>

#include <Poco/Dynamic/Var.h>

#include "vorlan/server/jobs/job_graph.h"

namespace vorlan::server {

// A JSON document as it may be logged: every member, at any depth, whose
// name is a credential name holds the mask instead of its value. Text that
// is not JSON is not logged, only its size.
std::string maskedJsonText(const std::string& text);

}  // namespace vorlan::server
