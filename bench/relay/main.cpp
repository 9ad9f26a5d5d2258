// relay: carries TCP connections to a server, each direction delayed.
//
//   relay --to HOST:PORT [--delay MS] [--listen HOST:PORT] [--ftp]
//         [--ports FROM-TO] [--buffer MiB]
//
// Prints "relay listening on HOST:PORT" once it accepts, then runs until
// SIGINT or SIGTERM. See delayrelay.h for what each option does.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "delayrelay.h"

namespace {

// Splits at the last colon and leaves `host` and `port` alone on failure. Port 0 passes, because
// --listen uses it to ask for a free port.
bool hostPort(const std::string& s, std::string& host, std::uint16_t& port)
{
    const std::size_t colon = s.rfind(':');
    if (colon == std::string::npos)
        return false;
    char* end = nullptr;
    const unsigned long p = std::strtoul(s.c_str() + colon + 1, &end, 10);
    // `end` still at the first character means there were no digits at all.
    if (*end != '\0' || end == s.c_str() + colon + 1 || p > 65535)
        return false;
    host = s.substr(0, colon);
    port = std::uint16_t(p);
    return true;
}

// Returns 2, to tell a wrong command line from a relay that could not start, which gives 1.
int usage()
{
    std::fprintf(stderr,
                 "usage: relay --to HOST:PORT [--delay MS] [--listen HOST:PORT] [--ftp] [--ports FROM-TO] "
                 "[--buffer MiB]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    relay::Options o;
    bool haveTarget = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        const std::string v = hasValue ? argv[i + 1] : std::string();
        char* end = nullptr;
        if (a == "--ftp") {
            o.ftp = true;
            continue;
        }
        // Every option from here on takes the next argument as its value.
        if (!hasValue)
            return usage();
        ++i;
        if (a == "--to") {
            // Unlike --listen, the target needs a real port, so 0 is refused.
            if (!(haveTarget = hostPort(v, o.targetAddress, o.targetPort)) || o.targetPort == 0)
                return usage();
        } else if (a == "--listen") {
            if (!hostPort(v, o.listenAddress, o.listenPort))
                return usage();
        } else if (a == "--delay") {
            const double ms = std::strtod(v.c_str(), &end);
            // Written as a negation so that NaN, which strtod accepts, is refused as well.
            if (*end != '\0' || !(ms >= 0) || ms > 10000)
                return usage();
            // Fractions count down to the microsecond: 2.5 gives 2500.
            o.delay = std::chrono::microseconds(long(ms * 1000));
        } else if (a == "--buffer") {
            const unsigned long mib = std::strtoul(v.c_str(), &end, 10);
            if (*end != '\0' || mib == 0 || mib > 4096)
                return usage();
            // MiB to bytes: 64 becomes 67108864.
            o.bufferBytes = std::size_t(mib) << 20;
        } else if (a == "--ports") {
            const unsigned long from = std::strtoul(v.c_str(), &end, 10);
            if (*end != '-')
                return usage();
            const unsigned long to = std::strtoul(end + 1, &end, 10);
            // 50000-50099 gives 100 ports, each with a listener of its own, hence the limit on the
            // span. A start of 0 is refused because it means "no range" in the options.
            if (*end != '\0' || from == 0 || to < from || to > 65535 || to - from > 1000)
                return usage();
            o.portsFrom = std::uint16_t(from);
            o.portsTo = std::uint16_t(to);
        } else {
            return usage();
        }
    }
    if (!haveTarget)
        return usage();

    // Block the signals before any thread starts, so only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    relay::Relay r(o);
    std::string error;
    if (!r.start(&error)) {
        std::fprintf(stderr, "relay: %s\n", error.c_str());
        return 1;
    }
    // The port comes from the relay, as `o.listenPort` may be 0.
    std::printf("relay listening on %s:%u\n", o.listenAddress.c_str(), unsigned(r.port()));
    // Output to a pipe is buffered, and a script waiting for this line would not see it.
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stopSignals, &sig);
    // Connections still open are cut here, not drained.
    r.stop();
    return 0;
}
