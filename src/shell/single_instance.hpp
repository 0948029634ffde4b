#pragma once
// One running instance per user: the first process takes a name (an abstract local socket) and
// listens on it; a later launch hands its arguments and working folder to it and ends. Only a peer
// of the same user is heard. The listener runs on its own thread "single-instance".
//
//   auto claim = SingleInstance::claim("com.movrel.desktop", args, cwd);
//   if (claim && !*claim) return 0;                         // handed over to the running one
//   (*claim)->listen([&](auto args, auto cwd) { shell.second_launch(args, cwd); });
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/shell.hpp"

namespace movrel_desktop_lib::shell {

class SingleInstance {
 public:
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // The instance (the first one), or null after handing `args` and `cwd` to the running one.
  static Result<std::unique_ptr<SingleInstance>> claim(std::string_view app_id, const std::vector<std::string>& args,
                                                       const std::string& cwd);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Starts hearing later launches; `handler` runs on the listener thread.
  void listen(Handler handler);

 private:
  SingleInstance(int listen_fd, int stop_fd) : listen_fd_(listen_fd), stop_fd_(stop_fd) {}
  void serve(const Handler& handler);

  int listen_fd_;
  int stop_fd_;  // an eventfd that ends the listener
  std::jthread thread_;
};

}  // namespace movrel_desktop_lib::shell
