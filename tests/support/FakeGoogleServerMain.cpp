// The fake Google server as a program of its own, for the demo and the desktop tests:
//   fake_google_server [--port N] [--client-id ID] [--email ADDRESS]
// prints "listening <base URL>" once it answers, then one line "request <METHOD> <path>" per
// request received (without the query: it can carry a code), and runs until SIGTERM or SIGINT.

#include "support/FakeGoogleServer.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

int usage() {
    std::fprintf(stderr, "usage: fake_google_server [--port N] [--client-id ID] [--email ADDRESS]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    tarnwell::test::FakeGoogleServer::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (option == "--port") options.port = std::atoi(value.c_str());
        else if (option == "--client-id") options.clientId = value;
        else if (option == "--email") options.email = value;
        else return usage();
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    try {
        tarnwell::test::FakeGoogleServer server(options);
        std::printf("listening %s\n", server.baseUrl().c_str());
        std::fflush(stdout);
        std::size_t shown = 0;
        while (!stopRequested) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const auto requests = server.requests();
            for (; shown < requests.size(); ++shown)
                std::printf("request %s %s\n", requests[shown].method.c_str(), requests[shown].path.c_str());
            std::fflush(stdout);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fake_google_server: %s\n", error.what());
        return 1;
    }
    return 0;
}
