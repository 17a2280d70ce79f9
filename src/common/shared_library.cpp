#include "common/shared_library.hpp"

#include <dlfcn.h>

#include <utility>

namespace discovery {
namespace {

std::string last_dl_error() {
  const char* why = ::dlerror();
  return why != nullptr ? why : "unknown error";
}

}  // namespace

// RTLD_NOW: a library whose own dependencies are broken fails here, with a message,
// rather than at some later call.
SharedLibrary::SharedLibrary(std::string label, const char* soname)
    : label_(std::move(label)), handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
  if (handle_ == nullptr) error_ = "cannot load " + label_ + ": " + last_dl_error();
}

void* SharedLibrary::symbol(const char* name) {
  if (!error_.empty()) return nullptr;
  ::dlerror();
  void* found = ::dlsym(handle_, name);
  if (found == nullptr) error_ = "cannot load " + label_ + ": " + last_dl_error();
  return found;
}

}  // namespace discovery
