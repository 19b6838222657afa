// The API document page under /docs/: an interactive page that shows the
// document "doc.json" of the working folder.
#include <fstream>
#include <sstream>

#include "front_end.h"
#include "node_log.h"

namespace vorlan::node {
namespace {

// The script asks for the document relative to the page's own address, so that request comes back
// to docPage. Each path and method becomes one collapsed entry, filled through textContent so that
// markup in the document shows as plain text. A closing parenthesis followed by a double quote
// would end this literal early.
constexpr const char* kPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>vnode API</title>
<style>body{font-family:sans-serif;margin:2em}details{margin:.3em 0}pre{background:#f4f4f4;padding:.5em}</style>
</head><body><h1 id="title">vnode API</h1><div id="paths"></div>
<script>
fetch('doc.json').then(r => r.json()).then(doc => {
  if (doc.info && doc.info.title) document.getElementById('title').textContent = doc.info.title;
  const root = document.getElementById('paths');
  for (const [path, ops] of Object.entries(doc.paths || {})) {
    for (const [method, op] of Object.entries(ops)) {
      const d = document.createElement('details');
      const s = document.createElement('summary');
      s.textContent = method.toUpperCase() + ' ' + path + (op.summary ? ' - ' + op.summary : '');
      const p = document.createElement('pre');
      p.textContent = JSON.stringify(op, null, 2);
      d.append(s, p);
      root.append(d);
    }
  }
}).catch(e => { document.getElementById('paths').textContent = 'no API document: ' + e; });
</script></body></html>
)";

// ReadDoc: the document, read again on every request.
std::string readDoc() {
  std::ifstream in("doc.json", std::ios::binary);
  if (!in) {
    // The failure is only logged: docPage sends the empty text without changing the status, and
    // the page's script then shows its error line because empty text is not JSON.
    NODE_LOG("can not parse response", "open doc.json: cannot read the file");
    return "";
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

Reply docPage(const Request& request) {
  Reply reply;
  // The route matches "/docs/" as a prefix, so the path is at least that long and substr cannot
  // throw.
  const std::string name = request.path.substr(std::string("/docs/").size());
  if (name.empty()) {
    reply.status = 301;
    reply.headers.emplace_back("Location", "/docs/index.html");
  } else if (name == "index.html") {
    reply.contentType = "text/html; charset=utf-8";
    reply.body = kPage;
  } else if (name == "doc.json") {
    reply.contentType = "application/json";
    reply.body = readDoc();
  } else {
    // Names are compared with the two above and never used to open a file, so other files of the
    // folder cannot be fetched here.
    reply.status = 404;
    reply.contentType = "text/plain; charset=utf-8";
    reply.body = "404 page not found\n";
  }
  return reply;
}

}  // namespace vorlan::node
