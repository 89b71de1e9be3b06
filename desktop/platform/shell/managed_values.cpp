/*
 * Turns a failed lookup by type into a fatal exit whose message carries the readable type name.
 */
#include "platform/shell/managed_values.h"

#include <cxxabi.h>

#include <cstdlib>

#include "platform/base/diagnostics.h"

namespace platform {

std::string demangled_type_name(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so it must be released with free, not delete.
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

void exit_for_unmanaged_type(const std::type_info& type) {
  exit_fatally(
      "[lumivale] no managed value of type " + demangled_type_name(type) + " was registered",
      kProgrammingErrorExit);
}

}  // namespace platform
