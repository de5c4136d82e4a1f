#include "rtc/testing/phone_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

#include "core/errors.h"
#include "core/json.h"

extern char** environ;

namespace orvane::rtc::testing {

// What the reader thread and the loop share; the output is dropped when
// the process object goes away.
struct PhoneProcess::Shared {
  Loop* loop;
  std::mutex mutex;
  Output output;
};

PhoneProcess::PhoneProcess(Loop& loop, std::vector<std::string> argv, Output output)
    : shared_(std::make_shared<Shared>()) {
  // A phone that went away must not take the test with it.
  signal(SIGPIPE, SIG_IGN);
  shared_->loop = &loop;
  shared_->output = std::move(output);
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0) throw StateError("pipe failed");
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    throw StateError("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> arguments;
  for (auto& argument : argv) arguments.push_back(argument.data());
  arguments.push_back(nullptr);
  const int spawned = posix_spawnp(&pid_, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (spawned != 0) {
    close(in[1]);
    close(out[0]);
    pid_ = -1;
    throw StateError("Could not start " + argv[0]);
  }
  input_ = in[1];
  reader_ = std::thread([shared = shared_, fd = out[0]] {
    std::string pending;
    char buffer[65536];
    for (;;) {
      const auto n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        std::string text = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        shared->loop->post([shared, text = std::move(text)] {
          ValueMap line;
          try {
            const Value parsed = parseJson(text);
            if (!parsed.isMap()) throw FormatException("not a JSON object");
            line = parsed.asMap();
          } catch (const std::exception& error) {
            line = ValueMap{{"type", "error"}, {"message", "unreadable line from the phone: " + text.substr(0, 200)}};
          }
          Output output;
          {
            std::lock_guard lock(shared->mutex);
            output = shared->output;
          }
          if (output) output(line);
        });
      }
    }
    close(fd);
  });
}

PhoneProcess::~PhoneProcess() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->output = nullptr;
  }
  send(ValueMap{{"type", "quit"}});
  close(input_);
  int status = 0;
  bool exited = false;
  for (int waited = 0; waited < 100 && !exited; ++waited) {
    exited = waitpid(pid_, &status, WNOHANG) == pid_;
    if (!exited) usleep(50'000);
  }
  if (!exited) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  reader_.join();
}

void PhoneProcess::send(const ValueMap& line) {
  const std::string text = toJson(Value(line)) + "\n";
  std::size_t written = 0;
  while (written < text.size()) {
    const auto n = write(input_, text.data() + written, text.size() - written);
    if (n <= 0) return;  // The phone is gone; what it says next tells.
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace orvane::rtc::testing
