// A stand-in browser for the system tests: appends its arguments to the file named by
// FAKE_BROWSER_LOG, one run per line, then exits (or waits FAKE_BROWSER_WAIT seconds).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (const char* log = std::getenv("FAKE_BROWSER_LOG")) {
    if (FILE* f = std::fopen(log, "ab")) {
      for (int i = 1; i < argc; ++i) std::fprintf(f, "%s%s", i > 1 ? "\t" : "", argv[i]);
      std::fputs("\n", f);
      std::fclose(f);
    }
  }
  if (const char* wait = std::getenv("FAKE_BROWSER_WAIT"))
    std::this_thread::sleep_for(std::chrono::seconds(std::atoi(wait)));
  return 0;
}
