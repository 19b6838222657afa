#pragma once
// The server's workers send their JSON requests through the request unit
// that the server shares with the tools (vorlan/http/http_request.h).
#include "vorlan/http/http_request.h"

namespace vorlan::server {

using vorlan::http::HttpRequestData;
using vorlan::http::HttpResponseData;
using vorlan::http::kHttpTimeoutSeconds;
using vorlan::http::sendHttpRequest;
using vorlan::http::sendHttpsRequest;

}  // namespace vorlan::server
