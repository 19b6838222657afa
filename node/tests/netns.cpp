// Every test of the node runs in a network namespace that holds only the
// loopback interface: the node picks its own address from the machine's
// interfaces, and so must find none to call back on but 127.0.0.1.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct LoopbackOnlyNetwork {
  LoopbackOnlyNetwork() {
    if (std::getenv("VORLAN_NODE_NETNS")) return;
    setenv("VORLAN_NODE_NETNS", "1", 1);
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (size_t at = 0; at < all.size();) {
      const size_t end = all.find('\0', at);
      args.push_back(all.substr(at, end - at));
      at = end == std::string::npos ? all.size() : end + 1;
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) std::abort();
    self[n] = '\0';
    std::vector<std::string> command = {"unshare", "-rn", "sh", "-c", "ip link set lo up && exec \"$0\" \"$@\"",
                                        self};
    command.insert(command.end(), args.begin() + (args.empty() ? 0 : 1), args.end());
    std::vector<char*> argv;
    for (std::string& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv("/usr/bin/unshare", argv.data());
    std::perror("cannot enter a network namespace (unshare -rn)");
    std::_Exit(1);
  }
};

const LoopbackOnlyNetwork enterNamespace;

}  // namespace
