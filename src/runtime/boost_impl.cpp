// The one translation unit that compiles Asio, Beast and Process v2 (separate compilation keeps
// every other unit that includes their headers light).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
#include <boost/process/v2/src.hpp>
