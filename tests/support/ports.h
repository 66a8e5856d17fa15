// Loopback ports for servers that tests start.
#pragma once

#include <chrono>

namespace diskwarden::test {

// A TCP port on 127.0.0.1 that was free a moment ago; 0, failing the test, when none is.
int FreeLoopbackPort();
// Waits until something accepts connections on 127.0.0.1:port; false after `limit`.
bool WaitForPort(int port, std::chrono::milliseconds limit);

}  // namespace diskwarden::test
