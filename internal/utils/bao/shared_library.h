// Shared libraries opened on first use, so that runs which never need them do not map them.
#pragma once

#include <string>

#include "internal/utils/result.h"

namespace diskwarden::bao {

// A library opened with dlopen and never closed: the entry points taken from it stay valid for
// the life of the process.
class SharedLibrary {
 public:
  // Fails with "could not load <soname>: <the loader's reason>".
  static Result<SharedLibrary> Open(const std::string& soname);

  // Points `entry` at the function of that name, or at nothing; a missing one makes status()
  // fail.
  template <typename F>
  void Take(F*& entry, const char* name) {
    entry = reinterpret_cast<F*>(Find(name));
  }

  // Fails with "<soname> has no <name>" for the first function that Take did not find.
  Status status() const;

 private:
  SharedLibrary(void* handle, std::string soname) : handle_(handle), soname_(std::move(soname)) {}
  void* Find(const char* name);

  void* handle_;
  std::string soname_;
  std::string missing_;
};

}  // namespace diskwarden::bao
