// Test-only helpers of the connection tests: files in a temporary directory and CAs made by the
// openssl command inside it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_tools.h"

namespace diskwarden::test {

inline std::string WriteFile(const TempDir& dir, const std::string& name,
                             const std::string& content) {
  std::ofstream(dir.File(name), std::ios::binary) << content;
  return dir.File(name);
}

// Runs one openssl command, its output going to openssl.log in `dir`; true on success.
inline bool Openssl(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, dir.File("openssl.log")) == 0;
}

// A self-signed CA: <name>.pem and <name>.key.
inline void MakeCa(const TempDir& dir, const std::string& name) {
  ASSERT_TRUE(
      Openssl(dir, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=" + name, "-keyout",
                    dir.File(name + ".key"), "-out", dir.File(name + ".pem")}));
}

}  // namespace diskwarden::test
