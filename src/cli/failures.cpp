// The one way each program ends on a failure of the host.
#include "cli/failures.h"

#include <exception>
#include <new>
#include <string>

namespace vesk::cli {

int HostFailures(host::Writer& errw, const std::function<int()>& fn) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    errw.Write("out of memory\n");
  } catch (const std::exception& e) {
    errw.Write(std::string(e.what()) + "\n");
  }
  return 1;
}

}  // namespace vesk::cli
