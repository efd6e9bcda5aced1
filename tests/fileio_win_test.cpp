// What a read refuses on Windows without waiting: devices and pipes open like files, but only a
// disk file is read.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "app/base/fileio.h"
#include "app/base/unicode.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

std::optional<FileRefusal> refusal_of(const fs::path& p) {
  try {
    read_file(p, 64u << 20);
  } catch (const FileRefused& e) {
    return e.why;
  }
  return std::nullopt;
}

TEST(FileIoWin, DevicesAreRefused) {
  for (const wchar_t* name : {L"NUL", L"\\\\.\\NUL"}) {
    SCOPED_TRACE(path_to_utf8(name));
    EXPECT_EQ(refusal_of(name), FileRefusal::not_regular);
  }
}

// A pipe whose other end never writes: a read of it would wait for ever.
TEST(FileIoWin, APipeIsRefusedWithoutWaiting) {
  const std::wstring name =
      L"\\\\.\\pipe\\veltano-fileio-test-" + std::to_wstring(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  auto done = std::async(std::launch::async, [&] { return refusal_of(name); });
  const bool in_time = done.wait_for(seconds(10)) == std::future_status::ready;
  if (!in_time) {
    // Let the waiting read go: some bytes, then the end of the pipe.
    ConnectNamedPipe(server, nullptr);
    DWORD written = 0;
    WriteFile(server, "x", 1, &written, nullptr);
    DisconnectNamedPipe(server);
  }
  const std::optional<FileRefusal> got = done.get();
  CloseHandle(server);
  EXPECT_TRUE(in_time) << "the read waited on the pipe";
  EXPECT_EQ(got, FileRefusal::not_regular);
}

}  // namespace
}  // namespace veltano
