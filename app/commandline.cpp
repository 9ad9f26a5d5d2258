#include "app/commandline.h"

#include <cstring>

namespace commandline {

bool hidePassword(char* argument)
{
    if (!argument)
        return false;
    char* const scheme = std::strstr(argument, "://");
    if (!scheme)
        return false;
    // The same parts as the address parser takes: the host part ends at the
    // first "/", the user part at the last "@" before it, and the user's
    // name at the first ":" in that.
    char* const from = scheme + 3;
    char* const slash = std::strchr(from, '/');
    char* const end = slash ? slash : from + std::strlen(from);
    char* at = nullptr;
    for (char* p = from; p < end; ++p)
        if (*p == '@')
            at = p;
    if (!at)
        return false;
    char* colon = static_cast<char*>(std::memchr(from, ':', std::size_t(at - from)));
    if (!colon || colon + 1 == at)
        return false;
    std::memset(colon + 1, '*', std::size_t(at - colon - 1));
    return true;
}

}  // namespace commandline
