#pragma once
// Shared libraries that most commands never touch (ICU, libidn2, modest) are loaded with
// dlopen on their first use instead of being linked, so a command that parses no page,
// host name or Unicode text does not pay for loading and relocating them. Each user keeps
// a table of the functions it calls, filled once per process; the build uses only the
// libraries' headers.
#include <stdexcept>
#include <string>
#include <utility>

namespace discovery {

// A library the program loads itself is missing, or lacks a function the program calls.
// The operation that needed it fails with this message ("cannot load ICU: ..."), as a
// library exception does; the process never calls through a missing function.
class LibraryUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An open library and the error, if any, met while opening it or looking functions up in it.
class SharedLibrary {
 public:
  // `label` names the library in messages; `soname` is what dlopen is asked for.
  SharedLibrary(std::string label, const char* soname);

  // Looks `name` up and stores it in `target` (a function pointer); a missing name turns
  // the whole library unusable.
  template <class F>
  void bind(F& target, const char* name) {
    target = reinterpret_cast<F>(symbol(name));
  }

  [[nodiscard]] const std::string& error() const { return error_; }  // empty when usable

 private:
  void* symbol(const char* name);

  std::string label_;
  void* handle_ = nullptr;
  std::string error_;
};

// A table of a library's functions and the error met while loading it.
template <class Table>
struct LoadedLibrary {
  Table functions{};
  std::string error;  // empty when every function was found

  // Throws LibraryUnavailable when the library could not be loaded.
  const Table& get() const {
    if (!error.empty()) throw LibraryUnavailable(error);
    return functions;
  }
};

// Opens `soname` and fills the table with `bind(library, table)`. Meant for the initialiser
// of a function-local static, which runs once per process, when first needed, and makes
// later calls cost one check:
//   static const auto icu = load_library<IcuFunctions>("ICU", "libicuuc.so.72", bind_icu);
//   icu.get().is_white_space(c);
template <class Table, class Bind>
LoadedLibrary<Table> load_library(std::string label, const char* soname, Bind bind) {
  LoadedLibrary<Table> loaded;
  SharedLibrary library(std::move(label), soname);
  if (library.error().empty()) bind(library, loaded.functions);
  loaded.error = library.error();
  return loaded;
}

}  // namespace discovery
