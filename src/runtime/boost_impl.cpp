// The one translation unit that compiles Asio and Beast (separate compilation keeps every other
// unit that includes their headers light).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
