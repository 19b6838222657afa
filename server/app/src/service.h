#pragma once
// The workflow server's application: brings the server's objects up in a
// fixed order, serves until a termination request and takes them down.
#include <string>

#include <Poco/Util/ServerApplication.h>

namespace vorlan::server {

class Service : public Poco::Util::ServerApplication {
 public:
  Service();

 protected:
  int main(const std::vector<std::string>& args) override;

 private:
  std::string launchFolder_;  // the working folder the tools' "plugins" path resolves against
};

}  // namespace vorlan::server
