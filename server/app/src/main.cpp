#include <Poco/Exception.h>

#include <iostream>

#include "service.h"

int main(int argc, char** argv) {
  try {
    vorlan::server::Service service;
    return service.run(argc, argv);
  } catch (const Poco::Exception& e) {
    std::cerr << e.displayText() << std::endl;
    return 70;
  }
}
