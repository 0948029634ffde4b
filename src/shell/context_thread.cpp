#include "shell/context_thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "base/error.hpp"
#include "base/thread.hpp"

namespace movrel_desktop_lib::shell {

namespace detail {

namespace {
struct Job {
  const std::function<void()>* build;
  std::optional<std::string> failure;
};

void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  base::set_current_thread_name("shell-context");
  try {
    (*job->build)();
  } catch (...) {
    job->failure = base::current_exception_text();
  }
  return nullptr;
}
}  // namespace

std::optional<std::string> run_on_context_thread(const std::function<void()>& build, std::size_t stack) {
  Job job{&build, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t thread;
  const bool started =
      pthread_attr_setstacksize(&attr, stack) == 0 && pthread_create(&thread, &attr, run_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) base::fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return job.failure;
}

void context_failed(const std::string& why) {
  std::fprintf(stderr, "creating the generated shell context panicked: %s\n", why.c_str());
  std::fflush(stderr);
  std::exit(101);
}

}  // namespace detail

shell_config::ShellContext build_context(web_assets::EmbeddedAssets assets) {
  std::optional<shell_config::ShellContext> context;
  const std::function<void()> build = [&] { context.emplace(shell_config::create_context(std::move(assets))); };
  if (auto failure = detail::run_on_context_thread(build, kContextStack)) detail::context_failed(*failure);
  return std::move(*context);
}

}  // namespace movrel_desktop_lib::shell
