// Boost.JSON's implementation, compiled once for the language server.
#include <boost/json/src.hpp>
