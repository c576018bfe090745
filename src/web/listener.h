// The TCP listener the driver opens before serving.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vesk::web {

// An open TCP listener.
class Listener {
 public:
  virtual ~Listener() = default;
  // The bound address as host:port, an IPv6 host in brackets.
  virtual std::string Address() const = 0;
};

// Opens a listener on HOST:PORT (an empty host means every interface). On
// failure the result is null and err holds the text naming the address.
std::unique_ptr<Listener> Listen(std::string_view address, std::string& err);

// Hands the listening socket of a listener Listen opened over to the caller,
// who closes it; -1 for a listener of another kind.
int TakeDescriptor(Listener& listener);

}  // namespace vesk::web
