#pragma once
// The base of every job worker of the workflow server.
//
// A contract's jobs form a directed acyclic graph: each worker holds three
// lists of children ("next", "nextUnsuccess", "nextAfterFail"), a parameter
// map that the contract runner seeds and that the jobs before it extend, and
// a status line. A finished job routes its result with processResult: code 0
// runs the "next" children, 1000 the "nextUnsuccess" children and every other
// code the "nextAfterFail" children, each on the calling thread, depth first.
//
// Threads: run, processResult and the routing run on the contract's thread;
// stop, setState, collectReport, notifyOwner, statusLine and exitCode may be
// called from other threads (a cancel request, a status query) while the
// tree runs. The parameter map and the status line are guarded by the
// worker's own lock; the exit code is atomic. The child lists are built
// before the first run and not changed afterwards.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace Poco::JSON {
class Object;
}

namespace vorlan::server {

// One parameter: a 32-bit integer or a text; a new value is the integer 0.
using WorkerParamValue = std::variant<int32_t, std::string>;
using WorkerParams = std::map<std::string, WorkerParamValue>;

// What a finished job hands to its children (each member becomes a
// parameter of every child) and the contract report (job id → ReportEntry):
// both are JSON objects.
using JobResult = Poco::JSON::Object;
using ContractReport = Poco::JSON::Object;

// The result code a job carries when the server killed its tool on cancel.
// A stopped job is not a success: it routes nothing further.
inline constexpr int32_t kExitStoppedByCancel = 5024;  // "aborted by the user"

// The state that setState passes down the tree when the contract ends.
inline constexpr int32_t kStateEnding = 1;
// The state passed down before a (re)started run: a stop of an earlier run
// no longer holds, and every worker is back at the start of a run (see
// clearLastRun), so the new run's status, progress and report count only
// its own jobs.
inline constexpr int32_t kStateProcessing = 2;

class IJobWorker {
 public:
  IJobWorker(const IJobWorker&) = delete;
  IJobWorker& operator=(const IJobWorker&) = delete;
  virtual ~IJobWorker();

  // Runs the job to its end, including the children its result routes to.
  virtual void run() = 0;
  // The job's result code (a ToolExitCode); -1 until the job has ended
  // (some workers start elsewhere, see each worker).
  virtual int32_t exitCode() const;
  // A failure code (above 0, other than the negative answer 1000) of this
  // job in the contract's run, or 0 when none of its runs failed: a job runs
  // once for each file routed to it, and a later file's success must not
  // hide an earlier file's failure from the contract's status. A cancel's
  // code stands only while nothing else failed.
  int32_t runFailure() const { return runFailure_.load(); }
  // A result text; empty for most workers.
  virtual std::string result() const;
  // Kills the job's running tool; nothing for workers that start none.
  virtual void stop() = 0;
  // Passes the state to the children (next, nextUnsuccess, nextAfterFail);
  // kStateProcessing first calls clearLastRun. Every override calls this one.
  virtual void setState(int32_t state);
  // This worker alone (not its children) back at the start of a run: the
  // exit code at its starting value and the record of the last run kept for
  // the contract report emptied (clearRunRecord). Only between runs: the
  // runner calls it on every worker before a run shows "processing".
  void clearLastRun();
  // Files this job's statistics in the report, then forwardReport.
  virtual void collectReport(ContractReport& report);

  // Linking (the runner, before the first run). A child stands at most once
  // in one list; the lists never own their children.
  void addNext(IJobWorker* child);
  void addNextUnsuccess(IJobWorker* child);
  void addNextAfterFail(IJobWorker* child);

  // Stores the value here and in every descendant (next, then
  // nextAfterFail, then nextUnsuccess).
  void setParam(const std::string& key, const WorkerParamValue& value);
  // Stores the value in this worker only: for a value that every worker of
  // the tree gets (the runner's seeds), where setParam on each would reach
  // the lower jobs once per job above them.
  void setOwnParam(const std::string& key, const WorkerParamValue& value) { storeParam(key, value); }

  // Routes a finished job's result to one child list (see the file head).
  // Each member of `result` becomes a parameter of the child: numbers and
  // booleans as int (fractions cut toward zero; outside 32 bits fails),
  // texts as text, objects and arrays as their compact JSON text. When a
  // member cannot be converted the child gets "value" (the whole result as
  // compact JSON) and runs; an exception from a child's run is logged and
  // the next child runs. Either way "processResult exception " and the
  // exception's text are logged.
  void processResult(int32_t code, const JobResult& result);

  // collectReport on every child (next, nextUnsuccess, nextAfterFail).
  void forwardReport(ContractReport& report);

  // One message to the contract's owner (path "log", "progress",
  // "finished", "report"). Nothing happens without the parameters
  // "ownerIp" and "ownerPort". Never fails because of the owner.
  void notifyOwner(const std::string& path, const std::string& message);

  std::string statusLine() const;
  void setStatusLine(const std::string& line);

  // Parameter reads, under the worker's lock.
  bool hasParam(const std::string& key) const;
  // The text of a parameter; a missing key is stored as the integer 0 and,
  // like an integer value, raises std::bad_variant_access.
  std::string paramText(const std::string& key);
  // True when the parameter exists and holds a non-empty text.
  bool hasTextParam(const std::string& key) const;
  WorkerParams params() const;

  const std::vector<IJobWorker*>& next() const { return next_; }
  const std::vector<IJobWorker*>& nextUnsuccess() const { return nextUnsuccess_; }
  const std::vector<IJobWorker*>& nextAfterFail() const { return nextAfterFail_; }

 protected:
  explicit IJobWorker(int32_t initialExitCode = -1);

  void setExitCode(int32_t code);
  // Empties what the worker keeps of its runs for the contract report (file
  // lists, counts); nothing in the base. Called by clearLastRun, so never
  // while a run of the worker is under way; an override calls its base's.
  virtual void clearRunRecord();
  // The children of one list run with the result's members as parameters,
  // as processResult runs the list it picks: a child whose run fails is
  // that child's failure, and the children after it still run.
  void runChildren(const std::vector<IJobWorker*>& children, const JobResult& result);
  // A run that failed before its tool gave a result (a missing setting, a
  // tool that cannot be started): the exit code becomes kExitFailed, which
  // the contract's status counts, unless a failure code is stored already,
  // and the owner gets a "log" message with the failure's text.
  void recordFailure(const std::string& text);

 private:
  const std::vector<IJobWorker*>& listFor(int32_t code) const;
  void storeParam(const std::string& key, const WorkerParamValue& value);

  std::vector<IJobWorker*> next_;
  std::vector<IJobWorker*> nextUnsuccess_;
  std::vector<IJobWorker*> nextAfterFail_;
  mutable std::mutex dataMutex_;  // params_ and statusLine_
  WorkerParams params_;
  std::string statusLine_;
  const int32_t initialExitCode_;
  std::atomic<int32_t> exitCode_;
  std::atomic<int32_t> runFailure_{0};
};

// Adds one ReportEntry under `key`; a second entry under the same key joins
// "success" and "failed" with ", " and adds the counts.
void mergeReportEntry(ContractReport& report, const Poco::JSON::Object& entry, const std::string& key);

// Owner "log" messages are HTML, and the owner shows them as such: every
// text from outside (a file name, a path, an error text, the contract's log
// prefix) enters them through htmlEscape, which writes &, <, >, " and ' as
// character references, so it is shown as it is and never read as markup.
std::string htmlEscape(const std::string& text);

// "<b>" text "</b>" and <font color="c">text</font>, the text escaped.
std::string htmlBold(const std::string& text);
std::string htmlColor(const std::string& text, const std::string& color);

}  // namespace vorlan::server
