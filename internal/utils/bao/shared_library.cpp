#include "internal/utils/bao/shared_library.h"

#include <dlfcn.h>

namespace diskwarden::bao {

Result<SharedLibrary> SharedLibrary::Open(const std::string& soname) {
  void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    return Error("could not load " + soname + ": " + (reason ? reason : "unknown reason"));
  }
  return SharedLibrary(handle, soname);
}

void* SharedLibrary::Find(const char* name) {
  void* p = dlsym(handle_, name);
  if (p == nullptr && missing_.empty()) missing_ = name;
  return p;
}

Status SharedLibrary::status() const {
  if (!missing_.empty()) return Error(soname_ + " has no " + missing_);
  return {};
}

}  // namespace diskwarden::bao
