// Boost.URL is compiled into the program once, here.
#include <boost/url/src.hpp>
