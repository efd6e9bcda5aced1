// Crash guard and start-up step reporting.
#include "app/base/startup.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <typeinfo>

#include "app/base/fileio.h"
#include "app/base/paths.h"

namespace veltano {

namespace {

class StartupStepError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                             std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

void describe_into(std::string& out, std::exception_ptr e, int depth) {
  try {
    std::rethrow_exception(e);
  } catch (const StartupStepError& ex) {
    out += std::string(depth * 2, ' ') + ex.what() + "\n";
    try {
      std::rethrow_if_nested(ex);
    } catch (...) {
      describe_into(out, std::current_exception(), depth + 1);
    }
  } catch (const std::exception& ex) {
    out += std::string(depth * 2, ' ') + demangle(typeid(ex).name()) + ": " + ex.what() + "\n";
    try {
      std::rethrow_if_nested(ex);
    } catch (...) {
      describe_into(out, std::current_exception(), depth + 1);
    }
  } catch (...) {
    out += std::string(depth * 2, ' ') + "unknown failure\n";
  }
}

// The crash text of an exception: each level of its nested chain with its kind and message.
std::string describe_failure(std::exception_ptr e) {
  std::string out = "Merovin could not start.\n";
  describe_into(out, e, 0);
  return out;
}

// error.log in the data folder, replaced; never fails.
void write_crash_log(const std::string& text) {
  try {
    std::string body;
    for (char c : text) {
      if (c == '\n')
        body.append(NEWLINE);
      else
        body.push_back(c);
    }
    write_file(app_data_dir() / "error.log", body);
  } catch (...) {
    // The log is a courtesy; the failure itself still reaches stderr and the exit status.
  }
}

}  // namespace

void startup_step(const std::string& name, const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    std::throw_with_nested(StartupStepError("start-up step failed: " + name));
  }
}

int run_guarded(const std::function<int()>& main_fn) {
  try {
    return main_fn();
  } catch (...) {
    std::string text = describe_failure(std::current_exception());
    write_crash_log(text);
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    return 1;
  }
}

}  // namespace veltano
