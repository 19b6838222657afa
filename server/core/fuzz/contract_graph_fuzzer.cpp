// Contract documents as a client posts them: registration's checks, then
// the runner's linking and its walks down the tree (parameters, state,
// report), with workers that start nothing.
#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "vorlan/server/core/contract_runner.h"
#include "vorlan/server/jobs/job_graph.h"
#include "vorlan/server/jobs/job_worker.h"

namespace {

// Overrides only run and stop, so the parameter, state and report walks exercise what IJobWorker
// itself implements.
class IdleWorker final : public vorlan::server::IJobWorker {
 public:
  void run() override {}
  void stop() override {}
};

// Workers must exist before buildChain, which throws for a job that has none.
void walk(const Poco::JSON::Object& document) {
  vorlan::server::checkJobGraph(document);
  vorlan::server::ContractRunner runner(document, [](const Poco::JSON::Object&) {
    return std::make_shared<IdleWorker>();
  });
  runner.createWorkers();
  const auto first = vorlan::server::leadingInt32Of(document.get("firstJobId"));
  // buildChain links children by raw pointer while the runner's map holds the workers, so the
  // runner must outlive every use of the tree.
  std::shared_ptr<vorlan::server::IJobWorker> tree = runner.buildChain(runner.getJob(first));
  // When no job has the first id, getJob gives an empty object and buildChain a null tree.
  if (!tree) return;
  tree->setParam("contractName", std::string("fuzz"));
  tree->setState(vorlan::server::kStateProcessing);
  tree->setState(vorlan::server::kStateEnding);
  vorlan::server::ContractReport report;
  tree->collectReport(report);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Refused input is an ordinary result: a top-level array makes extract throw a Poco exception,
  // which ends here.
  try {
    Poco::JSON::Parser parser;
    Poco::Dynamic::Var parsed = parser.parse(std::string(reinterpret_cast<const char*>(data), size));
    Poco::JSON::Object::Ptr document = parsed.extract<Poco::JSON::Object::Ptr>();
    if (document) walk(*document);
  } catch (const Poco::Exception&) {
  } catch (const std::exception&) {
  }
  return 0;
}
