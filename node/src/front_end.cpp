#include "front_end.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/HTTPStream.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <algorithm>
#include <chrono>
#include <csignal>

#include "http_client.h"
#include "json_text.h"
#include "node_log.h"
#include "vorlan/common/json_text.h"
#include "vorlan/http/chunked_body.h"
#include "vorlan/server/log/log_channel.h"
#include "vorlan/server/net/bounded_http_server.h"

namespace vorlan::node {
namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

constexpr const char* kAllowedMethods[] = {"GET", "POST", "PUT", "DELETE", "OPTIONS"};
constexpr const char* kAllowedHeaders[] = {"accept", "authorization", "content-type", "x-csrf-token"};

bool methodAllowed(const std::string& method) {
  return std::any_of(std::begin(kAllowedMethods), std::end(kAllowedMethods),
                     [&](const char* m) { return method == m; });
}

// The requested headers when every one is allowed; nullopt otherwise.
std::optional<std::string> allowedRequestHeaders(const std::string& requested) {
  std::string out;
  size_t at = 0;
  while (at <= requested.size()) {
    const size_t comma = std::min(requested.find(',', at), requested.size());
    std::string name = requested.substr(at, comma - at);
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    if (!name.empty()) {
      if (std::none_of(std::begin(kAllowedHeaders), std::end(kAllowedHeaders),
                       [&](const char* h) { return lower(name) == h; }))
        return std::nullopt;
      out += (out.empty() ? "" : ", ") + name;
    }
    at = comma + 1;
  }
  return out;
}

Reply preflight(const Config& conf, const Request& request) {
  Reply reply;
  reply.status = 200;
  const std::string origin = request.header("origin");
  const std::string method = request.header("access-control-request-method");
  const auto headers = allowedRequestHeaders(request.header("access-control-request-headers"));
  reply.headers.emplace_back("Vary", "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
  if (!originAllowed(conf.allowedOrigins, origin) || !methodAllowed(method) || !headers) return reply;
  reply.headers.emplace_back("Access-Control-Allow-Origin", origin);
  reply.headers.emplace_back("Access-Control-Allow-Methods", method);
  if (!headers->empty()) reply.headers.emplace_back("Access-Control-Allow-Headers", *headers);
  reply.headers.emplace_back("Access-Control-Allow-Credentials", "true");
  reply.headers.emplace_back("Access-Control-Max-Age", "300");
  return reply;
}

// Bodies of the owner callbacks.
struct OwnerMessage {
  std::string uuid;
  int64_t contractId = 0;
  std::string result;
};

OwnerMessage decodeOwnerMessage(const Poco::Dynamic::Var& value) {
  const auto object = asObject(value, "message");
  OwnerMessage m;
  readString(*object, "UUID", m.uuid);
  readInteger(*object, "contractId", m.contractId);
  readString(*object, "result", m.result);
  return m;
}

int64_t decodeContractId(const Poco::Dynamic::Var& value) {
  int64_t id = 0;
  readInteger(*asObject(value, "payload"), "contractId", id);
  return id;
}

// readJSON: the bounded body holding exactly one value.
Poco::Dynamic::Var readJson(const Request& request) {
  if (request.bodyTooLarge || request.body.size() > kJsonBodyLimit) throw std::runtime_error("request body too large");
  return parseSingleValue(request.body);
}

Reply parseFailure(const char* logText, const std::exception& e) {
  NODE_LOG(logText, e.what());
  return messageReply(400, e.what());
}

class RequestHandler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit RequestHandler(const FrontEnd& frontEnd) : frontEnd_(frontEnd) {}
  void handleRequest(Poco::Net::HTTPServerRequest& in, Poco::Net::HTTPServerResponse& out) override {
    Request request;
    request.method = in.getMethod();
    request.target = in.getURI();
    request.version = in.getVersion();
    try {
      request.path = Poco::URI(in.getURI()).getPath();
    } catch (const Poco::Exception&) {
      request.badTarget = true;  // "/status/%zz": answered 400
    }
    request.client = in.clientAddress().toString();
    for (const auto& [name, value] : in) request.headers.emplace(lower(name), value);
    if (in.getExpectContinue()) out.sendContinue();
    // The library's chunked stream ends quietly wherever the bytes stop:
    // chunks are read from the connection's own bytes, so that a body cut
    // before its last chunk is told from a whole one.
    auto* served = in.getChunkedTransferEncoding() ? dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&in) : nullptr;
    if (served != nullptr) {
      Poco::Net::HTTPInputStream raw(served->session());
      try {
        request.bodyTooLarge = !http::readChunkedBody(raw, kMaxBodyBytes, request.body);
      } catch (const Poco::Net::MessageException&) {
        request.bodyCutShort = true;
      }
      if (request.bodyTooLarge || request.bodyCutShort) request.body.clear();
    } else {
      std::istream& body = in.stream();
      const bool hasBody = in.getChunkedTransferEncoding() || (in.hasContentLength() && in.getContentLength64() > 0);
      char buffer[8192];
      while (hasBody && (body.read(buffer, sizeof buffer) || body.gcount() > 0)) {
        request.body.append(buffer, static_cast<size_t>(body.gcount()));
        if (request.body.size() > kMaxBodyBytes) {
          request.bodyTooLarge = true;
          request.body.clear();
          break;
        }
      }
    }
    if (!vorlan::server::requestBodyRead()) return;  // the connection ran out of time: nothing to act on
    // A client that closes its side before the length it announced reads as
    // the body's end: what came is part of a request, not one to act on (a
    // contract cut short would be forwarded or added as it came).
    if (!request.bodyTooLarge && !in.getChunkedTransferEncoding() && in.hasContentLength() &&
        static_cast<Poco::Int64>(request.body.size()) < in.getContentLength64()) {
      request.bodyCutShort = true;
      request.body.clear();
    }
    const Reply reply = frontEnd_.serve(request);
    out.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(reply.status));
    if (!reply.contentType.empty()) out.setContentType(reply.contentType);
    for (const auto& [name, value] : reply.headers) out.add(name, value);
    out.setContentLength(static_cast<std::streamsize>(reply.body.size()));
    if (request.bodyTooLarge || request.bodyCutShort) out.setKeepAlive(false);
    out.send() << reply.body;
  }

 private:
  const FrontEnd& frontEnd_;
};

class HandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit HandlerFactory(const FrontEnd& frontEnd) : frontEnd_(frontEnd) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new RequestHandler(frontEnd_);
  }

 private:
  const FrontEnd& frontEnd_;
};

}  // namespace

std::string Request::header(const std::string& lowerName) const {
  const auto it = headers.find(lowerName);
  return it == headers.end() ? "" : it->second;
}

bool originAllowed(const std::vector<std::string>& patterns, const std::string& origin) {
  for (const std::string& pattern : patterns) {
    const size_t star = pattern.find('*');
    if (star == std::string::npos) {
      if (lower(origin) == lower(pattern)) return true;
      continue;
    }
    const std::string head = lower(pattern.substr(0, star)), tail = lower(pattern.substr(star + 1));
    const std::string text = lower(origin);
    if (text.size() >= head.size() + tail.size() && text.rfind(head, 0) == 0 &&
        text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
      return true;
  }
  return false;
}

Reply messageReply(int status, const std::string& message) {
  Reply reply;
  reply.status = status;
  reply.contentType = "application/json";
  reply.body = "{\"message\":" + jsonQuote(message) + "}\n";
  return reply;
}

Reply okReply() {
  Reply reply;
  reply.body = "OK";
  return reply;
}

FrontEnd::FrontEnd(const Config& conf, bool multinode, ScenarioProcessor& processor)
    : conf_(conf), multinode_(multinode), processor_(processor) {
  addRoutes();
}

void FrontEnd::addRoutes() {
  ScenarioProcessor& p = processor_;
  routes_.push_back({"POST", "/processFile", false, [&p](const Request& r) {
    NODE_LOG("ProcessFile is called");
    std::string uuid, filename;
    double progress = 0;
    try {
      // A name's bytes that are no UTF-8 come as the servers write them
      // (udcXX escapes) and are read back to the very bytes.
      const auto object = asObject(parseFirstValue(withStrayBytesMarked(r.body)), "message");
      readString(*object, "UUID", uuid);
      readString(*object, "filename", filename);
      readNumber(*object, "progress", progress);
      uuid = restoredStrayBytes(uuid);
      filename = restoredStrayBytes(filename);
    } catch (const std::exception& e) {
      NODE_LOG("can not parse response", e.what());
      return Reply{};
    }
    NODE_LOG(uuid, filename, progress);
    p.process(uuid, filename, progress);
    return okReply();
  }});
  const auto relay = [&p](const char* logText, void (ScenarioProcessor::*post)(const std::string&, int64_t,
                                                                                const std::string&)) {
    return [&p, logText, post](const Request& r) {
      if (*logText) NODE_LOG(logText);
      OwnerMessage m;
      try {
        m = decodeOwnerMessage(parseFirstValue(r.body));
      } catch (const std::exception& e) {
        return parseFailure("can not parse response", e);
      }
      (p.*post)(m.uuid, m.contractId, m.result);
      return okReply();
    };
  };
  routes_.push_back({"POST", "/progress", false, relay("PostProgress", &ScenarioProcessor::postProgress)});
  routes_.push_back({"POST", "/log", false, relay("", &ScenarioProcessor::postLog)});
  routes_.push_back({"POST", "/file_count", false, [&p](const Request& r) {
    try {
      const OwnerMessage m = decodeOwnerMessage(parseFirstValue(r.body));
      int64_t count = 0;
      readInteger(*asObject(parseFirstValue(m.result), "file count"), "fileCount", count);
      p.setFileCount(m.contractId, count);
    } catch (const std::exception& e) {
      return parseFailure("can not parse response", e);
    }
    return Reply{};
  }});
  routes_.push_back({"POST", "/finished", false, [](const Request& r) {
    NODE_LOG("Finished");
    try {
      decodeOwnerMessage(readJson(r));
    } catch (const std::exception& e) {
      return parseFailure("can not parse response", e);
    }
    return okReply();
  }});
  routes_.push_back({"POST", "/report", false, [](const Request& r) {
    NODE_LOG("Report");
    NODE_LOG(r.body);
    try {
      decodeOwnerMessage(parseFirstValue(r.body));
    } catch (const std::exception& e) {
      return parseFailure("can not parse response", e);
    }
    return okReply();
  }});
  routes_.push_back({"GET", "/docs/", true, docPage});

  const Config& conf = conf_;
  const Handler forward = [&conf](const Request& r) { return forwardToServer(conf, r); };
  routes_.push_back({"GET", "/whereami", false, forward});
  routes_.push_back({"GET", "/status/", true, forward});
  routes_.push_back({"GET", "/file_info", false, forward});
  if (!multinode_) {
    for (const char* path : {"/cancel", "/start", "/add_contract"}) routes_.push_back({"POST", path, false, forward});
    return;
  }
  routes_.push_back({"POST", "/cancel", false, [&p](const Request& r) {
    int64_t id = 0;
    try {
      id = decodeContractId(readJson(r));
    } catch (const std::exception& e) {
      return parseFailure("can not parse scenario. reason:", e);
    }
    try {
      p.cancel(id);
    } catch (const std::exception& e) {
      return parseFailure("can not cancel scenario", e);
    }
    return messageReply(200, "OK");
  }});
  routes_.push_back({"POST", "/start", false, [&p](const Request& r) {
    int64_t id = 0;
    try {
      id = decodeContractId(parseFirstValue(r.body));
    } catch (const std::exception& e) {
      return parseFailure("can not parse scenario. reason:", e);
    }
    p.start(id);
    return messageReply(200, "OK");
  }});
  routes_.push_back({"POST", "/add_contract", false, [&p](const Request& r) {
    Scenario scenario;
    try {
      scenario = decodeScenario(r.body);
    } catch (const std::exception& e) {
      return parseFailure("can not parse scenario. reason:", e);
    }
    p.add(std::move(scenario));
    return messageReply(200, "OK");
  }});
}

Reply FrontEnd::route(const Request& request) const {
  if (request.bodyTooLarge) return messageReply(413, "request body too large");
  if (request.bodyCutShort) {
    NODE_LOG("request body cut short", request.method, request.target);
    return messageReply(400, "request body cut short");
  }
  bool pathKnown = false;
  for (const Route& r : routes_) {
    const bool matches = r.prefix ? request.path.rfind(r.path, 0) == 0 : request.path == r.path;
    if (!matches) continue;
    pathKnown = true;
    if (r.method == request.method) return r.handler(request);
  }
  Reply reply;
  reply.status = pathKnown ? 405 : 404;
  reply.contentType = "text/plain; charset=utf-8";
  reply.body = pathKnown ? "Method Not Allowed\n" : "404 page not found\n";
  return reply;
}

Reply FrontEnd::serve(const Request& request) const {
  const std::string origin = request.header("origin");
  if (request.method == "OPTIONS" && !request.header("access-control-request-method").empty())
    return preflight(conf_, request);
  // The heartbeat comes after the cross-origin layer and before the
  // routes and the request log.
  const bool heartbeat = (request.method == "GET" || request.method == "HEAD") && lower(request.path) == "/ping";
  const auto started = std::chrono::steady_clock::now();
  Reply reply;
  if (heartbeat) {
    reply.contentType = "text/plain";
    reply.body = ".";
  } else if (request.badTarget) {
    NODE_LOG("bad request target", request.target);
    reply = messageReply(400, "bad request target");
  } else {
    reply = route(request);
  }
  reply.headers.emplace_back("Vary", "Origin");
  if (originAllowed(conf_.allowedOrigins, origin)) {
    reply.headers.emplace_back("Access-Control-Allow-Origin", origin);
    reply.headers.emplace_back("Access-Control-Allow-Credentials", "true");
    reply.headers.emplace_back("Access-Control-Expose-Headers", "Link");
  }
  if (conf_.httpLogger && !heartbeat) {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    // The request line is the client's text: the console writer escapes its
    // terminal controls, on its own thread, so that a standard output that
    // nobody reads does not hold the request.
    vorlan::server::writeStandardOutputLine(
        "\"" + request.method + " " + request.target + " " + request.version + "\" from " +
        request.client + " - " + std::to_string(reply.status) + " " + std::to_string(reply.body.size()) + "B in " +
        std::to_string(micros) + "us");
  }
  return reply;
}

void FrontEnd::run(const std::function<void(uint16_t)>& bound) {
  // Termination signals are taken by this thread only.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  // Every interface; no shared port with a second node.
  Poco::Net::ServerSocket socket;
  socket.bind(Poco::Net::SocketAddress(conf_.port), true, false);
  socket.listen();
  bound(socket.address().port());
  auto* params = new Poco::Net::HTTPServerParams;
  params->setMaxThreads(64);
  params->setMaxQueued(256);
  vorlan::server::BoundedHttpServer server(new HandlerFactory(*this), socket, params, conf_.requestTimeout);
  server.start();
  int signal = 0;
  sigwait(&stopSignals, &signal);
  server.stop();
}

}  // namespace vorlan::node
