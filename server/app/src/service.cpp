#include "service.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/ThreadPool.h>

#include <csignal>
#include <filesystem>
#include <memory>

#include "vorlan/server/core/scheduler.h"
#include "vorlan/server/core/scheduler_bridge.h"
#include "vorlan/server/core/service_config.h"
#include "vorlan/server/core/service_factory.h"
#include "vorlan/server/jobs/core_loader_worker.h"
#include "vorlan/server/log/log_channel.h"
#include "vorlan/server/log/service_log.h"
#include "vorlan/server/net/bounded_http_server.h"

namespace vorlan::server {
namespace {

constexpr int kBacklog = 64;
// How long shut-down waits for running contracts to unwind after their
// cancel; past it the objects they use are kept until the process ends.
constexpr std::chrono::seconds kShutdownWait{20};

// The termination signals stay blocked in every thread, so that only the
// termination wait receives them (threads inherit the mask; tools get a
// clean one when they are started).
void blockTerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGQUIT}) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// The objects of one run, released in the fixed order: the core-loader
// worker, the HTTP server, the socket, the configuration, the bridge, the
// scheduler (which joins the queue thread).
struct RunningService {
  std::unique_ptr<Scheduler> scheduler;
  std::unique_ptr<SchedulerBridge> bridge;
  std::unique_ptr<ServiceConfig> config;
  std::unique_ptr<Poco::Net::ServerSocket> socket;
  std::unique_ptr<BoundedHttpServer> http;
  std::unique_ptr<CoreLoaderWorker> coreLoader;

  // Before the bridge and the scheduler go, nothing may still use them:
  // running contracts are canceled and waited for, and the HTTP server's
  // connection threads finish the requests they were handling.
  ~RunningService() {
    coreLoader.reset();
    if (http) http->stop();
    const bool quiet = !bridge || bridge->shutdown(kShutdownWait);
    if (quiet && http) Poco::ThreadPool::defaultPool().joinAll();
    http.reset();
    socket.reset();
    config.reset();
    if (!quiet) {
      ServiceLog::instance().error("contracts still running at shut-down; their objects are kept");
      (void)bridge.release();
      (void)scheduler.release();
      return;
    }
    bridge.reset();
    scheduler.reset();
  }
};

}  // namespace

Service::Service() : launchFolder_(std::filesystem::current_path().string()) {}

int Service::main(const std::vector<std::string>&) {
  blockTerminationSignals();
  // The daemon mode of the framework changes to "/"; the tools resolve
  // against the folder the server was started in.
  if (config().getBool("application.runAsDaemon", false)) std::filesystem::current_path(launchFolder_);

  Poco::AutoPtr<Poco::Channel> channel = createLogChannel("service");
  try {
    logger().setChannel(channel);
    ServiceLog::instance().setLogger(&logger());
    ServiceLog& log = ServiceLog::instance();
    {
      RunningService service;
      service.scheduler = std::make_unique<Scheduler>();
      service.bridge = std::make_unique<SchedulerBridge>(*service.scheduler);
      service.scheduler->run();
      service.config = std::make_unique<ServiceConfig>();
      const uint16_t port = service.config->port();
      service.socket = std::make_unique<Poco::Net::ServerSocket>();
      service.socket->bind(Poco::Net::SocketAddress(Poco::Net::IPAddress(service.config->bindAddress()), port), true,
                           false);
      service.socket->listen(kBacklog);
      log.info("Service started on port " + std::to_string(port));
      Poco::Net::HTTPServerParams::Ptr params = service.config->httpServerParams();
      service.http = std::make_unique<BoundedHttpServer>(new ServiceFactory(service.bridge.get()), *service.socket,
                                                         params, service.config->requestTimeout());
      service.http->start();
      service.coreLoader = std::make_unique<CoreLoaderWorker>();
      service.coreLoader->run();
      log.info("waitForTerminationRequest");
      waitForTerminationRequest();
      log.info("Ctrl+C received");
      service.http->stop();
      log.info("Service stopped.");
    }
  } catch (const Poco::Exception& e) {
    logger().error(e.displayText());
  } catch (const std::exception& e) {
    logger().error(e.what());
  }
  channel->close();
  return EXIT_OK;
}

}  // namespace vorlan::server
